# The stand-in engine and the tests that run under wine; included by the Windows host's own
# project (host/win32) when ZENTAVO_WIN32_TESTS is on.

set(win32_tests_dir ${CMAKE_CURRENT_LIST_DIR})

# The application library as far as the host can tell: deployed where the real one goes.
add_library(zentavo_standin SHARED ${win32_tests_dir}/standinengine.cpp ${win32_tests_dir}/standin.h)
target_include_directories(zentavo_standin PRIVATE ${ZENTAVO_SOURCE_DIR}/app)
target_compile_definitions(zentavo_standin PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(zentavo_standin PRIVATE user32 gdi32 shcore)
set_target_properties(zentavo_standin PROPERTIES
    PREFIX "" OUTPUT_NAME app SUFFIX .so
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/deploy/data)

# The hardware identifiers the tests expect, hashed here by CMake, apart from the host's CNG.
set(guid "d5f3c2a1-8b4e-4f6a-9c7d-2e1b0a9f8e7d")
string(SHA256 expected_id "${ZENTAVO_HARDWARE_ID_PREFIX}${guid}")
string(SHA256 expected_braced_id "${ZENTAVO_HARDWARE_ID_PREFIX}{${guid}}")
string(SHA256 expected_short_id "${ZENTAVO_HARDWARE_ID_PREFIX}d5f3c2a18b4e4f6a9c7d2e1b0a9f8e7d")

# With the program's resources, so that windows made in the test carry its icon.
add_executable(tst_win32host ${win32_tests_dir}/tst_win32host.cpp ${win32_tests_dir}/check.h resources.rc)
target_include_directories(tst_win32host PRIVATE ${win32_tests_dir} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(tst_win32host PRIVATE zentavo_win32 version)
target_compile_definitions(tst_win32host PRIVATE
    TEST_MACHINE_GUID=L"${guid}"
    TEST_EXPECTED_ID="${expected_id}"
    TEST_EXPECTED_BRACED_ID="${expected_braced_id}"
    TEST_EXPECTED_SHORT_ID="${expected_short_id}"
    TEST_VERSION="${ZENTAVO_VERSION}"
    TEST_BUILD_NUMBER="${ZENTAVO_BUILD_NUMBER}")
set_target_properties(tst_win32host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/deploy)
