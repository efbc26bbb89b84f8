// The per-record raw loader: one data row per record, scaled like the averaging loader's
// row, with the same console lines and the same refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "RawFixtures.h"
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

} // namespace
