// Loads a raw coil file through the installed library, centres and aligns it as rotcoil
// does and prints its integrated main field. It also checks the magnet's terms against an
// empty tolerance set of the series library, takes a checksum and closes a store of the
// campaign library and solves a small problem with the shimming library's solver, the
// top layers, so that a build links every layer and what they link (toml++ for the
// tolerance reader; SQLite, zstd and nettle for the campaign), not only the record layer.
// Usage: consumer RAW-FILE [NOMINAL-LENGTH-M]
#include <cstdio>
#include <cstdlib>

#include <cstring>

#include "campaign/Campaign.h"
#include "campaign/CampaignStore.h"
#include "record/RotCoilData.h"
#include "series/Series.h"
#include "shim/Bvls.h"
#include "support/Version.h"

static int failures = 0;

// A hook that returns: the program reports the failure itself and exits 1.
static void countError(const char *message)
{
    printf("consumer error: %s\n", message);
    failures++;
}

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fputs("usage: consumer RAW-FILE [NOMINAL-LENGTH-M]\n", stderr);
        return 2;
    }
    RotCoilData_onError = countError;
    const double length = argc == 3 ? atof(argv[2]) : 1.0;
    RotCoilData rd;
    RotCoilData_loadRaw(&rd, argv[1], length);
    if (failures || !rd.u)
        return 1;
    double shift[2], angle;
    RotCoilData_centre(&rd, 0.0, 0.0, shift, 0);
    RotCoilData_align(&rd, &angle, 0);
    SeriesTolerances tol;
    SeriesTolerances_clear(&tol);
    if (!SeriesTolerances_checkTerms(&tol, rd.nharm, static_cast<int32_t>(rd.refp)))
        countError("no tolerances, yet a term is out of them");
    SeriesTolerances_free(&tol);
    char sha[CAMPAIGN_SHA256_ROOM];
    if (!Campaign_sha256("abc", 3, sha) ||
        strcmp(sha, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") != 0)
        countError("the SHA-256 of 'abc' is wrong");
    CampaignStore_close(nullptr);
    const double a = 2, b = 3, lower = 0, upper = 1;
    double x = 0;
    if (Bvls_solve(1, 1, &a, &b, &lower, &upper, &x) != BVLS_SOLVED || x != 1)
        countError("min (2x - 3)^2 over 0 <= x <= 1 is not at x = 1");
    if (!failures)
        printf("rotcoil %s: main field %.16g\n", ROTCOIL_VERSION, rd.u[0][0]);
    RotCoilData_free(&rd);
    return failures ? 1 : 0;
}
