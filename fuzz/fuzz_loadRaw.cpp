// The whole road of one magnet on the input as a raw file: load, centre, align and the
// four report files, in a scratch directory; then the per-record loader on the same file.
#include "FuzzCommon.h"
#include "analysis/MagnetAnalysis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        fuzzSetUp(); // here rather than at initialisation, after libFuzzer has read its files
        ready = true;
    }
    fuzzWriteFile("fuzz_magnet.dat", data, size);
    try {
        processMagnet("fuzz_magnet.dat", 1.0, Complex{0.0, 0.0});
    } catch (const FuzzReport &) {
    }
    RotCoilData rd = {};
    try {
        RotCoilData_loadRawRecords(&rd, "fuzz_magnet.dat", 1.0);
    } catch (const FuzzReport &) {
    }
    if (rd.u)
        RotCoilData_free(&rd);
    return 0;
}
