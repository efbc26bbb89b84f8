// The analysis against magnets of known harmonics, offset and roll: bench files written by
// BenchMagnet, run through processMagnet, and the reports compared with the magnet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestFiles.h"
#include "analysis/MagnetAnalysis.h"
#include "benchgen/BenchMagnet.h"
#include "record/RawFixtures.h"
#include "record/RotCoilData.h"

namespace {

const double jobLengthLong = 0.061859729043563;  // nominal length of built-in jobs 1-2
const double jobLengthShort = 0.057441176969023; // and of jobs 3-6
const double jobTargetBy = 0.376786308527953;    // target dipole of jobs 1-2, T

// A fresh directory under /tmp that the test works in; removed with everything in it.
struct TempDir {
    testkit::ScratchDir scratch;
    testkit::WorkingDir work{scratch.path()};
};

using rawfix::readFile;

// A hook for the scope that records every message in recordedErrors.
struct RecordingHook : rawfix::HookGuard {
    RecordingHook() : HookGuard(rawfix::recordingHook) {}
};
std::vector<std::string> &recordedErrors = rawfix::hookMessages;

// A units CSV as the pipeline writes it: rows of two values, an empty line, the note.
struct UnitsReport {
    std::vector<std::complex<double>> rows; // normal + i skew; row 0: integrated field, 0
    double dx = NAN, dy = NAN, angle = NAN, degrees = NAN;
};

UnitsReport readUnitsCsv(const std::string &path)
{
    UnitsReport report;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line) && !line.empty()) {
        double a, b;
        EXPECT_EQ(2, sscanf(line.c_str(), "%lg,%lg", &a, &b)) << line;
        report.rows.emplace_back(a, b);
    }
    std::getline(in, line);
    EXPECT_EQ(2, sscanf(line.c_str(), "Displaced magnet by DX=%lg DY=%lg metres", &report.dx,
                        &report.dy))
        << line;
    std::getline(in, line);
    EXPECT_EQ(2, sscanf(line.c_str(), "Rotated A/C by %lg radians (%lg degrees)", &report.angle,
                        &report.degrees))
        << line;
    return report;
}

// One multipole of a test magnet, in its own units at the magnet's reference radius.
struct Multipole {
    int n;
    double normalUnits, skewUnits;
};

struct MagnetCase {
    const char *name;
    int32_t nharm;
    double gradient; // T/m; the intrinsic C_1
    std::vector<Multipole> multipoles;
    double x0, y0, roll;
    double radiusMm;
    double nominal;
    int32_t records;
    BenchLineEnd lineEnd;
};

// The magnet's intrinsic coefficients (dipole 0 at its own centre) into the arrays.
void fillCoefficients(const MagnetCase &c, std::vector<double> &normal, std::vector<double> &skew)
{
    const double refr = c.radiusMm * 0.001;
    normal.assign(c.nharm, 0.0);
    skew.assign(c.nharm, 0.0);
    normal[1] = c.gradient;
    for (const Multipole &mp : c.multipoles) {
        normal[mp.n] = BenchMagnet_coefficientFromUnits(mp.normalUnits, c.gradient, refr, mp.n);
        skew[mp.n] = BenchMagnet_coefficientFromUnits(mp.skewUnits, c.gradient, refr, mp.n);
    }
}

BenchMagnet benchMagnet(const MagnetCase &c, const std::vector<double> &normal,
                        const std::vector<double> &skew)
{
    BenchMagnet m;
    BenchMagnet_init(&m);
    m.nharm = c.nharm;
    m.normal = normal.data();
    m.skew = skew.data();
    m.x0 = c.x0;
    m.y0 = c.y0;
    m.roll = c.roll;
    m.refr = c.radiusMm * 0.001;
    m.tCoil = 0.1537;
    m.dqCoil = 0.1482;
    m.nominal = c.nominal;
    m.records = c.records;
    m.lineEnd = c.lineEnd;
    return m;
}

