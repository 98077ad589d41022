// Fontconfig keeps its configuration until the process ends and never frees
// it; the leak checker is told so for the tests that draw widgets (quietly:
// a list of used suppressions would read as a report). Nothing of this
// project's code matches.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_options();

extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_options() {
    return "print_suppressions=0";
}
