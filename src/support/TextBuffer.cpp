// Text built in memory: numbers, escaped names and plain text, written in one go.
#include "support/TextBuffer.h"

#include "support/Text.h"
#include "support/Growth.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// ===== Numbers ===================================================================

char *Format_shortest(char *at, double v)
{
    // No terminator is written; the text runs from at to the returned pointer, so 0.1 returns at +
    // 3.
    return std::to_chars(at, at + FORMAT_NUMBER_ROOM, v).ptr;
}

char *Format_general(char *at, double v, int digits)
{
    // digits counts significant digits, not decimals: 1234567 with 3 digits gives 1.23e+06.
    return std::to_chars(at, at + FORMAT_NUMBER_ROOM, v, std::chars_format::general, digits).ptr;
}

char *Format_fixedSigned(char *at, double v, int decimals)
{
    // The longest result has a sign, 309 digits, a point and 20 decimals, 331 bytes in all. That
    // fits the room given, so the error code is not consulted.
    return std::to_chars(at, at + FORMAT_NUMBER_ROOM, v, std::chars_format::fixed, decimals).ptr;
}

// Formats with the sign, then removes it if nothing but zeros and a point follow. With two
// decimals, -0.004 turns from "-0.00" into "0.00", while -0.006 stays "-0.01".
char *Format_fixed(char *at, double v, int decimals)
{
    char *end = Format_fixedSigned(at, v, decimals);
    if (*at != '-')
        return end;
    // The letters of "-inf" end this scan too, so an infinity keeps its sign.
    for (const char *p = at + 1; p < end; p++)
        if (*p != '0' && *p != '.')
            return end;
    // Source and target overlap, hence memmove. "-0.00" moves its last 4 bytes down by one, and
    // the end moves with them.
    memmove(at, at + 1, static_cast<size_t>(end - at - 1));
    return end - 1;
}

char *Format_int(char *at, long long v)
{
    return std::to_chars(at, at + FORMAT_NUMBER_ROOM, v).ptr;
}

// ===== The buffer ================================================================

void TextBuffer_init(TextBuffer *b)
{
    // The old pointer is overwritten, not freed, so a buffer that holds a block must go through
    // TextBuffer_free instead.
    b->data = nullptr;
    b->length = 0;
    b->room = 0;
    b->failed = 0;
}

void TextBuffer_free(TextBuffer *b)
{
    free(b->data);
    // The reset makes a second TextBuffer_free harmless, since it then frees null.
    TextBuffer_init(b);
}

void TextBuffer_clear(TextBuffer *b)
{
    b->length = 0;
    b->failed = 0;
}

// The other appends get their space here. The length stays as it is: bytes written at the returned
// address join the text only when the caller commits them or raises length, and until then the
// next append overwrites them.
char *TextBuffer_reserve(TextBuffer *b, size_t n)
{
    // Once one piece is lost, later ones are refused even if they would fit; otherwise the text
    // could have a gap in its middle.
    if (b->failed)
        return nullptr;
    // The test subtracts because length + n could wrap to a small number and pass the room check
    // below.
    if (n > SIZE_MAX - b->length) {
        b->failed = 1;
        return nullptr;
    }
    // With n 0 and no block yet this returns null without setting failed; TextBuffer_append then
    // just returns, with nothing to add.
    if (b->length + n <= b->room)
        return b->data + b->length;
    void *block = b->data;
    // The block goes in through a local pointer, and data changes only on success, so after a
    // failure the buffer still owns its old text.
    if (!Growth_block(&block, &b->room, b->length + n, 1, 256)) {
        b->failed = 1;
        return nullptr;
    }
    b->data = static_cast<char *>(block);
    return b->data + b->length;
}

void TextBuffer_commit(TextBuffer *b, const char *end)
{
    // end must come from the latest reserve. An append in between may move the block, and this
    // difference would then be meaningless.
    b->length = static_cast<size_t>(end - b->data);
}