std::string reportName(const char *base, double radiusMm, const char *extension)
{
    char name[256];
    snprintf(name, sizeof name, "%sunits%lgmm.%s", base, radiusMm, extension);
    return name;
}

const std::vector<MagnetCase> magnetCases = {
    {"quadrupole only, two terms", 2, 37.85, {}, 41.3e-6, -27.9e-6, 3.71e-3, 20, jobLengthLong,
     3, BENCH_LINE_END_LF},
    {"fifteen terms, several multipoles, sub-millimetre offset",
     15,
     52.37,
     {{2, 3.18, -1.42},
      {3, 0.41, -0.23},
      {4, -0.17, 0.09},
      {5, 4.73, -0.61},
      {6, 0.08, 0.05},
      {9, -0.64, 0.12},
      {13, 0.21, -0.04},
      {14, 0.07, 0.03}},
     -0.631e-3,
     0.487e-3,
     -2.93e-3,
     20,
     jobLengthShort,
     5,
     BENCH_LINE_END_CRLF},
    {"negative gradient, 17 mm coil",
     8,
     -44.19,
     {{2, -2.26, 0.83}, {5, 3.57, -0.42}, {7, 0.31, 0.12}},
     66.2e-6,
     -14.5e-6,
     4.37e-3,
     17,
     0.0481,
     4,
     BENCH_LINE_END_LF},
    {"negative gradient, negative roll",
     4,
     -61.07,
     {{2, 2.48, -1.16}, {3, 0.52, 0.94}},
     -29.8e-6,
     -53.3e-6,
     -1.83e-3,
     20,
     jobLengthShort,
     2,
     BENCH_LINE_END_CRLF},
    {"lone CR line ends",
     6,
     28.63,
     {{2, 1.93, 2.71}, {3, -0.58, 0.36}, {5, -3.14, 0.77}},
     12.4e-6,
     91.6e-6,
     -5.12e-3,
     20,
     0.0725,
     2,
     BENCH_LINE_END_CR},
};

} // namespace

// Centred on a zero dipole, the pipeline moves the origin back onto the magnet centre and
// turns the frame back onto the magnet's own, so the reports show the magnet's own units.
// Sign relations: the magnet sits at +(x0, y0) from the coil axis, so the note's
// displacement, which moves the field pattern, is (-x0, -y0); the magnet is rolled by
// +roll, so the frame is turned by -roll. A quadrupole turned by a quarter turn changes
// sign, so for a negative gradient the alignment adds a quarter turn (towards the roll's
// sign, where atan2 puts its branch) and every harmonic n is seen turned by it.
TEST(Physics, ProcessMagnetRecoversOffsetRollAndUnits)
{
    // The units of the reports come from exact transforms of double coefficients: their
    // rounding is some 1e-12 units, the 16 digits of the CSV far finer, so 1e-6 units
    // catches any real fault. The note has 9 significant digits, so half a unit of the
    // last one is up to 5e-9 of the value.
    const double unitsTolerance = 1e-6;
    const double noteTolerance = 5e-9;
    for (const MagnetCase &c : magnetCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<double> normal, skew;
        fillCoefficients(c, normal, skew);
        BenchMagnet m = benchMagnet(c, normal, skew);
        ASSERT_EQ(1, BenchMagnet_writeRaw(&m, "bench_1.dat"));

        RecordingHook hook;
        testing::internal::CaptureStdout();
        processMagnet("bench_1.dat", c.nominal, Complex{0.0, 0.0});
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(recordedErrors.empty());
        EXPECT_NE(std::string::npos, console.find("Detected refp=1 refsk=0\n"));

        const double quarter = c.gradient < 0 ? std::copysign(std::numbers::pi / 2, c.roll) : 0.0;
        const std::complex<double> sign = c.gradient < 0 ? -1.0 : 1.0;
        for (double radiusMm : {c.radiusMm, 10.0}) {
            SCOPED_TRACE(radiusMm);
            UnitsReport report = readUnitsCsv(reportName("bench_1.dat", radiusMm, "csv"));
            ASSERT_EQ(static_cast<size_t>(c.nharm + 1), report.rows.size());
            EXPECT_NEAR(-c.x0, report.dx, noteTolerance * fabs(c.x0));
            EXPECT_NEAR(-c.y0, report.dy, noteTolerance * fabs(c.y0));
            EXPECT_NEAR(-c.roll + quarter, report.angle, noteTolerance * fabs(-c.roll + quarter));
            EXPECT_NEAR(report.angle * 180 / std::numbers::pi, report.degrees, 1e-5 * fabs(report.degrees));

            // Integrated main field: nominal length times |G|, to the CSV's 16 digits.
            EXPECT_NEAR(c.nominal * fabs(c.gradient), report.rows[0].real(),
                        1e-12 * c.nominal * fabs(c.gradient));
            EXPECT_EQ(0.0, report.rows[0].imag());
            EXPECT_NEAR(0.0, std::abs(report.rows[1]), unitsTolerance); // dipole
            EXPECT_NEAR(10000.0, report.rows[2].real(), unitsTolerance);
            EXPECT_NEAR(0.0, report.rows[2].imag(), unitsTolerance);

            // Own units at this radius: u_n (r / r_magnet)^(n-1), relative to |G|, turned
            // by the quarter turn when the gradient is negative.
            std::vector<std::complex<double>> expected(c.nharm, 0.0);
            for (const Multipole &mp : c.multipoles)
                expected[mp.n] = std::complex<double>(mp.normalUnits, mp.skewUnits) *
                                 pow(radiusMm / c.radiusMm, mp.n - 1) * sign *
                                 std::polar(1.0, -(mp.n + 1) * quarter);
            for (int n = 2; n < c.nharm; n++) {
                SCOPED_TRACE(n);
                EXPECT_NEAR(expected[n].real(), report.rows[n + 1].real(), unitsTolerance);
                EXPECT_NEAR(expected[n].imag(), report.rows[n + 1].imag(), unitsTolerance);
            }
        }
    }
}

