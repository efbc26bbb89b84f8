// rotcoil-report's four files when the machine misbehaves, beyond the faults every program
// is run under (tests/programs): a FIFO where a file goes, and numbers that overflow. A
// failed job leaves every earlier file of that job as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ReportTestTools.h"
#include "record/RawFixtures.h"
#include "report/RecordReport.h"

using namespace rawfix;
using namespace reporttest;

namespace fs = std::filesystem;

namespace {

const std::string program = ROTCOIL_REPORT_BINARY;
const std::vector<std::string> kFiles = {"m.datrecords.csv", "m.datsummary.csv",
                                         "m.datharmonics.svg", "m.datreport.html"};

// Reports m.dat (six records of the bench magnet, noise of the given size) from dir into
// dir/out, which holds nothing else.
std::map<std::string, std::string> reportOf(double noise)
{
    ScratchDir dir;
    EXPECT_TRUE(Magnet(6, noise).write(dir.file("m.dat")));
    EXPECT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    const RunResult run = runProgram({program, "-o", "out", "m.dat"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    return folderContents(dir.file("out"));
}

} // namespace

// A FIFO where a file goes is written directly, for whoever reads it.
TEST(ReportFaults, AFifoAsAFileIsWrittenDirectly)
{
    const std::map<std::string, std::string> expected = reportOf(1e-5);
    ScratchDir dir;
    ASSERT_TRUE(Magnet(6, 1e-5).write(dir.file("m.dat")));
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    const std::string fifo = dir.file("out/" + kFiles[1]);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string received;
    std::thread reader([&] { received = readFile(fifo); });
    const RunResult run = runProgram({program, "-o", "out", "m.dat"}, dir.path());
    const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); // should it never open
    if (release >= 0)
        close(release);
    reader.join();

    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(received, expected.at(kFiles[1]));
    std::map<std::string, std::string> files = folderContents(dir.file("out"));
    EXPECT_EQ(files[kFiles[1]], "<other>");
    files[kFiles[1]] = expected.at(kFiles[1]);
    EXPECT_EQ(files, expected);
}

// A record whose quadrupole is 1e-150 of its dipole is centred 1e148 m away, where every
// feed-down term overflows: the file is reported by that record and nothing is written.
TEST(ReportFaults, NumbersThatOverflowAreReportedNotWritten)
{
    ScratchDir dir;
    RawLayout layout;
    layout.normal[1][1] = "1e-150";
    layout.skew[1][1] = "0";
    writeFile(dir.file("tiny.dat"), rawText(layout));
    const RunResult run = runProgram({program, "tiny.dat"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lastLine(run.out), "Error: Centre and roll of record 2 from 'tiny.dat' are not "
                                 "finite");
    EXPECT_EQ(folderContents(dir.path()).size(), 1u);

    // At 1e30 m, 5e31 times the coil's radius, units grow by 5e31 per order: the 24-pole's
    // (5e31)^10 = 1e317 times its units at 20 mm is the first beyond double (the 22-pole's
    // 2e282 times a few noise units is not), and is named with its radius and record.
    Magnet(3, 1e-5).write(dir.file("far.dat"));
    const std::string path = dir.file("far.dat");
    RecordReport rep;
    HookGuard hook(recordingHook);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RecordReport_analyse(&rep, path.c_str(), 0.0574, 0.0, 0.0, 1e30, 1), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(hookMessages, std::vector<std::string>{"Normal units of 24-pole at R=1e+33mm "
                                                     "of record 1 from '" +
                                                     path + "' are not finite"});
    EXPECT_EQ(rep.rd.u, nullptr);
}
