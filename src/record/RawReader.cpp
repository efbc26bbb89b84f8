// Fast forward-only reading of raw coil files.
#include "record/detail/RawReader.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "support/Growth.h"
#include "support/Text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Large enough that a 64 MiB file costs few reads, small enough to keep memory flat.
static const size_t RAW_READER_CHUNK = 1u << 20;

static RawReader *makeReader(FILE *file, int fd, int64_t at)
{
    RawReader *r = static_cast<RawReader *>(malloc(sizeof(RawReader)));
    char *buffer = static_cast<char *>(malloc(RAW_READER_CHUNK + 1));
    if (!r || !buffer) {
        free(r);
        free(buffer);
        return nullptr;
    }
    r->file = file;
    r->fd = fd;
    r->offset = at;
    r->room = RAW_READER_CHUNK + 1;
    r->buffer = buffer;
    r->start = r->end = 0;
    r->atEof = false;
    r->lineNumber = 0;
    r->lineAt = at;
    r->failed = RAW_READER_OK;
    return r;
}

RawReader *RawReader_open(FILE *file)
{
    RawReader *r = makeReader(file, -1, 0);
    if (!r)
        fclose(file);
    return r;
}

RawReader *RawReader_openAt(int fd, int64_t at)
{
    return makeReader(nullptr, fd, at);
}

void RawReader_close(RawReader *reader)
{
    if (!reader)
        return;
    if (reader->file)
        fclose(reader->file);
    free(reader->buffer);
    free(reader);
}

// Up to room bytes of the file into at; 0 at the end or on an error, which failed says.
static size_t readInto(RawReader *r, char *at, size_t room)
{
    if (r->file) {
        const size_t got = fread(at, 1, room, r->file);
        if (got == 0 && ferror(r->file))
            r->failed = RAW_READER_READ_ERROR;
        return got;
    }
    for (;;) {
        const ssize_t got = pread(r->fd, at, room, r->offset + static_cast<int64_t>(r->end));
        if (got >= 0)
            return static_cast<size_t>(got);
        if (errno != EINTR) {
            r->failed = RAW_READER_READ_ERROR;
            return 0;
        }
    }
}

// Moves the unread bytes to the front, grows the buffer when it is full, and reads more.
// Returns false when the file holds no more bytes.
static bool refill(RawReader *r)
{
    if (r->atEof)
        return false;
    if (r->start > 0) {
        memmove(r->buffer, r->buffer + r->start, r->end - r->start);
        r->offset += static_cast<int64_t>(r->start);
        r->end -= r->start;
        r->start = 0;
    }
    if (r->room - 1 - r->end < RAW_READER_CHUNK / 2) {
        // A line longer than the buffer: grow it to hold the whole line. Without the
        // room the lines end here, marked as failed, never as a shorter line.
        void *block = r->buffer;
        if (!Growth_block(&block, &r->room, (r->room - 1) * 2 + 1, 1, 1)) {
            r->failed = RAW_READER_NO_MEMORY;
            r->atEof = true;
            return false;
        }
        r->buffer = static_cast<char *>(block);
    }
    const size_t got = readInto(r, r->buffer + r->end, r->room - 1 - r->end);
    r->end += got;
    if (got == 0) {
        r->atEof = true;
        return false;
    }
    return true;
}

// First LF, CR or NUL in [p, end), or end.
static const char *findLineEnd(const char *p, const char *end)
{
#if defined(__SSE2__)
    // 32 bytes a step, most value lines in one: two 16-byte compares of the three ends.
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), nul = _mm_setzero_si128();
    const auto ends = [&](const char *at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, nul))));
    };
    while (end - p >= 32) {
        const unsigned mask = ends(p) | ends(p + 16) << 16;
        if (mask)
            return p + __builtin_ctz(mask);
        p += 32;
    }
    if (end - p >= 16) {
        const unsigned mask = ends(p);
        if (mask)
            return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (p < end && *p != '\n' && *p != '\r' && *p != '\0')
        p++;
    return p;
}

