# Fuzzing: libFuzzer harnesses under AddressSanitizer and UndefinedBehaviorSanitizer, built by
# clang in a build tree of their own.
#
# fuzz/CMakeLists.txt lists the harnesses, one zentavo_add_fuzzer() line each. The corpus of a
# harness <name> is the folder fuzz/corpus/<name>/: its seeds and every input that ever failed.
# That one line does two things:
#   - in the fuzz tree (ZENTAVO_FUZZ=ON, clang) it builds the harness fuzz_<name>;
#   - in the test build it registers the CTest test fuzz_<name>, which runs every file of the
#     corpus once through that harness. The test build builds the fuzz tree in <build>/fuzz as
#     one step of its own (the target zentavo_fuzzers).
# scripts/fuzz [SECONDS] runs every harness for a while on a working copy of its corpus.

option(ZENTAVO_FUZZ "Build the fuzz harnesses, and only what they need, with clang" OFF)

if(ZENTAVO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "ZENTAVO_FUZZ=ON needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    # Everything a harness links is instrumented for coverage and checked by both sanitizers; a
    # sanitizer report ends the run, so that libFuzzer keeps the input.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    add_custom_target(fuzzers)
elseif(ZENTAVO_BUILD_TESTS)
    find_program(ZENTAVO_FUZZ_CXX NAMES clang++ clang++-14)
    if(NOT ZENTAVO_FUZZ_CXX)
        message(FATAL_ERROR "The fuzz corpus tests need clang and its sanitizer runtime "
            "(scripts/packages/fuzz.txt; ./scripts/test installs them)")
    endif()
    include(ExternalProject)
    ExternalProject_Add(zentavo_fuzzers
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz
        CMAKE_GENERATOR ${CMAKE_GENERATOR}
        CMAKE_ARGS
            -DCMAKE_CXX_COMPILER=${ZENTAVO_FUZZ_CXX}
            -DCMAKE_BUILD_TYPE=RelWithDebInfo
            -DZENTAVO_FUZZ=ON
            -DZENTAVO_BUILD_TESTS=OFF
            -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
        BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target fuzzers
        BUILD_ALWAYS TRUE
        INSTALL_COMMAND "")
endif()

# zentavo_add_fuzzer(<name> SOURCES ... [LIBRARIES ...])
# SOURCES hold the harness (it defines LLVMFuzzerTestOneInput) and may name the sources under
# test directly, which keeps the fuzz tree's build small; LIBRARIES are linked as usual.
function(zentavo_add_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    if(NOT IS_DIRECTORY ${corpus})
        message(FATAL_ERROR "fuzz harness ${name} has no corpus folder fuzz/corpus/${name}")
    endif()
    if(ZENTAVO_FUZZ)
        add_executable(fuzz_${name} ${ARG_SOURCES})
        target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBRARIES})
        target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
        add_dependencies(fuzzers fuzz_${name})
    elseif(ZENTAVO_BUILD_TESTS)
        # -runs=0: run what is in the corpus once, generate nothing new.
        add_test(NAME fuzz_${name} COMMAND ${CMAKE_BINARY_DIR}/fuzz/bin/fuzz_${name} -runs=0 ${corpus})
        set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 300)
    endif()
endfunction()
