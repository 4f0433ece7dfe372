// Sanitizer defaults for every test executable. Tests exhaust allocations on
// purpose, which must come back as null rather than end the process.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1:detect_leaks=1";
}
