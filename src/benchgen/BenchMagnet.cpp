// Synthetic rotating-coil bench files of a magnet with known harmonics, offset and roll.
#include "benchgen/BenchMagnet.h"

#include <cfloat>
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

// "%.15g" when that reads back as the same double (plain text for plain numbers), else
// "%.17g", which always does.
static void formatExact(char *text, size_t room, double value)
{
    snprintf(text, room, "%.15g", value);
    if (strtod(text, nullptr) != value)
        snprintf(text, room, "%.17g", value);
}

// The parameters alone, without the coefficients: a fixed text, or null.
static const char *checkParameters(const BenchMagnet *m)
{
    static_assert(BENCH_MAX_HARMONICS == 1000, "the text below names the limit");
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
    if (m->lineEnd != BENCH_LINE_END_LF && m->lineEnd != BENCH_LINE_END_CRLF &&
        m->lineEnd != BENCH_LINE_END_CR)
        return "unknown line end";
    return nullptr;
}

// A reason that names a harmonic and the radius, written into scratch.
static const char *harmonicReason(char *scratch, size_t room, const char *what, int half,
                                  int32_t n, double refr, const char *problem)
{
    if (!scratch || room == 0)
        return "a coefficient or value is not finite or leaves the range of double";
    char name[32];
    snprintf(scratch, room, "the %s %s of harmonic %d (%s) at the radius %g m %s",
             half == 0 ? "normal" : "skew", what, static_cast<int>(n),
             RotCoilData_harmonicName(n, name, sizeof name), refr, problem);
    return scratch;
}

double BenchMagnet_coefficientFromUnits(double units, double gradient, double refr, int32_t n)
{
    // units = 10000 C_n refr^n / (G refr)
    return units * 1e-4 * gradient * refr / pow(refr, n);
}

// Whether C_n and refr^n are ordinary doubles for every n below nharm: refr^n stays a
// normal number, neither lost below DBL_MIN nor beyond the range.
static bool siRepresentable(double refr, int32_t nharm)
{
    double p = 1.0;
    for (int32_t n = 0; n < nharm; n++) {
        if (!(p >= DBL_MIN && p <= DBL_MAX))
            return false;
        p = p * refr;
    }
    return true;
}

void BenchMagnet_setUnits(BenchMagnet *m, double gradient, const double *normalUnits,
                          const double *skewUnits, double *normal, double *skew)
{
    const int32_t nharm = m->nharm;
    bool si = siRepresentable(m->refr, nharm);
    for (int32_t n = 0; n < nharm && si; n++) {
        normal[n] = BenchMagnet_coefficientFromUnits(normalUnits[n], gradient, m->refr, n);
        skew[n] = BenchMagnet_coefficientFromUnits(skewUnits[n], gradient, m->refr, n);
        si = std::isfinite(normal[n]) && std::isfinite(skew[n]);
    }
    m->atRadius = si ? 0 : 1;
    for (int32_t n = 0; n < nharm && !si; n++) {
        normal[n] = normalUnits[n] * 1e-4 * gradient * m->refr;
        skew[n] = skewUnits[n] * 1e-4 * gradient * m->refr;
    }
    if (nharm > 1)
        normal[1] = si ? gradient : gradient * m->refr;
    m->normal = normal;
    m->skew = skew;
}

// The radius the loader will read back from the file's millimetres, and their text.
static double fileRadius(const BenchMagnet *m, char *radiusMm, size_t room)
{
    formatExact(radiusMm, room, m->refr * 1000);
    return strtod(radiusMm, nullptr) * 0.001;
}

const char BENCH_OUT_OF_MEMORY[] = "out of memory";