// Jobs 1 and 2 centre on By = 0.3768 T: the new origin is where the magnet's dipole has
// that value (about 7.7 mm off the centre of a 48.7 T/m magnet), before the frame turns.
TEST(Physics, ProcessMagnetCentresOnTargetDipole)
{
    TempDir dir;
    const MagnetCase c = {"job 1 like",
                          15,
                          48.73,
                          {{2, 2.91, -0.77}, {3, 0.36, 0.21}, {5, 3.66, 0.0}, {9, -0.58, 0.0}},
                          31.7e-6,
                          -22.4e-6,
                          2.41e-3,
                          20,
                          jobLengthLong,
                          6,
                          BENCH_LINE_END_CRLF};
    std::vector<double> normal, skew;
    fillCoefficients(c, normal, skew);
    BenchMagnet m = benchMagnet(c, normal, skew);
    ASSERT_EQ(1, BenchMagnet_writeRaw(&m, "QUOLT-PMQ_0302_0002_001.dat"));

    RecordingHook hook;
    testing::internal::CaptureStdout();
    processMagnet("QUOLT-PMQ_0302_0002_001.dat", jobLengthLong, Complex{-0.0, jobTargetBy});
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(recordedErrors.empty());

    UnitsReport report = readUnitsCsv("QUOLT-PMQ_0302_0002_001.datunits20mm.csv");
    ASSERT_EQ(16u, report.rows.size());
    EXPECT_NEAR(10000.0, report.rows[2].real(), 1e-6);
    EXPECT_NEAR(0.0, report.rows[2].imag(), 1e-6);

    // Dipole in tesla from its units: u C_ref refr / 10000, C_ref = u[0][0] / length. The
    // alignment multiplied it by e^(-i angle); undone, it is the target By + i Bx. The
    // note's angle has 9 digits (an error of about 1e-11 rad here at most), worth some
    // 4e-12 T at 0.38 T.
    const double cRef = report.rows[0].real() / jobLengthLong;
    std::complex<double> dipole = report.rows[1] * cRef * 0.02 / 10000.0;
    dipole *= std::polar(1.0, report.angle);
    EXPECT_NEAR(jobTargetBy, dipole.real(), 1e-11);
    EXPECT_NEAR(0.0, dipole.imag(), 1e-11);

    // The new origin lies about By / G from the magnet centre, well inside the coil; the
    // sextupole shifts it by a few parts in 10^4.
    const double offCentre = std::hypot(report.dx + c.x0, report.dy + c.y0);
    EXPECT_NEAR(jobTargetBy / c.gradient, offCentre, 0.01 * offCentre);
}

