// Delimited text files read whole: one StringList of fields per line, in file order.
#include "support/CsvTable.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/DynArray.h"
#include "support/Text.h"

static StringListHeader *CsvTable_header(CsvTable table)
{
    return reinterpret_cast<StringListHeader *>(reinterpret_cast<char *>(table) -
                                                STRINGLIST_HEADER_BYTES);
}

// Releases the first count lists of a work array, then the array.
static void freeLines(StringList *lines, size_t count)
{
    while (count > 0)
        StringList_free(lines[--count]);
    free(lines);
}

CsvTable CsvTable_read(const char *path, const char *delimiter)
{
    // A directory opens as a stream on this platform but holds no lines to read.
    FILE *f = fopen(path, "rb");
    struct stat info;
    if (f && fstat(fileno(f), &info) == 0 && S_ISDIR(info.st_mode)) {
        fclose(f);
        f = nullptr;
    }
    if (!f)
        return nullptr;
    CsvTable table = CsvTable_fread(f, delimiter);
    fclose(f);
    return table;
}

CsvTable CsvTable_fread(FILE *stream, const char *delimiter)
{
    // The work array grows by 1.25 (1, 2, 3, 5, 7, 10, ...); the table gets the exact size.
    size_t room = DynArray_defaultMinCapacity;
    size_t stored = 0;
    StringList *lines = static_cast<StringList *>(malloc((room ? room : 1) * sizeof(StringList)));
    bool failed = !lines;
    char *line = nullptr;
    while (!failed && (line = Text_readLine(stream)) != nullptr) {
        StringList fields = StringList_split(delimiter, line);
        free(line);
        if (fields && stored == room) {
            size_t newRoom = static_cast<size_t>(static_cast<double>(stored + 1) * 1.25);
            StringList *grown = nullptr;
            if (newRoom <= INT32_MAX &&
                newRoom <= (SIZE_MAX - STRINGLIST_HEADER_BYTES) / sizeof(StringList))
                grown = static_cast<StringList *>(malloc(newRoom * sizeof(StringList)));
            if (grown) {
                memcpy(grown, lines, stored * sizeof(StringList));
                free(lines);
                lines = grown;
                room = newRoom;
            }
        }
        if (!fields || stored == room) {
            StringList_free(fields);
            failed = true;
        } else {
            lines[stored++] = fields;
        }
    }
    // A null line before the end of the stream is a line that could not be read.
    if (failed || !feof(stream)) {
        freeLines(lines, stored);
        return nullptr;
    }

    char *block = static_cast<char *>(malloc(STRINGLIST_HEADER_BYTES + stored * sizeof(StringList)));
    if (!block) {
        freeLines(lines, stored);
        return nullptr;
    }
    CsvTable table = reinterpret_cast<CsvTable>(block + STRINGLIST_HEADER_BYTES);
    CsvTable_header(table)->count = static_cast<int32_t>(stored);
    if (stored > 0)
        memcpy(table, lines, stored * sizeof(StringList));
    free(lines);
    return table;
}

int32_t CsvTable_count(CsvTable table)
{
    return CsvTable_header(table)->count;
}

void CsvTable_free(CsvTable table)
{
    if (!table)
        return;
    for (int32_t i = CsvTable_header(table)->count - 1; i >= 0; i--)
        StringList_free(table[i]);
    free(CsvTable_header(table));
}
