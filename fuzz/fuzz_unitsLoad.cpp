// RotCoilData_load and the strict RotCoilData_loadUnits on the input as a units CSV file,
// then the field on whatever record each gives.
#include "FuzzCommon.h"
#include "record/RotCoilData.h"

// One load through the hook that throws; the record released whatever the outcome.
template <class Load>
static void loadOnce(Load load)
{
    RotCoilData rd = {};
    try {
        load(&rd);
    } catch (const FuzzReport &) {
        if (rd.u)
            RotCoilData_free(&rd);
        return;
    }
    if (rd.nrows > 0)
        (void)RotCoilData_field(&rd, 0.0031, -0.0017, 0);
    if (rd.u)
        RotCoilData_free(&rd);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        fuzzSetUp();
        ready = true;
    }
    fuzzWriteFile("fuzz_units.csv", data, size);
    loadOnce([](RotCoilData *rd) { RotCoilData_load(rd, "fuzz_units.csv", 0.02, 0.0574); });
    loadOnce([](RotCoilData *rd) {
        RotCoilNote note;
        RotCoilData_loadUnits(rd, "fuzz_units.csv", 0.02, 0.0574, &note);
    });
    return 0;
}