void TextBuffer_append(TextBuffer *b, const char *text, size_t n)
{
    char *at = TextBuffer_reserve(b, n);
    if (!at)
        return;
    // For an empty piece text may be null, which memcpy must not be given.
    if (n)
        memcpy(at, text, n);
    b->length += n;
}

void TextBuffer_puts(TextBuffer *b, const char *text)
{
    TextBuffer_append(b, text, strlen(text));
}

void TextBuffer_putc(TextBuffer *b, char c)
{
    char *at = TextBuffer_reserve(b, 1);
    if (at) {
        *at = c;
        b->length++;
    }
}

void TextBuffer_printf(TextBuffer *b, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // This pass only measures, and it uses up args; the real formatting below runs on the copy.
    const int need = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    char *at = need >= 0 ? TextBuffer_reserve(b, static_cast<size_t>(need) + 1) : nullptr;
    if (at) {
        vsnprintf(at, static_cast<size_t>(need) + 1, format, again);
        // Room was taken for the terminator that vsnprintf writes, but it is not counted, so the
        // next append starts on top of it.
        b->length += static_cast<size_t>(need);
    } else if (need < 0) {
        b->failed = 1; // an encoding error: the text cannot be had
    }
    va_end(again);
}

// One number through a formatter of the Format_ family.
template <class Formatter>
static void putNumber(TextBuffer *b, Formatter format)
{
    // The full room is reserved before the number's length is known, so the block may grow even
    // where the digits would have fitted. Only the bytes used are committed: 3.5 adds 3.
    char *at = TextBuffer_reserve(b, FORMAT_NUMBER_ROOM);
    if (at)
        TextBuffer_commit(b, format(at));
}

void TextBuffer_shortest(TextBuffer *b, double v)
{
    putNumber(b, [v](char *at) { return Format_shortest(at, v); });
}

void TextBuffer_general(TextBuffer *b, double v, int digits)
{
    putNumber(b, [v, digits](char *at) { return Format_general(at, v, digits); });
}

void TextBuffer_fixed(TextBuffer *b, double v, int decimals)
{
    putNumber(b, [v, decimals](char *at) { return Format_fixed(at, v, decimals); });
}

void TextBuffer_int(TextBuffer *b, long long v)
{
    putNumber(b, [v](char *at) { return Format_int(at, v); });
}

// ===== Escaping ==================================================================

static bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// A control byte as consoles and pages show it ("\\xNN"), or any byte as LaTeX shows one it
// cannot typeset ("[0xNN]", a backslash being a command there).
static void putByte(TextBuffer *b, unsigned char c, bool bracketed)
{
    // Callers pass false only for control bytes; for another byte Text_escapeControl returns 0 and
    // nothing would be appended.
    if (!bracketed) {
        char escaped[4];
        TextBuffer_append(b, escaped, Text_escapeControl(c, escaped));
        return;
    }
    static const char hex[] = "0123456789ABCDEF";
    const char digits[6] = {'[', '0', 'x', hex[c >> 4], hex[c & 15], ']'};
    TextBuffer_append(b, digits, sizeof digits);
}

// Copies runs of ordinary bytes and breaks them only where a byte needs replacing. Tab and line
// feed are control bytes here as well, so a line feed comes out as \x0A. Bytes from 0x80 up pass
// unchanged, with no check of their UTF-8.
void TextBuffer_html(TextBuffer *b, const char *text, size_t n)
{
    if (!text)
        return;
    size_t plain = 0; // bytes since the last one that needed an entity, copied in one go
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const char *entity = c == '&'    ? "&amp;"
                             : c == '<'  ? "&lt;"
                             : c == '>'  ? "&gt;"
                             : c == '"'  ? "&quot;"
                             : c == '\'' ? "&#39;"
                                         : nullptr;
        if (!entity && !isControl(c))
            continue;
        // The pending run goes out before the replacement to keep the order: "a<b" is appended as
        // "a", "&lt;" and, after the loop, "b".
        TextBuffer_append(b, text + plain, i - plain);
        plain = i + 1;
        if (entity)
            TextBuffer_puts(b, entity);
        else
            putByte(b, c, false);
    }
    TextBuffer_append(b, text + plain, n - plain);
}

