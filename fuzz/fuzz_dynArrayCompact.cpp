// DynArray_freadCompact on a stream of the input, record after record until one is refused; every
// record it accepts must write back as exactly the bytes it was read from.
#include "FuzzCommon.h"
#include "support/DynArray.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fuzzOpenStream(data, size);
    long at = 0;
    for (;;) {
        DynArray arr;
        DynArray_freadCompact(&arr, f);
        if (arr.count > arr.capacity)
            abort();
        long next = ftell(f);
        if (arr.elemSize == 0) { // refused: the empty failure record
            DynArray_destroy(&arr);
            break;
        }
        FuzzCapture c;
        fuzzCaptureOpen(&c);
        DynArray_fwriteCompact(&arr, c.stream);
        fuzzCaptureExpect(&c, data + at, static_cast<size_t>(next - at));
        DynArray_destroy(&arr);
        at = next;
    }
    fclose(f);
    return 0;
}
