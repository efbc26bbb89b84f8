// The raw-file writer: parts in order with the lines around them, value lines in the
// layout's spacing, line ends of any bytes, and a file replaced only when complete.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "benchgen/RawFile.h"
#include "record/RawFixtures.h"

using namespace rawfix;

namespace {

const char *const kPreamble[] = {"Bench 4, run 2385", ""};
const char *const kAfterBlock[] = {"# end"};
const char *const kNormal[] = {"0.3765", "-1.0742x"};
const char *const kSkew[] = {"abc"};

RawFileLayout smallLayout()
{
    RawFileLayout layout;
    RawFileLayout_init(&layout);
    layout.preamble = {kPreamble, 2};
    layout.radiusLine = "REF. RADIUS: 17.5";
    layout.lengthsKey = "loop lengths";
    layout.lengthsLine = " 0.0252 0.0487";
    layout.htermsLine = "Hterms: 2";
    layout.dropped = " -- skew --";
    layout.afterBlock = {kAfterBlock, 1};
    return layout;
}

TEST(RawFile, PartsBlocksAndValueLinesInTheLayoutsSpelling)
{
    RawFileLayout layout = smallLayout();
    std::vector<std::string> lines;
    RawWriter w;
    RawWriter_begin(&w, collectLine, &lines);
    EXPECT_EQ(RawWriter_header(&w, &layout), 1);
    // Texts as given, short halves allowed (a broken block); then doubles, exact.
    EXPECT_EQ(RawWriter_recordTexts(&w, &layout, 0, kNormal, 2, kSkew, 1), 1);
    layout.valueIndent = "   ";
    layout.valueGap = "   ";
    layout.secondIsRecord = 1;
    layout.dropped = nullptr;
    const double normal[] = {0.1, -2.385e-300}, skew[] = {1.0 / 3.0, 0.0};
    EXPECT_EQ(RawWriter_recordValues(&w, &layout, 6, normal, skew, 2), 1);
    EXPECT_EQ(RawWriter_finish(&w), 1);
    const std::vector<std::string> expected = {
        "Bench 4, run 2385", "", "REF. RADIUS: 17.5", "loop lengths", " 0.0252 0.0487",
        "Hterms: 2", " H 1", "  1 0 0.3765", "  2 0 -1.0742x", " -- skew --", "  1 1 abc",
        "# end", " H 7", "   1   7   0.10000000000000001", "   2   7   -2.3850000000000001e-300",
        "   1   7   0.33333333333333331", "   2   7   0", "# end"};
    EXPECT_EQ(lines, expected);
}

int refuseThird(void *context, const char *, size_t)
{
    return ++*static_cast<int *>(context) < 3;
}

TEST(RawFile, ASinkThatStopsFailsTheWriter)
{
    const RawFileLayout layout = smallLayout();
    int calls = 0;
    RawWriter w;
    RawWriter_begin(&w, refuseThird, &calls);
    EXPECT_EQ(RawWriter_header(&w, &layout), 0);
    EXPECT_EQ(RawWriter_recordTexts(&w, &layout, 0, kNormal, 2, kSkew, 1), 0);
    EXPECT_EQ(calls, 3); // nothing after the refusal
    EXPECT_EQ(RawWriter_finish(&w), 0);
}

TEST(RawFile, FilesTakeAnyLineEndAndAreReplacedOnlyWhenComplete)
{
    ScratchDir dir;
    const RawFileLayout layout = smallLayout();
    const std::string path = dir.file("m.dat");
    for (const std::string &eol : {std::string("\r\n"), std::string("\r"), std::string(1, '\0')}) {
        RawWriter w;
        ASSERT_EQ(RawWriter_create(&w, path.c_str(), eol.data(), eol.size()), 1);
        RawWriter_header(&w, &layout);
        RawWriter_recordTexts(&w, &layout, 0, kNormal, 2, kSkew, 1);
        const uint64_t bytes = w.bytes;
        ASSERT_EQ(RawWriter_finish(&w), 1);
        const std::string text = readFile(path);
        EXPECT_EQ(text.size(), bytes);
        EXPECT_EQ(text.substr(0, 17 + 2 * eol.size()), "Bench 4, run 2385" + eol + eol);
        EXPECT_EQ(text.substr(text.size() - 5 - eol.size()), "# end" + eol);
    }
    const std::string good = readFile(path);

    // Discarded, or cut short by the file-size limit: the earlier file stays, no temporary.
    RawWriter w;
    ASSERT_EQ(RawWriter_create(&w, path.c_str(), "\n", 1), 1);
    RawWriter_header(&w, &layout);
    RawWriter_discard(&w);
    EXPECT_EQ(readFile(path), good);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ASSERT_EQ(RawWriter_create(&w, path.c_str(), "\n", 1), 1);
    RawWriter_header(&w, &layout);
    const double values[] = {0.1, 0.2};
    for (int32_t r = 0; r < 200; r++)
        RawWriter_recordValues(&w, &layout, r, values, values, 2);
    const int finished = RawWriter_finish(&w);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(readFile(path), good);
    size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);

    // A file that cannot be created.
    EXPECT_EQ(RawWriter_create(&w, dir.file("no/such/dir.dat").c_str(), "\n", 1), 0);
    RawWriter_discard(&w);
}

} // namespace
