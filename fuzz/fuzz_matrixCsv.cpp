// Matrix_readCsv on the input as a file; the matrix it returns is written out again as CSV.
#include "FuzzCommon.h"
#include "support/Matrix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        fuzzSetUp();
        ready = true;
    }
    fuzzWriteFile("fuzz.csv", data, size);
    Matrix m = Matrix_readCsv("fuzz.csv");
    if (!m)
        abort(); // the file exists
    FILE *out = fopen("/dev/null", "w");
    Matrix_fwriteCsv(m, out);
    fclose(out);
    Matrix_free(m);
    return 0;
}
