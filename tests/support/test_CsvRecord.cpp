// Reading CSV back as TextBuffer_csvField writes it, and JSON strings: every name a series
// can hold comes back as it was, a field that needs both quotes and the spreadsheet guard
// included.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/TestFiles.h"
#include "support/CsvRecord.h"
#include "support/InputFile.h"
#include "support/TextBuffer.h"

namespace {

// The records of text, fields joined by '|', or the status when one cannot be read.
std::vector<std::string> records(const std::string &text)
{
    std::vector<std::string> out;
    CsvRecord r;
    CsvRecord_init(&r);
    const char *at = text.data(), *end = text.data() + text.size();
    for (int status; (status = CsvRecord_next(&r, &at, end)) != CSV_RECORD_END;) {
        if (status != CSV_RECORD_READ) {
            out.push_back(status == CSV_RECORD_BAD_QUOTE ? "<bad quote>" : "<no memory>");
            break;
        }
        std::string joined;
        for (int32_t k = 0; k < r.count; k++) {
            if (k)
                joined += '|';
            joined += CsvRecord_field(&r, k);
        }
        out.push_back(joined + "#" + std::to_string(r.lines));
    }
    CsvRecord_free(&r);
    return out;
}

TEST(CsvRecord, ReadsBackEveryFieldAsTextBufferWroteIt)
{
    const std::string names[] = {"PMQ_0501",
                                 "=HYPERLINK(\"x\"), \"7\"",
                                 "+1,2",
                                 "-3.5",
                                 "@sum",
                                 "\tlead",
                                 "\rcarriage",
                                 "two\nlines",
                                 "cr lf\r\nin",
                                 "\"",
                                 "",
                                 "M\xc3\xbcller",
                                 "a,b"};
    for (const std::string &name : names) {
        TextBuffer b;
        TextBuffer_init(&b);
        TextBuffer_puts(&b, "x,");
        TextBuffer_csvField(&b, name.c_str());
        TextBuffer_puts(&b, ",y\r\nnext\n");
        const std::string text = TextBuffer_text(&b);
        TextBuffer_free(&b);
        size_t lines = 1;
        for (size_t i = 0; i < name.size(); i++)
            lines += name[i] == '\n' ||
                     (name[i] == '\r' && (i + 1 == name.size() || name[i + 1] != '\n'));
        EXPECT_EQ(records(text),
                  (std::vector<std::string>{"x|" + name + "|y#" + std::to_string(lines), "next#1"}))
            << text;
    }
}

TEST(CsvRecord, LineEndsEmptyLinesAndBadQuotes)
{
    EXPECT_EQ(records("a,b\rc\n\nd"), (std::vector<std::string>{"a|b#1", "c#1", "#1", "d#1"}));
    EXPECT_EQ(records("a,\"b\"\"c\",\"\"\n"), (std::vector<std::string>{"a|b\"c|#1"}));
    EXPECT_EQ(records("a,\"open\nnever closed"), (std::vector<std::string>{"<bad quote>"}));
    EXPECT_EQ(records("a,\"b\"c,d"), (std::vector<std::string>{"<bad quote>"}));
    // The guard cannot tell a name that began with ' before = from one that got the guard:
    // it comes back without its '.
    EXPECT_EQ(records("'=x,'y,'-\n"), (std::vector<std::string>{"=x|'y|-#1"}));
}

TEST(TextBuffer, EscapesJsonStrings)
{
    const struct {
        std::string input;
        const char *json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"t\tn\nr\r\x01\x7f", "\"t\\tn\\nr\\r\\u0001\\u007F\""},
        {"M\xc3\xbcller \xe4\xb8\xad", "\"M\xc3\xbcller \xe4\xb8\xad\""},
        {"\xff\xc3(", "\"\\\\xFF\\\\xC3(\""},
        {"", "\"\""},
    };
    for (const auto &c : cases) {
        TextBuffer b;
        TextBuffer_init(&b);
        TextBuffer_json(&b, c.input.c_str());
        EXPECT_STREQ(TextBuffer_text(&b), c.json);
        TextBuffer_free(&b);
    }
}

TEST(InputFile, ReadsARegularFileWholeAndRefusesAFifoAtOnce)
{
    testkit::ScratchDir dir;
    const std::string file = dir.file("f"), fifo = dir.file("p");
    FILE *f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string bytes("a\0b\nc", 5);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    char *text = nullptr;
    size_t length = 0;
    ASSERT_EQ(InputFile_readAll(file.c_str(), &text, &length), 1);
    EXPECT_EQ(std::string(text, length), bytes);
    EXPECT_EQ(text[length], '\0');
    free(text);
    // A FIFO without a writer would block a plain open.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(InputFile_readAll(fifo.c_str(), &text, &length), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(InputFile_readAll(dir.path().c_str(), &text, &length), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(InputFile_readAll(dir.file("none").c_str(), &text, &length), 0);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
