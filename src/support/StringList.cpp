// Counted lists of strings: splitting a text on a delimiter or on white space.
#include "support/StringList.h"

#include <cstdlib>
#include <cstring>

#include "support/Text.h"

static StringListHeader *StringList_header(StringList list)
{
    return reinterpret_cast<StringListHeader *>(reinterpret_cast<char *>(list) -
                                                STRINGLIST_HEADER_BYTES);
}

// A block for count entries whose pointers are not set, or null when count is out of
// range or memory runs out.
static StringList StringList_allocBlock(size_t count)
{
    if (count > INT32_MAX || count > (SIZE_MAX - STRINGLIST_HEADER_BYTES) / sizeof(char *))
        return nullptr;
    char *block = static_cast<char *>(malloc(STRINGLIST_HEADER_BYTES + count * sizeof(char *)));
    if (!block)
        return nullptr;
    StringList list = reinterpret_cast<StringList>(block + STRINGLIST_HEADER_BYTES);
    StringList_header(list)->count = static_cast<int32_t>(count);
    return list;
}

// Copy of the n bytes at start as a NUL-terminated heap string.
static char *copyPiece(const char *start, size_t n)
{
    char *piece = static_cast<char *>(malloc(n + 1));
    if (piece) {
        memcpy(piece, start, n);
        piece[n] = '\0';
    }
    return piece;
}

// Stores a copy of the piece as entry i; on failure releases entries 0 .. i-1 and the
// block, so that the caller can simply return null.
static bool storePiece(StringList list, int32_t i, const char *start, size_t n)
{
    list[i] = copyPiece(start, n);
    if (list[i])
        return true;
    StringList_header(list)->count = i;
    StringList_free(list);
    return false;
}

StringList StringList_split(const char *delimiter, const char *text)
{
    size_t dlen = strlen(delimiter);
    if (dlen == 0) {
        StringList list = StringList_allocBlock(1);
        if (list && !storePiece(list, 0, text, strlen(text)))
            return nullptr;
        return list;
    }

    size_t count = 1;
    for (const char *p = text; *p;) {
        if (strncmp(p, delimiter, dlen) == 0) {
            count++;
            p += dlen;
        } else {
            p++;
        }
    }

    StringList list = StringList_allocBlock(count);
    if (!list)
        return nullptr;
    const char *start = text;
    int32_t i = 0;
    for (const char *p = text; *p;) {
        if (strncmp(p, delimiter, dlen) == 0) {
            if (!storePiece(list, i++, start, static_cast<size_t>(p - start)))
                return nullptr;
            p += dlen;
            start = p;
        } else {
            p++;
        }
    }
    if (!storePiece(list, i, start, strlen(start)))
        return nullptr;
    return list;
}

StringList StringList_splitWords(const char *text)
{
    size_t count = 0;
    for (const char *p = text; *p; p++)
        if (!Text_isSpace(*p) && (p == text || Text_isSpace(p[-1])))
            count++;

    StringList list = StringList_allocBlock(count);
    if (!list)
        return nullptr;
    int32_t i = 0;
    const char *p = text;
    while (*p) {
        while (*p && Text_isSpace(*p))
            p++;
        if (!*p)
            break;
        const char *start = p;
        while (*p && !Text_isSpace(*p))
            p++;
        if (!storePiece(list, i++, start, static_cast<size_t>(p - start)))
            return nullptr;
    }
    return list;
}

int32_t StringList_count(StringList list)
{
    return StringList_header(list)->count;
}

void StringList_dropFirst(StringList list)
{
    int32_t count = StringList_header(list)->count;
    if (count <= 0)
        return;
    memmove(list, list + 1, static_cast<size_t>(count - 1) * sizeof(char *));
    StringList_header(list)->count = count - 1;
}

void StringList_free(StringList list)
{
    if (!list)
        return;
    for (int32_t i = StringList_header(list)->count - 1; i >= 0; i--)
        free(list[i]);
    free(StringList_header(list));
}

void StringList_freeBlock(StringList list)
{
    if (list)
        free(StringList_header(list));
}
