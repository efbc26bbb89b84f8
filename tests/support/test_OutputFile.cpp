// Result files replaced only when complete: the earlier file survives every failure, no
// temporary file is left behind, and non-regular targets are written directly.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/TestFiles.h"
#include "support/OutputFile.h"

namespace fs = std::filesystem;

namespace {

using testkit::readFile;
using testkit::ScratchDir;
using testkit::writeFile;

size_t entries(const std::string &dir)
{
    size_t n = 0;
    for (const auto &entry : fs::directory_iterator(dir)) {
        (void)entry;
        n++;
    }
    return n;
}

} // namespace

TEST(OutputFile, ReplacesOnlyWhenPublished)
{
    ScratchDir dir;
    const std::string path = dir.file("a.csv");
    writeFile(path, "old\n");
    OutputFile out;
    FILE *f = OutputFile_open(&out, path.c_str());
    ASSERT_NE(nullptr, f);
    fputs("new\n", f);
    ASSERT_EQ(1, OutputFile_finish(&out));
    EXPECT_EQ("old\n", readFile(path)); // finished but not yet published
    EXPECT_EQ(2u, entries(dir.path()));
    ASSERT_EQ(1, OutputFile_publish(&out));
    EXPECT_EQ("new\n", readFile(path));
    EXPECT_EQ(1u, entries(dir.path()));
    EXPECT_EQ(nullptr, out.path);

    // A new file gets the permissions fopen would give it, not a temporary file's 0600.
    const mode_t mask = umask(022);
    f = OutputFile_open(&out, dir.file("b.csv").c_str());
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(1, OutputFile_publish(&out));
    umask(mask);
    struct stat info;
    ASSERT_EQ(0, stat(dir.file("b.csv").c_str(), &info));
    EXPECT_EQ(0644u, info.st_mode & 0777u);
}

TEST(OutputFile, DiscardAndRefusalsLeaveEverythingAsItWas)
{
    ScratchDir dir;
    const std::string path = dir.file("a.csv");
    writeFile(path, "old\n");
    OutputFile out;
    FILE *f = OutputFile_open(&out, path.c_str());
    ASSERT_NE(nullptr, f);
    fputs("half", f);
    OutputFile_discard(&out);
    EXPECT_EQ("old\n", readFile(path));
    EXPECT_EQ(1u, entries(dir.path()));

    // A folder in the way, and a folder that does not exist.
    fs::create_directory(dir.file("taken"));
    EXPECT_EQ(nullptr, OutputFile_open(&out, (dir.file("taken")).c_str()));
    EXPECT_EQ(nullptr, OutputFile_open(&out, (dir.file("missing/a.csv")).c_str()));
    EXPECT_EQ(nullptr, out.stream);
    EXPECT_EQ(2u, entries(dir.path()));
}

