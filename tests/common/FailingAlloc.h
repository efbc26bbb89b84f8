// Test-only allocation failure: the test programs of the support and the record libraries
// are linked with -Wl,--wrap=malloc,calloc,realloc, so every call of these in the code of
// the program (the libraries included, the C and C++ runtimes not) goes through a counter
// that can make the Nth call from now fail, as a full heap would.
#ifndef ROTCOIL_TESTS_COMMON_FAILINGALLOC_H
#define ROTCOIL_TESTS_COMMON_FAILINGALLOC_H

#include <cstdint>

namespace failalloc {

/// From now on, the nth allocation (1 = the next) returns null; 0 disarms.
void failAt(int64_t nth);
/// Allocations counted since the last failAt.
int64_t counted();
/// Whether the armed failure has happened.
bool failed();
/// Whether the wrapping reaches the libraries' own allocations: it does when they are linked
/// statically into the test program, not when they are shared libraries.
bool reachesLibraries();

/// Runs run() with its nth allocation failing, for n = 1, 2, ... until a run passes
/// without reaching the nth (so that every allocation of the operation has failed once);
/// run reads failed() to judge itself. Returns the allocations of that complete run, or -1
/// when limit runs all failed.
template <class Run>
int64_t eachAllocation(Run run, int64_t limit = 100000)
{
    for (int64_t n = 1; n <= limit; n++) {
        failAt(n);
        run();
        const bool hit = failed();
        const int64_t made = counted();
        failAt(0);
        if (!hit)
            return made;
    }
    return -1;
}

} // namespace failalloc

#endif