// Rolls and moves the series of nharm terms in normal and skew through the record's own
// transforms, so that the analysis undoes exactly what was done here; (dx, dy) in the
// series' own length unit, refr 1 when the series is scaled. The units that the
// transforms recompute are not used. The record's reports are caught, never passed on to
// the program's hook. Null, or why the series cannot be moved.
static const char *moveSeries(double *normal, double *skew, int32_t nharm, double refr,
                              double length, double roll, double dx, double dy, char *scratch,
                              size_t room)
{
    RotCoilTrap trap;
    RotCoilTrap_begin(&trap, 0);
    RotCoilData rd;
    memset(&rd, 0, sizeof rd);
    RotCoilData_alloc(&rd, 1, nharm);
    const bool made = rd.u && rd.pn && rd.ps;
    if (made && !trap.failed) {
        const size_t bytes = static_cast<size_t>(nharm) * sizeof(double);
        memcpy(rd.pn[0], normal, bytes);
        memcpy(rd.ps[0], skew, bytes);
        rd.refr = refr;
        rd.length = length;
        // The units need a reference harmonic that is not zero.
        RotCoilData_findRef(&rd);
        RotCoilData_rotate(&rd, roll);        // the field pattern turns by +roll
        RotCoilData_findRef(&rd);
        RotCoilData_translate(&rd, dx, dy);   // and moves by +(dx, dy)
        memcpy(normal, rd.pn[0], bytes);
        memcpy(skew, rd.ps[0], bytes);
    }
    Matrix_free(rd.u);
    Matrix_free(rd.pn);
    Matrix_free(rd.ps);
    RotCoilTrap_end(&trap);
    if (!made || strcmp(trap.message, "Out of memory") == 0)
        return BENCH_OUT_OF_MEMORY;
    if (!trap.failed)
        return nullptr;
    if (!scratch || room == 0)
        return "cannot move the magnet";
    snprintf(scratch, room, "cannot move the magnet: %s", trap.message);
    return scratch;
}

// The magnet's coefficients as seen on the coil axis, in the magnet's own terms (C_n, or
// C_n refr^n when m->atRadius), into normal and skew. When scaled, C_n refr^n of a
// magnet given in C_n: the series in z / refr, moved by the offset over refr, which keeps
// every term finite where C_n itself or refr^n would leave the range of double. Null, or
// why the values cannot be had.
static const char *coilSeries(const BenchMagnet *m, double refr, bool scaled, double *normal,
                              double *skew, char *scratch, size_t room)
{
    const int32_t nharm = m->nharm;
    bool zero = true;
    for (int half = 0; half < 2; half++) {
        const double *given = half == 0 ? m->normal : m->skew;
        double *out = half == 0 ? normal : skew;
        for (int32_t n = 0; n < nharm; n++) {
            double v = given ? given[n] : 0.0;
            if (!std::isfinite(v))
                return harmonicReason(scratch, room, m->atRadius ? "field" : "coefficient",
                                      half, n, refr, "is not finite");
            if (scaled && !m->atRadius)
                for (int32_t i = 0; i < n; i++)
                    v = v * refr;
            if (!std::isfinite(v))
                return harmonicReason(scratch, room, "field", half, n, refr,
                                      "leaves the range of double");
            out[n] = v;
            zero = zero && v == 0.0;
        }
    }
    // Nothing to turn or move; the units of an all-zero record have no reference.
    if (zero) {
        for (int32_t n = 0; n < nharm; n++)
            normal[n] = skew[n] = 0.0;
        return nullptr;
    }
    const bool unitLength = scaled || m->atRadius;
    const double to = unitLength ? 1.0 / refr : 1.0;
    return moveSeries(normal, skew, nharm, unitLength ? 1.0 : refr, m->nominal, m->roll,
                      m->x0 * to, m->y0 * to, scratch, room);
}

int BenchMagnet_coilCoefficients(const BenchMagnet *m, double *normal, double *skew)
{
    char scratch[160];
    if (BenchMagnet_check(m, scratch, sizeof scratch))
        return 0;
    return coilSeries(m, m->refr, false, normal, skew, scratch, sizeof scratch) ? 0 : 1;
}

// The values of one noiseless record, normal then skew (2 nharm doubles): the loader gives
// C_i = (raw average) c / (nominal refr^i), c the D/Q coil length for the dipole and
// quadrupole and the T coil length above; this is its inverse. Where C_n and refr^n are
// ordinary doubles the coefficients go through the transforms as they are (the files of
// ordinary magnets come out bit for bit as they always have); beyond, as fields at the
// radius. Null, or why a value cannot be written.
static const char *recordValues(const BenchMagnet *m, double refr, double *raw, char *scratch,
                                size_t room)
{
    const int32_t nharm = m->nharm;
    double *rawSkew = raw + nharm;
    const bool scaled = m->atRadius || !siRepresentable(refr, nharm);
    if (const char *reason = coilSeries(m, refr, scaled, raw, rawSkew, scratch, room))
        return reason;
    double refrPow = 1.0;
    for (int32_t n = 0; n < nharm; n++) {
        const double c = n < 2 ? m->dqCoil : m->tCoil;
        const double p = scaled ? 1.0 : refrPow;
        raw[n] = raw[n] * p * m->nominal / c;
        rawSkew[n] = rawSkew[n] * p * m->nominal / c;
        refrPow = refrPow * refr;
    }
    for (int half = 0; half < 2; half++)
        for (int32_t n = 0; n < nharm; n++) {
            const double v = fabs(raw[half * nharm + n]);
            if (!std::isfinite(v))
                return harmonicReason(scratch, room, "value on the coil axis", half, n, refr,
                                      "leaves the range of double");
            if (!std::isfinite(v + (m->noiseRelative * v + m->noiseAbsolute)))
                return harmonicReason(scratch, room, "value on the coil axis", half, n, refr,
                                      "with its noise leaves the range of double");
        }
    return nullptr;
}

