// TOML input files: bounded reading and the structural check that keeps toml++ safe.
#include "series/SeriesToml.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "support/InputFile.h"

namespace {

// ===== The structural check ======================================================

// A cursor over the text; the first fault stops every scan.
struct Scan {
    const unsigned char *p, *end;
    unsigned line;
    const char *fault; // null while the text is sound
};

bool fail(Scan *s, const char *what)
{
    if (!s->fault)
        s->fault = what;
    return false;
}

bool atEnd(const Scan *s)
{
    return s->p >= s->end;
}

int peek(const Scan *s, size_t ahead = 0)
{
    return s->p + ahead < s->end ? s->p[ahead] : -1;
}

void skipBlanks(Scan *s)
{
    while (!atEnd(s) && (*s->p == ' ' || *s->p == '\t'))
        s->p++;
}

bool isBareKeyByte(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-';
}

// The bytes a number, a boolean or a date without a space may hold.
bool isWordByte(int c)
{
    return isBareKeyByte(c) || c == '+' || c == '.' || c == ':';
}

// One UTF-8 sequence that is not a control character (tabs are the caller's).
bool takeCharacter(Scan *s)
{
    const unsigned char c = *s->p;
    if (c < 0x80) {
        if (c < 0x20 || c == 0x7F)
            return fail(s, "a control character");
        s->p++;
        return true;
    }
    size_t len;
    unsigned v;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2, v = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3, v = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4, v = c & 0x07;
    else
        return fail(s, "bytes that are not UTF-8");
    if (static_cast<size_t>(s->end - s->p) < len)
        return fail(s, "bytes that are not UTF-8");
    for (size_t i = 1; i < len; i++) {
        if ((s->p[i] & 0xC0) != 0x80)
            return fail(s, "bytes that are not UTF-8");
        v = (v << 6) | (s->p[i] & 0x3F);
    }
    const unsigned least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return fail(s, "bytes that are not UTF-8");
    s->p += len;
    return true;
}

// A line end (LF or CR LF) at the cursor, taken; false (no fault) when there is none.
bool takeLineEnd(Scan *s)
{
    if (peek(s) == '\n') {
        s->p++;
        s->line++;
        return true;
    }
    if (peek(s) == '\r') {
        if (peek(s, 1) != '\n')
            return fail(s, "a carriage return without a line feed");
        s->p += 2;
        s->line++;
        return true;
    }
    return false;
}

// A comment from '#' to the end of its line (the line end is left).
bool takeComment(Scan *s)
{
    s->p++;
    while (!atEnd(s) && *s->p != '\n' && *s->p != '\r')
        if (*s->p == '\t')
            s->p++;
        else if (!takeCharacter(s))
            return false;
    return true;
}

// The rest of a line after a statement: blanks, an optional comment, the line end.
bool takeStatementEnd(Scan *s)
{
    skipBlanks(s);
    if (peek(s) == '#' && !takeComment(s))
        return false;
    if (atEnd(s))
        return true;
    return takeLineEnd(s) || fail(s, "unexpected text after a value, key or table header");
}

// A string at the cursor ('"' or '\''). A key (asKey) is a one-line string of ASCII
// characters: toml++ asks of every character of a key whether it is white space, and its
// answer for many non-ASCII characters is undefined behaviour. It asks the same of the
// character after a backslash, and of the first one after a line-ending backslash.
bool takeString(Scan *s, bool asKey)
{
    const unsigned char quote = *s->p;
    const bool triple = peek(s, 1) == quote && peek(s, 2) == quote;
    if (triple && asKey)
        return fail(s, "a multi-line string where a key is expected");
    s->p += triple ? 3 : 1;
    bool lineEnding = false; // after a line-ending backslash, before the next character
    for (;;) {
        if (!atEnd(s) && *s->p >= 0x80 && (asKey || lineEnding))
            return fail(s, asKey ? "a quoted key with a character that is not ASCII"
                                 : "a character that is not ASCII after a line-ending backslash");
        if (!atEnd(s) && *s->p != ' ' && *s->p != '\t' && *s->p != '\n' && *s->p != '\r')
            lineEnding = false;
        if (atEnd(s))
            return fail(s, "a string without its closing quote");
        const unsigned char c = *s->p;
        if (c == quote) {
            if (!triple) {
                s->p++;
                return true;
            }
            if (peek(s, 1) == quote && peek(s, 2) == quote) {
                // Up to two more quotes may close a multi-line string: """a"""" is a".
                s->p += 3;
                for (int extra = 0; extra < 2 && peek(s) == quote; extra++)
                    s->p++;
                return true;
            }
            s->p++;
            continue;
        }
        if (c == '\n' || c == '\r') {
            if (!triple)
                return fail(s, "a line end inside a string");
            if (!takeLineEnd(s))
                return false;
            continue;
        }
        if (c == '\\' && quote == '"') {
            s->p++; // the escape's validity is the parser's; its byte is checked here
            if (atEnd(s))
                return fail(s, "a string without its closing quote");
            if (*s->p >= 0x80)
                return fail(s, "a character that is not ASCII after a backslash");
            if (*s->p == '\n' || *s->p == '\r' || *s->p == '\t' || *s->p == ' ') {
                lineEnding = triple; // a line-ending backslash, or blanks before one
                continue;
            }
        }
        if (*s->p == '\t')
            s->p++;
        else if (!takeCharacter(s))
            return false;
    }
}

// A key of up to SERIES_TOML_MAX_DEPTH parts: bare or quoted parts joined by dots.
bool takeKey(Scan *s)
{
    for (int parts = 1;; parts++) {
        if (parts > SERIES_TOML_MAX_DEPTH)
            return fail(s, "a key of more than 8 parts");
        skipBlanks(s);
        const int c = peek(s);
        if (c == '"' || c == '\'') {
            if (!takeString(s, true))
                return false;
        } else if (isBareKeyByte(c)) {
            while (isBareKeyByte(peek(s)))
                s->p++;
        } else {
            return fail(s, "a key expected (letters, digits, _ and -, or a quoted name)");
        }
        skipBlanks(s);
        if (peek(s) != '.')
            return true;
        s->p++;
    }
}

bool takeValue(Scan *s, int depth);

// Blanks, comments and line ends between the items of an array.
bool skipArrayGaps(Scan *s)
{
    for (;;) {
        skipBlanks(s);
        if (peek(s) == '#') {
            if (!takeComment(s))
                return false;
        } else if (peek(s) == '\n' || peek(s) == '\r') {
            if (!takeLineEnd(s))
                return false;
        } else {
            return true;
        }
    }
}

bool takeArray(Scan *s, int depth)
{
    s->p++;
    for (;;) {
        if (!skipArrayGaps(s))
            return false;
        if (peek(s) == ']') {
            s->p++;
            return true;
        }
        if (!takeValue(s, depth) || !skipArrayGaps(s))
            return false;
        if (peek(s) == ',') {
            s->p++;
            continue;
        }
        if (peek(s) != ']')
            return fail(s, "',' or ']' expected in an array");
    }
}

// An inline table, on one line as TOML has it.
bool takeInlineTable(Scan *s, int depth)
{
    s->p++;
    skipBlanks(s);
    if (peek(s) == '}') {
        s->p++;
        return true;
    }
    for (;;) {
        if (!takeKey(s))
            return false;
        if (peek(s) != '=')
            return fail(s, "'=' expected after a key");
        s->p++;
        if (!takeValue(s, depth))
            return false;
        skipBlanks(s);
        if (peek(s) == ',') {
            s->p++;
            continue;
        }
        if (peek(s) == '}') {
            s->p++;
            return true;
        }
        return fail(s, "',' or '}' expected in an inline table");
    }
}

bool takeValue(Scan *s, int depth)
{
    skipBlanks(s);
    const int c = peek(s);
    if (c == '"' || c == '\'')
        return takeString(s, false);
    if (c == '[' || c == '{') {
        if (depth >= SERIES_TOML_MAX_DEPTH)
            return fail(s, "arrays or inline tables nested more than 8 deep");
        return c == '[' ? takeArray(s, depth + 1) : takeInlineTable(s, depth + 1);
    }
    size_t length = 0;
    while (isWordByte(peek(s))) {
        s->p++;
        if (++length > 64)
            return fail(s, "a value longer than 64 characters");
    }
    return length > 0 || fail(s, "a value expected (a number, a string, an array or a table)");
}

// A table header "[key]" or "[[key]]".
bool takeHeader(Scan *s)
{
    s->p++;
    const bool array = peek(s) == '[';
    if (array)
        s->p++;
    if (!takeKey(s))
        return false;
    if (peek(s) != ']' || (array && peek(s, 1) != ']'))
        return fail(s, array ? "']]' expected after the table name" : "']' expected after the table name");
    s->p += array ? 2 : 1;
    return true;
}

bool takeStatement(Scan *s)
{
    skipBlanks(s);
    const int c = peek(s);
    if (c == '#' || c == '\n' || c == '\r' || c == -1)
        return takeStatementEnd(s);
    if (c == '[') {
        if (!takeHeader(s))
            return false;
    } else {
        if (!takeKey(s))
            return false;
        if (peek(s) != '=')
            return fail(s, "'=' expected after a key");
        s->p++;
        if (!takeValue(s, 0))
            return false;
    }
    return takeStatementEnd(s);
}

// Where text first leaves the form that toml++ may be given: 0 when it does not.
unsigned checkText(const char *text, size_t length, const char **what)
{
    Scan s = {reinterpret_cast<const unsigned char *>(text),
              reinterpret_cast<const unsigned char *>(text) + length, 1, nullptr};
    if (length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0)
        s.p += 3; // a byte-order mark, as editors on some systems write one
    while (!atEnd(&s))
        if (!takeStatement(&s))
            break;
    *what = s.fault;
    return s.fault ? s.line : 0;
}

void setMessage(char *message, size_t room, const char *format, const char *a, const char *b,
                const char *c = "")
{
    snprintf(message, room, format, a, b, c);
}

// toml++ reads a floating-point number through a string stream, which turns a failed
// allocation into a value that "could not be interpreted": when the quoted text is a number
// that from_chars reads whole, what failed was memory, not the file.
bool memoryInDisguise(std::string_view description)
{
    static const char tail[] = "' could not be interpreted as a value";
    const size_t end = description.rfind(tail);
    const size_t start = end == std::string_view::npos || end == 0
                             ? std::string_view::npos
                             : description.rfind('\'', end - 1);
    if (start == std::string_view::npos)
        return false;
    char digits[64];
    size_t n = 0;
    for (size_t i = start + 1; i < end && n < sizeof digits; i++)
        if (description[i] != '_')
            digits[n++] = description[i];
    double v;
    const std::from_chars_result r = std::from_chars(digits, digits + n, v);
    return n > 0 && n < sizeof digits && r.ec == std::errc() && r.ptr == digits + n;
}

} // namespace

