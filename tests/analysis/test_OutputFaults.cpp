// rotcoil's result files when the machine misbehaves, beyond the faults every program is
// run under (tests/programs): a full device, a FIFO where a result goes, simultaneous runs,
// and numbers that overflow. A failed job leaves every earlier result as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/ChildProgram.h"
#include "analysis/MagnetAnalysis.h"
#include "benchgen/BenchMagnet.h"
#include "record/RawFixtures.h"

using namespace rawfix;
using childprog::Limits;
using childprog::RunResult;

namespace fs = std::filesystem;

namespace {

const char *const kRaw = "m_1.dat";
const std::vector<std::string> kOutputs = {"m_1.datunits20mm.csv", "m_1.datunits20mm.tex",
                                           "m_1.datunits10mm.csv", "m_1.datunits10mm.tex"};

// A raw file of a magnet.
std::string firstMeasurement()
{
    return rawText(RawLayout());
}

// rotcoil's error handler waits for a key: standard input is closed, so it has one at once.
pid_t startRotcoil(const std::string &dir, const Limits &limits, const std::string &tag = "")
{
    int input = -1;
    const pid_t pid =
        childprog::startRun({ROTCOIL_BINARY, kRaw}, dir, {}, limits, &input, tag);
    if (input >= 0)
        close(input);
    return pid;
}

RunResult runRotcoil(const std::string &dir, const Limits &limits = Limits())
{
    return childprog::finishRun(startRotcoil(dir, limits), -1, dir, 60);
}

// The four results of a measurement, made in a folder of their own.
std::map<std::string, std::string> resultsOf(const std::string &measurement)
{
    ScratchDir dir;
    writeFile(dir.file(kRaw), measurement);
    const RunResult run = runRotcoil(dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    std::map<std::string, std::string> results = folderContents(dir.path());
    results.erase(kRaw);
    return results;
}

} // namespace

// A full device: the stream's buffered bytes cannot be written, and the writer says so.
TEST(OutputFaults, FullDeviceIsAWriteFailure)
{
    RotCoilData rd;
    RotCoilData_alloc(&rd, 1, 3);
    rd.refr = 0.02;
    rd.length = 0.0574;
    rd.refp = 1;
    rd.pn[0][1] = 47.61;
    rd.pn[0][2] = 2.935;
    RotCoilData_toUnits(&rd);
    {
        HookGuard hook(recordingHook);
        EXPECT_EQ(RotCoilData_writeTex(&rd, "/dev/full", 0), 0);
        EXPECT_EQ(hookMessages,
                  std::vector<std::string>{
                      "Cannot write output file '/dev/full': No space left on device"});
    }
    RotCoilData_free(&rd);
}

// A FIFO where a result goes is written directly, for whoever reads it; the other three
// results are written as always.
TEST(OutputFaults, AFifoAsAResultIsWrittenDirectly)
{
    const std::map<std::string, std::string> first = resultsOf(firstMeasurement());
    ScratchDir dir;
    writeFile(dir.file(kRaw), firstMeasurement());
    const std::string fifo = dir.file(kOutputs[1]);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string received;
    std::thread reader([&] { received = readFile(fifo); });
    const RunResult run = runRotcoil(dir.path());
    // Should the program never have opened the FIFO, the reader is let go.
    const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (release >= 0)
        close(release);
    reader.join();

    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(received, first.at(kOutputs[1]));
    std::map<std::string, std::string> expected = first;
    expected[kOutputs[1]] = "<other>";
    expected[kRaw] = firstMeasurement();
    EXPECT_EQ(folderContents(dir.path()), expected);
}

// Eight runs on one input in one folder at once, three times over: each result is one
// run's complete file, its note written exactly once, and no temporary file is left. The
// magnet has 150 terms, so that each CSV takes several writes and the runs overlap.
TEST(OutputFaults, EightSimultaneousRunsLeaveCompleteResults)
{
    std::vector<double> normal(150, 0.0), skew(150, 0.0);
    for (int n = 2; n < 150; n++) {
        normal[n] = BenchMagnet_coefficientFromUnits(2.385 / n, 50.0, 0.02, n);
        skew[n] = BenchMagnet_coefficientFromUnits(-0.417 / n, 50.0, 0.02, n);
    }
    normal[1] = 50.0;
    BenchMagnet m;
    BenchMagnet_init(&m);
    m.nharm = 150;
    m.refr = 0.02;
    m.tCoil = 0.15;
    m.dqCoil = 0.148;
    m.nominal = 1.0;
    m.normal = normal.data();
    m.skew = skew.data();
    m.x0 = 23.4e-6;
    m.roll = 2.15e-3;
    m.records = 20;
    std::string measurement;
    {
        ScratchDir made;
        ASSERT_EQ(BenchMagnet_writeRaw(&m, made.file(kRaw).c_str()), 1) << BenchMagnet_check(&m);
        measurement = readFile(made.file(kRaw));
    }
    std::map<std::string, std::string> expected = resultsOf(measurement);
    ASSERT_EQ(expected.size(), 4u);
    expected[kRaw] = measurement;

    ScratchDir dir;
    writeFile(dir.file(kRaw), measurement);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        pid_t pids[8];
        for (int i = 0; i < 8; i++)
            pids[i] = startRotcoil(dir.path(), Limits(), std::to_string(i));
        for (int i = 0; i < 8; i++) {
            const RunResult run =
                childprog::finishRun(pids[i], -1, dir.path(), 60, std::to_string(i));
            EXPECT_EQ(run.status, 0) << run.out;
        }
        const std::map<std::string, std::string> contents = folderContents(dir.path());
        std::string notes; // what a failure shows instead of 100 kB of files
        for (const auto &[name, bytes] : contents) {
            size_t count = 0;
            for (size_t at = 0; (at = bytes.find("Displaced magnet", at)) != std::string::npos; at++)
                count++;
            notes += name + ": " + std::to_string(bytes.size()) + " bytes, " +
                     std::to_string(count) + " notes\n";
        }
        EXPECT_TRUE(contents == expected) << notes;
    }
}

