// Text helpers: line reading, case-insensitive search and replace-all.
//
// Ownership: every string these functions return is a new heap block (malloc) that the
// caller releases with free(), except where a comment says the input itself comes back.
#ifndef ROTCOIL_SUPPORT_TEXT_H
#define ROTCOIL_SUPPORT_TEXT_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

/// Reads the next line of a stream opened in binary mode, without its line end.
/// A line ends at LF, CR LF, a lone CR or a NUL byte. Returns null at the end of the file
/// (a line end at the very end does not start a further line); an empty line gives "".
/// Null with feof(stream) false means the line could not be had: memory ran out or the
/// stream failed.
char *Text_readLine(FILE *stream);

/// White space as isspace has it in the "C" locale (space, tab, LF, VT, FF, CR), whatever
/// the program's locale.
inline bool Text_isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/// The byte with A-Z folded to a-z; every other byte unchanged.
inline char Text_foldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Whether text begins with prefix, letters A-Z compared without case; a text shorter
/// than prefix does not.
bool Text_beginsNoCase(const char *text, const char *prefix);

/// Case-insensitive (A-Z only) search for needle in haystack, without allocating; returns
/// a pointer into haystack at the first match, or null. An empty needle matches at the
/// start.
char *Text_findNoCase(char *haystack, const char *needle);
const char *Text_findNoCase(const char *haystack, const char *needle);

/// New string with every occurrence of pattern replaced, left to right, never overlapping.
/// With an empty pattern it returns text itself (no copy): do not free it then unless
/// text was yours to free. Null when memory runs out.
char *Text_replaceAll(const char *text, const char *pattern, const char *replacement);

/// Formats printf-style into *buffer, a malloc block of *room bytes that grows as needed and
/// stays the caller's for the next call (so a caller may keep one for the program's life).
/// Returns *buffer, or null (buffer unchanged) when the format fails or memory runs out.
char *Text_vformatInto(char **buffer, size_t *room, const char *format, va_list args);
char *Text_formatInto(char **buffer, size_t *room, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/// Text_replaceAll, then releases text; with an empty pattern text is returned unchanged.
/// Null when memory runs out; text is then not released and stays the caller's.
char *Text_replaceAllFree(char *text, const char *pattern, const char *replacement);

/// Stores a new heap copy of text through out and returns its length in bytes (without the
/// NUL). When no copy can be made (out of memory, or text longer than INT_MAX bytes) it
/// stores null and returns -1.
int Text_duplicate(char **out, const char *text);

/// The text of path after its last '/' or '\\' (the whole path when there is neither); a
/// pointer into path.
const char *Text_baseName(const char *path);

/// The form "\xNN" of a control byte (below 0x20, and 0x7F) into out: 4, or 0 (out not
/// written) for any other byte. Consoles, logs and pages show control bytes so, that a name
/// can neither forge a line nor send a terminal escape.
size_t Text_escapeControl(unsigned char c, char out[4]);

/// Writes the first length bytes of text to f with every control byte escaped as
/// Text_escapeControl shows it. Allocates nothing (an "Out of memory" message needs no
/// memory). Returns 0 when a write fails.
int Text_writeConsole(FILE *f, const char *text, size_t length);

/// Prints a console line printf-style to f with the control bytes of what it holds escaped
/// (Text_escapeControl), a final line feed kept as it is. Needs no memory for a line of up
/// to 8 KiB. Returns 0 when the line could not be formatted or written whole.
int Text_printConsole(FILE *f, const char *format, ...) __attribute__((format(printf, 2, 3)));
int Text_vprintConsole(FILE *f, const char *format, va_list args);

/// folder, a '/' unless folder is empty or already ends with one, then name: a new heap
/// text, or null when memory runs out. A null or empty folder gives a copy of name (the
/// current directory).
char *Text_joinPath(const char *folder, const char *name);

/// Room of every message buffer of the project (a report, a trap's first message, an
/// output set's failure): a message with a path of PATH_MAX bytes fits.
constexpr size_t TEXT_MESSAGE_ROOM = 4200;

#endif
