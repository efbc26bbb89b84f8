// Counted matrices: storage, copies, transposition, listings, CSV and the binary format.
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
#include "support/Matrix.h"

namespace {

typedef std::vector<std::vector<double>> Table;

Matrix makeMatrix(const Table &t, int32_t cols)
{
    Matrix m = Matrix_alloc(static_cast<int32_t>(t.size()), cols);
    for (size_t i = 0; i < t.size(); i++)
        for (int32_t j = 0; j < cols; j++)
            m[i][j] = t[i][static_cast<size_t>(j)];
    return m;
}

Matrix makeMatrix(const Table &t)
{
    return makeMatrix(t, t.empty() ? 0 : static_cast<int32_t>(t[0].size()));
}

Table table(Matrix m)
{
    Table t;
    for (int32_t i = 0; i < Matrix_rows(m); i++)
        t.emplace_back(m[i], m[i] + Matrix_cols(m));
    return t;
}

// Bit patterns, so that NaN payloads and the sign of zero count.
std::vector<uint64_t> bits(Matrix m)
{
    std::vector<uint64_t> out;
    for (int32_t i = 0; i < Matrix_rows(m); i++)
        for (int32_t j = 0; j < Matrix_cols(m); j++)
            out.push_back(std::bit_cast<uint64_t>(m[i][j]));
    return out;
}

std::string le32(int32_t value)
{
    std::string out;
    for (int k = 0; k < 4; k++)
        out += static_cast<char>(static_cast<uint32_t>(value) >> (8 * k));
    return out;
}

std::string le64(double value)
{
    std::string out;
    for (int k = 0; k < 8; k++)
        out += static_cast<char>(std::bit_cast<uint64_t>(value) >> (8 * k));
    return out;
}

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

const Table twoByThree = {{1.5, -2.25, 3.0}, {4e-05, 5.0, 6.125}};

TEST(MatrixStorage, LayoutOfHeaderAndRows)
{
    const int32_t shapes[][2] = {{0, 0}, {1, 1}, {2, 3}, {3, 0}, {0, 4}};
    for (const auto &s : shapes) {
        SCOPED_TRACE(std::to_string(s[0]) + " x " + std::to_string(s[1]));
        Matrix m = Matrix_allocZeroed(s[0], s[1]);
        ASSERT_NE(m, nullptr);
        int32_t words[2];
        memcpy(words, reinterpret_cast<char *>(m) - 8, sizeof words);
        EXPECT_EQ(words[0], s[0]) << "rows 8 bytes before the first row pointer";
        EXPECT_EQ(words[1], s[1]) << "cols 4 bytes before it";
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m) % alignof(double *), 0u);
        for (int32_t i = 0; i < s[0]; i++) {
            ASSERT_NE(m[i], nullptr) << "a row of no columns is still a block";
            EXPECT_EQ(std::vector<double>(m[i], m[i] + s[1]), std::vector<double>(s[1], 0.0));
        }
        Matrix_free(m);
    }
    Matrix negative = Matrix_alloc(-2, -5);
    EXPECT_EQ(Matrix_rows(negative), 0) << "negative counts are taken as 0";
    EXPECT_EQ(Matrix_cols(negative), 0);
    Matrix_free(negative);
    Matrix_free(nullptr);

    Matrix header = Matrix_allocHeader(2, 3);
    EXPECT_EQ(Matrix_rows(header), 2);
    EXPECT_EQ(Matrix_cols(header), 3);
    header[0] = static_cast<double *>(malloc(3 * sizeof(double)));
    header[1] = static_cast<double *>(malloc(3 * sizeof(double)));
    Matrix_free(header);  // releases the caller's rows too
}