// A write cut short by a file-size limit is a failure: the earlier file stays and the
// temporary one goes. Run in a child so that the limit does not reach the test program.
TEST(OutputFile, FailedWriteKeepsTheEarlierFile)
{
    ScratchDir dir;
    const std::string path = dir.file("big.csv");
    writeFile(path, "old\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        OutputFile out;
        FILE *f = OutputFile_open(&out, path.c_str());
        if (!f)
            _exit(2);
        for (int i = 0; i < 10000; i++)
            fputs("0123456789\n", f);
        _exit(OutputFile_publish(&out) == 0 ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("old\n", readFile(path));
    EXPECT_EQ(1u, entries(dir.path()));
}

// Runs body in a child process that a watchdog ends after five seconds, so that an open that
// waits for a reader fails the test instead of holding it. The child's exit status.
template <class Body>
int inWatchedChild(Body body)
{
    const pid_t child = fork();
    if (child == 0) {
        alarm(5);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(OutputFile, NonRegularTargetsAreWrittenDirectly)
{
    // A full device: the stream opens, the failure shows when the data goes out.
    OutputFile out;
    FILE *f = OutputFile_open(&out, "/dev/full");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(nullptr, out.temp);
    fputs("lost\n", f);
    EXPECT_EQ(0, OutputFile_publish(&out));

    // A FIFO that nobody reads is refused at once, never waited for.
    ScratchDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    EXPECT_EQ(0, inWatchedChild([&] {
        OutputFile o;
        errno = 0;
        return OutputFile_open(&o, fifo.c_str()) == nullptr && errno == ENXIO ? 0 : 1;
    }));

    // A FIFO with a reader stays a FIFO and carries the text.
    const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    f = OutputFile_open(&out, fifo.c_str());
    ASSERT_NE(nullptr, f);
    fputs("through\n", f);
    EXPECT_EQ(1, OutputFile_publish(&out));
    char received[32] = {0};
    EXPECT_EQ(8, read(readEnd, received, sizeof received));
    close(readEnd);
    EXPECT_STREQ("through\n", received);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// The replaced file keeps its permissions; a name at the length limit still gets a
// temporary file (whose own name is short); links planted at the temporary names that a
// run will try are never followed.
TEST(OutputFile, ModeLongNamesAndPlantedLinks)
{
    ScratchDir dir;
    const std::string path = dir.file("private.csv");
    writeFile(path, "old\n");
    ASSERT_EQ(0, chmod(path.c_str(), 0600));
    OutputFile out;
    ASSERT_NE(nullptr, OutputFile_open(&out, path.c_str()));
    ASSERT_EQ(1, OutputFile_publish(&out));
    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777u);

    const std::string longName = dir.file((std::string(251, 'm') + ".csv")); // 255 bytes
    FILE *f = OutputFile_open(&out, longName.c_str());
    ASSERT_NE(nullptr, f);
    fputs("long\n", f);
    ASSERT_EQ(1, OutputFile_publish(&out));
    EXPECT_EQ("long\n", readFile(longName));

    writeFile(dir.file("victim"), "untouched\n");
    for (int serial = 0; serial < 64; serial++)
        fs::create_symlink(dir.file("victim"), dir.file(".rotcoil-" + std::to_string(getpid()) +
                                                         "-" + std::to_string(serial) + ".tmp"));
    f = OutputFile_open(&out, dir.file("a.csv").c_str());
    ASSERT_NE(nullptr, f);
    fputs("new\n", f);
    ASSERT_EQ(1, OutputFile_publish(&out));
    EXPECT_EQ("untouched\n", readFile(dir.file("victim")));
    EXPECT_EQ("new\n", readFile(dir.file("a.csv")));
}

// A run killed while it writes leaves its temporary file; the next run into the folder
// removes it, and only it: other files stay.
TEST(OutputFile, TheNextRunRemovesWhatAKilledRunLeft)
{
    ScratchDir dir;
    writeFile(dir.file(".rotcoil-notes.txt"), "not ours\n");
    const pid_t victim = fork();
    ASSERT_GE(victim, 0);
    if (victim == 0) {
        OutputFile out;
        FILE *f = OutputFile_open(&out, dir.file("a.csv").c_str());
        if (f) {
            fputs("half a result", f);
            fflush(f);
        }
        raise(SIGKILL);
    }
    int status = 0;
    waitpid(victim, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(2u, entries(dir.path())); // the orphan beside the notes
    EXPECT_EQ(0, inWatchedChild([&] {
        OutputFile out;
        FILE *f = OutputFile_open(&out, dir.file("b.csv").c_str());
        return f && fputs("next\n", f) >= 0 && OutputFile_publish(&out) ? 0 : 1;
    }));
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{".rotcoil-notes.txt", "b.csv"}));
}

// Eight processes write a set of three files into one folder at once, each file of a set
// carrying its process's mark: every file ends as one run's set, and the runs that had to
// wait said so.
TEST(OutputFile, SimultaneousRunsIntoOneFolderEachLeaveWholeSets)
{
    ScratchDir dir;
    const std::string names[3] = {dir.file("series.csv"), dir.file("series-harmonics.csv"),
                                  dir.file("series.html")};
    std::vector<pid_t> runs;
    for (int run = 0; run < 8; run++) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!freopen((dir.path() + "/../" + fs::path(dir.path()).filename().string() + ".err" +
                          std::to_string(run)).c_str(), "w", stderr))
                _exit(3);
            OutputSet set;
            OutputSet_begin(&set);
            bool good = true;
            for (int i = 0; i < 3 && good; i++) {
                FILE *f = OutputSet_open(&set, strdup(names[i].c_str()));
                good = f != nullptr;
                for (int line = 0; good && line < 20000; line++)
                    fprintf(f, "run %d line %d\n", run, line);
            }
            good = good && OutputSet_publish(&set, nullptr);
            OutputSet_end(&set);
            _exit(good ? 0 : 1);
        }
        runs.push_back(child);
    }
    for (const pid_t child : runs) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string first = readFile(names[0]).substr(0, 6);
    for (const std::string &name : names)
        EXPECT_EQ(readFile(name).substr(0, 6), first) << name;
    int waited = 0;
    for (int run = 0; run < 8; run++) {
        const std::string err = dir.path() + "/../" + fs::path(dir.path()).filename().string() +
                                ".err" + std::to_string(run);
        waited += readFile(err).find("Waiting for another run writing into") != std::string::npos;
        fs::remove(err);
    }
    EXPECT_GE(waited, 1);
    EXPECT_EQ(3u, entries(dir.path()));
}

// A link to a result in another folder stays a link; the result it names is replaced there.
TEST(OutputFile, ALinkKeepsPointingAtTheReplacedFile)
{
    ScratchDir dir;
    fs::create_directory(dir.file("store"));
    writeFile(dir.file("store/a.csv"), "old\n");
    fs::create_symlink(dir.file("store/a.csv"), dir.file("a.csv"));
    OutputFile out;
    FILE *f = OutputFile_open(&out, dir.file("a.csv").c_str());
    ASSERT_NE(nullptr, f);
    fputs("new\n", f);
    ASSERT_EQ(1, OutputFile_publish(&out));
    EXPECT_TRUE(fs::is_symlink(dir.file("a.csv")));
    EXPECT_EQ("new\n", readFile(dir.file("store/a.csv")));
    EXPECT_EQ(1u, entries(dir.file("store")));
}

// A rename that fails (the final name became a folder holding a file while the result was
// written) is a failure, never reported as success; nothing of the result is left.
TEST(OutputFile, AFailedRenameIsAFailure)
{
    ScratchDir dir;
    const std::string path = dir.file("a.csv");
    OutputFile out;
    FILE *f = OutputFile_open(&out, path.c_str());
    ASSERT_NE(f, nullptr);
    fputs("new\n", f);
    ASSERT_TRUE(fs::create_directory(path));
    writeFile(path + "/kept", "kept\n");
    EXPECT_EQ(OutputFile_publish(&out), 0);
    EXPECT_EQ(readFile(path + "/kept"), "kept\n");
    EXPECT_EQ(1u, entries(dir.path())); // the folder, and no temporary file
}
