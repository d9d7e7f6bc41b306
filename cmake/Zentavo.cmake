# Shared build helpers: one static library + QML module per app/<subsystem>.

set(ZENTAVO_QML_IMPORT_DIR ${CMAKE_BINARY_DIR}/qml)

# zentavo_add_subsystem(<name> URI <uri> SOURCES ... [QML_FILES ...] [LIBRARIES ...])
# Builds zentavo_<name> (the static library) and its QML plugin zentavo_<name>plugin.
function(zentavo_add_subsystem name)
    cmake_parse_arguments(ARG "" "URI" "SOURCES;QML_FILES;LIBRARIES;RESOURCES" ${ARGN})
    set(target zentavo_${name})
    qt_add_library(${target} STATIC)
    string(REPLACE "." "/" uri_path ${ARG_URI})
    # The modules whose types this one's C++ types use (QtQuick's items, other subsystems'
    # types), named so that the QML tooling (qmllint, qmlcachegen) resolves them.
    set(dependencies QtQuick)
    foreach(library IN LISTS ARG_LIBRARIES)
        if(TARGET ${library})
            get_target_property(uri ${library} QT_QML_MODULE_URI)
            if(uri)
                list(APPEND dependencies ${uri})
            endif()
        endif()
    endforeach()
    qt_add_qml_module(${target}
        URI ${ARG_URI}
        VERSION 1.0
        OUTPUT_DIRECTORY ${ZENTAVO_QML_IMPORT_DIR}/${uri_path}
        DEPENDENCIES ${dependencies}
        SOURCES ${ARG_SOURCES}
        QML_FILES ${ARG_QML_FILES}
        RESOURCES ${ARG_RESOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
    target_link_libraries(${target} PUBLIC ${ARG_LIBRARIES})
    set_property(GLOBAL APPEND PROPERTY ZENTAVO_SUBSYSTEMS ${name})
endfunction()

# zentavo_add_test(<name> [SOURCES ...] LIBRARIES ... [QML] [TIMEOUT s] [ENVIRONMENT VAR=value ...]
#                  [KEYRING mode...])
# One QtTest executable per area, built from SOURCES (<name>.cpp when none are given). QML tests
# link every subsystem plugin so the real views load.
# KEYRING runs the program in a session of its own, in a throw-away home folder, once per mode of
# tests/library/with-keyring.sh (running, nodefault, none, nobus); with several modes each run is
# named <name>_<mode>.
function(zentavo_add_test name)
    cmake_parse_arguments(ARG "QML" "TIMEOUT" "SOURCES;LIBRARIES;ENVIRONMENT;KEYRING" ${ARGN})
    if(NOT ARG_SOURCES)
        set(ARG_SOURCES ${name}.cpp)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name} PRIVATE Qt6::Test zentavo_testsupport ${ARG_LIBRARIES})
    if(ARG_QML)
        target_link_libraries(${name} PRIVATE zentavo_qmlimports)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    if(ZENTAVO_SANITIZE) # everything runs a few times slower
        math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
    endif()
    # Offscreen unless a test needs GL (playback, rendering): those pass QT_QPA_PLATFORM=xcb.
    if(NOT ARG_ENVIRONMENT MATCHES "QT_QPA_PLATFORM=")
        list(APPEND ARG_ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
    set(runs)
    if(NOT ARG_KEYRING)
        add_test(NAME ${name} COMMAND ${name})
        list(APPEND runs ${name})
    else()
        list(LENGTH ARG_KEYRING modes)
        foreach(mode IN LISTS ARG_KEYRING)
            set(run ${name})
            if(modes GREATER 1)
                set(run ${name}_${mode})
            endif()
            add_test(NAME ${run}
                COMMAND ${PROJECT_SOURCE_DIR}/tests/library/with-keyring.sh ${mode} $<TARGET_FILE:${name}>)
            list(APPEND runs ${run})
        endforeach()
    endif()
    set_tests_properties(${runs} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()
