// Result files replaced only when complete: the earlier file survives every failure, no
// temporary file is left behind, and non-regular targets are written directly.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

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
    f = OutputFile_open(&out, (dir.file("b.csv")).c_str());
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(1, OutputFile_publish(&out));
    umask(mask);
    struct stat info;
    ASSERT_EQ(0, stat((dir.file("b.csv")).c_str(), &info));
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

TEST(OutputFile, NonRegularTargetsAreWrittenDirectly)
{
    // A full device: the stream opens, the failure shows when the data goes out.
    OutputFile out;
    FILE *f = OutputFile_open(&out, "/dev/full");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(nullptr, out.temp);
    fputs("lost\n", f);
    EXPECT_EQ(0, OutputFile_publish(&out));

    // A FIFO with a reader stays a FIFO and carries the text.
    ScratchDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::string received;
    std::thread reader([&] { received = readFile(fifo); });
    f = OutputFile_open(&out, fifo.c_str());
    ASSERT_NE(nullptr, f);
    fputs("through\n", f);
    EXPECT_EQ(1, OutputFile_publish(&out));
    reader.join();
    EXPECT_EQ("through\n", received);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A link to a result in another folder stays a link; the result it names is replaced there.
TEST(OutputFile, ALinkKeepsPointingAtTheReplacedFile)
{
    ScratchDir dir;
    fs::create_directory(dir.file("store"));
    writeFile(dir.file("store/a.csv"), "old\n");
    fs::create_symlink(dir.file("store/a.csv"), dir.file("a.csv"));
    OutputFile out;
    FILE *f = OutputFile_open(&out, (dir.file("a.csv")).c_str());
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
