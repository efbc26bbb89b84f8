// Counted matrices of doubles.
//
// Layout: one header block holds a signed 32-bit row count, a signed 32-bit column count,
// then one pointer per row; a Matrix handle points at the first row pointer, so the row
// count is the 32-bit word 8 bytes before it and the column count the word 4 bytes before
// it. Each row is its own malloc block of cols doubles with no header (a row of 0 columns
// is still a block). A matrix with 0 rows has no row blocks.
//
// Ownership: every function that returns a new Matrix gives it to the caller, who
// releases it with Matrix_free (rows from the last to the first, then the header block).
// Handles passed to any function other than Matrix_free must not be null. Negative
// counts given to the allocators are taken as 0.
//
// Binary matrix format, little-endian: rows and cols as signed 32-bit integers, then the
// elements in row-major order as IEEE 754 doubles; 8 + 8 x rows x cols bytes with nothing
// before or after, so matrices can follow each other in one stream. The readers never
// read past what the stream holds and never allocate more than it can fill: a negative
// count, data the stream does not hold (a stream that cannot seek is trusted with at most
// 64 MiB), or more than MATRIX_BINARY_MAX_EMPTY_ROWS rows of 0 columns give null.
#ifndef ROTCOIL_SUPPORT_MATRIX_H
#define ROTCOIL_SUPPORT_MATRIX_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "support/CsvTable.h"
#include "support/TextBuffer.h"

typedef double **Matrix;

/// The 8-byte header in front of the row pointers.
struct MatrixHeader {
    int32_t rows;
    int32_t cols;
};

/// Size of the header before the first row pointer, in bytes.
constexpr size_t MATRIX_HEADER_BYTES = 2 * sizeof(int32_t);
static_assert(sizeof(MatrixHeader) == MATRIX_HEADER_BYTES, "the header is two 32-bit words");
static_assert(offsetof(MatrixHeader, rows) == 0 && offsetof(MatrixHeader, cols) == 4,
              "rows 8 bytes and cols 4 bytes before the first row pointer");
static_assert(MATRIX_HEADER_BYTES % alignof(double *) == 0, "row pointers must stay aligned");

/// Most rows a binary reader accepts for a matrix of 0 columns: such rows cost memory that
/// no byte of the stream backs.
constexpr int32_t MATRIX_BINARY_MAX_EMPTY_ROWS = 1 << 16;

/// The two 32-bit counts before the row pointers: [0] rows, [1] cols.
inline int32_t *Matrix_header(Matrix m)
{
    return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(m) - MATRIX_HEADER_BYTES);
}
inline int32_t Matrix_rows(Matrix m) { return Matrix_header(m)[0]; }
inline int32_t Matrix_cols(Matrix m) { return Matrix_header(m)[1]; }

// --- Allocation and release ---

/// New rows x cols matrix; the elements are not set. Null when memory runs out.
Matrix Matrix_alloc(int32_t rows, int32_t cols);
/// New rows x cols matrix with every element 0.0. Null when memory runs out.
Matrix Matrix_allocZeroed(int32_t rows, int32_t cols);
/// New header with room for rows row pointers, which are not set; no row blocks. The
/// caller sets every pointer (to a malloc block, if Matrix_free is to release it). Null
/// when memory runs out.
Matrix Matrix_allocHeader(int32_t rows, int32_t cols);
/// Releases every row block (last to first), then the header block. Null does nothing.
void Matrix_free(Matrix m);

// --- Access and copies ---

/// Every element becomes 0.0.
void Matrix_zero(Matrix m);
/// New matrix of the same dimensions, every row copied into a new block. Null when memory
/// runs out.
Matrix Matrix_copy(Matrix m);
/// Copies each row of src over the start of the same row of dst; dst must have at least
/// the rows and columns of src, and its header is unchanged.
void Matrix_copyInto(Matrix dst, Matrix src);
/// New cols(m) x rows(m) matrix t with t[i][j] = m[j][i]. Null when memory runs out.
Matrix Matrix_transpose(Matrix m);

// --- Listings and text files ---
// The writers and listings return 1 when every byte was written, 0 when a write failed or
// the file could not be opened. A file written whole goes to a temporary file beside path
// that replaces path only when complete (support/OutputFile.h), so a failed write leaves
// an earlier file as it was.