const char *BenchMagnet_check(const BenchMagnet *m, char *scratch, size_t room)
{
    if (const char *reason = checkParameters(m))
        return reason;
    double *raw = static_cast<double *>(malloc(2 * static_cast<size_t>(m->nharm) * sizeof(double)));
    if (!raw)
        return BENCH_OUT_OF_MEMORY;
    char radiusMm[32];
    const char *reason = recordValues(m, fileRadius(m, radiusMm, sizeof radiusMm), raw, scratch, room);
    free(raw);
    return reason;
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

// The bench file's own layout: its header lines around the four parts, " Skew" between
// the halves, value lines "   <n+1>   <record>   <value>".
struct BenchLayout {
    RawFileLayout layout;
    char radiusLine[64], lengthsLine[80], htermsLine[32], recordsLine[32];
    const char *afterHterms[1];
};

static void benchLayout(BenchLayout *b, const BenchMagnet *m, const char *radiusMm)
{
    static const char *const preamble[] = {"Rotating coil measurement, synthetic bench file",
                                           "Generator: rotcoil-benchgen"};
    static const char *const afterRadius[] = {"Coil turns: 1"};
    char tCoil[32], dqCoil[32];
    formatExact(tCoil, sizeof tCoil, m->tCoil);
    formatExact(dqCoil, sizeof dqCoil, m->dqCoil);
    snprintf(b->radiusLine, sizeof b->radiusLine, "Ref. radius: %s mm", radiusMm);
    snprintf(b->lengthsLine, sizeof b->lengthsLine, "%s %s", tCoil, dqCoil);
    snprintf(b->htermsLine, sizeof b->htermsLine, "Hterms: %d", static_cast<int>(m->nharm));
    snprintf(b->recordsLine, sizeof b->recordsLine, "Records: %d", static_cast<int>(m->records));
    b->afterHterms[0] = b->recordsLine;
    RawFileLayout *layout = &b->layout;
    RawFileLayout_init(layout);
    layout->preamble = {preamble, 2};
    layout->radiusLine = b->radiusLine;
    layout->afterRadius = {afterRadius, 1};
    layout->lengthsKey = "Loop Lengths (T coil, D/Q coils) [m]";
    layout->lengthsLine = b->lengthsLine;
    layout->htermsLine = b->htermsLine;
    layout->afterHterms = {b->afterHterms, 1};
    layout->dropped = " Skew";
    layout->valueIndent = "   ";
    layout->valueGap = "   ";
    layout->secondIsRecord = 1;
}

int BenchMagnet_writeRaw(const BenchMagnet *m, const char *path)
{
    if (checkParameters(m))
        return 0;
    const int32_t nharm = m->nharm;
    // The loader reads the radius in mm and multiplies by 0.001; the raw values are scaled
    // with the radius it will get back, so that it recovers the coil-axis coefficients.
    char radiusMm[32], scratch[160];
    const double refr = fileRadius(m, radiusMm, sizeof radiusMm);
    // One block: the noiseless values of a record, then the noisy ones.
    double *raw = static_cast<double *>(malloc(4 * static_cast<size_t>(nharm) * sizeof(double)));
    if (!raw)
        return 0;
    double *noisyValues = raw + 2 * nharm;
    BenchLayout b;
    benchLayout(&b, m, radiusMm);
    RawWriter w;
    if (recordValues(m, refr, raw, scratch, sizeof scratch) ||
        !RawWriter_create(&w, path, lineEndText(m->lineEnd), strlen(lineEndText(m->lineEnd)))) {
        free(raw);
        return 0;
    }
    RawWriter_header(&w, &b.layout);
    uint64_t state = m->seed;
    const bool noisy = m->noiseRelative > 0.0 || m->noiseAbsolute > 0.0;
    for (int32_t k = 0; k < m->records && !w.failed; k++) {
        for (int32_t n = 0; n < 2 * nharm; n++) {
            double v = raw[n];
            if (noisy)
                v += (m->noiseRelative * fabs(v) + m->noiseAbsolute) * nextUniform(&state);
            noisyValues[n] = v;
        }
        RawWriter_recordValues(&w, &b.layout, k, noisyValues, noisyValues + nharm, nharm);
    }
    free(raw);
    return RawWriter_finish(&w);
}
