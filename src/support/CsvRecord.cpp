// Reading back CSV text as TextBuffer_csvField writes it.
#include "support/CsvRecord.h"

#include <climits>
#include <cstdlib>
#include <cstring>

void CsvRecord_init(CsvRecord *r)
{
    memset(r, 0, sizeof *r);
}

void CsvRecord_free(CsvRecord *r)
{
    free(r->text);
    free(r->start);
    CsvRecord_init(r);
}

// Room for n bytes of text in all; false when memory runs out or n leaves int32_t offsets.
static bool textRoom(CsvRecord *r, size_t n)
{
    if (n <= r->room)
        return true;
    if (n > INT32_MAX)
        return false;
    size_t room = r->room ? r->room : 256;
    while (room < n)
        room = room < SIZE_MAX / 2 ? room * 2 : n;
    char *grown = static_cast<char *>(realloc(r->text, room));
    if (!grown)
        return false;
    r->text = grown;
    r->room = room;
    return true;
}

// A new field starting at offset `at` of the text.
static bool startField(CsvRecord *r, size_t at)
{
    if (r->count == r->slots) {
        if (r->slots > INT32_MAX / 2)
            return false;
        const int32_t slots = r->slots ? 2 * r->slots : 16;
        int32_t *grown =
            static_cast<int32_t *>(realloc(r->start, static_cast<size_t>(slots) * sizeof *grown));
        if (!grown)
            return false;
        r->start = grown;
        r->slots = slots;
    }
    r->start[r->count++] = static_cast<int32_t>(at);
    return true;
}

// The spreadsheet guard of TextBuffer_csvField: a ' before = + - @, a tab or a CR.
static bool guarded(const char *field)
{
    return field[0] == '\'' && field[1] && strchr("=+-@\t\r", field[1]);
}

int CsvRecord_next(CsvRecord *r, const char **at, const char *end)
{
    const char *p = *at;
    r->count = 0;
    r->lines = 1;
    if (p >= end)
        return CSV_RECORD_END;
    // No field is longer than what is left of the text, so room for all of it (plus the
    // NULs, one per field, at most one per byte plus one) is enough.
    const size_t left = static_cast<size_t>(end - p);
    if (left > SIZE_MAX / 2 - 1 || !textRoom(r, 2 * left + 1)) {
        r->count = 0;
        return CSV_RECORD_NO_MEMORY;
    }
    size_t used = 0;
    for (;;) {
        const size_t first = used;
        if (!startField(r, first)) {
            r->count = 0;
            return CSV_RECORD_NO_MEMORY;
        }
        if (p < end && *p == '"') {
            p++;
            for (;;) {
                if (p == end) {
                    r->count = 0;
                    return CSV_RECORD_BAD_QUOTE;
                }
                if (*p == '"') {
                    if (p + 1 < end && p[1] == '"') {
                        r->text[used++] = '"';
                        p += 2;
                        continue;
                    }
                    p++;
                    break;
                }
                if (*p == '\n' || (*p == '\r' && (p + 1 == end || p[1] != '\n')))
                    r->lines++;
                r->text[used++] = *p++;
            }
            if (p < end && *p != ',' && *p != '\n' && *p != '\r') {
                r->count = 0;
                return CSV_RECORD_BAD_QUOTE;
            }
        } else {
            while (p < end && *p != ',' && *p != '\n' && *p != '\r')
                r->text[used++] = *p++;
        }
        r->text[used++] = '\0';
        if (guarded(r->text + first)) {
            memmove(r->text + first, r->text + first + 1, used - first - 1);
            used--;
        }
        if (p < end && *p == ',') {
            p++;
            continue;
        }
        break;
    }
    if (p < end && *p == '\r') {
        p++;
        if (p < end && *p == '\n')
            p++;
    } else if (p < end && *p == '\n') {
        p++;
    }
    *at = p;
    return CSV_RECORD_READ;
}
