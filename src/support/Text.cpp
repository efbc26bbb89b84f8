// Text helpers: line reading, case-insensitive search and replace-all.
#include "support/Text.h"

#include "support/Growth.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// These helpers work on NUL-terminated byte strings and keep no state between calls. The functions
// that build a string first work out its length, then allocate one block and fill it, while line
// reading grows its block as bytes arrive. Case-insensitive search folds only A-Z and compares in
// place. The variadic formatters hand their arguments to the va_list forms. Console output formats
// a whole line first, then writes it in runs, with Text_escapeControl deciding for each byte
// whether it is replaced.
char *Text_readLine(FILE *stream)
{
    // Read byte by byte into a growing buffer; the stream's own buffer makes this cheap.
    // A failed allocation returns before the stream reaches its end, so feof tells the
    // caller that the null is not the end of the file.
    size_t room = 64, count = 0;
    char *line = static_cast<char *>(malloc(room));
    if (!line)
        return nullptr;
    int c = getc(stream);
    while (c != EOF && c != '\n' && c != '\r' && c != '\0') {
        // One byte stays free for the terminator: with room 64 the block grows once count is 63,
        // so the store after the loop fits.
        if (count + 1 == room) {
            void *block = line;
            if (!Growth_block(&block, &room, room + 1, 1, 64)) {
                free(line);
                return nullptr;
            }
            line = static_cast<char *>(block);
        }
        line[count++] = static_cast<char>(c);
        c = getc(stream);
    }
    line[count] = '\0';
    bool atEnd = (c == EOF);
    if (c == '\r') {
        // CR LF is one line end; a lone CR ends the line and the next byte starts the next one.
        int next = getc(stream);
        if (next == EOF)
            atEnd = true;
        else if (next != '\n')
            ungetc(next, stream);
    }
    // A last line without a line end still counts: "ab" at the end of the file gives "ab", and the
    // next call reads no byte and returns null.
    if (count == 0 && atEnd) {
        free(line);
        return nullptr;
    }
    return line;
}

bool Text_beginsNoCase(const char *text, const char *prefix)
{
    // A NUL in text differs from every byte of prefix but the terminator, so a shorter
    // text stops the loop without reading past its end.
    for (; *prefix; text++, prefix++)
        if (Text_foldCase(*text) != Text_foldCase(*prefix))
            return false;
    return true;
}

const char *Text_findNoCase(const char *haystack, const char *needle)
{
    // The match that strstr finds in lower-cased copies of both texts, found in place.
    if (!*needle)
        return haystack;
    const char first = Text_foldCase(*needle);
    // Comparing the first byte here spares a call at most positions. p + 1 is at worst the
    // terminator, where the prefix test stops. Searching "xAbC" for "bc" returns the address of
    // "bC".
    for (const char *p = haystack; *p; p++)
        if (Text_foldCase(*p) == first && Text_beginsNoCase(p + 1, needle + 1))
            return p;
    return nullptr;
}

char *Text_findNoCase(char *haystack, const char *needle)
{
    // The cast selects the const overload; without it this function would call itself without end.
    return const_cast<char *>(Text_findNoCase(static_cast<const char *>(haystack), needle));
}

char *Text_replaceAll(const char *text, const char *pattern, const char *replacement)
{
    size_t plen = strlen(pattern);
    // An empty pattern would match everywhere while p advances by 0, so the loops below would
    // never finish.
    if (plen == 0)
        return const_cast<char *>(text);
    size_t rlen = strlen(replacement);

    // First pass: the exact length of the result.
    size_t length = 0;
    for (const char *p = text; *p;) {
        // strncmp stops at the NUL, so a tail shorter than the pattern is not overrun. With "aa"
        // replaced by "b", "aaa" counts 1 for the match and 1 for the last a: "ba".
        if (strncmp(p, pattern, plen) == 0) {
            length += rlen;
            p += plen;
        } else {
            length++;
            p++;
        }
    }

    // At SIZE_MAX the + 1 for the terminator would wrap to 0.
    char *result = length < SIZE_MAX ? static_cast<char *>(malloc(length + 1)) : nullptr;
    if (!result)
        return nullptr;
    char *out = result;
    // This pass must choose matches exactly as the first did, since the block has no spare byte.
    // The replacement is not searched again, so replacing "a" by "aa" ends.
    for (const char *p = text; *p;) {
        if (strncmp(p, pattern, plen) == 0) {
            memcpy(out, replacement, rlen);
            out += rlen;
            p += plen;
        } else {
            *out++ = *p++;
        }
    }
    *out = '\0';
    return result;
}

