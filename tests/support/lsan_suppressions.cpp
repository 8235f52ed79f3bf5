// Linked into every test program. fontconfig keeps its configuration until the process ends;
// that is not a leak of ours, and leak checking stays on for everything else.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
