// Defaults of the sanitizers in a ZENTAVO_SANITIZE=ON build; ASAN_OPTIONS and UBSAN_OPTIONS
// still override them. Leaks are not reported: the graphics and font libraries the player
// loads keep allocations to the end by design, and would fail every test that shows a window.

extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}

extern "C" const char *__ubsan_default_options()
{
    return "print_stacktrace=1";
}
