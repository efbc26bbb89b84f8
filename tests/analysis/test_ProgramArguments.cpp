// rotcoil's command line: --help and --version only as the sole argument, a first "--"
// skipped, and every other argument a raw file path.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/ChildProgram.h"
#include "RotcoilRun.h"
#include "record/RawFixtures.h"
#include "support/Version.h"

namespace fs = std::filesystem;
using rotcoilrun::ProgramRun;
using rotcoilrun::runRotcoil;

namespace {

std::vector<std::string> listDir(const std::string &dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const char *const reportSuffixes[] = {"units20mm.csv", "units20mm.tex", "units10mm.csv",
                                      "units10mm.tex"};

} // namespace

TEST(ProgramArguments, HelpAndVersionAsTheOnlyArgument)
{
    rawfix::ScratchDir dir;
    ProgramRun version = runRotcoil(dir.path(), {"--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_EQ(std::string("rotcoil ") + ROTCOIL_VERSION + "\n", version.out);

    ProgramRun help = runRotcoil(dir.path(), {"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u, help.out.find("Usage: rotcoil [--] [RAW-FILE...]\n"
                                "       rotcoil --help | --version\n"));
    EXPECT_EQ('\n', help.out.back());

    // Neither option looks for a raw file or writes one.
    EXPECT_TRUE(listDir(dir.path()).empty());

    // The text is the whole result of either option: a failed write is a failure.
    EXPECT_EQ(1, runRotcoil(dir.path(), {"--version"}, "/dev/full").status);
    EXPECT_EQ(1, runRotcoil(dir.path(), {"--help"}, "/dev/full").status);
}

// Anything but a sole --help or --version, or a first "--", is a raw file path as before;
// none of these exists, so each ends at the loader's first message.
TEST(ProgramArguments, EverythingElseIsARawFile)
{
    struct Case {
        std::vector<std::string> args;
        std::string firstPath;
    };
    const Case cases[] = {
        {{"--help", "m.dat"}, "--help"},
        {{"m.dat", "--version"}, "m.dat"},
        {{"--version", "--help"}, "--version"},
        {{"-h"}, "-h"},
        {{"-V"}, "-V"},
        {{"--HELP"}, "--HELP"},
        {{"--", "--"}, "--"},
        {{"--", "--version"}, "--version"},
        {{"m.dat", "--", "x.dat"}, "m.dat"},
    };
    rawfix::ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()]);
        ProgramRun run = runRotcoil(dir.path(), c.args);
        EXPECT_EQ(1, run.status);
        EXPECT_EQ("Loading raw file '" + c.firstPath + "'\nError: Cannot open raw file '" +
                      c.firstPath + "'\n",
                  run.out);
    }
    EXPECT_TRUE(listDir(dir.path()).empty());
}

// After "--" a file named --help is analysed exactly as the same file under a plain name.
TEST(ProgramArguments, DoubleDashAnalysesAFileNamedLikeAnOption)
{
    rawfix::ScratchDir dir;
    const std::string raw = rawfix::rawText(rawfix::RawLayout{});
    rawfix::writeFile(dir.file("--help"), raw);
    rawfix::writeFile(dir.file("plain"), raw);

    ProgramRun dashed = runRotcoil(dir.path(), {"--", "--help"});
    ProgramRun plain = runRotcoil(dir.path(), {"plain"});
    EXPECT_EQ(0, dashed.status);
    EXPECT_EQ(0, plain.status);
    ASSERT_EQ(0u, dashed.out.find("Loading raw file '--help'\nCoil radius = 0.02 m\n"));
    EXPECT_EQ(plain.out.substr(plain.out.find('\n')), dashed.out.substr(dashed.out.find('\n')));

    std::vector<std::string> expected = {"--help", "plain"};
    for (const char *suffix : reportSuffixes) {
        expected.push_back(std::string("--help") + suffix);
        expected.push_back(std::string("plain") + suffix);
        const std::string dashedText = rawfix::readFile(dir.file(std::string("--help") + suffix));
        const std::string plainText = rawfix::readFile(dir.file(std::string("plain") + suffix));
        // The units tables are the same; the LaTeX documents differ in the magnet's name.
        if (std::string(suffix).ends_with(".csv"))
            EXPECT_EQ(plainText, dashedText) << suffix;
        else
            EXPECT_EQ(0u, dashedText.find("\\documentclass{article}\n")) << suffix;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, listDir(dir.path()));
}

// An error waits for a key only at a terminal: with standard input an open pipe that never
// delivers (a cron job, a cluster task), rotcoil ends at once with the message and status 1;
// at a terminal it waits until a key comes.
TEST(ProgramArguments, AnErrorWaitsForAKeyOnlyAtATerminal)
{
    rawfix::ScratchDir dir;
    const childprog::RunResult piped =
        childprog::runProgram({ROTCOIL_BINARY, "missing.dat"}, dir.path(), 20);
    ASSERT_FALSE(piped.timedOut);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out, "Loading raw file 'missing.dat'\nError: Cannot open raw file "
                         "'missing.dat'\n");

    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(dir.path().c_str()) != 0)
            _exit(126);
        execl(ROTCOIL_BINARY, ROTCOIL_BINARY, "missing.dat", static_cast<char *>(nullptr));
        _exit(127);
    }
    // The message comes, then the program waits: still running well after it.
    std::string seen;
    char block[256];
    while (seen.find("Error: Cannot open raw file") == std::string::npos) {
        const ssize_t got = read(terminal, block, sizeof block);
        if (got <= 0)
            break;
        seen.append(block, static_cast<size_t>(got));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "ended without waiting: " << seen;
    ASSERT_EQ(write(terminal, "\n", 1), 1);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    close(terminal);
}

// Two inputs of one base name would overwrite each other's results: the run is refused
// before anything is written, naming both (exit 1, rotcoil's error status).
TEST(ProgramArguments, TwoInputsOfOneNameAreRefusedBeforeAnythingIsWritten)
{
    rawfix::ScratchDir dir;
    const std::string raw = rawfix::rawText(rawfix::RawLayout{});
    fs::create_directories(dir.file("a"));
    fs::create_directories(dir.file("b"));
    rawfix::writeFile(dir.file("a/m.dat"), raw);
    rawfix::writeFile(dir.file("b/m.dat"), raw);
    rawfix::writeFile(dir.file("c.dat"), raw);
    const ProgramRun run = runRotcoil(dir.path(), {"c.dat", "a/m.dat", "b/m.dat"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(run.out, "Error: Inputs 'a/m.dat' and 'b/m.dat' have the same name: their results "
                       "would overwrite each other\n");
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"a", "b", "c.dat"}));
}
