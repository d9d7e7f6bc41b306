# ZENTAVO_SANITIZE=ON builds everything, player, service and tests, with AddressSanitizer and
# UndefinedBehaviorSanitizer; the first report ends the program with an error, so a test that
# trips one fails. Use a build folder of its own (scripts/test does so: ZENTAVO_SANITIZE=ON
# ./scripts/test builds in build-sanitize).

option(ZENTAVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(ZENTAVO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    # Every program, including the ones tests start, carries the sanitizers' defaults.
    add_library(zentavo_sanitizeroptions OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizeroptions.cpp)
    link_libraries(zentavo_sanitizeroptions)
endif()
