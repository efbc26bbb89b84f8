// Matrix_freadBinary on a stream of the input, matrix after matrix until one is refused;
// every matrix it accepts must write back as exactly the bytes it was read from. Then
// Matrix_freadInto into a small matrix, which must stay whole.
#include "FuzzCommon.h"
#include "support/Matrix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fuzzOpenStream(data, size);
    long at = 0;
    Matrix m;
    while ((m = Matrix_freadBinary(f))) {
        long next = ftell(f);
        FuzzCapture c;
        fuzzCaptureOpen(&c);
        Matrix_fwriteBinary(m, c.stream);
        fuzzCaptureExpect(&c, data + at, static_cast<size_t>(next - at));
        Matrix_free(m);
        at = next;
    }
    fclose(f);

    f = fuzzOpenStream(data, size);
    Matrix small = Matrix_allocZeroed(3, 4);
    Matrix_freadInto(f, small);
    if (Matrix_rows(small) != 3 || Matrix_cols(small) != 4)
        abort();
    Matrix_free(small);
    fclose(f);
    return 0;
}