char *Text_vformatInto(char **buffer, size_t *room, const char *format, va_list args)
{
    va_list again;
    // The first vsnprintf uses up args, so a second one needs its own copy.
    va_copy(again, args);
    int n = vsnprintf(*buffer, *room, format, args);
    // n leaves out the terminator, so n equal to the room already means the text was cut: 16 bytes
    // hold 15 characters.
    if (n >= 0 && static_cast<size_t>(n) >= *room) {
        // The result is held apart from *buffer, so a failed realloc leaves the caller with a
        // block it can still use and free.
        char *grown = static_cast<char *>(realloc(*buffer, static_cast<size_t>(n) + 1));
        if (grown) {
            *buffer = grown;
            *room = static_cast<size_t>(n) + 1;
            vsnprintf(*buffer, *room, format, again);
        } else {
            n = -1;
        }
    }
    va_end(again);
    return n >= 0 ? *buffer : nullptr;
}

char *Text_formatInto(char **buffer, size_t *room, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *text = Text_vformatInto(buffer, room, format, args);
    va_end(args);
    return text;
}

char *Text_replaceAllFree(char *text, const char *pattern, const char *replacement)
{
    char *result = Text_replaceAll(text, pattern, replacement);
    // result equals text only for an empty pattern; freeing then would release the string being
    // returned.
    if (result && result != text)
        free(text);
    return result;
}

int Text_duplicate(char **out, const char *text)
{
    size_t n = strlen(text);
    // The length is returned as an int with -1 kept for failure, hence the INT_MAX limit.
    char *copy = n <= static_cast<size_t>(INT_MAX) ? static_cast<char *>(malloc(n + 1)) : nullptr;
    *out = copy;
    if (!copy)
        return -1;
    memcpy(copy, text, n + 1);
    return static_cast<int>(n);
}

const char *Text_baseName(const char *path)
{
    const char *base = path;
    // Both separators count on every platform: "a/b\c.txt" gives "c.txt". A path that ends in a
    // separator gives "".
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

char *Text_joinPath(const char *folder, const char *name)
{
    const size_t dirLength = folder ? strlen(folder) : 0;
    // The length test comes first, so a null or empty folder is not indexed. "out" and "a.csv"
    // need 3 + 1 + 5 bytes plus the terminator.
    const bool slash = dirLength > 0 && folder[dirLength - 1] != '/';
    const size_t nameLength = strlen(name);
    const size_t length = dirLength + (slash ? 1 : 0) + nameLength;
    char *path = static_cast<char *>(malloc(length + 1));
    if (!path)
        return nullptr;
    char *p = path;
    if (dirLength)
        memcpy(p, folder, dirLength);
    p += dirLength;
    if (slash)
        *p++ = '/';
    memcpy(p, name, nameLength + 1);
    return path;
}

size_t Text_escapeControl(unsigned char c, char out[4])
{
    static const char hex[] = "0123456789ABCDEF";
    if (c >= 0x20 && c != 0x7F)
        return 0;
    out[0] = '\\';
    out[1] = 'x';
    // The high four bits give the first digit: 0x1B becomes \x1B. No terminator is written, so
    // callers go by the returned 4.
    out[2] = hex[c >> 4];
    out[3] = hex[c & 15];
    return 4;
}

int Text_writeConsole(FILE *f, const char *text, size_t length)
{
    bool good = true;
    size_t plain = 0; // start of the bytes not yet written, written in one go
    for (size_t i = 0; i < length; i++) {
        char escaped[4];
        const size_t n = Text_escapeControl(static_cast<unsigned char>(text[i]), escaped);
        if (!n)
            continue;
        // The write stands before "&& good", so the remaining pieces are still attempted after a
        // failure. For "a", tab, "b" the pieces are "a", "\x09" and, after the loop, "b".
        good = fwrite(text + plain, 1, i - plain, f) == i - plain && good;
        good = fwrite(escaped, 1, n, f) == n && good;
        plain = i + 1;
    }
    good = fwrite(text + plain, 1, length - plain, f) == length - plain && good;
    return good ? 1 : 0;
}

int Text_vprintConsole(FILE *f, const char *format, va_list args)
{
    char line[8192];
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(line, sizeof line, format, args);
    char *text = line;
    // 8191 characters still fit with their terminator; from 8192 on the text is formatted again
    // into a heap block.
    if (n >= static_cast<int>(sizeof line)) {
        text = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
        if (text)
            vsnprintf(text, static_cast<size_t>(n) + 1, format, again);
    }
    va_end(again);
    if (n < 0 || !text)
        return 0;
    const size_t length = static_cast<size_t>(n);
    // Only a line feed in last place goes out raw; an earlier one is escaped, so "a\nb\n" prints
    // as a\x0Ab on one line.
    const bool ended = length > 0 && text[length - 1] == '\n';
    bool good = Text_writeConsole(f, text, ended ? length - 1 : length);
    good = (!ended || fputc('\n', f) != EOF) && good;
    if (text != line)
        free(text);
    return good ? 1 : 0;
}

int Text_printConsole(FILE *f, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int good = Text_vprintConsole(f, format, args);
    va_end(args);
    return good;
}
