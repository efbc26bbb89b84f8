// Vector_readBinary on the input as a file; a vector it accepts must write back as exactly
// the bytes it came from.
#include "FuzzCommon.h"
#include "support/Vector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        fuzzSetUp();
        ready = true;
    }
    fuzzWriteFile("fuzz.vec", data, size);
    Vector v = Vector_readBinary("fuzz.vec");
    if (!v)
        return 0;
    size_t used = 4 + 8 * static_cast<size_t>(Vector_count(v));
    if (used > size)
        abort(); // more than the file holds
    Vector_writeBinary(v, "fuzz_out.vec");
    FILE *f = fopen("fuzz_out.vec", "rb");
    FuzzCapture c;
    fuzzCaptureOpen(&c);
    int ch;
    while ((ch = fgetc(f)) != EOF)
        fputc(ch, c.stream);
    fclose(f);
    fuzzCaptureExpect(&c, data, used);
    Vector_free(v);
    return 0;
}
