// Synthetic rotating-coil bench files of a magnet with known harmonics, offset and roll.
#include "benchgen/BenchMagnet.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "benchgen/RawFile.h"
#include "record/RotCoilData.h"

void BenchMagnet_init(BenchMagnet *m)
{
    memset(m, 0, sizeof *m);
    m->normal = nullptr;
    m->skew = nullptr;
    m->records = 1;
    m->lineEnd = BENCH_LINE_END_LF;
}

static bool allFinite(const double *values, int32_t count)
{
    if (!values)
        return true;
    for (int32_t n = 0; n < count; n++)
        if (!std::isfinite(values[n]))
            return false;
    return true;
}

const char *BenchMagnet_check(const BenchMagnet *m)
{
    if (m->nharm < 1 || m->nharm > BENCH_MAX_HARMONICS)
        return "number of harmonic terms must be 1 to 1000";
    if (m->records < 1)
        return "number of records must be at least 1";
    if (!std::isfinite(m->refr) || m->refr <= 1e-10)
        return "reference radius must be above 1e-10 m";
    if (!std::isfinite(m->tCoil) || m->tCoil <= 0.0 || !std::isfinite(m->dqCoil) ||
        m->dqCoil <= 0.0)
        return "coil lengths must be positive";
    if (!std::isfinite(m->nominal) || m->nominal <= 0.0)
        return "nominal length must be positive";
    if (!std::isfinite(m->x0) || !std::isfinite(m->y0) || !std::isfinite(m->roll))
        return "offset and roll must be finite";
    if (!std::isfinite(m->noiseRelative) || m->noiseRelative < 0.0 ||
        !std::isfinite(m->noiseAbsolute) || m->noiseAbsolute < 0.0)
        return "noise amplitudes must be non-negative";
    if (!allFinite(m->normal, m->nharm) || !allFinite(m->skew, m->nharm))
        return "coefficients must be finite";
    if (m->lineEnd != BENCH_LINE_END_LF && m->lineEnd != BENCH_LINE_END_CRLF &&
        m->lineEnd != BENCH_LINE_END_CR)
        return "unknown line end";
    return nullptr;
}

double BenchMagnet_coefficientFromUnits(double units, double gradient, double refr, int32_t n)
{
    // units = 10000 C_n refr^n / (G refr)
    return units * 1e-4 * gradient * refr / pow(refr, n);
}

// The coil-axis coefficients through the record's own transforms, so that the analysis
// undoes exactly what was done here. Needs a magnet that BenchMagnet_check accepts.
static void coilCoefficients(const BenchMagnet *m, double refr, double *normal, double *skew)
{
    RotCoilData rd;
    memset(&rd, 0, sizeof rd);
    RotCoilData_alloc(&rd, 1, m->nharm);
    for (int32_t n = 0; n < m->nharm; n++) {
        rd.pn[0][n] = m->normal ? m->normal[n] : 0.0;
        rd.ps[0][n] = m->skew ? m->skew[n] : 0.0;
    }
    // The transforms end by recomputing the units, which needs a radius, a length and a
    // reference harmonic; the units themselves are not used here.
    rd.refr = refr;
    rd.length = m->nominal;
    RotCoilData_findRef(&rd);
    RotCoilData_rotate(&rd, m->roll);        // the field pattern turns by +roll
    RotCoilData_translate(&rd, m->x0, m->y0); // and moves by +(x0, y0)
    for (int32_t n = 0; n < m->nharm; n++) {
        normal[n] = rd.pn[0][n];
        skew[n] = rd.ps[0][n];
    }
    RotCoilData_free(&rd);
}

int BenchMagnet_coilCoefficients(const BenchMagnet *m, double *normal, double *skew)
{
    if (BenchMagnet_check(m))
        return 0;
    coilCoefficients(m, m->refr, normal, skew);
    return 1;
}

// "%.15g" when that reads back as the same double (plain text for plain numbers), else
// "%.17g", which always does.
static void formatExact(char *text, size_t room, double value)
{
    snprintf(text, room, "%.15g", value);
    if (strtod(text, nullptr) != value)
        snprintf(text, room, "%.17g", value);
}