int SeriesToml_parse(const char *text, size_t length, const char *name, toml::table *root,
                     char *message, size_t room)
{
    const char *what = nullptr;
    const unsigned line = checkText(text, length, &what);
    if (what) {
        snprintf(message, room, "%s:%u: %s", name, line, what);
        return 0;
    }
    try {
        // No source path: toml++ copies one into a shared string inside a constructor that
        // is noexcept, where a failed allocation would end the program. The messages name
        // the file themselves.
        *root = toml::parse(std::string_view(text, length));
        return 1;
    } catch (const toml::parse_error &e) {
        const std::string_view description = e.description();
        if (memoryInDisguise(description))
            snprintf(message, room, "Out of memory");
        else
            snprintf(message, room, "%s:%u: %.*s", name,
                     static_cast<unsigned>(e.source().begin.line),
                     static_cast<int>(description.size()), description.data());
    } catch (const std::bad_alloc &) {
        snprintf(message, room, "Out of memory");
    }
    return 0;
}

int SeriesToml_read(const char *path, const char *what, toml::table *root, char *message,
                    size_t room, char **kept, size_t *keptLength)
{
    struct stat info;
    const int fd = InputFile_openFd(path, &info);
    if (fd < 0) {
        setMessage(message, room, "Cannot open %s '%s': %s", what, path, InputFile_reason(errno));
        return 0;
    }
    if (static_cast<unsigned long long>(info.st_size) > SERIES_TOML_MAX_BYTES) {
        close(fd);
        snprintf(message, room, "%s '%s' is larger than 1 MiB", what, path);
        message[0] = static_cast<char>(toupper(static_cast<unsigned char>(message[0])));
        return 0;
    }
    // The text parsed is the one read from the file that was checked, and never more than
    // the cap: a file that grows meanwhile is cut there and refused below.
    char *text = static_cast<char *>(malloc(SERIES_TOML_MAX_BYTES + 1));
    if (!text) {
        close(fd);
        snprintf(message, room, "Out of memory");
        return 0;
    }
    size_t length = 0;
    int readError = 0;
    while (length <= SERIES_TOML_MAX_BYTES) {
        const ssize_t got = read(fd, text + length, SERIES_TOML_MAX_BYTES + 1 - length);
        if (got > 0)
            length += static_cast<size_t>(got);
        else if (got == 0)
            break;
        else if (errno != EINTR) {
            readError = errno;
            break;
        }
    }
    close(fd);
    int good = 0;
    if (readError)
        setMessage(message, room, "Cannot read %s '%s': %s", what, path, strerror(readError));
    else if (length > SERIES_TOML_MAX_BYTES) {
        snprintf(message, room, "%s '%s' is larger than 1 MiB", what, path);
        message[0] = static_cast<char>(toupper(static_cast<unsigned char>(message[0])));
    } else
        good = SeriesToml_parse(text, length, path, root, message, room);
    if (good && kept) {
        text[length] = '\0'; // the block has room for one byte past the cap
        *kept = text;
        *keptLength = length;
        return 1;
    }
    free(text);
    return good;
}
