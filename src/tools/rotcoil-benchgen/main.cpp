// rotcoil-benchgen: writes a synthetic rotating-coil raw file of a quadrupole with known
// harmonics, offset and roll.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "benchgen/BenchMagnet.h"
#include "support/Version.h"

static const char usage[] =
    "Usage: rotcoil-benchgen [options] OUTPUT\n"
    "Writes a rotating-coil raw file of a quadrupole with known harmonics, offset and roll.\n"
    "  --harmonics N          harmonic terms (default 15)\n"
    "  --gradient G           main quadrupole gradient, T/m (default 50)\n"
    "  --normal-units N=U     normal units of harmonic N (0 dipole, 2 sextupole, ...) at the\n"
    "                         reference radius; may be repeated\n"
    "  --skew-units N=U       skew units of harmonic N (1 is a skew quadrupole)\n"
    "  --sextupole-units U    the same as --normal-units 2=U\n"
    "  --dodecapole-units U   the same as --normal-units 5=U\n"
    "  --x0 M, --y0 M         magnet centre as seen from the coil axis, m (default 0)\n"
    "  --roll RAD             magnet roll, rad, counter-clockwise (default 0)\n"
    "  --radius-mm R          coil reference radius, mm (default 20)\n"
    "  --t-coil M             T coil length, m (default 0.15)\n"
    "  --dq-coil M            D/Q coil length, m (default 0.148)\n"
    "  --nominal-length M     nominal magnet length the analysis will use, m (default 1)\n"
    "  --records N            measurement records (default 5)\n"
    "  --noise-rel A          noise of +-A times each value (default 0)\n"
    "  --noise-abs A          noise of +-A in the file's value units (default 0)\n"
    "  --seed S               seed of the noise (default 1)\n"
    "  --line-end lf|crlf|cr  line ends (default lf)\n"
    "  --help                 this text\n"
    "  --version              the program's version\n";

static int fail(const char *message, const char *detail)
{
    fprintf(stderr, "rotcoil-benchgen: %s%s%s\n", message, detail ? " " : "", detail ? detail : "");
    return 2;
}

static bool takesValue(const char *opt)
{
    static const char *const options[] = {
        "--harmonics",       "--gradient",         "--normal-units", "--skew-units",
        "--sextupole-units", "--dodecapole-units", "--x0",           "--y0",
        "--roll",            "--radius-mm",        "--t-coil",       "--dq-coil",
        "--nominal-length",  "--records",          "--noise-rel",    "--noise-abs",
        "--seed",            "--line-end"};
    for (const char *name : options)
        if (strcmp(opt, name) == 0)
            return true;
    return false;
}

static bool parseNumber(const char *text, double *value)
{
    char *end;
    errno = 0;
    *value = strtod(text, &end);
    return end != text && *end == '\0' && errno == 0 && std::isfinite(*value);
}

static bool parseInteger(const char *text, long low, long high, long *value)
{
    char *end;
    errno = 0;
    *value = strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && *value >= low && *value <= high;
}

// "N=U": a harmonic index and its units.
static bool parseUnits(const char *text, long *index, double *units)
{
    const char *equals = strchr(text, '=');
    if (!equals || equals == text || equals - text > 15)
        return false;
    char head[16];
    memcpy(head, text, static_cast<size_t>(equals - text));
    head[equals - text] = '\0';
    return parseInteger(head, 0, BENCH_MAX_HARMONICS - 1, index) && parseNumber(equals + 1, units);
}

