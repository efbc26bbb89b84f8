// Splitting texts into string lists, the list operations, and the small text helpers
// Text_duplicate, and Chart_larger.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/Chart.h"
#include "support/StringList.h"
#include "support/Text.h"

namespace {

// Checks string lists by copying them into vectors, which compare whole with one EXPECT_EQ, and by
// reading the count word stored ahead of the entries. The two split tests run tables of cases
// through both checks and then free the list. The two tests after them cover ownership: they save
// entry pointers before the list is changed or its block freed, then free those strings
// themselves. The last two tests use no list.
std::vector<std::string> entries(StringList list)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < StringList_count(list); i++)
        out.emplace_back(list[i]);
    return out;
}

// The count must be the 32-bit word just before the first entry, the entries 8-aligned.
void expectLayout(StringList list, int32_t count)
{
    int32_t word = 0;
    // The cast to char * makes the 4 a distance in bytes. An empty list needs this word too, so
    // the list passed in must not be null.
    memcpy(&word, reinterpret_cast<char *>(list) - 4, sizeof word);
    EXPECT_EQ(word, count);
    EXPECT_EQ(StringList_count(list), count);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(list) % alignof(char *), 0u);
}

struct SplitCase {
    const char *delimiter;
    const char *text;
    std::vector<std::string> expected;
};

TEST(StringList, SplitOnDelimiter)
{
    // Fields number one more than the delimiters matched, so an empty text still gives one empty
    // field. The search resumes after each match: in "a::b:::c" the second match takes the first
    // two of three colons and leaves ":c".
    const SplitCase cases[] = {
        {",", "", {""}},
        {",", "a,b,", {"a", "b", ""}},
        {",", ",", {"", ""}},
        {"::", "a::b:::c", {"a", "b", ":c"}},
        {",", "2.385 T/m without commas", {"2.385 T/m without commas"}},
        {",", ",,-0.0417,", {"", "", "-0.0417", ""}},
        {"aa", "aaa", {"", "a"}},       // leftmost occurrence wins, no overlap
        {"abc", "xab", {"xab"}},        // a partial delimiter at the end is text
        {"\t", "1.5\t\t2", {"1.5", "", "2"}},
        {"", "a,b", {"a,b"}},           // empty delimiter: the whole text is one field
        {"", "", {""}},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(std::string("delimiter '") + c.delimiter + "' text '" + c.text + "'");
        StringList list = StringList_split(c.delimiter, c.text);
        // Fatal on null, because expectLayout reads the memory just before the pointer.
        ASSERT_NE(list, nullptr);
        expectLayout(list, static_cast<int32_t>(c.expected.size()));
        EXPECT_EQ(entries(list), c.expected);
        // Both sides are pointers, so this compares addresses, not characters.
        for (int32_t i = 0; i < StringList_count(list); i++)
            EXPECT_NE(list[i], c.text) << "entries must be copies, not views of the text";
        StringList_free(list);
    }
}

TEST(StringList, SplitIntoWords)
{
    // A run of whitespace separates once and leaves no empty entry at either end. A text without
    // words therefore gives a list of count 0, where StringList_split would give one empty field.
    const struct {
        const char *text;
        std::vector<std::string> expected;
    } cases[] = {
        {"  two  words ", {"two", "words"}},
        {"", {}},
        {" \t \t  ", {}},
        {"single", {"single"}},
        {"a\tb\rc\nd\ve\ff g", {"a", "b", "c", "d", "e", "f", "g"}},
        {"\xC3\xA9t\xC3\xA9 \xB5m", {"\xC3\xA9t\xC3\xA9", "\xB5m"}},  // high bytes are word bytes
        {"\r\n2.385\r\n", {"2.385"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        StringList list = StringList_splitWords(c.text);
        ASSERT_NE(list, nullptr);
        expectLayout(list, static_cast<int32_t>(c.expected.size()));
        EXPECT_EQ(entries(list), c.expected);
        StringList_free(list);
    }
}

TEST(StringList, DropFirstKeepsTheRemovedString)
{
    StringList list = StringList_split(",", "a,b,c");
    // Saved before the drop, since list[0] is "b" afterwards and the list no longer leads to "a".
    char *first = list[0];
    StringList_dropFirst(list);
    expectLayout(list, 2);
    EXPECT_EQ(entries(list), (std::vector<std::string>{"b", "c"}));
    EXPECT_STREQ(first, "a");  // still the caller's, and still valid
    free(first);
    StringList_free(list);

    StringList one = StringList_split(",", "2.385");
    char *only = one[0];
    StringList_dropFirst(one);
    expectLayout(one, 0);
    StringList_dropFirst(one);  // an empty list stays empty
    expectLayout(one, 0);
    free(only);
    StringList_free(one);
}

TEST(StringList, FreeBlockLeavesTheStrings)
{
    StringList list = StringList_splitWords("kept strings");
    // Both pointers must be read while the block that holds them still exists.
    char *a = list[0];
    char *b = list[1];
    StringList_freeBlock(list);
    EXPECT_STREQ(a, "kept");
    EXPECT_STREQ(b, "strings");
    free(a);
    free(b);
    StringList_free(nullptr);
    StringList_freeBlock(nullptr);
}

TEST(TextScalars, DuplicateStoresACopyAndItsLength)
{
    const char *texts[] = {"", "2.385 T/m", "line\twith tab"};
    for (const char *text : texts) {
        char *copy = nullptr;
        // The result excludes the terminator: "2.385 T/m" gives 9. The empty text gives 0 but
        // still a copy that has to be freed.
        EXPECT_EQ(Text_duplicate(&copy, text), static_cast<int>(strlen(text)));
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, text);
        EXPECT_STREQ(copy, text);
        free(copy);
    }
}

TEST(ChartLarger, ANaNGivesTheOtherSide)
{
    // A comparison with NaN is false, so the second argument comes back whichever side the NaN is
    // on. These results, and the equal zeros below, fit a >= b ? a : b; swapping the arguments or
    // using > would change them.
    EXPECT_TRUE(std::isnan(Chart_larger(1.0, NAN)));
    EXPECT_EQ(Chart_larger(NAN, 1.0), 1.0);
    EXPECT_EQ(Chart_larger(2.385, -0.5), 2.385);
    EXPECT_EQ(Chart_larger(-0.5, 2.385), 2.385);
    // Equal values give a: the sign of a zero shows which one came back.
    EXPECT_TRUE(std::signbit(Chart_larger(-0.0, 0.0)));
    EXPECT_FALSE(std::signbit(Chart_larger(0.0, -0.0)));
}

}  // namespace
