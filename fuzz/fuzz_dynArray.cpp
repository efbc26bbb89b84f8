// DynArray_fread on a stream of the input, record after record until one is refused.
#include "FuzzDynArray.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzDynArrayRecords(data, size, DynArray_fread, DynArray_fwrite);
    return 0;
}
