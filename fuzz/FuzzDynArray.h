// The growable array's two file formats fuzzed alike: records read back to back from a
// stream of the input until one is refused; every record a reader accepts must write back
// as exactly the bytes it was read from.
#ifndef ROTCOIL_FUZZ_FUZZDYNARRAY_H
#define ROTCOIL_FUZZ_FUZZDYNARRAY_H

#include "FuzzCommon.h"
#include "support/DynArray.h"

inline void fuzzDynArrayRecords(const uint8_t *data, size_t size,
                                DynArray *(*read)(DynArray *, FILE *),
                                uint32_t (*write)(const DynArray *, FILE *))
{
    FILE *f = fuzzOpenStream(data, size);
    long at = 0;
    for (;;) {
        DynArray arr;
        read(&arr, f);
        if (arr.count > arr.capacity)
            abort();
        long next = ftell(f);
        if (arr.elemSize == 0) { // refused: the empty failure record
            DynArray_destroy(&arr);
            break;
        }
        FuzzCapture c;
        fuzzCaptureOpen(&c);
        write(&arr, c.stream);
        fuzzCaptureExpect(&c, data + at, static_cast<size_t>(next - at));
        DynArray_destroy(&arr);
        at = next;
    }
    fclose(f);
}

#endif
