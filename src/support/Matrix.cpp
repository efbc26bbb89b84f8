// Counted matrices of doubles: storage and files.
#include "support/Matrix.h"

#include <cstdlib>
#include <cstring>

Matrix Matrix_allocHeader(int32_t rows, int32_t cols)
{
    size_t n = rows > 0 ? static_cast<size_t>(rows) : 0;
    char *block = static_cast<char *>(malloc(MATRIX_HEADER_BYTES + n * sizeof(double *)));
    int32_t counts[2] = {rows, cols};
    memcpy(block, counts, sizeof counts);
    return reinterpret_cast<Matrix>(block + MATRIX_HEADER_BYTES);
}

Matrix Matrix_alloc(int32_t rows, int32_t cols)
{
    Matrix m = Matrix_allocHeader(rows, cols);
    size_t bytes = static_cast<size_t>(cols > 0 ? cols : 0) * sizeof(double);
    for (int32_t i = rows - 1; i >= 0; i--)
        m[i] = static_cast<double *>(malloc(bytes ? bytes : 1));
    return m;
}

Matrix Matrix_allocZeroed(int32_t rows, int32_t cols)
{
    Matrix m = Matrix_alloc(rows, cols);
    Matrix_zero(m);
    return m;
}

void Matrix_free(Matrix m)
{
    if (!m)
        return;
    for (int32_t i = Matrix_rows(m) - 1; i >= 0; i--)
        free(m[i]);
    free(Matrix_header(m));
}

void Matrix_zero(Matrix m)
{
    size_t bytes = static_cast<size_t>(Matrix_cols(m) > 0 ? Matrix_cols(m) : 0) * sizeof(double);
    for (int32_t i = 0; i < Matrix_rows(m); i++)
        memset(m[i], 0, bytes);
}

Matrix Matrix_copy(Matrix m)
{
    int32_t rows = Matrix_rows(m), cols = Matrix_cols(m);
    Matrix c = Matrix_alloc(rows, cols);
    size_t bytes = static_cast<size_t>(cols > 0 ? cols : 0) * sizeof(double);
    for (int32_t i = 0; i < rows; i++)
        memcpy(c[i], m[i], bytes);
    return c;
}

void Matrix_fwriteCsv(Matrix m, FILE *stream)
{
    int32_t rows = Matrix_rows(m), cols = Matrix_cols(m);
    for (int32_t i = 0; i < rows; i++)
        for (int32_t j = 0; j < cols; j++)
            fprintf(stream, "%.16lg%c", m[i][j], j + 1 < cols ? ',' : '\n');
}

void Matrix_writeCsv(Matrix m, const char *path)
{
    FILE *f = fopen(path, "wt");
    if (!f)
        return;
    Matrix_fwriteCsv(m, f);
    fclose(f);
}