// The length of the UTF-8 sequence at text (n bytes left) and its code point; 0 when the
// bytes are not one well-formed sequence (overlong forms and surrogates included).
static size_t utf8Sequence(const unsigned char *text, size_t n, uint32_t *code)
{
    const unsigned char c = text[0];
    size_t len;
    uint32_t v, least;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, and bytes above 0xF4 would exceed
    // 0x10FFFF, so they fall through to 0, as do stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, v = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, v = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, v = c & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // This comes before the loop so that a sequence cut off by the end of the text is not read
    // past it.
    if (len > n)
        return 0;
    for (size_t i = 1; i < len; i++) {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits. E2 82 AC starts with v = 2, goes to 0x82 and ends
        // at 0x20AC.
        v = (v << 6) | (text[i] & 0x3F);
    }
    // E0 80 80 decodes to 0, below its least value 0x800, and ED A0 80 to the surrogate 0xD800;
    // both are refused.
    if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *code = v;
    return len;
}

// The Latin-1 letters and signs that pdflatex typesets from UTF-8 with its default fonts
// (OT1): all but the guillemets, eth and thorn, tried one by one.
static bool texTypesets(uint32_t code)
{
    return code >= 0xA0 && code <= 0xFF && code != 0xAB && code != 0xBB && code != 0xD0 &&
           code != 0xDE && code != 0xF0 && code != 0xFE;
}

void TextBuffer_tex(TextBuffer *b, const char *text, size_t n)
{
    if (!text)
        return;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c >= 0x80) {
            uint32_t code = 0;
            const size_t len = utf8Sequence(p + i, n - i, &code);
            // Only one byte is skipped after a malformed start, so a valid sequence right behind
            // it is still recognised.
            if (!len) {
                putByte(b, c, true);
                i++;
            } else if (texTypesets(code)) {
                TextBuffer_append(b, text + i, len);
                i += len;
            } else {
                // Four digits are the minimum, not a limit: the euro sign gives [U+20AC], and a
                // code point beyond 0xFFFF prints five or six.
                TextBuffer_printf(b, "[U+%04X]", static_cast<unsigned>(code));
                i += len;
            }
            continue;
        }
        i++;
        switch (c) {
        // The empty braces end the command, so a letter or space that follows is not taken as part
        // of it. For ^ and ~ they give the accent an empty base instead of the next character.
        case '\\': TextBuffer_puts(b, "\\textbackslash{}"); break;
        case '^': TextBuffer_puts(b, "\\^{}"); break;
        case '~': TextBuffer_puts(b, "\\~{}"); break;
        case '{': case '}': case '$': case '&': case '#': case '_': case '%':
            TextBuffer_putc(b, '\\');
            TextBuffer_putc(b, static_cast<char>(c));
            break;
        default:
            if (isControl(c))
                putByte(b, c, true);
            else
                TextBuffer_putc(b, static_cast<char>(c));
        }
    }
}

void TextBuffer_csvField(TextBuffer *b, const char *text)
{
    if (!text)
        text = "";
    // strchr also finds the terminator, so the second test keeps an empty field from counting as a
    // formula. A negative number is affected too: -5 becomes '-5.
    const bool formula = strchr("=+-@\t\r", text[0]) && text[0];
    if (!strpbrk(text, ",\"\r\n")) {
        if (formula)
            TextBuffer_putc(b, '\'');
        TextBuffer_puts(b, text);
        return;
    }
    TextBuffer_putc(b, '"');
    // The apostrophe goes inside the quotes, where it is the first character of the field's value:
    // =1,2 becomes "'=1,2".
    if (formula)
        TextBuffer_putc(b, '\'');
    for (const char *p = text; *p; p++) {
        if (*p == '"')
            TextBuffer_putc(b, '"');
        TextBuffer_putc(b, *p);
    }
    TextBuffer_putc(b, '"');
}