// The loader gives back the coil-axis coefficients: the generator inverts its scaling
// (D/Q coil for the dipole and quadrupole, T coil above, the radius it reads back) for
// every line end.
TEST(Physics, BenchFileLoadsAsCoilAxisCoefficients)
{
    const MagnetCase base = {"loader",
                             15,
                             57.93,
                             {{2, 3.27, -1.84}, {5, -2.61, 0.45}, {14, 0.36, -0.12}},
                             -43.8e-6,
                             27.1e-6,
                             1.94e-3,
                             20,
                             jobLengthShort,
                             3,
                             BENCH_LINE_END_LF};
    for (BenchLineEnd lineEnd : {BENCH_LINE_END_LF, BENCH_LINE_END_CRLF, BENCH_LINE_END_CR}) {
        SCOPED_TRACE(lineEnd);
        TempDir dir;
        MagnetCase c = base;
        c.lineEnd = lineEnd;
        std::vector<double> normal, skew;
        fillCoefficients(c, normal, skew);
        BenchMagnet m = benchMagnet(c, normal, skew);
        m.tCoil = 0.15;
        m.dqCoil = 0.148;
        ASSERT_EQ(1, BenchMagnet_writeRaw(&m, "load_1.dat"));
        std::vector<double> coilN(c.nharm), coilS(c.nharm);
        ASSERT_EQ(1, BenchMagnet_coilCoefficients(&m, coilN.data(), coilS.data()));

        RecordingHook hook;
        RotCoilData rd;
        testing::internal::CaptureStdout();
        RotCoilData_loadRaw(&rd, "load_1.dat", c.nominal);
        EXPECT_EQ("Loading raw file 'load_1.dat'\n"
                  "Coil radius = 0.02 m\n"
                  "Length of T coil = 0.15 m, D/Q coils = 0.148 m\n"
                  "Hterms (pm) = 15\n"
                  "3 records read\n"
                  "Detected refp=1 refsk=0\n",
                  testing::internal::GetCapturedStdout());
        EXPECT_TRUE(recordedErrors.empty());
        ASSERT_NE(nullptr, rd.u);
        ASSERT_EQ(15, rd.nharm);
        // Compared as fields at the radius against the main field there: a few roundings
        // of the scaling and the averaging, some 1e-16 each.
        double r = 1.0;
        const double mainField = fabs(c.gradient) * 0.02;
        for (int n = 0; n < c.nharm; n++) {
            SCOPED_TRACE(n);
            EXPECT_NEAR(coilN[n] * r, rd.pn[0][n] * r, 1e-14 * mainField);
            EXPECT_NEAR(coilS[n] * r, rd.ps[0][n] * r, 1e-14 * mainField);
            r *= 0.02;
        }
        RotCoilData_free(&rd);
    }
}

