// CsvTable_read on the input as a file, with one-byte, two-byte and empty delimiters.
#include "FuzzCommon.h"
#include "support/CsvTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        fuzzSetUp();
        ready = true;
    }
    fuzzWriteFile("fuzz.csv", data, size);
    for (const char *delimiter : {",", "::", ""}) {
        CsvTable table = CsvTable_read("fuzz.csv", delimiter);
        if (!table)
            abort(); // the file exists
        for (int32_t i = 0; i < CsvTable_count(table); i++)
            for (int32_t j = 0; j < StringList_count(table[i]); j++)
                if (!table[i][j])
                    abort();
        CsvTable_free(table);
    }
    return 0;
}
