// Text built in memory before it is written: numbers, escaped names and plain text appended
// to one growable buffer, which goes out in one write. Every writer of the project formats
// through here, so that an escaping rule or a number format is mended once for every output.
//
// Numbers are formatted by std::to_chars, which prints exactly what printf prints for the
// same format, several times faster. A number that is not finite is never written by the
// project's outputs; these functions print it as to_chars does ("inf", "-nan") and leave
// the check to the caller.
//
// Escaping, one function per kind of output:
// - HTML and XML (text and attribute values alike): & < > " ' become entities; control
//   bytes (below 0x20, and 0x7F) are shown as \xNN, which XML cannot carry as they are.
// - LaTeX: the ten characters with a meaning of their own become their commands; control
//   bytes and bytes that are not UTF-8 are shown as [0xNN], and characters that pdflatex's
//   default fonts cannot typeset (beyond Latin-1, and a few within it) as [U+XXXX].
// - CSV fields: quoted when they hold a comma, a quote or a line end, quotes doubled; a
//   field that starts with = + - @, a tab or a CR gets a leading ' so that a spreadsheet
//   takes it as text, never as a formula.
// - Consoles and logs: control bytes shown as \xNN, so that a name can neither forge a line
//   nor send a terminal escape.
// - JSON strings: in double quotes, with \" \\ and control bytes as \n, \r, \t or \u00XX;
//   a byte that is not part of well-formed UTF-8 is shown as the text \xNN, since a JSON
//   text must be UTF-8.
//
// Ownership: a TextBuffer lives in the caller's storage and owns its data block (malloc)
// until TextBuffer_free. Any append may move the block: pointers into it are stale after
// one. When memory runs out the buffer keeps what it held, sets failed and ignores every
// later append until TextBuffer_clear; the caller checks failed (or the status of
// TextBuffer_write) once at the end.
#ifndef ROTCOIL_SUPPORT_TEXTBUFFER_H
#define ROTCOIL_SUPPORT_TEXTBUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct TextBuffer {
    char *data;    // length bytes of text (not NUL-terminated); null before the first append
    size_t length; // bytes in use
    size_t room;   // bytes the block has room for
    int failed;    // 1 once an append could not get memory
};

/// Room for any number the Format_ functions below write: a fixed-point double of up to 20
/// decimals has 309 digits before its point.
constexpr size_t FORMAT_NUMBER_ROOM = 352;

// --- Numbers into a caller's array of FORMAT_NUMBER_ROOM bytes; each returns the end ---

/// The shortest text that reads back as the same double (17 significant digits at most).
char *Format_shortest(char *at, double v);
/// As printf's "%.<digits>g" (digits 1 .. 17).
char *Format_general(char *at, double v, int digits);
/// As printf's "%.<decimals>f" (decimals 0 .. 20); a value that rounds to zero prints
/// without its sign, since "-0.00" shows a sign that is not there.
char *Format_fixed(char *at, double v, int decimals);
/// printf's "%.<decimals>f" to the byte, "-0.00" included, for a table that has always
/// been printed so.
char *Format_fixedSigned(char *at, double v, int decimals);
/// As printf's "%lld".
char *Format_int(char *at, long long v);

// --- Creation and release ---

/// An empty buffer; nothing is allocated until the first append.
void TextBuffer_init(TextBuffer *b);
/// Releases the block and leaves an empty buffer.
void TextBuffer_free(TextBuffer *b);
/// Empties the buffer and clears failed; the block is kept for reuse.
void TextBuffer_clear(TextBuffer *b);

// --- Appending (each may move the block) ---

/// Room for n more bytes at the end: a pointer to them, to be followed by
/// TextBuffer_commit; null (failed set) when memory runs out.
char *TextBuffer_reserve(TextBuffer *b, size_t n);
/// Takes the bytes written after a TextBuffer_reserve up to end as part of the text.
void TextBuffer_commit(TextBuffer *b, const char *end);
void TextBuffer_append(TextBuffer *b, const char *text, size_t n);
void TextBuffer_puts(TextBuffer *b, const char *text);
void TextBuffer_putc(TextBuffer *b, char c);
void TextBuffer_printf(TextBuffer *b, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void TextBuffer_shortest(TextBuffer *b, double v);
void TextBuffer_general(TextBuffer *b, double v, int digits);
void TextBuffer_fixed(TextBuffer *b, double v, int decimals);
void TextBuffer_int(TextBuffer *b, long long v);

// --- Escaping (see the top of this header); text null is taken as "" ---

/// The first n bytes of text, for HTML or XML.
void TextBuffer_html(TextBuffer *b, const char *text, size_t n);
/// The first n bytes of text, typeset literally by LaTeX.
void TextBuffer_tex(TextBuffer *b, const char *text, size_t n);
/// text as one CSV field.
void TextBuffer_csvField(TextBuffer *b, const char *text);
/// text for a console or a log line.
void TextBuffer_console(TextBuffer *b, const char *text);
/// text as one JSON string, quotes included.
void TextBuffer_json(TextBuffer *b, const char *text);

// --- Page pieces ---

/// One numeric cell of an HTML table: v to `decimals` (as TextBuffer_fixed, so that a value
/// that rounds to zero reads 0), empty for a value that is not finite; a value that fails its
/// check is marked by a sign as well as by its class ("bad"), never by colour alone.
void TextBuffer_htmlCell(TextBuffer *b, double v, int decimals, int failed);

// --- Output ---

/// Writes the text to f and empties the buffer. Returns 1; or 0 when the buffer had failed
/// or the write fell short (the text is then dropped all the same).
[[nodiscard]] int TextBuffer_write(TextBuffer *b, FILE *f);
/// TextBuffer_write once at least `threshold` bytes are held; 1 while nothing failed.
[[nodiscard]] int TextBuffer_writeAbove(TextBuffer *b, FILE *f, size_t threshold);
/// The text as a NUL-terminated string in the block (a "" string literal for a buffer
/// that never allocated); null when the buffer has failed or no room is left for the NUL.
const char *TextBuffer_text(TextBuffer *b);

#endif
