// Reading a binary matrix into an existing one: a stream exactly as large as the matrix,
// in one dimension or both, is read, not refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/Matrix.h"

namespace {

TEST(Guards, FreadIntoFillsAMatrixOfExactlyTheStreamsSize)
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

} // namespace