static inline char *nextLine(RawReader *r, size_t *length)
{
    size_t scanned = 0; // bytes of the current line known to hold no line end
    size_t count;
    for (;;) {
        const char *from = r->buffer + r->start + scanned;
        const char *last = r->buffer + r->end;
        const char *stop = findLineEnd(from, last);
        if (stop < last) {
            count = static_cast<size_t>(stop - (r->buffer + r->start));
            break;
        }
        scanned = r->end - r->start;
        if (!refill(r)) {
            count = r->end - r->start;
            break;
        }
    }
    if (r->failed) {
        r->start = r->end; // a line cut by the failure is no line
        return nullptr;
    }

    size_t at = r->start + count; // index of the terminator, or end
    bool atEnd;
    if (at == r->end) {
        atEnd = true; // the file ended inside the line
    } else {
        char term = r->buffer[at];
        at++;
        atEnd = false;
        if (term == '\r') {
            // CR LF is one line end; a lone CR leaves the next byte to the next line.
            if (at == r->end) {
                size_t keep = at - r->start;
                refill(r);
                at = r->start + keep;
            }
            if (at < r->end) {
                if (r->buffer[at] == '\n')
                    at++;
            } else {
                atEnd = true;
            }
        }
    }
    if (count == 0 && atEnd) {
        r->start = r->end;
        return nullptr;
    }
    char *line = r->buffer + r->start;
    r->lineAt = r->offset + static_cast<int64_t>(r->start);
    line[count] = '\0'; // overwrites the terminator, already consumed (or the spare byte)
    r->start = at;
    r->lineNumber++;
    if (length)
        *length = count;
    return line;
}

// Past white space: the runs of blanks of a value line first, one byte compare each.
static inline const char *skipSpace(const char *p)
{
    while (*p == ' ')
        p++;
    while (Text_isSpace(*p))
        p++;
    return p;
}

static inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A short plain integer followed by white space; anything else is left to sscanf.
static const char *plainInteger(const char *p)
{
    if (*p == '-' || *p == '+')
        p++;
    const char *digits = p;
    while (isDigit(*p))
        p++;
    if (p == digits || p - digits > 9 || !Text_isSpace(*p))
        return nullptr;
    return p;
}

static inline int scanValue(const char *line, const char *end, double *value)
{
    // The fast path takes only the plain layout "ws int ws int ws decimal [ws...]": the
    // number must start with a digit, '.' or '-' and end at white space or the end of the
    // line, and from_chars converts it correctly rounded, as strtod does. Every other line
    // goes to sscanf, so '+' signs, hexadecimal floats, inf, nan, overflow, underflow and
    // junk behave exactly as the C library has them.
    const char *p = line;
    p = plainInteger(skipSpace(p));
    if (p)
        p = plainInteger(skipSpace(p));
    if (p) {
        p = skipSpace(p);
        const char *first = *p == '-' ? p + 1 : p;
        if (isDigit(*first) || *first == '.') {
            double v;
            auto result = std::from_chars(p, end, v, std::chars_format::general);
            if (result.ec == std::errc() && (*result.ptr == '\0' || Text_isSpace(*result.ptr))) {
                *value = v;
                return 1;
            }
        }
    }
    int a, b;
    double v;
    if (sscanf(line, " %d %d %lg", &a, &b, &v) != 3)
        return 0;
    *value = v;
    return 1;
}

char *RawReader_next(RawReader *r, size_t *length)
{
    return nextLine(r, length);
}

int RawReader_scanValue(const char *line, double *value)
{
    return scanValue(line, line + strlen(line), value);
}

int RawReader_nextValue(RawReader *r, double *value)
{
    size_t length;
    const char *line = nextLine(r, &length);
    if (!line)
        return -1;
    return scanValue(line, line + length, value);
}