int main(int argc, char **argv)
{
    static double normalUnits[BENCH_MAX_HARMONICS], skewUnits[BENCH_MAX_HARMONICS];
    static double normal[BENCH_MAX_HARMONICS], skew[BENCH_MAX_HARMONICS];
    int32_t highestUnits = -1; // highest harmonic given in units
    bool anyUnits = false;
    long nharm = 15, records = 5, seed = 1;
    double gradient = 50.0, x0 = 0.0, y0 = 0.0, roll = 0.0, radiusMm = 20.0;
    double tCoil = 0.15, dqCoil = 0.148, nominal = 1.0, noiseRel = 0.0, noiseAbs = 0.0;
    BenchLineEnd lineEnd = BENCH_LINE_END_LF;
    const char *output = nullptr;

    for (int i = 1; i < argc; i++) {
        const char *opt = argv[i];
        if (strcmp(opt, "--help") == 0) {
            fputs(usage, stdout);
            return 0;
        }
        if (strcmp(opt, "--version") == 0) {
            puts("rotcoil-benchgen " ROTCOIL_VERSION);
            return 0;
        }
        if (strncmp(opt, "--", 2) != 0) {
            if (output)
                return fail("more than one output file:", opt);
            output = opt;
            continue;
        }
        if (!takesValue(opt))
            return fail("unknown option", opt);
        if (i + 1 >= argc)
            return fail("missing value after", opt);
        const char *arg = argv[++i];
        double *number = strcmp(opt, "--gradient") == 0         ? &gradient
                         : strcmp(opt, "--x0") == 0             ? &x0
                         : strcmp(opt, "--y0") == 0             ? &y0
                         : strcmp(opt, "--roll") == 0           ? &roll
                         : strcmp(opt, "--radius-mm") == 0      ? &radiusMm
                         : strcmp(opt, "--t-coil") == 0         ? &tCoil
                         : strcmp(opt, "--dq-coil") == 0        ? &dqCoil
                         : strcmp(opt, "--nominal-length") == 0 ? &nominal
                         : strcmp(opt, "--noise-rel") == 0      ? &noiseRel
                         : strcmp(opt, "--noise-abs") == 0      ? &noiseAbs
                                                                : nullptr;
        long index = -1;
        double units = 0.0;
        bool isSkew = false;
        if (number) {
            if (!parseNumber(arg, number))
                return fail("not a finite number:", arg);
        } else if (strcmp(opt, "--harmonics") == 0) {
            if (!parseInteger(arg, 1, BENCH_MAX_HARMONICS, &nharm))
                return fail("--harmonics must be 1 to 1000, not", arg);
        } else if (strcmp(opt, "--records") == 0) {
            if (!parseInteger(arg, 1, 100000000, &records))
                return fail("--records must be 1 to 100000000, not", arg);
        } else if (strcmp(opt, "--seed") == 0) {
            if (!parseInteger(arg, 0, 2147483647, &seed))
                return fail("--seed must be 0 to 2147483647, not", arg);
        } else if (strcmp(opt, "--line-end") == 0) {
            if (strcmp(arg, "lf") == 0)
                lineEnd = BENCH_LINE_END_LF;
            else if (strcmp(arg, "crlf") == 0)
                lineEnd = BENCH_LINE_END_CRLF;
            else if (strcmp(arg, "cr") == 0)
                lineEnd = BENCH_LINE_END_CR;
            else
                return fail("--line-end must be lf, crlf or cr, not", arg);
        } else if (strcmp(opt, "--sextupole-units") == 0 || strcmp(opt, "--dodecapole-units") == 0) {
            index = opt[2] == 's' ? 2 : 5;
            if (!parseNumber(arg, &units))
                return fail("not a finite number:", arg);
        } else if (strcmp(opt, "--normal-units") == 0 || strcmp(opt, "--skew-units") == 0) {
            isSkew = opt[2] == 's';
            if (!parseUnits(arg, &index, &units))
                return fail("expected N=UNITS with N from 0 to 999, not", arg);
            if (!isSkew && index == 1)
                return fail("the normal quadrupole is set by --gradient:", arg);
        }
        if (index >= 0) {
            (isSkew ? skewUnits : normalUnits)[index] = units;
            anyUnits = true;
            if (index > highestUnits)
                highestUnits = static_cast<int32_t>(index);
        }
    }
    if (!output)
        return fail("no output file given; see --help", nullptr);
    if (highestUnits >= nharm)
        return fail("a harmonic given in units is beyond --harmonics", nullptr);
    if (anyUnits && gradient == 0.0)
        return fail("units need a non-zero --gradient", nullptr);

    BenchMagnet m;
    BenchMagnet_init(&m);
    m.nharm = static_cast<int32_t>(nharm);
    m.refr = radiusMm * 0.001;
    for (int32_t n = 0; n < m.nharm; n++) {
        normal[n] = BenchMagnet_coefficientFromUnits(normalUnits[n], gradient, m.refr, n);
        skew[n] = BenchMagnet_coefficientFromUnits(skewUnits[n], gradient, m.refr, n);
    }
    if (m.nharm > 1)
        normal[1] = gradient;
    m.normal = normal;
    m.skew = skew;
    m.x0 = x0;
    m.y0 = y0;
    m.roll = roll;
    m.tCoil = tCoil;
    m.dqCoil = dqCoil;
    m.nominal = nominal;
    m.records = static_cast<int32_t>(records);
    m.noiseRelative = noiseRel;
    m.noiseAbsolute = noiseAbs;
    m.seed = static_cast<uint64_t>(seed);
    m.lineEnd = lineEnd;
    if (const char *reason = BenchMagnet_check(&m))
        return fail(reason, nullptr);
    if (!BenchMagnet_writeRaw(&m, output)) {
        fprintf(stderr, "rotcoil-benchgen: cannot write '%s'\n", output);
        return 1;
    }
    return 0;
}
