// Line reading, case-insensitive search and replace-all.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/TestFiles.h"
#include "support/Text.h"

// AddressSanitizer's malloc_usable_size is the size asked for, so the exact allocation of a
// result can be checked there; the C library's own rounds up.
#if defined(__SANITIZE_ADDRESS__)
#define TEXT_TEST_EXACT_SIZES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// A compiler without __has_feature cannot parse the call, so it stands in a nested #if reached
// only once the macro is known to exist. Where neither branch defines TEXT_TEST_EXACT_SIZES the
// size check below is left out.
#define TEXT_TEST_EXACT_SIZES 1
#endif
#endif

using namespace std::string_literals;

namespace {

// A file of the given bytes in a fresh scratch folder, removed afterwards.
class ByteFile {
public:
    // The path is taken from dir_, so the folder has to exist before path_ is initialised; the
    // bytes, NULs included, are written before any test opens the file.
    explicit ByteFile(const std::string &bytes) : path_(dir_.file("lines.bin"))
    {
        testkit::writeFile(path_, bytes);
    }
    const char *path() const { return path_.c_str(); }

private:
    // Members are built in declaration order and path_ is made from dir_, so this one must stay
    // first.
    testkit::ScratchDir dir_;
    std::string path_;
};

// One input for Text_readLine with what it must give. The lines and positions lists run in step:
// entry k of positions is ftell after entry k of lines.
struct ReadLineCase {
    const char *name;
    std::string bytes;
    std::vector<std::string> lines;
    std::vector<long> positions; // stream position after each line
};

// GoogleTest finds this overload by the argument's type and prints the case name in failure
// messages instead of the raw bytes.
void PrintTo(const ReadLineCase &c, std::ostream *os)
{
    *os << c.name;
}

// The name becomes part of the test's name, so each must be unique within the table and hold only
// letters, digits and underscores.
std::string readLineCaseName(const testing::TestParamInfo<ReadLineCase> &param)
{
    return param.param.name;
}

class TextReadLineTable : public testing::TestWithParam<ReadLineCase> {};

TEST_P(TextReadLineTable, GivesTheLinesAndConsumesTheirEnds)
{
    const ReadLineCase &c = GetParam();
    ByteFile file(c.bytes);
    FILE *f = fopen(file.path(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<std::string> lines;
    std::vector<long> positions;
    char *line;
    // Each line is a block of its own that the caller frees. The position is taken straight after
    // the read, before the next call can move the stream.
    while ((line = Text_readLine(f)) != nullptr) {
        lines.emplace_back(line);
        positions.push_back(ftell(f));
        free(line);
        // A line uses up at least one byte, so n bytes give at most n lines. The bound ends the
        // loop if the reader returns lines without moving on: for the five bytes of Lf-less
        // "ab\rcd" it stops at the seventh line.
        ASSERT_LE(lines.size(), c.bytes.size() + 1) << "the reader does not advance";
    }
    // At the end it stays at the end.
    EXPECT_EQ(Text_readLine(f), nullptr);
    fclose(f);
    EXPECT_EQ(lines, c.lines);
    // The positions catch what the lines alone may not: whether the byte looked at after a
    // carriage return was taken or left in the stream.
    EXPECT_EQ(positions, c.positions);
}

// Lengths just below, at and just above 64, and one far longer. With its LF the 63-byte line ends
// at position 64 and the "y" after it at 65.
const std::string kLong63(63, 'q'), kLong64(64, 'r'), kLong65(65, 's'), kLong1000(1000, 't');

// The s suffix keeps embedded NULs, which a plain literal would cut off. LF, CR, CR LF and NUL
// each end a line. In "ab\rcd" position 3 shows that 'c' was left unread, while "ab\r\ncd" style
// input skips both bytes. A lone CR as the last byte ends a line that has text ("x\r" gives "x")
// but makes no empty line: "ab\r\r" gives only "ab", and "\r" gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Text, TextReadLineTable,
    testing::Values(
        ReadLineCase{"Empty", ""s, {}, {}}, ReadLineCase{"Lf", "ab\ncd\n"s, {"ab", "cd"}, {3, 6}},
        ReadLineCase{"CrLf", "ab\r\ncd\r\n"s, {"ab", "cd"}, {4, 8}},
        ReadLineCase{"LoneCrLeavesTheNextByte", "ab\rcd"s, {"ab", "cd"}, {3, 5}},
        ReadLineCase{"Nul", "ab\0cd"s, {"ab", "cd"}, {3, 5}},
        ReadLineCase{"LastLineWithoutEnd", "ab\ncd"s, {"ab", "cd"}, {3, 5}},
        ReadLineCase{"EmptyLastLineByLf", "ab\n\n"s, {"ab", ""}, {3, 4}},
        ReadLineCase{"EmptyLastLineByCrLf", "ab\r\n\r\n"s, {"ab", ""}, {4, 6}},
        ReadLineCase{"EmptyLastLineByLoneCrAtEof", "ab\r\r"s, {"ab"}, {3}},
        ReadLineCase{"CrCrLf", "ab\r\r\ncd"s, {"ab", "", "cd"}, {3, 5, 7}},
        ReadLineCase{"LfCr", "a\n\rb"s, {"a", "", "b"}, {2, 3, 4}},
        ReadLineCase{"CrAtEofEndsTheLastLine", "x\r"s, {"x"}, {2}},
        ReadLineCase{"OnlyLf", "\n"s, {""}, {1}}, ReadLineCase{"OnlyCr", "\r"s, {}, {}},
        ReadLineCase{"OnlyCrLf", "\r\n"s, {""}, {2}},
        ReadLineCase{"LfThenCrAtEof", "\n\r"s, {""}, {1}},
        ReadLineCase{"ThreeCrs", "\r\r\r"s, {"", ""}, {1, 2}},
        ReadLineCase{"OnlyNul", "\0"s, {""}, {1}},
        ReadLineCase{"TwoNuls", "\0\0"s, {"", ""}, {1, 2}},
        ReadLineCase{"NulThenCr", "a\0\rb"s, {"a", "", "b"}, {2, 3, 4}},
        ReadLineCase{"HighBytesAreNotEof", "\xff\xfe\x80\n\xff"s, {"\xff\xfe\x80", "\xff"}, {4, 5}},
        ReadLineCase{"Mixed", "a\nb\r\nc\rd\0e"s, {"a", "b", "c", "d", "e"}, {2, 5, 7, 9, 10}},
        ReadLineCase{"Long63", kLong63 + "\ny", {kLong63, "y"}, {64, 65}},
        ReadLineCase{"Long64", kLong64 + "\r\ny", {kLong64, "y"}, {66, 67}},
        ReadLineCase{"Long65", kLong65 + "\ry", {kLong65, "y"}, {66, 67}},
        ReadLineCase{"Long1000", kLong1000, {kLong1000}, {1000}}),
    readLineCaseName);

struct FindCase {
    std::string haystack;
    std::string needle;
    long offset; // -1: no match
};

TEST(TextFindNoCase, FoldsOnlyAsciiLettersAndPointsIntoTheHaystack)
{
    // An empty needle matches at offset 0, even in an empty haystack. In "aaab" the needle "AAB"
    // fails at 0 and is found at 1, so a partial match must not use up the bytes it has compared.
    const FindCase cases[] = {
        {"Coil Ref. Radius: 20", "ref. radius:", 5},
        {"REF. RADIUS: 20", "Ref. radius:", 0},
        {"Number of HTERMS: 4", "Hterms:", 10},
        {"abcabc", "CA", 2},
        {"aaab", "AAB", 1},
        {"QUOLT-PMQ\\_0302.DATunits20mm.tex", ".dat", 15},
        {"xyz", "", 0},
        {"", "", 0},
        {"", "a", -1},
        {"ab", "abc", -1},
        // Only A-Z fold: '[' and '{', '@' and '`' differ by the same 0x20 but are not letters.
        {"[x]", "{X}", -1},
        {"@home", "`HOME", -1},
        // Bytes above 0x7F compare unchanged: Latin-1 capital and small A-umlaut stay apart.
        {"\xC4rger", "\xE4RGER", -1},
        {"gr\xC4\xDF", "R\xC4\xDF", 1},
    };
    for (const FindCase &c : cases) {
        SCOPED_TRACE("haystack '" + c.haystack + "', needle '" + c.needle + "'");
        const std::string before = c.haystack;
        const char *constHay = c.haystack.c_str();
        const char *constHit = Text_findNoCase(constHay, c.needle.c_str());
        // A separate modifiable copy, so that both the const and the non-const form are called on
        // the same text.
        std::string writable = c.haystack;
        char *hay = writable.data();
        char *hit = Text_findNoCase(hay, c.needle.c_str());
        if (c.offset < 0) {
            EXPECT_EQ(constHit, nullptr);
            EXPECT_EQ(hit, nullptr);
        } else {
            // These compare addresses, not text: the result must point into the very string that
            // was passed, offset bytes from its start.
            EXPECT_EQ(constHit, constHay + c.offset);
            EXPECT_EQ(hit, hay + c.offset);
        }
        // The search works on copies: neither haystack is lower-cased.
        EXPECT_EQ(c.haystack, before);
        EXPECT_EQ(writable, before);
    }
}

TEST(TextFindNoCase, ResultKeepsTheHaystacksConstness)
{
    // Checked at compile time; the calls inside decltype are never run, so declval needs no real
    // string.
    static_assert(std::is_same_v<decltype(Text_findNoCase(std::declval<char *>(), "")), char *>);
    static_assert(
        std::is_same_v<decltype(Text_findNoCase(std::declval<const char *>(), "")), const char *>);
    // The caption code cuts a name at the match through the modifiable result.
    char name[] = "PMQ\\_0302.Datunits20mm.tex";
    // The needle ".dat" meets ".Dat" at index 9. Writing a NUL there shortens the caller's own
    // array, which works only because the result points into name.
    char *cut = Text_findNoCase(name, ".dat");
    ASSERT_NE(cut, nullptr);
    *cut = '\0';
    EXPECT_STREQ(name, "PMQ\\_0302");
}

struct ReplaceCase {
    std::string text, pattern, replacement, expected;
};

TEST(TextReplaceAll, ReplacesLeftToRightWithoutOverlap)
{
    // After a match the scan goes on behind it: "aaaaa" matches "aa" at 0 and 2 and keeps the last
    // 'a', giving "bba". Unlike the search above, matching respects case, so "Ab" is left alone.
    const ReplaceCase cases[] = {
        {"aaa", "aa", "b", "ba"},
        {"aaaa", "aa", "b", "bb"},
        {"aaaaa", "aa", "b", "bba"},
        {"QUOLT-PMQ_0302_0002_001.dat", "_", "\\_", "QUOLT-PMQ\\_0302\\_0002\\_001.dat"},
        {"_a_", "_", "\\_", "\\_a\\_"},
        {"abc", "x", "yz", "abc"},
        {"", "a", "b", ""},
        {"abcabc", "abc", "", ""},
        {"ab", "abc", "X", "ab"},
        // The replacement is not scanned again, even when it holds the pattern.
        {"abab", "ab", "abab", "abababab"},
        {"aXa", "a", "aa", "aaXaa"},
        {"Ab", "ab", "x", "Ab"},
        {"a.b.", ".", "", "ab"},
        {"\xC4_\xE4", "_", "\xDF\xDF", "\xC4\xDF\xDF\xE4"},
    };
    for (const ReplaceCase &c : cases) {
        SCOPED_TRACE("text '" + c.text + "', pattern '" + c.pattern + "'");
        const std::string before = c.text;
        char *result = Text_replaceAll(c.text.c_str(), c.pattern.c_str(), c.replacement.c_str());
        ASSERT_NE(result, nullptr);
        EXPECT_NE(result, c.text.c_str()); // a new string even without a match
        EXPECT_EQ(std::string(result), c.expected);
        EXPECT_EQ(c.text, before);
#ifdef TEXT_TEST_EXACT_SIZES
        // The block must be exactly the text and its terminating NUL: "ba" takes 3 bytes.
        EXPECT_EQ(malloc_usable_size(result), c.expected.size() + 1);
#endif
        free(result);
    }
}

TEST(TextReplaceAll, EmptyPatternReturnsTheInputItself)
{
    const char *text = "PMQ_0302";
    // With an empty pattern no block is made, so the result must not be freed as if it were new;
    // here both inputs are literals.
    EXPECT_EQ(Text_replaceAll(text, "", "\\_"), text);
    const char *empty = "";
    EXPECT_EQ(Text_replaceAll(empty, "", "x"), empty);
}

TEST(TextReplaceAllFree, ReleasesTheInputAndReturnsTheNewString)
{
    // The sanitizer build catches a leaked or a doubly released input here.
    char *text = strdup("a_b_c");
    // The call takes over text, so only the result is freed afterwards.
    char *result = Text_replaceAllFree(text, "_", "\\_");
    EXPECT_STREQ(result, "a\\_b\\_c");
    free(result);

    char *unmatched = strdup("abc");
    // Without a match the text still comes back in a new block and the input is still released, so
    // the ownership rule is the same as after a replacement.
    result = Text_replaceAllFree(unmatched, "_", "\\_");
    EXPECT_STREQ(result, "abc");
    free(result);
}

TEST(TextReplaceAllFree, EmptyPatternKeepsTheInput)
{
    char *text = strdup("a_b");
    // Here the result is the input, so releasing the input inside the call would hand back a dead
    // pointer.
    char *result = Text_replaceAllFree(text, "", "x");
    EXPECT_EQ(result, text);
    EXPECT_STREQ(result, "a_b");
    free(result); // released once, here: a release inside would make this a double free
}

TEST(TextFormatInto, GrowsItsBufferAndReusesIt)
{
    // A null buffer with room 0 is the starting state; the caller owns the block and passes both
    // variables to each call, which updates them when it has to grow.
    char *buffer = nullptr;
    size_t room = 0;
    EXPECT_STREQ(Text_formatInto(&buffer, &room, "%sunits%lgmm.%s", "m_1.dat", 20.0, "csv"),
                 "m_1.datunits20mm.csv");
    const std::string longName(5000, 'q');
    const char *text = Text_formatInto(&buffer, &room, "'%s'", longName.c_str());
    EXPECT_EQ(std::string(text), "'" + longName + "'");
    // Growth is to the exact need: 5000 letters, two quotes and the terminating NUL.
    EXPECT_EQ(room, 5003u);
    char *kept = buffer;
    EXPECT_STREQ(Text_formatInto(&buffer, &room, "%d", 2385), "2385");
    EXPECT_EQ(buffer, kept); // large enough already: no new block
    free(buffer);
}

} // namespace
