// Counted vectors: storage, resizing, parsing, listings and the binary vector file.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/TestFiles.h"
#include "support/Vector.h"
#include "support/detail/BinaryStream.h"

namespace {

// The caller frees the result. Vector_alloc is not relied on to set the elements, so each one is
// assigned.
Vector makeVector(const std::vector<double> &values)
{
    Vector v = Vector_alloc(static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); i++)
        v[i] = values[i];
    return v;
}

// The length comes from the vector's own stored count, so a wrong count shows up as a wrong list.
std::vector<double> values(Vector v)
{
    return std::vector<double>(v, v + Vector_count(v));
}

// Bit patterns, so that NaN payloads and the sign of zero count.
std::vector<uint64_t> bits(Vector v)
{
    std::vector<uint64_t> out;
    for (int32_t i = 0; i < Vector_count(v); i++)
        out.push_back(std::bit_cast<uint64_t>(v[i]));
    return out;
}

// Builds the expected file bytes by shifting, lowest byte first, so they do not depend on the
// machine's byte order. The cast to unsigned gives a negative count its two's complement form: -1
// becomes four 0xFF bytes, 3 becomes 03 00 00 00.
std::string le32(int32_t value)
{
    std::string out;
    for (int k = 0; k < 4; k++)
        out += static_cast<char>(static_cast<uint32_t>(value) >> (8 * k));
    return out;
}

// The double's bit pattern is shifted out, not its value, so the sign of zero and NaN payloads
// reach the expected bytes.
std::string le64(double value)
{
    std::string out;
    for (int k = 0; k < 8; k++)
        out += static_cast<char>(std::bit_cast<uint64_t>(value) >> (8 * k));
    return out;
}

// Collects what a callback prints to a stream. The buffer and length of open_memstream are only
// valid after a flush or close, so fclose has to come before the text is copied; the buffer is
// then freed here.
template <class Write>
std::string streamText(Write write)
{
    char *buffer = nullptr;
    size_t length = 0;
    FILE *f = open_memstream(&buffer, &length);
    write(f);
    fclose(f);
    std::string text(buffer, length);
    free(buffer);
    return text;
}

// Values that a careless text or byte-order round trip would change.
const std::vector<double> awkward = {2.385, -0.0, 4.9e-324, -std::numeric_limits<double>::infinity(),
                                     std::bit_cast<double>(uint64_t{0x7ff80000deadbeef}),
                                     1.0 / 3.0};

TEST(VectorStorage, LayoutAndEmptyVectors)
{
    for (int32_t n : {0, 1, 5}) {
        SCOPED_TRACE(n);
        Vector v = Vector_allocZeroed(n);
        ASSERT_NE(v, nullptr);
        int32_t word = 0;
        // The count lies 8 bytes before the first element. The handle points at the elements, so
        // this is read through a byte pointer, with memcpy to avoid aliasing trouble.
        memcpy(&word, reinterpret_cast<char *>(v) - 8, sizeof word);
        EXPECT_EQ(word, n);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % alignof(double), 0u);
        EXPECT_EQ(values(v), std::vector<double>(static_cast<size_t>(n), 0.0));
        Vector_fill(v, 2.385);
        EXPECT_EQ(values(v), std::vector<double>(static_cast<size_t>(n), 2.385));
        Vector_zero(v);
        EXPECT_EQ(values(v), std::vector<double>(static_cast<size_t>(n), 0.0));
        Vector_free(v);
    }
    // An empty vector is a real block with a count of 0, not null, and has to be freed like any
    // other.
    Vector empty = Vector_alloc(0);
    EXPECT_EQ(Vector_count(empty), 0);
    Vector_free(empty);
    Vector negative = Vector_alloc(-3);
    EXPECT_EQ(Vector_count(negative), 0) << "negative counts are taken as 0";
    Vector_free(negative);
    // Freeing null must do nothing.
    Vector_free(nullptr);
}

