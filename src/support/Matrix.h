// Counted matrices of doubles.
//
// Layout: one header block holds a signed 32-bit row count, a signed 32-bit column count,
// then one pointer per row; a Matrix handle points at the first row pointer, so the row
// count is the 32-bit word 8 bytes before it and the column count the word 4 bytes before
// it. Each row is its own malloc block of cols doubles with no header.
//
// Ownership: every function that returns a new Matrix gives it to the caller, who
// releases it with Matrix_free (rows from the last to the first, then the header block).
#ifndef ROTCOIL_SUPPORT_MATRIX_H
#define ROTCOIL_SUPPORT_MATRIX_H

#include <cstdint>
#include <cstdio>

typedef double **Matrix;

/// Size of the header before the first row pointer, in bytes.
constexpr size_t MATRIX_HEADER_BYTES = 2 * sizeof(int32_t);
static_assert(MATRIX_HEADER_BYTES % alignof(double *) == 0, "row pointers must stay aligned");

/// The two 32-bit counts before the row pointers: [0] rows, [1] cols.
inline int32_t *Matrix_header(Matrix m)
{
    return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(m) - MATRIX_HEADER_BYTES);
}
inline int32_t Matrix_rows(Matrix m) { return Matrix_header(m)[0]; }
inline int32_t Matrix_cols(Matrix m) { return Matrix_header(m)[1]; }

// --- Allocation and release ---

/// New rows x cols matrix; the elements are not set.
Matrix Matrix_alloc(int32_t rows, int32_t cols);
/// New rows x cols matrix with every element 0.0.
Matrix Matrix_allocZeroed(int32_t rows, int32_t cols);
/// New header with room for rows row pointers, which are not set; no row blocks.
Matrix Matrix_allocHeader(int32_t rows, int32_t cols);
/// Releases every row block (last to first), then the header block. Null does nothing.
void Matrix_free(Matrix m);

// --- Access and copies ---

/// Every element becomes 0.0.
void Matrix_zero(Matrix m);
/// New matrix of the same dimensions, every row copied into a new block.
Matrix Matrix_copy(Matrix m);

// --- Files ---

/// Writes m to an open stream as CSV: "%.16lg" values, "," between them, a line end after
/// each row's last value; a row with no columns writes nothing.
void Matrix_fwriteCsv(Matrix m, FILE *stream);
/// Creates (or empties) path in text mode and writes m as CSV; nothing when it cannot be
/// created.
void Matrix_writeCsv(Matrix m, const char *path);

#endif
