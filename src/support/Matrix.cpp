// Counted matrices of doubles: storage, listings, text and binary files, arithmetic,
// interpolation and the character plot.
#include "support/Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "support/CsvTable.h"
#include "support/OutputFile.h"
#include "support/StringList.h"
#include "support/Vector.h"
#include "support/detail/BinaryStream.h"

// The column count is clamped before the cast, as a negative one would turn into a huge size_t.
// The product is not checked here: Matrix_alloc rules out its overflow before it calls this.
static size_t rowBytes(Matrix m)
{
    return static_cast<size_t>(Vector_clampNonNegative(Matrix_cols(m))) * sizeof(double);
}

Matrix Matrix_allocHeader(int32_t rows, int32_t cols)
{
    size_t n = static_cast<size_t>(Vector_clampNonNegative(rows));
    // Tests header and pointers together, so that the sum passed to malloc cannot wrap round to a
    // small block.
    if (n > (SIZE_MAX - MATRIX_HEADER_BYTES) / sizeof(double *))
        return nullptr;
    char *block = static_cast<char *>(malloc(MATRIX_HEADER_BYTES + n * sizeof(double *)));
    if (!block)
        return nullptr;
    // The clamped counts are stored, not the arguments, so loops that run to Matrix_rows match the
    // number of pointers the block has room for.
    int32_t counts[2] = {static_cast<int32_t>(n), Vector_clampNonNegative(cols)};
    memcpy(block, counts, sizeof counts);
    // The handle lies inside the block, so free must be given Matrix_header(m), never m itself.
    return reinterpret_cast<Matrix>(block + MATRIX_HEADER_BYTES);
}

Matrix Matrix_alloc(int32_t rows, int32_t cols)
{
    // Checked before anything is allocated, so this failure has nothing to release, and rowBytes
    // can multiply below without overflow.
    if (static_cast<size_t>(Vector_clampNonNegative(cols)) > SIZE_MAX / sizeof(double))
        return nullptr;
    Matrix m = Matrix_allocHeader(rows, cols);
    if (!m)
        return nullptr;
    // A row of no columns is still its own block, so that every row pointer is freeable.
    size_t bytes = rowBytes(m);
    for (int32_t i = Matrix_rows(m) - 1; i >= 0; i--) {
        m[i] = static_cast<double *>(malloc(bytes ? bytes : 1));
        if (!m[i]) {
            // Rows are filled from the last down, so only those after i hold blocks and the
            // pointers before it are still unset; Matrix_free would read them. With 5 rows and a
            // failure at i = 2, rows 3 and 4 are freed, then the header.
            while (++i < Matrix_rows(m))
                free(m[i]);
            free(Matrix_header(m));
            return nullptr;
        }
    }
    return m;
}

Matrix Matrix_allocZeroed(int32_t rows, int32_t cols)
{
    Matrix m = Matrix_alloc(rows, cols);
    if (m)
        Matrix_zero(m);
    return m;
}

void Matrix_free(Matrix m)
{
    if (!m)
        return;
    // The header block holds both the row count and the pointers, so it has to go last.
    for (int32_t i = Matrix_rows(m) - 1; i >= 0; i--)
        free(m[i]);
    free(Matrix_header(m));
}

void Matrix_zero(Matrix m)
{
    // All-zero bytes are the IEEE 754 value 0.0, which lets whole rows be cleared at once.
    size_t bytes = rowBytes(m);
    for (int32_t i = 0; i < Matrix_rows(m); i++)
        memset(m[i], 0, bytes);
}

Matrix Matrix_copy(Matrix m)
{
    Matrix c = Matrix_alloc(Matrix_rows(m), Matrix_cols(m));
    if (!c)
        return nullptr;
    size_t bytes = rowBytes(m);
    for (int32_t i = 0; i < Matrix_rows(m); i++)
        memcpy(c[i], m[i], bytes);
    return c;
}

void Matrix_copyInto(Matrix dst, Matrix src)
{
    // The sizes come from src alone, so rows and columns of dst beyond them keep their values.
    // memcpy needs separate blocks, so the two matrices must not share rows.
    size_t bytes = rowBytes(src);
    for (int32_t i = 0; i < Matrix_rows(src); i++)
        memcpy(dst[i], src[i], bytes);
}