TEST(MatrixStorage, ZeroCopyAndCopyInto)
{
    Matrix m = makeMatrix(twoByThree);
    Matrix c = Matrix_copy(m);
    EXPECT_EQ(table(c), twoByThree);
    EXPECT_NE(c[0], m[0]) << "rows are new blocks";
    Matrix_zero(m);
    EXPECT_EQ(table(m), (Table{{0, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(table(c), twoByThree);

    Matrix dst = makeMatrix({{9.5, 9.5, 9.5, 9.5}, {9.5, 9.5, 9.5, 9.5}, {9.5, 9.5, 9.5, 9.5}});
    Matrix src = makeMatrix({{2.385, -1.25}, {0.0417, 7.0}});
    Matrix_copyInto(dst, src);
    EXPECT_EQ(Matrix_rows(dst), 3);
    EXPECT_EQ(Matrix_cols(dst), 4);
    EXPECT_EQ(table(dst),
              (Table{{2.385, -1.25, 9.5, 9.5}, {0.0417, 7.0, 9.5, 9.5}, {9.5, 9.5, 9.5, 9.5}}));
    for (Matrix x : {m, c, dst, src})
        Matrix_free(x);
}

TEST(MatrixStorage, Transpose)
{
    Matrix m = makeMatrix(twoByThree);
    Matrix t = Matrix_transpose(m);
    EXPECT_EQ(table(t), (Table{{1.5, 4e-05}, {-2.25, 5.0}, {3.0, 6.125}}));
    EXPECT_EQ(t[2][1], m[1][2]);

    Matrix noCols = Matrix_alloc(3, 0);
    Matrix t1 = Matrix_transpose(noCols);
    EXPECT_EQ(Matrix_rows(t1), 0);
    EXPECT_EQ(Matrix_cols(t1), 3);
    Matrix noRows = Matrix_alloc(0, 2);
    Matrix t2 = Matrix_transpose(noRows);
    EXPECT_EQ(Matrix_rows(t2), 2);
    EXPECT_EQ(Matrix_cols(t2), 0);
    for (Matrix x : {m, t, noCols, t1, noRows, t2})
        Matrix_free(x);
}

TEST(MatrixText, ListingsExactText)
{
    Matrix m = makeMatrix(twoByThree);
    Matrix empty = Matrix_alloc(0, 0);
    Matrix noCols = Matrix_alloc(2, 0);
    Matrix noRows = Matrix_alloc(0, 3);

    const struct {
        Matrix m;
        char transposed;
        const char *expected;
    } cases[] = {
        {m, 0, "1.5\t-2.25\t3\n4e-05\t5\t6.125\n\n"},
        {m, 1, "1.5\t4e-05\n-2.25\t5\n3\t6.125\n\n"},
        {m, 'T', "1.5\t4e-05\n-2.25\t5\n3\t6.125\n\n"},
        {empty, 0, "\n"},
        {empty, 1, "\n"},
        {noCols, 0, "\n"},
        {noCols, 1, "\n"},
        {noRows, 0, "\n"},
        {noRows, 1, "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(Matrix_rows(c.m)) + " x " + std::to_string(Matrix_cols(c.m)) +
                     (c.transposed ? " transposed" : ""));
        EXPECT_EQ(streamText([&](FILE *f) { Matrix_fprint(c.m, f, c.transposed); }), c.expected);
    }

    testing::internal::CaptureStdout();
    Matrix_print(m, "%7.3lf");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  1.500 -2.250  3.000\n  0.000  5.000  6.125\n\n");
    testing::internal::CaptureStdout();
    Matrix_print(empty, "%lg");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
    testing::internal::CaptureStdout();
    Matrix_print(noCols, "%lg");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\n\n");

    for (Matrix x : {m, empty, noCols, noRows})
        Matrix_free(x);
}

class MatrixFiles : public ::testing::Test {
protected:
    std::string path(const char *name) const { return dir + "/" + name; }

    static std::string read(const std::string &file)
    {
        std::string bytes;
        FILE *f = fopen(file.c_str(), "rb");
        if (!f)
            return bytes;
        int c;
        while ((c = fgetc(f)) != EOF)
            bytes += static_cast<char>(c);
        fclose(f);
        return bytes;
    }

    static void write(const std::string &file, const std::string &bytes)
    {
        FILE *f = fopen(file.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }

    testkit::ScratchDir scratch; // removed with the fixture

    const std::string &dir = scratch.path();
};

TEST_F(MatrixFiles, WriteTextWithTheCallersMode)
{
    Matrix m = makeMatrix(twoByThree);
    std::string file = path("m.txt");
    EXPECT_EQ(Matrix_writeText(m, file.c_str(), 0, "wt"), 1);
    EXPECT_EQ(Matrix_writeText(m, file.c_str(), 1, "at"), 1);
    EXPECT_EQ(read(file), "1.5\t-2.25\t3\n4e-05\t5\t6.125\n\n1.5\t4e-05\n-2.25\t5\n3\t6.125\n\n");
    EXPECT_EQ(Matrix_writeText(m, file.c_str(), 0, "wt"), 1);
    EXPECT_EQ(read(file), "1.5\t-2.25\t3\n4e-05\t5\t6.125\n\n");
    Matrix_free(m);
}

TEST_F(MatrixFiles, CsvTextRoundTrip)
{
    Matrix m = makeMatrix({{2.385, 1.0 / 3.0, 0.1 + 0.2}, {-1e-300, 10000.0, -0.0}});
    std::string first = path("first.csv"), second = path("second.csv");
    EXPECT_EQ(Matrix_writeCsv(m, first.c_str()), 1);
    const std::string text = "2.385,0.3333333333333333,0.3\n-1e-300,10000,-0\n";
    EXPECT_EQ(read(first), text);

    // Back from text: the values written, rounded to 16 significant digits; then the same text.
    Matrix back = Matrix_readCsv(first.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(table(back), (Table{{2.385, 0.3333333333333333, 0.3}, {-1e-300, 10000.0, -0.0}}));
    EXPECT_EQ(Matrix_writeCsv(back, second.c_str()), 1);
    EXPECT_EQ(read(second), text);

    Matrix empty = Matrix_alloc(0, 0);
    EXPECT_EQ(Matrix_writeCsv(empty, first.c_str()), 1);
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_EQ(read(first), "");
    for (Matrix x : {m, back, empty})
        Matrix_free(x);
}

TEST_F(MatrixFiles, ReadCsvDocumentedShapes)
{
    const struct {
        const char *name;
        std::string bytes;
        int32_t rows, cols;
        Table expected;
    } cases[] = {
        {"fourth field ignored", "1,2,3\n4,5,6,7\n", 2, 3, {{1, 2, 3}, {4, 5, 6}}},
        {"short line reads 0.0", "1,2,3\n4\n", 2, 3, {{1, 2, 3}, {4, 0, 0}}},
        {"narrow first line", "2.385\n4,5,6\n", 2, 1, {{2.385}, {4}}},
        {"empty file", "", 0, 0, {}},
        {"one empty line", "\n", 1, 1, {{0}}},
        {"CR LF", "1.5,2\r\n3,4\r\n", 2, 2, {{1.5, 2}, {3, 4}}},
        {"CR only", "1.5,2\r3,4\r", 2, 2, {{1.5, 2}, {3, 4}}},
        {"NUL ends a line", std::string("1.5,2\0" "3,4", 9), 2, 2, {{1.5, 2}, {3, 4}}},
        {"text fields", "abc,def\n", 1, 2, {{0, 0}}},
        {"empty field", "1,,3", 1, 3, {{1, 0, 3}}},
        {"spaces around numbers", "  2.385 , -1e-3\n", 1, 2, {{2.385, -1e-3}}},
        {"units CSV with its note",
         "10000,0\n2.385,-1.5\n\nDisplaced magnet by DX=1e-05 DY=-2e-06 metres\n"
         "Rotated A/C by 0.001 radians (0.0572958 degrees)\n",
         5, 2, {{10000, 0}, {2.385, -1.5}, {0, 0}, {0, 0}, {0, 0}}},
    };
    std::string file = path("in.csv");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write(file, c.bytes);
        Matrix m = Matrix_readCsv(file.c_str());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(Matrix_rows(m), c.rows);
        EXPECT_EQ(Matrix_cols(m), c.cols);
        EXPECT_EQ(table(m), c.expected);  // atof of these decimal texts is exact to the bit
        Matrix_free(m);
    }
    EXPECT_EQ(Matrix_readCsv(path("absent.csv").c_str()), nullptr);
}

TEST_F(MatrixFiles, BinaryBytesAndRoundTrip)
{
    Matrix m = makeMatrix(twoByThree);
    std::string file = path("m.bin"), again = path("again.bin");
    EXPECT_EQ(Matrix_writeBinary(m, file.c_str()), 1);
    std::string expected = le32(2) + le32(3);
    for (const auto &row : twoByThree)
        for (double x : row)
            expected += le64(x);
    EXPECT_EQ(read(file), expected);
    EXPECT_EQ(read(file).size(), 56u);

    Matrix awkward = makeMatrix({{2.385, -0.0, 4.9e-324},
                                 {-std::numeric_limits<double>::infinity(),
                                  std::bit_cast<double>(uint64_t{0x7ff80000deadbeef}), 1.0 / 3.0}});
    EXPECT_EQ(Matrix_writeBinary(awkward, file.c_str()), 1);
    Matrix back = Matrix_readBinary(file.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Matrix_rows(back), 2);
    EXPECT_EQ(Matrix_cols(back), 3);
    EXPECT_EQ(bits(back), bits(awkward));
    EXPECT_EQ(Matrix_writeBinary(back, again.c_str()), 1);
    EXPECT_EQ(read(again), read(file));

    const int32_t shapes[][2] = {{0, 0}, {3, 0}, {0, 5}};
    for (const auto &s : shapes) {
        SCOPED_TRACE(std::to_string(s[0]) + " x " + std::to_string(s[1]));
        Matrix e = Matrix_alloc(s[0], s[1]);
        EXPECT_EQ(Matrix_writeBinary(e, file.c_str()), 1);
        EXPECT_EQ(read(file), le32(s[0]) + le32(s[1]));
        Matrix eBack = Matrix_readBinary(file.c_str());
        ASSERT_NE(eBack, nullptr);
        EXPECT_EQ(Matrix_rows(eBack), s[0]);
        EXPECT_EQ(Matrix_cols(eBack), s[1]);
        Matrix_free(e);
        Matrix_free(eBack);
    }
    for (Matrix x : {m, awkward, back})
        Matrix_free(x);
}

TEST_F(MatrixFiles, TwoMatricesBackToBack)
{
    Matrix a = makeMatrix(twoByThree);
    Matrix b = makeMatrix({{2.385, -7.25}});
    std::string file = path("two.bin");
    FILE *out = fopen(file.c_str(), "wb");
    Matrix_fwriteBinary(a, out);
    Matrix_fwriteBinary(b, out);
    fclose(out);
    EXPECT_EQ(read(file).size(), 56u + 24u);

    FILE *in = fopen(file.c_str(), "rb");
    Matrix first = Matrix_freadBinary(in);
    Matrix second = Matrix_freadBinary(in);
    Matrix third = Matrix_freadBinary(in);
    fclose(in);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(table(first), twoByThree);
    EXPECT_EQ(table(second), (Table{{2.385, -7.25}}));
    EXPECT_EQ(third, nullptr) << "nothing after the second matrix";
    for (Matrix x : {a, b, first, second})
        Matrix_free(x);
}

// A 3 x 4 target whose every element is 9.5, with the stream's block laid over its start.
Table expectedInto(const Table &read)
{
    Table t(3, std::vector<double>(4, 9.5));
    for (size_t i = 0; i < read.size(); i++)
        for (size_t j = 0; j < read[i].size(); j++)
            t[i][j] = read[i][j];
    return t;
}

TEST_F(MatrixFiles, DamagedBinaryThroughEveryReader)
{
    std::string data;
    for (const auto &row : twoByThree)
        for (double x : row)
            data += le64(x);
    const std::string good = le32(2) + le32(3) + data;

    struct Case {
        std::string name;
        std::string bytes;
        bool readable;
        int32_t rows, cols;
        Table expected;
    };
    std::vector<Case> cases = {
        {"intact", good, true, 2, 3, twoByThree},
        {"trailing bytes ignored", good + "junk", true, 2, 3, twoByThree},
        {"rows lie low", le32(1) + le32(3) + data, true, 1, 3, {twoByThree[0]}},
        {"cols lie low", le32(2) + le32(2) + data, true, 2, 2, {{1.5, -2.25}, {3.0, 4e-05}}},
        {"rows lie high", le32(3) + le32(3) + data, false, 0, 0, {}},
        {"cols lie high", le32(2) + le32(4) + data, false, 0, 0, {}},
        {"negative rows", le32(-2) + le32(3) + data, false, 0, 0, {}},
        {"negative cols", le32(2) + le32(-3) + data, false, 0, 0, {}},
        {"both most negative", le32(INT32_MIN) + le32(INT32_MIN) + data, false, 0, 0, {}},
        {"huge rows and cols", le32(INT32_MAX) + le32(INT32_MAX) + data, false, 0, 0, {}},
        {"huge rows", le32(INT32_MAX) + le32(1) + data, false, 0, 0, {}},
        {"huge rows of no columns", le32(INT32_MAX) + le32(0), false, 0, 0, {}},
        {"just too many empty rows", le32(MATRIX_BINARY_MAX_EMPTY_ROWS + 1) + le32(0), false, 0, 0, {}},
        {"most empty rows", le32(MATRIX_BINARY_MAX_EMPTY_ROWS) + le32(0), true,
         MATRIX_BINARY_MAX_EMPTY_ROWS, 0, Table(MATRIX_BINARY_MAX_EMPTY_ROWS)},
        {"no rows, huge cols", le32(0) + le32(INT32_MAX), true, 0, INT32_MAX, {}},
        {"empty matrix", le32(0) + le32(0), true, 0, 0, {}},
    };
    for (size_t cut = 0; cut < good.size(); cut++)
        cases.push_back({"truncated at " + std::to_string(cut), good.substr(0, cut), false, 0, 0, {}});

    std::string file = path("damaged.bin");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write(file, c.bytes);

        Matrix m = Matrix_readBinary(file.c_str());
        FILE *f = fopen(file.c_str(), "rb");
        Matrix s = Matrix_freadBinary(f);
        fclose(f);
        if (c.readable) {
            for (Matrix x : {m, s}) {
                ASSERT_NE(x, nullptr);
                EXPECT_EQ(Matrix_rows(x), c.rows);
                EXPECT_EQ(Matrix_cols(x), c.cols);
                EXPECT_EQ(table(x), c.expected);
            }
        } else {
            EXPECT_EQ(m, nullptr);
            EXPECT_EQ(s, nullptr);
        }
        Matrix_free(m);
        Matrix_free(s);

        // Into a 3 x 4 matrix: changed only by a readable block that fits.
        Matrix into = Matrix_alloc(3, 4);
        for (int32_t i = 0; i < 3; i++)
            for (int32_t j = 0; j < 4; j++)
                into[i][j] = 9.5;
        f = fopen(file.c_str(), "rb");
        Matrix_freadInto(f, into);
        fclose(f);
        bool fits = c.readable && c.rows <= 3 && c.cols <= 4;
        EXPECT_EQ(Matrix_rows(into), 3);
        EXPECT_EQ(Matrix_cols(into), 4);
        EXPECT_EQ(table(into), expectedInto(fits ? c.expected : Table{}));
        Matrix_free(into);
    }
    EXPECT_EQ(Matrix_readBinary(path("absent.bin").c_str()), nullptr);
}

TEST_F(MatrixFiles, WritersIgnorePathsTheyCannotCreate)
{
    std::string file = path("no/such/dir/m.out");
    Matrix m = makeMatrix(twoByThree);
    EXPECT_EQ(Matrix_writeCsv(m, file.c_str()), 0);
    EXPECT_EQ(Matrix_writeText(m, file.c_str(), 0, "wt"), 0);
    EXPECT_EQ(Matrix_writeText(m, file.c_str(), 1, "at"), 0);
    EXPECT_EQ(Matrix_writeBinary(m, file.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    Matrix_free(m);
}

// A pipe cannot say how much it holds: the data is read as it comes, and counts whose data
// would pass the unseekable limit are refused before anything is allocated.
Matrix readThroughPipe(const std::string &bytes)
{
    int fds[2];
    if (pipe(fds) != 0)
        return nullptr;
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    FILE *f = fdopen(fds[0], "rb");
    Matrix m = Matrix_freadBinary(f);
    fclose(f);
    return m;
}

TEST(MatrixStream, UnseekableStreams)
{
    std::string data;
    for (const auto &row : twoByThree)
        for (double x : row)
            data += le64(x);
    Matrix m = readThroughPipe(le32(2) + le32(3) + data);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(table(m), twoByThree);
    Matrix_free(m);

    EXPECT_EQ(readThroughPipe(le32(2) + le32(3) + data.substr(0, 30)), nullptr);
    EXPECT_EQ(readThroughPipe(le32(INT32_MAX) + le32(INT32_MAX) + data), nullptr);
    EXPECT_EQ(readThroughPipe(le32(4096) + le32(4096) + data), nullptr) << "128 MiB is past the limit";
}

TEST(MatrixStream, FreadIntoFillsAMatrixOfExactlyTheStreamsSize)
{
    char pattern[] = "/tmp/rotcoil-guard-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    struct Case {
        int32_t rows, cols;
    };
    // Into a 3 x 4 matrix: both dimensions equal, then each one alone.
    for (const Case c : {Case{3, 4}, Case{3, 2}, Case{1, 4}}) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
        Matrix src = Matrix_alloc(c.rows, c.cols);
        for (int32_t i = 0; i < c.rows; i++)
            for (int32_t j = 0; j < c.cols; j++)
                src[i][j] = 2.385 * (i + 1) - 0.417 * j;
        EXPECT_EQ(Matrix_writeBinary(src, pattern), 1);
        Matrix into = Matrix_alloc(3, 4);
        for (int32_t i = 0; i < 3; i++)
            for (int32_t j = 0; j < 4; j++)
                into[i][j] = 9.5;
        FILE *f = fopen(pattern, "rb");
        ASSERT_NE(f, nullptr);
        Matrix_freadInto(f, into);
        fclose(f);
        for (int32_t i = 0; i < 3; i++)
            for (int32_t j = 0; j < 4; j++)
                EXPECT_EQ(into[i][j], i < c.rows && j < c.cols ? src[i][j] : 9.5) << i << "," << j;
        Matrix_free(into);
        Matrix_free(src);
    }
    remove(pattern);
}

}  // namespace
