// The tolerance reader on the input as the text of a tolerance file: the structural check,
// toml++ itself (compiled into the library under the sanitizers for these targets) and the
// checks of every key.
#include "FuzzCommon.h"
#include "series/Series.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        fuzzSetUp();
        ready = true;
    }
    SeriesTolerances tol;
    try {
        if (!SeriesTolerances_readText(&tol, reinterpret_cast<const char *>(data), size,
                                       "fuzz.toml"))
            return 0;
    } catch (const FuzzReport &) {
        return 0;
    }
    (void)SeriesTolerances_isEmpty(&tol);
    (void)SeriesTolerances_limits(&tol, 0, 2, 1);
    SeriesTolerances_free(&tol);
    return 0;
}
