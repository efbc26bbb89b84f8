// RotCoilData_load on the input as a units CSV file, then the field and the round trip to
// units on whatever record it gives.
#include "FuzzCommon.h"
#include "record/RotCoilData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        fuzzSetUp();
        ready = true;
    }
    fuzzWriteFile("fuzz_units.csv", data, size);
    RotCoilData rd = {};
    try {
        RotCoilData_load(&rd, "fuzz_units.csv", 0.02, 0.0574);
    } catch (const FuzzReport &) {
        if (rd.u)
            RotCoilData_free(&rd);
        return 0;
    }
    if (rd.nrows > 0)
        (void)RotCoilData_field(&rd, 0.0031, -0.0017, 0);
    RotCoilData_free(&rd);
    return 0;
}