Matrix Matrix_transpose(Matrix m)
{
    int32_t rows = Matrix_rows(m), cols = Matrix_cols(m);
    // The counts swap places: a 2 x 3 matrix gives 3 rows of 2. One of 0 rows and 5 columns gives
    // 5 rows of no columns, each still with a block of its own.
    Matrix t = Matrix_alloc(cols, rows);
    if (!t)
        return nullptr;
    for (int32_t i = 0; i < cols; i++)
        for (int32_t j = 0; j < rows; j++)
            t[i][j] = m[j][i];
    return t;
}

int Matrix_print(Matrix m, const char *fmt)
{
    // Becomes false at the first failed write, which ends both loops and skips the remaining line
    // ends. fmt has to take exactly one double.
    bool good = true;
    for (int32_t i = 0; i < Matrix_rows(m) && good; i++) {
        for (int32_t j = 0; j < Matrix_cols(m) && good; j++)
            good = printf(fmt, m[i][j]) >= 0;
        good = good && putchar('\n') != EOF;
    }
    return good && putchar('\n') != EOF;
}

int Matrix_fprint(Matrix m, FILE *stream, char transposed)
{
    int32_t rows = Matrix_rows(m), cols = Matrix_cols(m);
    // A 2 x 3 matrix written transposed has 3 lines of 2 values; the matrix itself is only read
    // with its indices swapped, not copied.
    int32_t lines = transposed ? cols : rows;
    int32_t values = transposed ? rows : cols;
    for (int32_t i = 0; i < lines; i++)
        for (int32_t j = 0; j < values; j++)
            if (fprintf(stream, "%lg%c", transposed ? m[j][i] : m[i][j],
                        j + 1 < values ? '\t' : '\n') < 0)
                return 0;
    return fputc('\n', stream) != EOF;
}

int Matrix_writeText(Matrix m, const char *path, char transposed, const char *mode)
{
    // Only a mode that replaces the file can go through a temporary file; an append
    // extends the file in place.
    if (mode[0] == 'w') {
        OutputFile out;
        FILE *f = OutputFile_open(&out, path);
        if (!f)
            return 0;
        if (!Matrix_fprint(m, f, transposed)) {
            OutputFile_discard(&out);
            return 0;
        }
        // Publishing also flushes and closes the stream, so a write that fails only when the
        // buffer is emptied still gives 0 and leaves path alone.
        return OutputFile_publish(&out);
    }
    FILE *f = fopen(path, mode);
    if (!f)
        return 0;
    // The flush brings out failures of text still in the buffer. fclose stands first in the return
    // below so that the stream is closed even when good is false.
    const bool good = Matrix_fprint(m, f, transposed) && fflush(f) == 0;
    return (fclose(f) == 0) && good;
}

void Matrix_formatCsv(Matrix m, TextBuffer *b)
{
    const int32_t rows = Matrix_rows(m), cols = Matrix_cols(m);
    for (int32_t i = 0; i < rows; i++)
        for (int32_t j = 0; j < cols; j++) {
            TextBuffer_general(b, m[i][j], 16);
            TextBuffer_putc(b, j + 1 < cols ? ',' : '\n');
        }
}

int Matrix_fwriteCsv(Matrix m, FILE *stream)
{
    TextBuffer b;
    TextBuffer_init(&b);
    Matrix_formatCsv(m, &b);
    // The whole text is built in memory before the first byte goes out. Matrix_formatCsv returns
    // no status, so the result rests on this call alone.
    const int written = TextBuffer_write(&b, stream);
    TextBuffer_free(&b);
    return written;
}

int Matrix_writeCsv(Matrix m, const char *path)
{
    OutputFile out;
    FILE *f = OutputFile_open(&out, path);
    if (!f)
        return 0;
    if (Matrix_fwriteCsv(m, f))
        return OutputFile_publish(&out);
    OutputFile_discard(&out);
    return 0;
}

Matrix Matrix_fromCsvTable(CsvTable table, int32_t rows)
{
    // The first line fixes the width, and table[0] is not touched when there are no rows. Lines of
    // 3, 2 and 5 fields give 3 columns: the second row ends in 0.0 and the third loses two fields.
    int32_t cols = rows > 0 ? StringList_count(table[0]) : 0;
    Matrix m = Matrix_alloc(rows, cols);
    if (m) {
        for (int32_t i = 0; i < rows; i++) {
            int32_t fields = StringList_count(table[i]);
            for (int32_t j = 0; j < cols; j++)
                m[i][j] = j < fields ? atof(table[i][j]) : 0.0;
        }
    }
    return m;
}

