// The per-record raw loader: one data row per record, scaled like the averaging loader's
// row, with the same console lines and the same refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "RawFixtures.h"
#include "benchgen/BenchMagnet.h"
#include "record/RotCoilData.h"

using namespace rawfix;

namespace {

TEST(RawRecords, EveryRecordIsARowAndTheirMeanIsTheAverage)
{
    ScratchDir dir;
    RawLayout layout;
    layout.normal.push_back({"0.3779", "-1.0717", "0.00299", "0.000702"});
    layout.skew.push_back({"-0.0051", "0.0182", "-0.000897", "0.000238"});
    const std::string path = dir.file("three.dat");
    writeFile(path, rawText(layout, "\r\n"));

    RotCoilData avg, rows;
    testing::internal::CaptureStdout();
    RotCoilData_loadRaw(&avg, path.c_str(), 0.0574);
    const std::string avgConsole = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    RotCoilData_loadRawRecords(&rows, path.c_str(), 0.0574);
    const std::string rowsConsole = testing::internal::GetCapturedStdout();
    ASSERT_NE(rows.u, nullptr);
    EXPECT_EQ(rowsConsole, avgConsole);
    EXPECT_EQ(rows.nrows, 3);
    EXPECT_EQ(rows.nharm, 4);
    EXPECT_EQ(Matrix_rows(rows.u), 5);
    EXPECT_EQ(Matrix_cols(rows.u), 6);
    EXPECT_EQ(rows.refp, avg.refp);
    EXPECT_EQ(rows.refsk, avg.refsk);
    EXPECT_EQ(rows.refr, avg.refr);

    // Row 1 alone: value x coil length / (nominal x refr^i), exactly the averaging formula
    // with one record.
    EXPECT_EQ(rows.pn[1][0], (0.3811 * kDqCoil) * (1.0 / (1 * 0.0574)));
    EXPECT_EQ(rows.ps[1][3], (0.000244 * kTCoil) * (1.0 / (1 * 0.0574) / kRadius / kRadius / kRadius));
    // The mean of the rows is the average, to rounding (a few ulps of the largest term).
    for (int n = 0; n < 4; n++) {
        double mn = (rows.pn[0][n] + rows.pn[1][n] + rows.pn[2][n]) / 3;
        double ms = (rows.ps[0][n] + rows.ps[1][n] + rows.ps[2][n]) / 3;
        EXPECT_NEAR(mn, avg.pn[0][n], 8e-16 * std::fabs(avg.pn[0][n])) << n;
        EXPECT_NEAR(ms, avg.ps[0][n], 8e-16 * std::fabs(avg.ps[0][n])) << n;
    }
    // Each row's units are its own: the main harmonic reads 10000 in every row.
    for (int r = 0; r < 3; r++)
        EXPECT_NEAR(rows.u[rows.refp + 1][r], 10000.0, 1e-9) << r;
    RotCoilData_free(&avg);
    RotCoilData_free(&rows);
}

TEST(RawRecords, RefusesWhatTheAveragingLoaderRefuses)
{
    ScratchDir dir;
    for (const DamagedRaw &damaged : damagedRawFiles()) {
        SCOPED_TRACE(damaged.name);
        const std::string path = dir.file("m.dat");
        writeFile(path, rawText(damaged.layout));
        std::vector<std::string> expected;
        for (RotCoilErrorHandler hook : {recordingHook, throwingHook}) {
            RotCoilData rd;
            rd.u = nullptr;
            testing::internal::CaptureStdout();
            {
                HookGuard guard(hook);
                try {
                    RotCoilData_loadRaw(&rd, path.c_str(), 1.0);
                } catch (const HookStop &) {
                }
                expected = hookMessages;
            }
            {
                HookGuard guard(hook);
                try {
                    RotCoilData_loadRawRecords(&rd, path.c_str(), 1.0);
                } catch (const HookStop &) {
                }
                testing::internal::GetCapturedStdout();
                ASSERT_EQ(hookMessages.size(), 1u);
                EXPECT_EQ(hookMessages, expected);
            }
            EXPECT_EQ(rd.u, nullptr);
            EXPECT_EQ(rd.nrows, 0);
        }
    }
}

// Record 1 alone has the dipole as its strongest term at the radius; the average, and so
// every row, has the quadrupole. Dipole and quadrupole share the D/Q coil, so the raw
// values compare directly.
TEST(RawRecords, PerRecordLoaderTakesTheMainHarmonicFromTheAverage)
{
    ScratchDir dir;
    RawLayout layout;
    layout.normal = {{"0.9173", "-0.2046", "0.00312", "0.000713"},
                     {"-0.7341", "-1.5127", "0.00287", "0.000684"}};
    const std::string path = dir.file("swap.dat");
    writeFile(path, rawText(layout));

    RotCoilTrap trap;
    RotCoilTrap_begin(&trap, 0);
    RotCoilData first, rows;
    RotCoilData_loadRaw(&first, path.c_str(), 0.0618);
    RotCoilData_free(&first);
    RotCoilData_loadRawRecords(&rows, path.c_str(), 0.0618);
    RotCoilTrap_end(&trap);
    ASSERT_EQ(trap.failed, 0) << trap.message;
    ASSERT_NE(rows.u, nullptr);

    EXPECT_EQ(rows.refp, 1u);
    EXPECT_EQ(rows.refsk, 0);
    // Each row is normalised by its own quadrupole, so both read 10000 there; record 1's
    // dipole is 10000 x 0.9173 / 0.2046 of its quadrupole (both D/Q-coil values).
    EXPECT_NEAR(rows.u[2][0], 10000.0, 1e-9);
    EXPECT_NEAR(rows.u[2][1], 10000.0, 1e-9);
    EXPECT_NEAR(rows.u[1][0], 10000.0 * 0.9173 / -0.2046, 1e-9);
    RotCoilData_free(&rows);
}

// A file large enough for the loader's shares of 4 MiB: a quadrupole of 9 terms and 16000
// noisy records (about 9 MB: two shares), with CR LF line ends.
std::string writeLargeFile(const ScratchDir &dir)
{
    double normal[9] = {0, 52.37, 3.1, 0.4, -0.2, 7.3, 0, 0, 0.9};
    double skew[9] = {0, 0.41, -1.2, 0.1, 0.05, 0.3, 0, 0, -0.2};
    BenchMagnet m;
    BenchMagnet_init(&m);
    m.nharm = 9;
    m.normal = normal;
    m.skew = skew;
    m.x0 = 2.3e-5;
    m.y0 = -4.1e-5;
    m.roll = 1.7e-3;
    m.refr = 0.02;
    m.tCoil = 0.15;
    m.dqCoil = 0.148;
    m.nominal = 1;
    m.records = 16000;
    m.noiseRelative = 1e-4;
    m.noiseAbsolute = 1e-7;
    m.seed = 1931;
    m.lineEnd = BENCH_LINE_END_CRLF;
    const std::string path = dir.file("large.dat");
    EXPECT_EQ(BenchMagnet_writeRaw(&m, path.c_str()), 1);
    return path;
}

// The record, the console lines and the first report of one reader of the whole file.
struct LoadResult {
    RotCoilData rd;
    std::string console;
    std::string message;
};

LoadResult loadShared(const std::string &path, int32_t threads)
{
    LoadResult got;
    RotCoilTrap trap;
    testing::internal::CaptureStdout();
    RotCoilTrap_begin(&trap, 1);
    RotCoilData_loadRawRecordsShared(&got.rd, path.c_str(), 0.0574, threads);
    RotCoilTrap_end(&trap);
    got.console = testing::internal::GetCapturedStdout();
    got.message = trap.message;
    return got;
}

void expectSameRecord(const RotCoilData &a, const RotCoilData &b)
{
    ASSERT_EQ(a.nrows, b.nrows);
    ASSERT_EQ(a.nharm, b.nharm);
    EXPECT_EQ(a.refp, b.refp);
    EXPECT_EQ(a.refsk, b.refsk);
    const size_t bytes = static_cast<size_t>(a.nharm) * sizeof(double);
    for (int32_t r = 0; r < a.nrows; r++) {
        ASSERT_EQ(memcmp(a.pn[r], b.pn[r], bytes), 0) << r;
        ASSERT_EQ(memcmp(a.ps[r], b.ps[r], bytes), 0) << r;
    }
    for (int32_t n = 0; n <= a.nharm; n++)
        ASSERT_EQ(memcmp(a.u[n], b.u[n], 2 * static_cast<size_t>(a.nrows) * sizeof(double)), 0)
            << n;
}

// Shares of a file read on threads give what one reader gives, bit for bit, console and
// messages included: on a clean file; where the line after a share's first byte only looks
// like a record's start (the line between a record's normal and skew values is taken by
// its place, whatever it says); and where a later share holds a bad value line, whose
// number only a reader of the whole file knows.
TEST(RawRecords, SharesOfTheFileReadWhatOneReaderReads)
{
    ScratchDir dir;
    const std::string path = writeLargeFile(dir);
    const std::string clean = readFile(path);
    // The records after the header line of the count of terms, halved, give the first
    // byte of the second of two shares. A line of padding after the last record moves that
    // byte into the " H " line of a record, whose line between normal and skew values is
    // made to look like a record's start: the second share starts there, one reader does
    // not.
    ASSERT_GE(clean.size(), 8u << 20);
    const size_t records = clean.find('\n', clean.find("Hterms:")) + 1;
    const auto secondShare = [records](const std::string &text) {
        return records + (text.size() - records) / 2;
    };
    const size_t record = clean.find("\n H ", secondShare(clean)) + 1;
    std::string lookalike = clean + std::string(2 * (record + 3 - secondShare(clean)), '#');
    const size_t dropped = lookalike.find("\n Skew\r", record) + 1;
    ASSERT_GT(secondShare(lookalike), record);
    ASSERT_LT(secondShare(lookalike), record + 5);
    lookalike.replace(dropped, 5, " H 77");
    std::string bad = clean;
    const size_t late = clean.find("\r\n", clean.size() * 7 / 8) + 2;
    bad.replace(bad.find(' ', bad.find_first_not_of(' ', late)), 1, "x");
    const struct {
        const char *name;
        const std::string &text;
    } cases[] = {{"clean", clean}, {"a dropped line like a record's start", lookalike},
                 {"a bad value in a late share", bad}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.text);
        LoadResult one = loadShared(path, 1);
        for (const int32_t threads : {2, 7}) {
            SCOPED_TRACE(threads);
            LoadResult shared = loadShared(path, threads);
            EXPECT_EQ(shared.console, one.console);
            EXPECT_EQ(shared.message, one.message);
            ASSERT_EQ(shared.rd.u == nullptr, one.rd.u == nullptr);
            if (one.rd.u)
                expectSameRecord(shared.rd, one.rd);
            RotCoilData_release(&shared.rd);
        }
        if (c.text == bad)
            EXPECT_EQ(one.message.rfind("Bad value line ", 0), 0u) << one.message;
        else
            EXPECT_EQ(one.rd.nrows, 16000);
        RotCoilData_release(&one.rd);
    }
}

} // namespace
