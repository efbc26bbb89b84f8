// Text_readLine over a stream of the input, checked line by line against the raw loader's
// fast reader, and each line's value scan checked against sscanf.
#include <cstring>

#include "FuzzCommon.h"
#include "record/detail/RawReader.h"
#include "support/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    FILE *a = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    FILE *b = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!a || !b)
        abort();
    RawReader *reader = RawReader_open(b);
    for (;;) {
        char *line = Text_readLine(a);
        size_t length = 0;
        char *fast = RawReader_next(reader, &length);
        if (!line || !fast) {
            if (line || fast)
                abort(); // one reader ended before the other
            break;
        }
        if (strlen(line) != length || memcmp(line, fast, length) != 0)
            abort();
        double v1 = 0.0, v2 = 0.0;
        int i, j;
        int slow = sscanf(line, " %d %d %lg", &i, &j, &v1) == 3;
        if (RawReader_scanValue(line, &v2) != slow || (slow && memcmp(&v1, &v2, sizeof v1) != 0))
            abort();
        free(line);
    }
    fclose(a);
    RawReader_close(reader);
    return 0;
}