// The coil-axis coefficients follow the record's transforms: a pure quadrupole rolled by
// theta reads G e^(-2i theta), and moved by (x0, y0) gains the dipole -G (x0 + i y0).
TEST(Physics, CoilCoefficientsOfShiftedRolledQuadrupole)
{
    const double gradient = 43.61, roll = 3.17e-3, x0 = 52.9e-6, y0 = -18.3e-6;
    const double normal[2] = {0.0, gradient};
    BenchMagnet m;
    BenchMagnet_init(&m);
    m.nharm = 2;
    m.normal = normal;
    m.refr = 0.02;
    m.tCoil = m.dqCoil = m.nominal = 0.0613;
    m.roll = roll;
    m.x0 = x0;
    m.y0 = y0;
    double pn[2], ps[2];
    ASSERT_EQ(1, BenchMagnet_coilCoefficients(&m, pn, ps));
    const std::complex<double> c1 = gradient * std::polar(1.0, -2 * roll);
    const std::complex<double> c0 = -c1 * std::complex<double>(x0, y0);
    // Double rounding of a product or two.
    EXPECT_NEAR(c1.real(), pn[1], 1e-14 * gradient);
    EXPECT_NEAR(c1.imag(), ps[1], 1e-14 * gradient);
    EXPECT_NEAR(c0.real(), pn[0], 1e-14 * std::abs(c0));
    EXPECT_NEAR(c0.imag(), ps[0], 1e-14 * std::abs(c0));
}

// The file layout, byte for byte around the values, and the values against the inverse of
// the loader's scaling worked out here: raw = C_i nominal refr^i / c.
TEST(Physics, BenchFileLayout)
{
    TempDir dir;
    const double normal[3] = {0.0, 38.27, 1.93}, skew[3] = {0.0, 0.0, -0.71};
    BenchMagnet m;
    BenchMagnet_init(&m);
    m.nharm = 3;
    m.normal = normal;
    m.skew = skew;
    m.refr = 0.0175;
    m.tCoil = 0.1537;
    m.dqCoil = 0.1482;
    m.nominal = 0.0613;
    m.records = 2;
    m.lineEnd = BENCH_LINE_END_CR;
    ASSERT_EQ(1, BenchMagnet_writeRaw(&m, "layout.dat"));
    std::string text = readFile("layout.dat");
    EXPECT_EQ(std::string::npos, text.find('\n'));
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line, '\r');)
        lines.push_back(line);
    ASSERT_EQ(8u + 2 * 8, lines.size());
    const std::vector<std::string> header = {"Rotating coil measurement, synthetic bench file",
                                             "Generator: rotcoil-benchgen",
                                             "Ref. radius: 17.5 mm",
                                             "Coil turns: 1",
                                             "Loop Lengths (T coil, D/Q coils) [m]",
                                             "0.1537 0.1482",
                                             "Hterms: 3",
                                             "Records: 2"};
    for (size_t i = 0; i < header.size(); i++)
        EXPECT_EQ(header[i], lines[i]);

    const double refr = 17.5 * 0.001; // as the loader reads it back
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        const size_t at = 8 + 8 * k;
        EXPECT_EQ(" H " + std::to_string(k + 1), lines[at]);
        EXPECT_EQ(" Skew", lines[at + 4]);
        for (int half = 0; half < 2; half++) {
            for (int n = 0; n < 3; n++) {
                const std::string &line = lines[at + 1 + 4 * half + n];
                char prefix[32];
                snprintf(prefix, sizeof prefix, "   %d   %d   ", n + 1, k + 1);
                EXPECT_EQ(0u, line.find(prefix)) << line;
                const double value = strtod(line.c_str() + strlen(prefix), nullptr);
                const double c = (half == 0 ? normal : skew)[n];
                const double expected = c * m.nominal * pow(refr, n) / (n < 2 ? m.dqCoil : m.tCoil);
                EXPECT_NEAR(expected, value, 4e-16 * fabs(expected)) << line;
            }
        }
    }
}

