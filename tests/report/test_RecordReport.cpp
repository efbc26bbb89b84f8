// The per-record analysis: each record centred and aligned exactly as the pipeline does the
// average, the spread of a known noise recovered, threads without effect, rotcoil's
// messages for bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ReportTestTools.h"
#include "analysis/MagnetAnalysis.h"
#include "report/RecordReport.h"
#include "record/RawFixtures.h"

using namespace rawfix;
using namespace reporttest;

namespace {

std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

std::string format(const char *fmt, double a, double b)
{
    char text[128];
    snprintf(text, sizeof text, fmt, a, b);
    return text;
}

// What processMagnet computes for a file, by the same calls, kept for comparison.
struct PipelineResult {
    RotCoilData rd;
    double shift[2], angle;
};

PipelineResult pipelineOf(const std::string &path, double length, double bx, double by)
{
    PipelineResult p;
    testing::internal::CaptureStdout();
    RotCoilData_loadRaw(&p.rd, path.c_str(), length);
    testing::internal::GetCapturedStdout();
    RotCoilData_centre(&p.rd, bx, by, p.shift, 0);
    RotCoilData_align(&p.rd, &p.angle, 0);
    return p;
}

bool analyseQuietly(RecordReport *rep, const std::string &path, double length, double bx,
                    double by, int32_t threads = 1)
{
    testing::internal::CaptureStdout();
    const int ok = RecordReport_analyse(rep, path.c_str(), length, bx, by, 0.01, threads);
    testing::internal::GetCapturedStdout();
    return ok == 1;
}

// A file of one record gives, bit for bit, the centre, angle and units that rotcoil writes
// for it, at both radii. The rolled magnet's main harmonic is skew when loaded (refsk 1).
TEST(RecordReport, OneRecordGivesThePipelineNumbersBitForBit)
{
    struct Case {
        double roll, bx, by;
    } cases[] = {{3.84e-3, 0.0, 0.0}, {0.5, -0.0123, 0.0377}};
    for (const Case &c : cases) {
        ScratchDir dir;
        Magnet magnet(1, 2e-5, c.roll);
        const std::string path = dir.file("QUOLT-PMQ_0999_0001_001.dat");
        ASSERT_TRUE(magnet.write(path));

        RecordReport rep;
        ASSERT_TRUE(analyseQuietly(&rep, path, 0.0574, c.bx, c.by));
        PipelineResult p = pipelineOf(path, 0.0574, c.bx, c.by);
        ASSERT_EQ(rep.rd.nrows, 1);
        EXPECT_EQ(rep.dx[0], p.shift[0]);
        EXPECT_EQ(rep.dy[0], p.shift[1]);
        EXPECT_EQ(rep.angle[0], p.angle);
        EXPECT_EQ(memcmp(rep.rd.pn[0], p.rd.pn[0], 15 * sizeof(double)), 0);
        EXPECT_EQ(memcmp(rep.rd.ps[0], p.rd.ps[0], 15 * sizeof(double)), 0);
        EXPECT_EQ(rep.centreX.spread, 0.0);
        EXPECT_EQ(rep.roll.spread, 0.0);

        // rotcoil's own files for the same raw file, compared as text.
        {
            WorkingDir here(dir.path());
            testing::internal::CaptureStdout();
            processMagnet(path.c_str(), 0.0574, Complex{c.bx, c.by});
            testing::internal::GetCapturedStdout();
        }
        RotCoilData at10;
        RotCoilData_alloc(&at10, 1, 15);
        RecordReport_recordUnits(&rep, 0, &at10, 0.01);
        const struct {
            const char *name;
            const RotCoilData *units;
        } files[] = {{"QUOLT-PMQ_0999_0001_001.datunits20mm.csv", &rep.rd},
                     {"QUOLT-PMQ_0999_0001_001.datunits10mm.csv", &at10}};
        for (const auto &file : files) {
            const std::vector<std::string> lines = splitLines(readFile(dir.file(file.name)));
            ASSERT_EQ(lines.size(), 19u) << file.name; // 16 rows, empty line, two of note
            const Matrix u = file.units->u;
            EXPECT_EQ(lines[0], format("%.16lg,%.16lg", u[0][0], 0.0)) << file.name;
            for (int n = 0; n < 15; n++)
                EXPECT_EQ(lines[n + 1], format("%.16lg,%.16lg", u[n + 1][0], u[n + 1][1]))
                    << file.name << " harmonic " << n;
            EXPECT_EQ(lines[17], format("Displaced magnet by DX=%.9lg DY=%.9lg metres",
                                        rep.dx[0], rep.dy[0]));
            EXPECT_EQ(lines[18], format("Rotated A/C by %.9lg radians (%lg degrees)",
                                        rep.angle[0], rep.angle[0] * 57.29577951308232));
        }
        RotCoilData_free(&at10);
        RotCoilData_free(&p.rd);
        RecordReport_free(&rep);
    }
}

// Every row of a file of several records is the pipeline's result for that record alone.
TEST(RecordReport, EachRecordIsAnalysedAsIfItWereAloneInItsFile)
{
    ScratchDir dir;
    RawLayout all;
    all.normal.push_back({"0.3779", "-1.0717", "0.00299", "0.000702"});
    all.skew.push_back({"-0.0051", "0.0182", "-0.000897", "0.000238"});
    const std::string path = dir.file("three.dat");
    writeFile(path, rawText(all));
    RecordReport rep;
    ASSERT_TRUE(analyseQuietly(&rep, path, 0.0574, 0.0013, -0.0021));
    ASSERT_EQ(rep.rd.nrows, 3);
    for (int r = 0; r < 3; r++) {
        RawLayout alone = all;
        alone.normal = {all.normal[r]};
        alone.skew = {all.skew[r]};
        const std::string single = dir.file("alone.dat");
        writeFile(single, rawText(alone));
        PipelineResult p = pipelineOf(single, 0.0574, 0.0013, -0.0021);
        EXPECT_EQ(rep.dx[r], p.shift[0]) << r;
        EXPECT_EQ(rep.dy[r], p.shift[1]) << r;
        EXPECT_EQ(rep.angle[r], p.angle) << r;
        for (int n = 0; n < 4; n++) {
            EXPECT_EQ(rep.rd.u[n + 1][r], p.rd.u[n + 1][0]) << r << " " << n;
            EXPECT_EQ(rep.rd.u[n + 1][3 + r], p.rd.u[n + 1][1]) << r << " " << n;
        }
        EXPECT_EQ(rep.rd.u[0][r], p.rd.u[0][0]);
        RotCoilData_free(&p.rd);
    }
    RecordReport_free(&rep);
}

// Uniform noise of +-a on every raw value has a standard deviation a / sqrt(3). Carried
// through the loader's scaling, to first order (the feed-down of the centre's jitter and
// the roll's are below 1% of these in quadrature for this magnet):
//   units of harmonic n >= 2: 10000 (T coil / D/Q coil) sigma / raw quadrupole;
//   DX, DY: sigma refr / raw quadrupole (the dipole's noise over the gradient);
//   angle: sigma / (2 raw quadrupole) (the skew quadrupole's noise, halved by the 2 theta).
// The sample standard deviation of 400 uniform values has a relative standard error of
// about 0.45 / sqrt(400) = 2.2%; the bounds are 10%, four and a half of those.
TEST(RecordReport, SpreadMatchesTheNoisePutIn)
{
    ScratchDir dir;
    const int records = 400;
    const double a = 1e-4;
    Magnet magnet(records, a);
    const std::string path = dir.file("noisy.dat");
    ASSERT_TRUE(magnet.write(path));
    RecordReport rep;
    ASSERT_TRUE(analyseQuietly(&rep, path, magnet.m.nominal, 0.0, 0.0));
    ASSERT_EQ(rep.rd.nrows, records);

    const double sigma = a / std::sqrt(3.0);
    const double rawQuad = Magnet::gradient() * magnet.m.refr * magnet.m.nominal / magnet.m.dqCoil;
    const double unitsSigma = 1e4 * (magnet.m.tCoil / magnet.m.dqCoil) * sigma / rawQuad;
    for (int n = 2; n < 15; n++)
        for (int kind = 0; kind < 2; kind++) {
            const RotCoilStats s = RecordReport_stats(&rep, 0, kind, n);
            EXPECT_NEAR(s.spread, unitsSigma, 0.10 * unitsSigma) << n << " " << kind;
            // The mean recovers the magnet's own harmonic within four standard errors.
            const double put = kind ? magnet.skewUnits[n] : magnet.normalUnits[n];
            EXPECT_NEAR(s.mean, put, 4 * unitsSigma / std::sqrt(records)) << n << " " << kind;
            // At 10 mm every term n shrinks by 2^(n-1) against the quadrupole, spread too.
            const RotCoilStats s10 = RecordReport_stats(&rep, 1, kind, n);
            EXPECT_NEAR(s10.spread, s.spread / std::pow(2.0, n - 1), 1e-9 * s.spread);
        }
    EXPECT_EQ(RecordReport_stats(&rep, 0, 0, 1).mean, 10000.0);
    EXPECT_LT(RecordReport_stats(&rep, 0, 1, 1).spread, 1e-9);

    const double centreSigma = sigma * magnet.m.refr / rawQuad;
    EXPECT_NEAR(rep.centreX.spread, centreSigma, 0.10 * centreSigma);
    EXPECT_NEAR(rep.centreY.spread, centreSigma, 0.10 * centreSigma);
    EXPECT_NEAR(rep.centreX.mean, -magnet.m.x0, 4 * centreSigma / std::sqrt(records));
    EXPECT_NEAR(rep.centreY.mean, -magnet.m.y0, 4 * centreSigma / std::sqrt(records));
    const double angleSigma = sigma / (2 * rawQuad);
    EXPECT_NEAR(rep.roll.spread, angleSigma, 0.10 * angleSigma);
    EXPECT_NEAR(rep.roll.mean, -magnet.m.roll, 4 * angleSigma / std::sqrt(records));
    RecordReport_free(&rep);
}

// Large files are shared out to threads; no number may depend on how many.
TEST(RecordReport, ThreadsChangeNoNumber)
{
    ScratchDir dir;
    Magnet magnet(12301, 3e-5);
    magnet.m.nharm = 4; // small blocks keep the file small; 12301 records make 3 shares
    const std::string path = dir.file("many.dat");
    ASSERT_TRUE(magnet.write(path));
    RecordReport one, three;
    ASSERT_TRUE(analyseQuietly(&one, path, 0.0574, 0.0, 0.0, 1));
    ASSERT_TRUE(analyseQuietly(&three, path, 0.0574, 0.0, 0.0, 3));
    EXPECT_EQ(three.threads, 3);
    const size_t bytes = 3 * 12301 * sizeof(double);
    EXPECT_EQ(memcmp(one.dx, three.dx, bytes), 0);
    for (int n = 0; n <= 4; n++)
        EXPECT_EQ(memcmp(one.rd.u[n], three.rd.u[n], 2 * 12301 * sizeof(double)), 0) << n;
    EXPECT_EQ(memcmp(one.units, three.units, 4 * 4 * sizeof(RotCoilStats)), 0);

    // The records table is formatted in rounds of shares too: the same bytes.
    ASSERT_EQ(RecordReport_writeRecordsCsv(&one, dir.file("one.csv").c_str()), 1);
    ASSERT_EQ(RecordReport_writeRecordsCsv(&three, dir.file("three.csv").c_str()), 1);
    const std::string text = readFile(dir.file("one.csv"));
    EXPECT_EQ(text, readFile(dir.file("three.csv")));
    EXPECT_EQ(splitLines(text).size(), 12302u);
    RecordReport_free(&one);
    RecordReport_free(&three);
}

// Bad input: the messages of rotcoil for the same file, and nothing held afterwards.
TEST(RecordReport, BadInputGetsRotcoilsMessages)
{
    ScratchDir dir;
    RawLayout oneTerm;
    oneTerm.htermsLine = "Hterms: 1";
    oneTerm.normal = {{"0.3765"}, {"0.3811"}};
    oneTerm.skew = {{"-0.0042"}, {"-0.0047"}};
    RawLayout noQuad;
    noQuad.normal = {{"0.3765", "0", "0.00312", "0.000713"}};
    noQuad.skew = {{"-0.0042", "0", "-0.000914", "0.000231"}};
    struct Case {
        const char *name;
        const RawLayout *raw;
    };
    const std::vector<DamagedRaw> damaged = damagedRawFiles();
    std::vector<Case> cases;
    for (const DamagedRaw &d : damaged)
        cases.push_back({d.name, &d.layout});
    cases.push_back({"one term", &oneTerm});
    cases.push_back({"no quadrupole", &noQuad});
    cases.push_back({"missing", nullptr});
    for (const Case &c : cases) {
        const std::string path = dir.file("m.dat");
        if (c.raw)
            writeFile(path, rawText(*c.raw));
        else
            unlink(path.c_str());
        std::vector<std::string> expected;
        {
            HookGuard guard(recordingHook);
            WorkingDir here(dir.path());
            testing::internal::CaptureStdout();
            processMagnet(path.c_str(), 1.0, Complex{0.0, 0.0});
            testing::internal::GetCapturedStdout();
            expected = hookMessages;
        }
        ASSERT_EQ(expected.size(), 1u) << c.name;
        HookGuard guard(recordingHook);
        RecordReport rep;
        testing::internal::CaptureStdout();
        EXPECT_EQ(RecordReport_analyse(&rep, path.c_str(), 1.0, 0.0, 0.0, 0.01, 1), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(hookMessages, expected) << c.name;
        EXPECT_EQ(rep.rd.u, nullptr);
        EXPECT_EQ(rep.dx, nullptr);
        EXPECT_EQ(rep.units, nullptr);
    }
}

TEST(RecordReport, ARecordWithoutQuadrupoleIsNamed)
{
    ScratchDir dir;
    RawLayout layout;
    layout.normal.insert(layout.normal.begin() + 1, {"0.3779", "0", "0.00299", "0.000702"});
    layout.skew.insert(layout.skew.begin() + 1, {"-0.0051", "0", "-0.000897", "0.000238"});
    const std::string path = dir.file("m.dat");
    writeFile(path, rawText(layout));
    HookGuard guard(recordingHook);
    RecordReport rep;
    testing::internal::CaptureStdout();
    EXPECT_EQ(RecordReport_analyse(&rep, path.c_str(), 1.0, 0.0, 0.0, 0.01, 1), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(hookMessages.size(), 1u);
    EXPECT_EQ(hookMessages[0], "Cannot centre record 2 of '" + path + "': no quadrupole term");
    EXPECT_EQ(rep.rd.u, nullptr);
}

} // namespace
