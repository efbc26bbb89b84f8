// Every program's result files when the machine misbehaves: a file-size limit, a full
// device or a folder where a result goes, a folder it may not write, and one write that
// fails part-way through a file while every later write succeeds. A rerun under each
// fault ends with status 1 and the fault's message, and leaves every result of the earlier
// run as it was, with no temporary file beside them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/ChildProgram.h"
#include "common/TestFiles.h"

namespace fs = std::filesystem;
using childprog::Limits;
using childprog::RunResult;
using testkit::folderContents;
using testkit::lastLine;
using testkit::readFile;
using testkit::ScratchDir;
using testkit::writeFile;

namespace {

// One program as a user runs it: from dir, on the raw files m1.dat and m2.dat there, its
// results in dir/out (rotcoil writes into the folder it runs in: dir/out itself).
struct Program {
    const char *name;
    std::vector<std::string> (*args)();
    bool runsInOut;                // started in dir/out, its inputs named ../m1.dat
    bool errorsOnStderr;           // where "Error: ..." goes
    std::vector<std::string> files; // its results in dir/out, in the order it writes them
    const char *prefix;             // how its messages name a result: "" or "out/"
};

const Program kPrograms[] = {
    {"rotcoil", [] { return std::vector<std::string>{ROTCOIL_BINARY, "../m1.dat"}; }, true,
     false,
     {"m1.datunits20mm.csv", "m1.datunits20mm.tex", "m1.datunits10mm.csv",
      "m1.datunits10mm.tex"},
     ""},
    {"rotcoil -k -o",
     [] { return std::vector<std::string>{ROTCOIL_BINARY, "-k", "-o", "out", "m1.dat"}; }, false,
     false,
     {"m1.datunits20mm.csv", "m1.datunits20mm.tex", "m1.datunits10mm.csv",
      "m1.datunits10mm.tex"},
     "out/"},
    {"rotcoil-report",
     [] { return std::vector<std::string>{ROTCOIL_REPORT_BINARY, "-o", "out", "m1.dat"}; },
     false, false,
     {"m1.datrecords.csv", "m1.datsummary.csv", "m1.datharmonics.svg", "m1.datreport.html"},
     "out/"},
    {"rotcoil-series",
     [] {
         return std::vector<std::string>{ROTCOIL_SERIES_BINARY, "--tolerances", "tol.toml", "-o",
                                         "out", "-j", "2", "m1.dat", "m2.dat"};
     },
     false, true, {"series.csv", "series-harmonics.csv", "series.html"}, "out/"},
    {"rotcoil-shim",
     [] {
         return std::vector<std::string>{ROTCOIL_SHIM_BINARY, "--geometry",
                                         ROTCOIL_SOURCE_DIR "/examples/shim/shims.toml", "-o",
                                         "out", "m1.dat"};
     },
     false, true, {"m1shims.csv", "m1shim-prediction.csv", "m1shim.html"}, "out/"},
};

void PrintTo(const Program &p, std::ostream *os)
{
    *os << p.name;
}

// Two magnets measured on the bench, with a sextupole to shim; a second measurement differs
// in every result.
void writeInputs(const std::string &dir, int measurement)
{
    for (int k = 1; k <= 2; k++) {
        char seed[16], gradient[16], sextupole[24];
        snprintf(seed, sizeof seed, "%d", 10 * measurement + k);
        snprintf(gradient, sizeof gradient, "%.2f", 52.37 + 0.41 * k + 0.13 * measurement);
        snprintf(sextupole, sizeof sextupole, "2=%.2f", 3.1 + 0.7 * k + 0.4 * measurement);
        const std::string path = dir + "/m" + std::to_string(k) + ".dat";
        const RunResult made = childprog::runProgram(
            {ROTCOIL_BENCHGEN_BINARY, "--records", "6", "--noise-rel", "2e-5", "--seed", seed,
             "--gradient", gradient, "--x0", "2.3e-5", "--roll", "1.1e-3", "--normal-units",
             sextupole, path},
            dir);
        ASSERT_EQ(made.status, 0) << made.err;
    }
    writeFile(dir + "/tol.toml", "[harmonics]\ndefault = { max = 5.0 }\n");
}

RunResult run(const Program &p, const std::string &dir, const Limits &limits = Limits(),
              const std::vector<std::string> &environment = {})
{
    const std::string where = p.runsInOut ? dir + "/out" : dir;
    int input = -1;
    const pid_t pid = childprog::startRun(p.args(), where, environment, limits, &input);
    if (input >= 0)
        close(input); // rotcoil's handler waits for a key: it gets the end of input at once
    return childprog::finishRun(pid, -1, where, 60);
}

// The results of a clean run of measurement m, and the program's file writes on the way.
std::map<std::string, std::string> resultsOf(const Program &p, int measurement, int *writes)
{
    ScratchDir dir;
    writeInputs(dir.path(), measurement);
    mkdir(dir.file("out").c_str(), 0755);
    std::vector<std::string> environment;
    if (writes)
        environment = {"LD_PRELOAD=" ROTCOIL_FAILIO, "ROTCOIL_IO_REPORT=" + dir.file("io.txt")};
    const RunResult done = run(p, dir.path(), Limits(), environment);
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    if (writes) {
        *writes = 0;
        sscanf(readFile(dir.file("io.txt")).c_str(), "writes %d", writes);
    }
    return folderContents(dir.file("out"));
}

struct Fault {
    std::string label;
    std::function<void(const std::string &out)> setUp; // after the earlier results
    Limits limits;
    std::vector<std::string> environment;
    std::string error; // the last line of the error stream, "" for any write failure
};

class ProgramOutputFaults : public testing::TestWithParam<Program> {};

TEST_P(ProgramOutputFaults, AFailedRerunKeepsTheEarlierResults)
{
    const Program &p = GetParam();
    const std::map<std::string, std::string> first = resultsOf(p, 1, nullptr);
    int writes = 0;
    const std::map<std::string, std::string> second =
        resultsOf(p, 2, ROTCOIL_FAILIO[0] ? &writes : nullptr);
    ASSERT_EQ(first.size(), p.files.size());
    ASSERT_EQ(second.size(), p.files.size());
    for (const std::string &name : p.files)
        ASSERT_NE(first.at(name), second.at(name)) << name;

    // With the limit at the size of the rerun's first file, that file fits exactly and the
    // first larger one, in the order the job finishes them, is cut. The console's files
    // stay below every result.
    long long smallest = -1;
    for (const auto &entry : second)
        if (smallest < 0 || static_cast<long long>(entry.second.size()) < smallest)
            smallest = static_cast<long long>(entry.second.size());
    const long long firstSize = static_cast<long long>(second.at(p.files[0]).size());
    std::string cut;
    for (const std::string &name : p.files)
        if (cut.empty() && static_cast<long long>(second.at(name).size()) > firstSize)
            cut = name;
    ASSERT_FALSE(cut.empty());
    const std::string last = p.files.back(), third = p.files[2];
    const auto none = [](const std::string &) {};
    const std::string write = "Cannot write output file '", create = "Cannot create output file '";
    std::vector<Fault> faults = {
        {"file-size limit below every result", none, Limits{smallest - 1, false}, {},
         write + p.prefix + p.files[0] + "': File too large"},
        {"file-size limit at the first file's size", none, Limits{firstSize, false}, {},
         write + p.prefix + cut + "': File too large"},
        {"full device in place of a result",
         [last](const std::string &out) {
             fs::remove(out + "/" + last);
             fs::create_symlink("/dev/full", out + "/" + last);
         },
         Limits(), {}, write + p.prefix + last + "': No space left on device"},
        {"directory in place of a result",
         [third](const std::string &out) {
             fs::remove(out + "/" + third);
             fs::create_directory(out + "/" + third);
         },
         Limits(), {}, create + p.prefix + third + "': Is a directory"},
        {"read-only folder", [](const std::string &out) { chmod(out.c_str(), 0555); },
         Limits{-1, true}, {}, create + p.prefix + p.files[0] + "': Permission denied"},
    };
    // Each file write of the run fails once in turn, half its bytes written: with the
    // stream's error flag set as stdio sets it, and with the flag clear, where only the
    // write's own return tells.
    for (int n = 1; n <= writes; n++)
        for (const bool quiet : {false, true})
            faults.push_back({"write " + std::to_string(n) + (quiet ? " failing quietly" : " failing"),
                              none, Limits(),
                              {"LD_PRELOAD=" ROTCOIL_FAILIO, "ROTCOIL_FAIL_WRITE=" + std::to_string(n),
                               quiet ? "ROTCOIL_FAIL_QUIET=1" : "ROTCOIL_FAIL_QUIET=0"},
                              ""});
    ASSERT_TRUE(!ROTCOIL_FAILIO[0] || writes >= static_cast<int>(p.files.size()));

    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.label);
        ScratchDir dir;
        chmod(dir.path().c_str(), 0755);
        writeInputs(dir.path(), 2);
        const std::string out = dir.file("out");
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        for (const auto &[name, bytes] : first)
            writeFile(out + "/" + name, bytes);
        fault.setUp(out);
        const std::map<std::string, std::string> before = folderContents(out);