/// On standard output: each row's elements with fmt and nothing between them, a line end
/// after each row, then one more line end (a single one for 0 rows).
int Matrix_print(Matrix m, const char *fmt);
/// Tab-separated text on an open stream: one line per row (per column when transposed is
/// nonzero), each value "%lg" followed by a tab, or by a line end after the line's last
/// value; then one more line end. An empty line of values writes nothing at all.
int Matrix_fprint(Matrix m, FILE *stream, char transposed);
/// Writes as Matrix_fprint into path with the caller's mode: a mode that begins with 'w'
/// replaces the file, through a temporary file; any other ("at", ...) opens it directly.
int Matrix_writeText(Matrix m, const char *path, char transposed, const char *mode);
/// Writes m to an open stream as CSV: "%.16lg" values, "," between them, a line end after
/// each row's last value; a row with no columns writes nothing.
int Matrix_fwriteCsv(Matrix m, FILE *stream);
/// The same CSV appended to b (see support/TextBuffer.h for its failure).
void Matrix_formatCsv(Matrix m, TextBuffer *b);
/// Writes m as CSV into path, replacing it.
int Matrix_writeCsv(Matrix m, const char *path);
/// New matrix of the numeric CSV file at path: one row per line (as CsvTable_read splits
/// it on ","), as many columns as the first line has fields, each field through atof.
/// Fields beyond that are ignored and missing fields read as 0.0. An empty file gives a
/// 0 x 0 matrix; null when the file cannot be opened or memory runs out.
Matrix Matrix_readCsv(const char *path);
/// New matrix of the first rows lines of a table read by CsvTable_read, converted as
/// Matrix_readCsv converts a file. The table stays the caller's.
Matrix Matrix_fromCsvTable(CsvTable table, int32_t rows);

// --- Binary format ---

/// Writes m in the binary matrix format at the stream's position; the stream stays open.
int Matrix_fwriteBinary(Matrix m, FILE *stream);
/// Writes m in the binary matrix format into path, replacing it.
int Matrix_writeBinary(Matrix m, const char *path);
/// New matrix read from the stream's position, which is left just after it. Null for bad
/// counts, a short stream or no memory (the position is then unspecified).
Matrix Matrix_freadBinary(FILE *stream);
/// Reads one binary matrix from the stream over the start of m's rows; the stream's
/// dimensions govern. When they are bad or larger than m's, or the stream is short, m is
/// left unchanged (the position is then unspecified).
void Matrix_freadInto(FILE *stream, Matrix m);
/// New matrix read from the binary matrix file at path; bytes after it are ignored. Null
/// when the file cannot be opened or as for Matrix_freadBinary.
Matrix Matrix_readBinary(const char *path);

// --- Arithmetic ---
// In place, element by element over the rows and columns of the first matrix; a second
// matrix must have at least as many rows and columns (its own counts are not read). The
// same matrix may be passed as both operands: Matrix_mul(m, m) squares every element.

/// m[i][j] = m[i][j] x s.
void Matrix_scale(Matrix m, double s);
/// a[i][j] = a[i][j] + b[i][j].
void Matrix_add(Matrix a, Matrix b);
/// a[i][j] = a[i][j] - b[i][j].
void Matrix_sub(Matrix a, Matrix b);
/// a[i][j] = s x b[i][j] + a[i][j].
void Matrix_addScaled(Matrix a, double s, Matrix b);
/// a[i][j] = a[i][j] x b[i][j].
void Matrix_mul(Matrix a, Matrix b);

// --- Interpolation and plotting ---

/// Bilinear interpolation at the fractional row r and column c. A coordinate at or past
/// the last row (column) gives, up to rounding, the value along that row (column); a
/// negative one (-inf included) is taken as 0, so the first row (column) is held as in
/// Vector_interpolate, not extrapolated. NaN for a matrix without rows or columns, a NaN
/// coordinate, or one of 2^31 or more (+inf included).
double Matrix_interpolate(Matrix m, double r, double c);
/// One character per element on standard output, rows in order: "." when t > |v|, "*"
/// when |v| x t > 1, else "+" or "-" by sign, else "#" (zero with t <= 0, or NaN). A line
/// end after each row and one more after the last (a single one for 0 rows).
int Matrix_plot(Matrix m, double t);

#endif