TEST(VectorStorage, CopyTakesTheWholeBlock)
{
    Vector v = makeVector(awkward);
    Vector_header(v)[1] = 0x5eed;  // the word no operation writes travels with the copy
    Vector c = Vector_copy(v);
    EXPECT_NE(c, v);
    EXPECT_EQ(Vector_count(c), Vector_count(v));
    EXPECT_EQ(Vector_header(c)[1], 0x5eed);
    // Compared as bits because the list holds a NaN, which is unequal even to itself, and -0.0,
    // which equals 0.0.
    EXPECT_EQ(bits(c), bits(v));
    Vector_free(v);
    Vector_free(c);
}

TEST(VectorStorage, CopyIntoCopiesTheShorterCount)
{
    Vector three = makeVector({1.5, -2.25, 3.125});
    Vector five = makeVector({9.1, 9.2, 9.3, 9.4, 9.5});
    // The destination comes first. Three elements are copied into five, so 9.4 and 9.5 stay.
    Vector_copyInto(five, three);
    EXPECT_EQ(values(five), (std::vector<double>{1.5, -2.25, 3.125, 9.4, 9.5}));
    Vector other = makeVector({7.7, 6.6, 5.5, 4.4, 3.3});
    // The other way round the destination keeps its count of 3 and the last two source elements
    // are left out; copying never resizes.
    Vector_copyInto(three, other);
    EXPECT_EQ(Vector_count(three), 3);
    EXPECT_EQ(values(three), (std::vector<double>{7.7, 6.6, 5.5}));
    Vector_free(three);
    Vector_free(five);
    Vector_free(other);
}

TEST(VectorStorage, GrowToAndExtendReplaceTheHandle)
{
    Vector v = makeVector({2.385, -0.75});
    Vector before = v;
    // The handle is passed by address because growing may move the block; other copies of the old
    // handle are then invalid. A target equal to or below the present count changes nothing, and a
    // negative one does not shrink the vector.
    Vector_growTo(&v, 2);
    Vector_growTo(&v, -1);
    EXPECT_EQ(v, before) << "not growing keeps the block";
    EXPECT_EQ(values(v), (std::vector<double>{2.385, -0.75}));

    // Going from 2 to 5 keeps the old elements and sets the three new ones to zero.
    Vector_growTo(&v, 5);
    EXPECT_EQ(values(v), (std::vector<double>{2.385, -0.75, 0.0, 0.0, 0.0}));

    before = v;
    Vector_extend(&v, 0);
    EXPECT_NE(v, before) << "extending always reallocates";
    EXPECT_EQ(values(v), (std::vector<double>{2.385, -0.75, 0.0, 0.0, 0.0}));

    // Here the argument is the number to add, not the new count: 5 + 2 = 7. Only the first five
    // are compared, since the test fixes no value for the two added ones.
    Vector_extend(&v, 2);
    ASSERT_EQ(Vector_count(v), 7);
    EXPECT_EQ(std::vector<double>(v, v + 5), (std::vector<double>{2.385, -0.75, 0.0, 0.0, 0.0}));
    Vector_free(v);

    Vector empty = Vector_alloc(0);
    // An empty vector can grow too: the result is the single zero that was added.
    Vector_growTo(&empty, 1);
    EXPECT_EQ(values(empty), std::vector<double>{0.0});
    Vector_free(empty);
}

