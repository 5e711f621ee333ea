// The sanitizers' options of a sanitized build of the Linux program (ZANT_SANITIZE), not its own.
#include <sys/auxv.h>

// No one may trace a process started with rights its caller lacks (set-id, file capabilities),
// LeakSanitizer's own tracer included, and the process cannot read its options from the
// environment (/proc/self/environ is not its own): the leak check at its end would fail and end
// the run with an error of its own in place of the program's refusal. It is left out of such a
// start, and only there.
extern "C" const char* __asan_default_options()
{
    return getauxval(AT_SECURE) ? "detect_leaks=0" : "";
}
