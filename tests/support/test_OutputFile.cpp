// Result files replaced only when complete: the earlier file survives every failure, no
// temporary file is left behind, and non-regular targets are written directly.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/OutputFile.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
    std::string path;
    TempDir()
    {
        char pattern[] = "/tmp/rotcoil_output_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAll(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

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
    TempDir dir;
    const std::string path = dir / "a.csv";
    writeAll(path, "old\n");
    OutputFile out;
    FILE *f = OutputFile_open(&out, path.c_str());
    ASSERT_NE(nullptr, f);
    fputs("new\n", f);
    ASSERT_EQ(1, OutputFile_finish(&out));
    EXPECT_EQ("old\n", readAll(path)); // finished but not yet published
    EXPECT_EQ(2u, entries(dir.path));
    ASSERT_EQ(1, OutputFile_publish(&out));
    EXPECT_EQ("new\n", readAll(path));
    EXPECT_EQ(1u, entries(dir.path));
    EXPECT_EQ(nullptr, out.path);

    // A new file gets the permissions fopen would give it, not a temporary file's 0600.
    const mode_t mask = umask(022);
    f = OutputFile_open(&out, (dir / "b.csv").c_str());
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(1, OutputFile_publish(&out));
    umask(mask);
    struct stat info;
    ASSERT_EQ(0, stat((dir / "b.csv").c_str(), &info));
    EXPECT_EQ(0644u, info.st_mode & 0777u);
}

TEST(OutputFile, DiscardAndRefusalsLeaveEverythingAsItWas)
{
    TempDir dir;
    const std::string path = dir / "a.csv";
    writeAll(path, "old\n");
    OutputFile out;
    FILE *f = OutputFile_open(&out, path.c_str());
    ASSERT_NE(nullptr, f);
    fputs("half", f);
    OutputFile_discard(&out);
    EXPECT_EQ("old\n", readAll(path));
    EXPECT_EQ(1u, entries(dir.path));

    // A folder in the way, and a folder that does not exist.
    fs::create_directory(dir / "taken");
    EXPECT_EQ(nullptr, OutputFile_open(&out, (dir / "taken").c_str()));
    EXPECT_EQ(nullptr, OutputFile_open(&out, (dir / "missing/a.csv").c_str()));
    EXPECT_EQ(nullptr, out.stream);
    EXPECT_EQ(2u, entries(dir.path));
}

// A write cut short by a file-size limit is a failure: the earlier file stays and the
// temporary one goes. Run in a child so that the limit does not reach the test program.
TEST(OutputFile, FailedWriteKeepsTheEarlierFile)
{
    TempDir dir;
    const std::string path = dir / "big.csv";
    writeAll(path, "old\n");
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
    EXPECT_EQ("old\n", readAll(path));
    EXPECT_EQ(1u, entries(dir.path));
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
    TempDir dir;
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::string received;
    std::thread reader([&] { received = readAll(fifo); });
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
    TempDir dir;
    fs::create_directory(dir / "store");
    writeAll(dir / "store/a.csv", "old\n");
    fs::create_symlink(dir / "store/a.csv", dir / "a.csv");
    OutputFile out;
    FILE *f = OutputFile_open(&out, (dir / "a.csv").c_str());
    ASSERT_NE(nullptr, f);
    fputs("new\n", f);
    ASSERT_EQ(1, OutputFile_publish(&out));
    EXPECT_TRUE(fs::is_symlink(dir / "a.csv"));
    EXPECT_EQ("new\n", readAll(dir / "store/a.csv"));
    EXPECT_EQ(1u, entries(dir / "store"));
}