TEST(VectorStorage, ParseCommaSeparatedFields)
{
    // The number of fields is one more than the number of commas, so "" is one field and "," is
    // two. An empty or non-numeric field counts as 0 instead of being skipped, which keeps later
    // fields at their index, and "7x" is read up to the 'x'.
    const struct {
        const char *text;
        std::vector<double> expected;
    } cases[] = {
        {"", {0.0}},
        {"1,,2,", {1.0, 0.0, 2.0, 0.0}},
        {"1.5, 2", {1.5, 2.0}},
        {"2.385", {2.385}},
        {"-4.5e-3,abc,7x", {-4.5e-3, 0.0, 7.0}},
        {",", {0.0, 0.0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Vector v = Vector_parse(c.text);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(values(v), c.expected);  // atof of these decimal texts is exact to the bit
        Vector_free(v);
    }
}

TEST(VectorStorage, ClampNonNegative)
{
    // Both ends of the range are included: INT32_MIN has no positive counterpart, so negating it
    // would overflow, and INT32_MAX must pass unchanged.
    const int32_t cases[][2] = {{INT32_MIN, 0}, {-1, 0}, {0, 0}, {7, 7}, {INT32_MAX, INT32_MAX}};
    for (const auto &c : cases)
        EXPECT_EQ(Vector_clampNonNegative(c[0]), c[1]) << c[0];
}

TEST(VectorListing, ExactText)
{
    Vector two = makeVector({1.5, -2.25});
    Vector one = makeVector({2.385});
    Vector none = Vector_alloc(0);

    // The separator stands between elements only: two elements have one, a single element has
    // none, and an empty vector prints just head and tail.
    EXPECT_EQ(streamText([&](FILE *f) { Vector_fprint(two, f, "%lg", ", ", "[", "]"); }),
              "[1.5, -2.25]");
    EXPECT_EQ(streamText([&](FILE *f) { Vector_fprint(one, f, "%.4lf", ";", "<", ">\n"); }),
              "<2.3850>\n");
    EXPECT_EQ(streamText([&](FILE *f) { Vector_fprint(none, f, "%lg", ",", "head", "tail"); }),
              "headtail");

    // On standard output head, separators and tail each end a line; elements do not.
    testing::internal::CaptureStdout();
    // The line ends come from the function, not from the arguments: "[" ends its line, "1.5," the
    // next, and "-2.25" shares a line with the tail.
    Vector_print(two, "%lg", ",", "[", "]");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[\n1.5,\n-2.25]\n");
    testing::internal::CaptureStdout();
    Vector_print(none, "%lg", ",", "head", "tail");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "head\ntail\n");

    Vector_free(two);
    Vector_free(one);
    Vector_free(none);
}

class VectorFiles : public ::testing::Test {
protected:
    std::string path(const char *name) const { return dir + "/" + name; }

    // Gives the whole file as bytes, or an empty string if it cannot be opened.
    static std::string read(const std::string &file)
    {
        std::string bytes;
        FILE *f = fopen(file.c_str(), "rb");
        if (!f)
            return bytes;
        // An int, since a char could not tell a 0xFF byte from EOF.
        int c;
        while ((c = fgetc(f)) != EOF)
            bytes += static_cast<char>(c);
        fclose(f);
        return bytes;
    }

    // Opening with "wb" empties the file first, so a short case does not keep the tail of a longer
    // one written before it.
    static void write(const std::string &file, const std::string &bytes)
    {
        FILE *f = fopen(file.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }

    testkit::ScratchDir scratch; // removed with the fixture

    // Refers to the path held by scratch, so it must be declared after it.
    const std::string &dir = scratch.path();
};

TEST_F(VectorFiles, AppendToFileAddsTheListing)
{
    std::string file = path("listing.txt");
    write(file, "kept\n");
    Vector v = makeVector({1.5, -2.25});
    EXPECT_EQ(Vector_appendToFile(v, file.c_str(), "%lg", ",", "(", ")\n"), 1);
    // The second listing follows the first directly: nothing is added between calls beyond head
    // and tail, so a line end has to come from the caller's tail.
    EXPECT_EQ(Vector_appendToFile(v, file.c_str(), "%.3lf", " ", "", ""), 1);
    EXPECT_EQ(read(file), "kept\n(1.5,-2.25)\n1.500 -2.250");
    Vector_free(v);
}

TEST_F(VectorFiles, BinaryFileBytesAndRoundTrip)
{
    Vector v = makeVector({2.385, -0.0, 1.0 / 3.0});
    std::string file = path("v.bin");
    EXPECT_EQ(Vector_writeBinary(v, file.c_str()), 1);
    // The file holds a 32-bit count and then the doubles, with no padding and without the second
    // header word of the block in memory: 4 + 3 * 8 = 28 bytes.
    EXPECT_EQ(read(file), le32(3) + le64(2.385) + le64(-0.0) + le64(1.0 / 3.0));
    EXPECT_EQ(read(file).size(), 28u);

    Vector w = makeVector(awkward);
    // The same path is used again, so each write also shows that it replaces the earlier content;
    // the empty vector at the end leaves just the 4 bytes of its count.
    EXPECT_EQ(Vector_writeBinary(w, file.c_str()), 1);
    Vector back = Vector_readBinary(file.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(bits(back), bits(w));

    Vector empty = Vector_alloc(0);
    EXPECT_EQ(Vector_writeBinary(empty, file.c_str()), 1);
    EXPECT_EQ(read(file), le32(0));
    Vector emptyBack = Vector_readBinary(file.c_str());
    ASSERT_NE(emptyBack, nullptr);
    EXPECT_EQ(Vector_count(emptyBack), 0);

    for (Vector x : {v, w, back, empty, emptyBack})
        Vector_free(x);
}

TEST_F(VectorFiles, DamagedBinaryFiles)
{
    const std::string data = le64(2.385) + le64(-7.25) + le64(0.0417);
    const std::string good = le32(3) + data;
    // Separates files that must be refused (readable false, null expected) from those that give a
    // vector, where expected may itself be empty.
    struct Case {
        std::string name;
        std::string bytes;
        bool readable;
        std::vector<double> expected;
    };
    // A count is accepted if the file holds at least that many elements. For 0x20000001 the size
    // is 0x100000008 bytes, which cut to 32 bits is 8 and would seem to fit the 24 present, so the
    // size has to be computed in 64 bits.
    std::vector<Case> cases = {
        {"count lies low: the rest is ignored", le32(2) + data, true, {2.385, -7.25}},
        {"empty vector", le32(0), true, {}},
        {"empty vector, trailing bytes", le32(0) + data, true, {}},
        {"count lies high", le32(4) + data, false, {}},
        {"negative count", le32(-1) + data, false, {}},
        {"most negative count", le32(INT32_MIN) + data, false, {}},
        {"huge count must not allocate", le32(INT32_MAX) + data, false, {}},
        {"byte size past 2^32", le32(0x20000001) + data, false, {}},
    };
    // Each proper prefix of the 28-byte file must be refused: cuts at 0 to 3 break the count
    // itself, cuts at 4 to 27 leave fewer than 24 bytes of elements.
    for (size_t cut = 0; cut < good.size(); cut++)
        cases.push_back({"truncated at " + std::to_string(cut), good.substr(0, cut), false, {}});

    std::string file = path("damaged.bin");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write(file, c.bytes);
        Vector v = Vector_readBinary(file.c_str());
        if (!c.readable) {
            EXPECT_EQ(v, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(values(v), c.expected);
        Vector_free(v);
    }
    EXPECT_EQ(Vector_readBinary(path("absent.bin").c_str()), nullptr);
}

TEST_F(VectorFiles, WritersIgnorePathsTheyCannotCreate)
{
    // The parent folders do not exist and the writers must not create them; they report 0 and
    // leave nothing behind.
    std::string file = path("no/such/dir/v.bin");
    Vector v = makeVector({2.385});
    EXPECT_EQ(Vector_writeBinary(v, file.c_str()), 0);
    EXPECT_EQ(Vector_appendToFile(v, file.c_str(), "%lg", ",", "", ""), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    Vector_free(v);
}

// A pipe cannot tell how much it holds, so only a bounded amount is trusted.
TEST(VectorStream, UnseekableStreamsTrustBoundedCounts)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Only the reading end is needed; no data is ever written to the pipe.
    close(fds[1]);
    FILE *f = fdopen(fds[0], "rb");
    ASSERT_NE(f, nullptr);
    // The answer is yes although the pipe is empty, so on such a stream it only means that the
    // size is within the limit; a short read is still possible. The limit itself is allowed, one
    // byte more is not.
    EXPECT_TRUE(BinaryStream_holds(f, 8 * 3));
    EXPECT_TRUE(BinaryStream_holds(f, BINARYSTREAM_UNSEEKABLE_MAX_BYTES));
    EXPECT_FALSE(BinaryStream_holds(f, BINARYSTREAM_UNSEEKABLE_MAX_BYTES + 1));
    // Closes the descriptor fds[0] as well, since fdopen handed it to the stream.
    fclose(f);
}

}  // namespace
