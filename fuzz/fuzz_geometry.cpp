// The shim geometry reader on the input as the text of a geometry file: the structural check,
// toml++ itself and the checks of every key; then the checks against a measured quadrupole and
// the layout of what was read.
#include <cmath>

#include "FuzzCommon.h"
#include "shim/Shim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        fuzzSetUp();
        ready = true;
    }
    ShimGeometry g;
    try {
        if (!ShimGeometry_readText(&g, reinterpret_cast<const char *>(data), size, "fuzz.toml"))
            return 0;
    } catch (const FuzzReport &) {
        return 0;
    }
    // What the reader accepts, the rest of the library may take as it is.
    if (g.nslots < 1 || g.nslots > SHIM_MAX_SLOTS || !(g.wireAreaMm2 > 0) ||
        !(g.stepMm > 0 && g.stepMm <= g.maxLengthMm) || !(g.scale > 0) ||
        (g.material == SHIM_SATURATED ? !(g.mu0MsT > 0) : !(g.muR > 1)))
        abort();
    for (int32_t k = 0; k < g.nslots; k++) {
        const double r = hypot(g.xMm[k], g.yMm[k]);
        if (!(r >= SERIES_MIN_RADIUS_MM && r <= SERIES_MAX_RADIUS_MM) ||
            !std::isfinite(ShimGeometry_angleDeg(&g, k)))
            abort();
    }
    RotCoilData rd = {};
    rd.nharm = 15;
    rd.refp = 1;
    rd.refr = 0.01;
    try {
        (void)ShimGeometry_checkRecord(&g, &rd);
    } catch (const FuzzReport &) {
    }
    ShimGeometry_free(&g);
    return 0;
}