// Noise is deterministic in its seed and bounded by its amplitude; without it every record
// holds the same values.
TEST(Physics, BenchFileNoise)
{
    TempDir dir;
    const double normal[4] = {0.0, 51.34, 2.17, -0.93}, skew[4] = {0.0, 0.0, 0.48, 0.0};
    BenchMagnet m;
    BenchMagnet_init(&m);
    m.nharm = 4;
    m.normal = normal;
    m.skew = skew;
    m.refr = 0.02;
    m.tCoil = 0.15;
    m.dqCoil = 0.148;
    m.nominal = jobLengthShort;
    m.records = 6;
    m.x0 = 17.3e-6;
    ASSERT_EQ(1, BenchMagnet_writeRaw(&m, "quiet.dat"));
    m.noiseRelative = 3.7e-4;
    m.noiseAbsolute = 2.3e-6;
    m.seed = 8537;
    ASSERT_EQ(1, BenchMagnet_writeRaw(&m, "noisy_a.dat"));
    ASSERT_EQ(1, BenchMagnet_writeRaw(&m, "noisy_b.dat"));
    m.seed = 8538;
    ASSERT_EQ(1, BenchMagnet_writeRaw(&m, "noisy_c.dat"));
    EXPECT_EQ(readFile("noisy_a.dat"), readFile("noisy_b.dat"));
    EXPECT_NE(readFile("noisy_a.dat"), readFile("noisy_c.dat"));

    // Value lines of each file in order: 6 records of 8 values.
    auto values = [](const std::string &path) {
        std::vector<double> all;
        std::istringstream in(readFile(path));
        for (std::string line; std::getline(in, line);) {
            int a, b;
            double v;
            if (line.rfind("   ", 0) == 0 && sscanf(line.c_str(), " %d %d %lg", &a, &b, &v) == 3)
                all.push_back(v);
        }
        return all;
    };
    std::vector<double> quiet = values("quiet.dat"), noisy = values("noisy_a.dat");
    ASSERT_EQ(48u, quiet.size());
    ASSERT_EQ(48u, noisy.size());
    int changed = 0;
    for (size_t i = 0; i < quiet.size(); i++) {
        EXPECT_EQ(quiet[i % 8], quiet[i]);
        const double bound = 3.7e-4 * fabs(quiet[i]) + 2.3e-6;
        EXPECT_LE(fabs(noisy[i] - quiet[i]), bound * (1 + 1e-12));
        changed += noisy[i] != quiet[i];
    }
    EXPECT_EQ(48, changed);
}

TEST(Physics, BenchMagnetRefusals)
{
    TempDir dir;
    const double normal[2] = {0.0, 41.2};
    BenchMagnet good;
    BenchMagnet_init(&good);
    good.nharm = 2;
    good.normal = normal;
    good.refr = 0.02;
    good.tCoil = good.dqCoil = 0.15;
    good.nominal = 0.0574;
    EXPECT_EQ(nullptr, BenchMagnet_check(&good));
    EXPECT_EQ(0, BenchMagnet_writeRaw(&good, "no_such_dir/x.dat"));

    struct Refusal {
        void (*spoil)(BenchMagnet *);
        const char *reason;
    };
    const Refusal refusals[] = {
        {[](BenchMagnet *m) { m->nharm = 0; }, "number of harmonic terms must be 1 to 1000"},
        {[](BenchMagnet *m) { m->nharm = 1001; }, "number of harmonic terms must be 1 to 1000"},
        {[](BenchMagnet *m) { m->records = 0; }, "number of records must be at least 1"},
        {[](BenchMagnet *m) { m->refr = 1e-10; }, "reference radius must be above 1e-10 m"},
        {[](BenchMagnet *m) { m->tCoil = 0.0; }, "coil lengths must be positive"},
        {[](BenchMagnet *m) { m->nominal = -0.0574; }, "nominal length must be positive"},
        {[](BenchMagnet *m) { m->roll = NAN; }, "offset and roll must be finite"},
        {[](BenchMagnet *m) { m->noiseAbsolute = -1e-6; }, "noise amplitudes must be non-negative"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.reason);
        BenchMagnet m = good;
        r.spoil(&m);
        ASSERT_NE(nullptr, BenchMagnet_check(&m));
        EXPECT_STREQ(r.reason, BenchMagnet_check(&m));
        double pn[2] = {7.5, 7.5}, ps[2] = {7.5, 7.5};
        EXPECT_EQ(0, BenchMagnet_coilCoefficients(&m, pn, ps));
        EXPECT_EQ(7.5, pn[0]);
        EXPECT_EQ(0, BenchMagnet_writeRaw(&m, "refused.dat"));
        EXPECT_FALSE(std::filesystem::exists("refused.dat"));
    }
}