Matrix Matrix_readCsv(const char *path)
{
    CsvTable table = CsvTable_read(path, ",");
    if (!table)
        return nullptr;
    Matrix m = Matrix_fromCsvTable(table, CsvTable_count(table));
    // The matrix holds converted numbers and no pointers into the table, so the table can go
    // whether or not the allocation worked.
    CsvTable_free(table);
    return m;
}

int Matrix_fwriteBinary(Matrix m, FILE *stream)
{
    if (!BinaryStream_write32(stream, static_cast<uint32_t>(Matrix_rows(m))) ||
        !BinaryStream_write32(stream, static_cast<uint32_t>(Matrix_cols(m))))
        return 0;
    size_t cols = static_cast<size_t>(Vector_clampNonNegative(Matrix_cols(m)));
    for (int32_t i = 0; i < Matrix_rows(m); i++)
        if (!BinaryStream_writeDoubles(stream, m[i], cols))
            return 0;
    return 1;
}

int Matrix_writeBinary(Matrix m, const char *path)
{
    OutputFile out;
    FILE *f = OutputFile_open(&out, path);
    if (!f)
        return 0;
    if (!Matrix_fwriteBinary(m, f)) {
        OutputFile_discard(&out);
        return 0;
    }
    return OutputFile_publish(&out);
}

// Reads the two counts of a binary matrix and checks them against the stream before
// anything is allocated: both non-negative, the data present, and not too many rows of
// no columns.
static bool readDimensions(FILE *stream, int32_t *rows, int32_t *cols)
{
    uint32_t rowBits = 0, colBits = 0;
    // The counts are read as plain bits and then taken as signed, so 0xFFFFFFFF becomes -1 and is
    // refused below.
    if (!BinaryStream_read32(stream, &rowBits) || !BinaryStream_read32(stream, &colBits))
        return false;
    *rows = static_cast<int32_t>(rowBits);
    *cols = static_cast<int32_t>(colBits);
    if (*rows < 0 || *cols < 0)
        return false;
    // Such rows have no data whose presence could be checked, so the row count needs a limit of
    // its own: 65536 rows pass, 65537 do not.
    if (*cols == 0)
        return *rows <= MATRIX_BINARY_MAX_EMPTY_ROWS;
    // The product of two 31-bit counts fits 64 bits; eight times it may not.
    uint64_t bytes = static_cast<uint64_t>(*rows) * static_cast<uint64_t>(*cols);
    // Two counts near 2^31 give about 2^62 elements, and eight times that is 2^65, which would
    // wrap and could pass the check below as a small size.
    if (bytes > UINT64_MAX / sizeof(double))
        return false;
    return BinaryStream_holds(stream, bytes * sizeof(double));
}

Matrix Matrix_freadBinary(FILE *stream)
{
    int32_t rows = 0, cols = 0;
    if (!readDimensions(stream, &rows, &cols))
        return nullptr;
    Matrix m = Matrix_alloc(rows, cols);
    if (!m)
        return nullptr;
    for (int32_t i = 0; i < rows; i++) {
        if (!BinaryStream_readDoubles(stream, m[i], static_cast<size_t>(cols))) {
            // Every row block exists by now, unlike during a failure inside Matrix_alloc, so the
            // ordinary release is right here.
            Matrix_free(m);
            return nullptr;
        }
    }
    return m;
}

void Matrix_freadInto(FILE *stream, Matrix m)
{
    int32_t rows = 0, cols = 0;
    if (!readDimensions(stream, &rows, &cols) || rows > Matrix_rows(m) || cols > Matrix_cols(m))
        return;
    // The data goes through one temporary block, so that a short stream leaves m as it was.
    size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    if (n == 0)
        return;
    if (n > SIZE_MAX / sizeof(double))
        return;
    double *data = static_cast<double *>(malloc(n * sizeof(double)));
    if (!data)
        return;
    // Rows lie end to end in data: with 3 columns, row 1 starts at data[3]. Elements of m outside
    // the rows and columns read keep their values.
    if (BinaryStream_readDoubles(stream, data, n))
        for (int32_t i = 0; i < rows; i++)
            memcpy(m[i], data + static_cast<size_t>(i) * static_cast<size_t>(cols),
                   static_cast<size_t>(cols) * sizeof(double));
    free(data);
}

