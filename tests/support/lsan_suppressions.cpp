// Linked into every test program. fontconfig keeps its configuration until the process ends;
// libiscsi frees a login's connect task only in the login's callback, which a login that timed
// out or was given up never gets. Neither is a leak of ours, and leak checking stays on for
// everything else.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libiscsi.so\n";
}