// A quadrupole 1e-150 of the dipole puts the magnet's centre 1e148 m away, where every
// feed-down term overflows: the job says so and writes nothing.
TEST(OutputFaults, NumbersThatOverflowAreReportedNotWritten)
{
    ScratchDir dir;
    RawLayout layout;
    layout.normal = {{"0.3765", "1e-150", "0.00312", "0.000713"}};
    layout.skew = {{"-0.0042", "0", "-0.000914", "0.000231"}};
    writeFile(dir.file(kRaw), rawText(layout));
    const RunResult run = runRotcoil(dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lastLine(run.out), "Error: Centre and roll from 'm_1.dat' are not finite");
    EXPECT_EQ(folderContents(dir.path()).size(), 1u);
}

// Units that leave the range of double at the second radius are named by harmonic and
// radius before any file is opened: a dodecapole magnet's dipole term grows as r^-5, so
// 1e295 times the main term reads 3e307 units at 20 mm but 1e309 at 10 mm.
TEST(OutputFaults, UnitsBeyondDoubleAreNamedByHarmonicAndRadius)
{
    ScratchDir dir;
    WorkingDir cd(dir.path());
    MagnetAnalysis ma;
    ma.path = "d_6.dat";
    RotCoilData_alloc(&ma.rd, 1, 6);
    ma.rd.refr = 0.02;
    ma.rd.length = 0.05;
    ma.rd.refp = 5;
    ma.rd.refsk = 0;
    ma.rd.pn[0][0] = 2.5e295;
    ma.rd.pn[0][1] = 1e-3;
    ma.rd.pn[0][5] = 2.5;
    RotCoilData_toUnits(&ma.rd);
    ma.shift[0] = ma.shift[1] = ma.angle = ma.degrees = 0.0;
    ASSERT_TRUE(std::isfinite(ma.rd.u[1][0]));
    {
        HookGuard hook(recordingHook);
        EXPECT_EQ(MagnetAnalysis_write(&ma, nullptr), 0);
        EXPECT_EQ(hookMessages, std::vector<std::string>{
                                    "Normal units of Dipole at R=10mm from 'd_6.dat' are not finite"});
    }
    EXPECT_TRUE(folderContents(dir.path()).empty());
    MagnetAnalysis_free(&ma);
}