Matrix Matrix_readBinary(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return nullptr;
    Matrix m = Matrix_freadBinary(f);
    fclose(f);
    return m;
}

void Matrix_scale(Matrix m, double s)
{
    for (int32_t i = 0; i < Matrix_rows(m); i++)
        for (int32_t j = 0; j < Matrix_cols(m); j++)
            m[i][j] = m[i][j] * s;
}

void Matrix_add(Matrix a, Matrix b)
{
    for (int32_t i = 0; i < Matrix_rows(a); i++)
        for (int32_t j = 0; j < Matrix_cols(a); j++)
            a[i][j] = a[i][j] + b[i][j];
}

void Matrix_sub(Matrix a, Matrix b)
{
    for (int32_t i = 0; i < Matrix_rows(a); i++)
        for (int32_t j = 0; j < Matrix_cols(a); j++)
            a[i][j] = a[i][j] - b[i][j];
}

void Matrix_addScaled(Matrix a, double s, Matrix b)
{
    // Each element of b is read before the same element of a is written, so passing one matrix as
    // both multiplies it by s + 1.
    for (int32_t i = 0; i < Matrix_rows(a); i++)
        for (int32_t j = 0; j < Matrix_cols(a); j++)
            a[i][j] = s * b[i][j] + a[i][j];
}

void Matrix_mul(Matrix a, Matrix b)
{
    for (int32_t i = 0; i < Matrix_rows(a); i++)
        for (int32_t j = 0; j < Matrix_cols(a); j++)
            a[i][j] = a[i][j] * b[i][j];
}

// 2^31: coordinates from here on have no int32_t integer part.
static const double indexLimit = 2147483648.0;

double Matrix_interpolate(Matrix m, double r, double c)
{
    int32_t rows = Matrix_rows(m), cols = Matrix_cols(m);
    // NaN has to be caught first: it fails every comparison below and would reach the casts to
    // int32_t, where its conversion is undefined.
    if (rows <= 0 || cols <= 0 || std::isnan(r) || std::isnan(c))
        return std::numeric_limits<double>::quiet_NaN();
    // Below the grid the first row (column) is held rather than extrapolated.
    if (r < 0)
        r = 0;
    if (c < 0)
        c = 0;
    // Has to come before the casts, which are undefined for values that int32_t cannot hold.
    if (r >= indexLimit || c >= indexLimit)
        return std::numeric_limits<double>::quiet_NaN();
    // Truncation rounds down because the coordinates are no longer negative. With 3 rows, r = 1.25
    // gives rows 1 and 2 with fr = 0.25, while r = 5 gives row 2 twice with fr = 3, whose weights
    // -2 and 3 still sum to 1.
    int32_t i0 = std::min(static_cast<int32_t>(r), rows - 1);
    int32_t i1 = std::min(i0 + 1, rows - 1);
    int32_t j0 = std::min(static_cast<int32_t>(c), cols - 1);
    int32_t j1 = std::min(j0 + 1, cols - 1);
    // The fractions come from the coordinates, so past the last row (column) both corners
    // are the same element and the weights still sum to 1.
    double fr = r - i0, fc = c - j0;
    // Blends along the columns first, then between the two rows. For rows 10, 20 and 30, 40 at r =
    // 0.5, c = 0.25, top is 12.5, bottom is 32.5 and the result 22.5.
    double top = fc * m[i0][j1] + (1 - fc) * m[i0][j0];
    double bottom = fc * m[i1][j1] + (1 - fc) * m[i1][j0];
    return top * (1 - fr) + bottom * fr;
}

int Matrix_plot(Matrix m, double t)
{
    bool good = true;
    for (int32_t i = 0; i < Matrix_rows(m) && good; i++) {
        for (int32_t j = 0; j < Matrix_cols(m) && good; j++) {
            double v = m[i][j];
            char shown = '#';
            // The order of the tests matters, as the first match wins. With t = 0.5, 0.3 shows
            // '.', 3 shows '*' (3 x 0.5 is above 1) and -1 shows '-'. With t above 1 no sign
            // appears, since a value that is not below t already has a product above 1.
            if (t > std::fabs(v))
                shown = '.';
            else if (std::fabs(v) * t > 1)
                shown = '*';
            else if (v > 0)
                shown = '+';
            else if (v < 0)
                shown = '-';
            good = putchar(shown) != EOF;
        }
        good = good && putchar('\n') != EOF;
    }
    return good && putchar('\n') != EOF;
}