// splitmix64: a small, well-mixed generator whose sequence depends on its seed alone.
static uint64_t nextRandom(uint64_t *state)
{
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uniform in [-1, 1), from the top 53 bits.
static double nextUniform(uint64_t *state)
{
    return static_cast<double>(nextRandom(state) >> 11) * (1.0 / 4503599627370496.0) - 1.0;
}

// The line end of m as text.
static const char *lineEndText(BenchLineEnd lineEnd)
{
    return lineEnd == BENCH_LINE_END_CRLF ? "\r\n" : lineEnd == BENCH_LINE_END_CR ? "\r" : "\n";
}

int BenchMagnet_writeRaw(const BenchMagnet *m, const char *path)
{
    if (BenchMagnet_check(m))
        return 0;
    const int32_t nharm = m->nharm;

    // The loader reads the radius in mm and multiplies by 0.001; the raw values are scaled
    // with the radius it will get back, so that it recovers the coil-axis coefficients.
    char radiusMm[32], tCoil[32], dqCoil[32];
    formatExact(radiusMm, sizeof radiusMm, m->refr * 1000);
    formatExact(tCoil, sizeof tCoil, m->tCoil);
    formatExact(dqCoil, sizeof dqCoil, m->dqCoil);
    const double refr = strtod(radiusMm, nullptr) * 0.001;
    char radiusLine[64], lengthsLine[80], htermsLine[32], recordsLine[32];
    snprintf(radiusLine, sizeof radiusLine, "Ref. radius: %s mm", radiusMm);
    snprintf(lengthsLine, sizeof lengthsLine, "%s %s", tCoil, dqCoil);
    snprintf(htermsLine, sizeof htermsLine, "Hterms: %d", static_cast<int>(nharm));
    snprintf(recordsLine, sizeof recordsLine, "Records: %d", static_cast<int>(m->records));
    static const char *const preamble[] = {"Rotating coil measurement, synthetic bench file",
                                           "Generator: rotcoil-benchgen"};
    static const char *const afterRadius[] = {"Coil turns: 1"};
    const char *const afterHterms[] = {recordsLine};
    RawFileLayout layout;
    RawFileLayout_init(&layout);
    layout.preamble = {preamble, 2};
    layout.radiusLine = radiusLine;
    layout.afterRadius = {afterRadius, 1};
    layout.lengthsKey = "Loop Lengths (T coil, D/Q coils) [m]";
    layout.lengthsLine = lengthsLine;
    layout.htermsLine = htermsLine;
    layout.afterHterms = {afterHterms, 1};
    layout.dropped = " Skew";
    layout.valueIndent = "   ";
    layout.valueGap = "   ";
    layout.secondIsRecord = 1;

    // The loader gives C_i = (raw average) c / (nominal refr^i), c the D/Q coil length
    // for the dipole and quadrupole and the T coil length above; this is its inverse.
    // One block: the normal and then the skew values, then room for one noisy record.
    double *raw = static_cast<double *>(malloc(4 * static_cast<size_t>(nharm) * sizeof(double)));
    if (!raw)
        return 0;
    double *rawSkew = raw + nharm, *noisyValues = raw + 2 * nharm;
    coilCoefficients(m, refr, raw, rawSkew);
    double refrPow = 1.0;
    for (int32_t n = 0; n < nharm; n++) {
        const double c = n < 2 ? m->dqCoil : m->tCoil;
        raw[n] = raw[n] * refrPow * m->nominal / c;
        rawSkew[n] = rawSkew[n] * refrPow * m->nominal / c;
        refrPow = refrPow * refr;
    }

    RawWriter w;
    if (!RawWriter_create(&w, path, lineEndText(m->lineEnd), strlen(lineEndText(m->lineEnd)))) {
        free(raw);
        return 0;
    }
    RawWriter_header(&w, &layout);
    uint64_t state = m->seed;
    const bool noisy = m->noiseRelative > 0.0 || m->noiseAbsolute > 0.0;
    for (int32_t k = 0; k < m->records && !w.failed; k++) {
        for (int32_t n = 0; n < 2 * nharm; n++) {
            double v = raw[n];
            if (noisy)
                v += (m->noiseRelative * fabs(v) + m->noiseAbsolute) * nextUniform(&state);
            noisyValues[n] = v;
        }
        RawWriter_recordValues(&w, &layout, k, noisyValues, noisyValues + nharm, nharm);
    }
    free(raw);
    return RawWriter_finish(&w);
}
