// The fast raw-file reader against the slow references it stands in for: its lines against
// Text_readLine's, its value lines against sscanf(line, " %d %d %lg").
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "record/RawFixtures.h"
#include "record/detail/RawReader.h"
#include "support/Text.h"

using namespace std::string_literals;

namespace {

using rawfix::ScratchDir;
using rawfix::writeFile;

// The reader fetches the file in pieces of this size; lines across, and line ends at, its
// edges are the cases to get right.
const size_t kChunk = size_t(1) << 20;

std::vector<std::string> linesByTextReadLine(const std::string &path)
{
    std::vector<std::string> lines;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return lines;
    char *line;
    while ((line = Text_readLine(f)) != nullptr) {
        lines.emplace_back(line);
        free(line);
    }
    fclose(f);
    return lines;
}

std::vector<std::string> linesByRawReader(const std::string &path)
{
    std::vector<std::string> lines;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return lines;
    RawReader *reader = RawReader_open(f);
    char *line;
    size_t length = 0;
    while ((line = RawReader_next(reader, &length)) != nullptr) {
        EXPECT_EQ(strlen(line), length) << "line " << lines.size() + 1;
        lines.emplace_back(line, length);
        EXPECT_EQ(reader->lineNumber, static_cast<long>(lines.size()));
    }
    EXPECT_EQ(RawReader_next(reader, &length), nullptr); // it stays at the end
    EXPECT_EQ(reader->lineNumber, static_cast<long>(lines.size()));
    RawReader_close(reader);
    return lines;
}

// Short, printable description of a byte string for failure messages.
std::string describe(const std::string &bytes)
{
    std::string text;
    for (size_t i = 0; i < bytes.size() && i < 48; i++) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n')
            text += "\\n";
        else if (c == '\r')
            text += "\\r";
        else if (c < 0x20 || c >= 0x7F)
            text += "\\x" + std::to_string(c);
        else
            text += static_cast<char>(c);
    }
    if (bytes.size() > 48)
        text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

void expectSameLines(const ScratchDir &dir, const std::string &bytes)
{
    const std::string path = dir.file("soup.bin");
    writeFile(path, bytes);
    const std::vector<std::string> expected = linesByTextReadLine(path);
    const std::vector<std::string> got = linesByRawReader(path);
    ASSERT_EQ(got.size(), expected.size()) << describe(bytes);
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_EQ(got[i], expected[i]) << "line " << i + 1 << " of " << describe(bytes);
}

TEST(RawReaderLines, EveryShortMixOfLineEndsNulsAndEmptyLines)
{
    // All byte strings up to 6 long over {a, LF, CR, NUL}: every combination of the line
    // ends, empty lines, a CR or nothing at the end.
    ScratchDir dir;
    const char alphabet[] = {'a', '\n', '\r', '\0'};
    for (size_t length = 0; length <= 6; length++) {
        size_t combinations = size_t(1) << (2 * length);
        for (size_t code = 0; code < combinations; code++) {
            std::string bytes;
            for (size_t i = 0; i < length; i++)
                bytes += alphabet[(code >> (2 * i)) & 3];
            expectSameLines(dir, bytes);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(RawReaderLines, LongLinesAndLineEndsAtTheBufferEdge)
{
    ScratchDir dir;
    std::vector<std::string> cases;
    cases.push_back(std::string(kChunk + 1, 'x') + "\ntail");
    cases.push_back(std::string(3 * kChunk + 5, 'y') + "\r\n" + std::string(kChunk, 'z') + "\r");
    cases.push_back(std::string(kChunk, 'w')); // exactly one piece, no line end
    cases.push_back("short\n" + std::string(kChunk - 6, 'v'));
    // A CR as the last byte of the first piece, or just around it, followed by each kind of
    // next byte (or the end of the file).
    for (size_t at : {kChunk - 2, kChunk - 1, kChunk, kChunk + 1})
        for (const std::string &next : {""s, "\n"s, "b"s, "\r"s, "\n\r"s, "\0"s, "\r\n"s})
            cases.push_back(std::string(at, 'a') + "\r" + next);
    // The same after many short lines, so that the reader moves its unread bytes to the
    // front while it looks past the CR.
    std::string lines;
    while (lines.size() + 100 < kChunk - 1)
        lines += std::string(99, 'l') + "\n";
    for (const std::string &next : {""s, "\n"s, "b"s})
        cases.push_back(lines + std::string(kChunk - 1 - lines.size(), 'm') + "\r" + next);
    // A line from the start of the file grows the buffer to 2 and then 4 MiB: its CR as the
    // last byte of the second and of the third read.
    for (size_t at : {2 * kChunk - 1, 4 * kChunk - 1})
        for (const std::string &next : {""s, "\n"s, "b"s})
            cases.push_back(std::string(at, 'n') + "\r" + next);
    for (const std::string &bytes : cases) {
        expectSameLines(dir, bytes);
        if (HasFatalFailure())
            return;
    }
}

TEST(RawReaderLines, RandomByteSoups)
{
    ScratchDir dir;
    std::mt19937 random(20240517u);
    // Mostly text with frequent line ends, sometimes any byte at all.
    auto soup = [&](size_t length, double endRate) {
        std::string bytes(length, ' ');
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::uniform_int_distribution<int> anyByte(0, 255), letter('a', 'z');
        const char ends[] = {'\n', '\r', '\0', '\r'};
        for (char &c : bytes) {
            const double u = unit(random);
            if (u < endRate)
                c = ends[anyByte(random) & 3];
            else if (u < endRate * 1.2)
                c = static_cast<char>(anyByte(random));
            else
                c = static_cast<char>(letter(random));
        }
        return bytes;
    };
    std::uniform_int_distribution<size_t> shortLength(0, 400);
    for (int i = 0; i < 1000; i++) {
        expectSameLines(dir, soup(shortLength(random), 0.25));
        if (HasFatalFailure())
            return;
    }
    // Large soups: the piece edges fall at arbitrary places, inside lines, between CR and
    // LF, and inside lines longer than a piece.
    for (double endRate : {0.3, 0.01, 2e-6}) {
        expectSameLines(dir, soup(4 * kChunk + 12345, endRate));
        if (HasFatalFailure())
            return;
    }
}

TEST(RawReaderLines, CloseOfNoReaderDoesNothing)
{
    RawReader_close(nullptr);
}

std::string bitsOf(double v)
{
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    char text[40];
    snprintf(text, sizeof text, "%016" PRIx64 " (%a)", bits, v);
    return text;
}

// The reader's result is sscanf's: the same success and the same bits of the value, NaN
// sign and payload included. Returns false after a mismatch.
bool sameAsSscanf(const std::string &line)
{
    int a = 0, b = 0;
    double expected = 0.0;
    const int n = sscanf(line.c_str(), " %d %d %lg", &a, &b, &expected);
    double got = 0.0;
    const int ok = RawReader_scanValue(line.c_str(), &got);
    EXPECT_EQ(ok, n == 3 ? 1 : 0) << "line '" << describe(line) << "'";
    if (ok != (n == 3 ? 1 : 0))
        return false;
    if (n == 3 && memcmp(&got, &expected, sizeof got) != 0) {
        ADD_FAILURE() << "line '" << describe(line) << "': " << bitsOf(got) << " instead of "
                      << bitsOf(expected);
        return false;
    }
    return true;
}

TEST(RawReaderScanValue, TrickyValueLinesReadAsSscanfReadsThem)
{
    const char *const integers[] = {
        "1 2",
        "+1 -2",
        "-7\t3",
        "0 0",
        "123456789 987654321",
        "1234567890 1",
        "1 -1234567890",
        "99999999999999999999 1",
        "-2147483648 2147483647",
        "2147483648 1",
        "007 08",
        "1",
        "",
        "a 1",
        "1-2",
        "0x10 1",
        "+ 1 2",
        "- 1",
        "1 2\v",
    };
    const char *const values[] = {"2.385",
                                  "+1.5",
                                  "-1.5",
                                  "1e5",
                                  "1E-5",
                                  "1e+308",
                                  "1e309",
                                  "-1e309",
                                  "1e-320",
                                  "1e-400",
                                  "4.9406564584124654e-324",
                                  "2.4703282292062327e-324",
                                  "2.4703282292062328e-324",
                                  "2.2250738585072011e-308",
                                  "2.2250738585072014e-308",
                                  "1.7976931348623157e308",
                                  "1.7976931348623158e308",
                                  "1.7976931348623159e308",
                                  "1e",
                                  "1e+",
                                  "1e-",
                                  ".5",
                                  "5.",
                                  ".",
                                  "-.5e-3",
                                  "5.e3",
                                  ".e3",
                                  "0x1p-3",
                                  "0X1.8P1",
                                  "0x",
                                  "0x.p1",
                                  "0xg",
                                  "inf",
                                  "-inf",
                                  "+inf",
                                  "INF",
                                  "nan",
                                  "-nan",
                                  "NaN",
                                  "nan(123)",
                                  "nan(0x7ffff)",
                                  "nan()",
                                  "infinity",
                                  "INFINITY",
                                  "infinit",
                                  "in",
                                  "0.1",
                                  "0.30000000000000004",
                                  "0.12345678901234567",
                                  "-9.8765432109876543e-7",
                                  "123456789012345678901234567890",
                                  "0.000000000000000000000000000000000001234567890123456789",
                                  "9007199254740993",
                                  "9007199254740993.0000000000000000001",
                                  "1.5x",
                                  "1.5,",
                                  "1.5e5x",
                                  "1.5e",
                                  "--1",
                                  "+-1",
                                  "-+1",
                                  "",
                                  "1e0308",
                                  "1e00308",
                                  "1e99999",
                                  "0e99999",
                                  "-0",
                                  "-0.0",
                                  "0.0e-5000",
                                  "1_000",
                                  "\xff",
                                  "12345678901234567890e-10",
                                  "1.0e+0000",
                                  "1-2",
                                  "3 4",
                                  "1.25\r",
                                  "6.02214076e23\t"};
    const char *const leads[] = {"", "  ", "\t \t"};
    const char *const tails[] = {"", " ", "\t", " junk", "\r", "\n"};
    int checked = 0;
    for (const char *lead : leads)
        for (const char *ints : integers)
            for (const char *value : values)
                for (const char *tail : tails) {
                    const std::string line = std::string(lead) + ints + " " + value + tail;
                    if (!sameAsSscanf(line))
                        return;
                    checked++;
                }
    for (const char *line : {"1-2 3", "1 2", "1 2 ", "  1 0 abc", "", " ", "\t\n", "1 2 3 4",
                             "1\n2\n3", " 1 0 2.385e-3"}) {
        if (!sameAsSscanf(line))
            return;
        checked++;
    }
    EXPECT_GT(checked, 10000);
}

TEST(RawReaderScanValue, RandomValuesInEveryPrintedForm)
{
    std::mt19937_64 random(0x5eed2385u);
    std::uniform_int_distribution<int> exponent(-330, 310), form(0, 3), digits(1, 10);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> sign(0, 2);
    const char *const formats[] = {"%.17g", "%.6e", "%g", "%a"};
    auto integer = [&]() {
        std::string text = sign(random) == 0 ? "-" : sign(random) == 0 ? "+" : "";
        const int count = digits(random);
        for (int i = 0; i < count; i++)
            text += static_cast<char>('0' + random() % 10);
        return text;
    };
    for (int i = 0; i < 100000; i++) {
        double v;
        if (i % 2 == 0) {
            // Any bit pattern: subnormals, infinities and NaNs with payloads come up too.
            const uint64_t bits = random();
            memcpy(&v, &bits, sizeof v);
        } else {
            v = mantissa(random) * std::pow(10.0, exponent(random));
        }
        char text[64];
        snprintf(text, sizeof text, formats[form(random)], v);
        const std::string line = "  " + integer() + " " + integer() + "  " + text;
        if (!sameAsSscanf(line))
            return;
    }
}

} // namespace