        const RunResult done = run(p, dir.path(), fault.limits, fault.environment);
        chmod(out.c_str(), 0755);
        EXPECT_EQ(done.signal, 0);
        EXPECT_EQ(done.status, 1) << done.out << done.err;
        const std::string said = lastLine(p.errorsOnStderr ? done.err : done.out);
        if (fault.error.empty())
            EXPECT_EQ(said.rfind("Error: " + write + p.prefix, 0), 0u) << said;
        else
            EXPECT_EQ(said, "Error: " + fault.error);
        EXPECT_EQ(done.out.find("Wrote"), std::string::npos) << done.out;
        std::map<std::string, std::string> after = folderContents(out);
        after.erase(".stdout");
        after.erase(".stderr");
        EXPECT_TRUE(after == before); // (the files are too long to print)
        for (const auto &[name, bytes] : after)
            EXPECT_TRUE(before.count(name) && before.at(name) == bytes) << name << " changed";
    }
}

// A raw file whose reading fails half-way (the device keeps failing after) is an error
// that names the file, never a shorter file read to its end.
TEST_P(ProgramOutputFaults, AReadErrorMidFileIsNotItsEnd)
{
    if (!ROTCOIL_FAILIO[0])
        GTEST_SKIP() << "the stream-fault interposer is not built with the sanitizers";
    const Program &p = GetParam();
    ScratchDir dir;
    writeInputs(dir.path(), 1);
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    const RunResult done = run(p, dir.path(), Limits(),
                               {"LD_PRELOAD=" ROTCOIL_FAILIO, "ROTCOIL_FAIL_READ=1"});
    EXPECT_EQ(done.status, 1) << done.out << done.err;
    // The first read of the run fails: m1.dat's, or m2.dat's where the series reads both at
    // once; the series tells it in the magnet's line, rotcoil-shim on its error stream.
    const std::string folder = p.runsInOut ? "../" : "", said = done.out + done.err;
    EXPECT_TRUE(said.find("Cannot read raw file '" + folder + "m1.dat'") != std::string::npos ||
                said.find("Cannot read raw file '" + folder + "m2.dat'") != std::string::npos)
        << said;
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, ProgramOutputFaults, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program> &program) {
                             std::string name = program.param.name;
                             for (char &c : name)
                                 if (c == '-' || c == ' ')
                                     c = '_';
                             return name;
                         });

} // namespace