void TextBuffer_console(TextBuffer *b, const char *text)
{
    if (!text)
        return;
    const char *plain = text;
    for (const char *p = text; *p; p++)
        if (isControl(static_cast<unsigned char>(*p))) {
            TextBuffer_append(b, plain, static_cast<size_t>(p - plain));
            putByte(b, static_cast<unsigned char>(*p), false);
            plain = p + 1;
        }
    // The bytes after the last control byte run to the terminator, so puts can take them.
    TextBuffer_puts(b, plain);
}

// ===== Page pieces ===============================================================

void TextBuffer_htmlCell(TextBuffer *b, double v, int decimals, int failed)
{
    TextBuffer_puts(b, failed ? "<td class=\"bad\">&#x2717; " : "<td>");
    // Infinities and NaN leave the cell empty, but the mark written above for a failed check
    // remains.
    if (std::isfinite(v))
        TextBuffer_fixed(b, v, decimals);
    TextBuffer_puts(b, "</td>");
}

// ===== Output ====================================================================

void TextBuffer_json(TextBuffer *b, const char *text)
{
    TextBuffer_putc(b, '"');
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : "");
    const size_t n = text ? strlen(text) : 0;
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c >= 0x80) {
            uint32_t code = 0;
            const size_t len = utf8Sequence(p + i, n - i, &code);
            // A malformed byte is written with a doubled backslash, because JSON has no \x escape:
            // 0xFF goes out as \\xFF and is read back as the four characters \xFF.
            if (len)
                TextBuffer_append(b, reinterpret_cast<const char *>(p + i), len);
            else
                TextBuffer_printf(b, "\\\\x%02X", static_cast<unsigned>(c));
            i += len ? len : 1;
            continue;
        }
        i++;
        if (c == '"' || c == '\\') {
            TextBuffer_putc(b, '\\');
            TextBuffer_putc(b, static_cast<char>(c));
        } else if (c == '\n') {
            TextBuffer_puts(b, "\\n");
        } else if (c == '\r') {
            TextBuffer_puts(b, "\\r");
        } else if (c == '\t') {
            TextBuffer_puts(b, "\\t");
        } else if (isControl(c)) {
            TextBuffer_printf(b, "\\u%04X", static_cast<unsigned>(c));
        } else {
            TextBuffer_putc(b, static_cast<char>(c));
        }
    }
    TextBuffer_putc(b, '"');
}

int TextBuffer_write(TextBuffer *b, FILE *f)
{
    // A buffer without a block has length 0, and writing 0 bytes from "" counts as success.
    const bool good = !b->failed && fwrite(b->data ? b->data : "", 1, b->length, f) == b->length;
    // Clearing also resets failed, so the returned status is the last trace of a lost append.
    TextBuffer_clear(b);
    return good ? 1 : 0;
}

int TextBuffer_writeAbove(TextBuffer *b, FILE *f, size_t threshold)
{
    // A failed buffer is not cleared here, so it goes on refusing appends, and each later call
    // also reports 0.
    if (b->failed)
        return 0;
    // Text below the threshold stays in the buffer, so a caller finishes with TextBuffer_write to
    // get the rest out.
    return b->length < threshold ? 1 : TextBuffer_write(b, f);
}

const char *TextBuffer_text(TextBuffer *b)
{
    if (b->failed)
        return nullptr;
    if (!b->data)
        return "";
    // The terminator is reserved but not counted in length, so appending can continue and
    // overwrites it. The returned pointer holds until the next append or release.
    char *at = TextBuffer_reserve(b, 1);
    if (!at)
        return nullptr;
    *at = '\0';
    return b->data;
}
