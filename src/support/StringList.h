// Counted lists of strings: splitting a text on a delimiter or on white space.
//
// Layout: one malloc block holds an 8-byte header, then one char pointer per entry; a
// StringList handle points at the first entry pointer. The header's first 4 bytes are
// unused (no operation writes them) and its last 4 bytes hold the signed 32-bit entry
// count, so the count is the 32-bit word just before the first entry and the pointers
// stay 8-byte aligned. A list may have 0 entries (the block is then the header alone).
//
// Ownership: every entry of a list made here is its own NUL-terminated malloc block owned
// by the list. StringList_free releases the strings (last to first) and then the block;
// StringList_freeBlock and StringList_dropFirst leave strings to whoever holds them.
// Handles passed to any function other than the free functions must not be null.
#ifndef ROTCOIL_SUPPORT_STRINGLIST_H
#define ROTCOIL_SUPPORT_STRINGLIST_H

#include <cstddef>
#include <cstdint>

typedef char **StringList;

/// The 8-byte header in front of the entry pointers.
struct StringListHeader {
    int32_t unused;
    int32_t count;
};
constexpr size_t STRINGLIST_HEADER_BYTES = sizeof(StringListHeader);
static_assert(STRINGLIST_HEADER_BYTES == 8, "the header is two 32-bit words");
static_assert(offsetof(StringListHeader, count) == STRINGLIST_HEADER_BYTES - sizeof(int32_t),
              "the count is the word just before the first entry");
static_assert(STRINGLIST_HEADER_BYTES % alignof(char *) == 0, "entries must stay aligned");

// --- Making lists ---

/// New list of the pieces of text between the occurrences of delimiter, found left to right
/// without overlap; k occurrences give k + 1 entries, empty pieces included ("" gives one
/// empty entry). An empty delimiter gives one entry equal to the whole text. Null when
/// memory runs out.
StringList StringList_split(const char *delimiter, const char *text);

/// New list of the maximal runs of bytes that are not white space (space, tab, LF, VT,
/// FF, CR; bytes above 0x7F are not white space). An empty or blank text gives 0 entries.
/// Null when memory runs out.
StringList StringList_splitWords(const char *text);

// --- Access and changes ---

/// Number of entries.
int32_t StringList_count(StringList list);

/// Removes entry 0 in place, moving the others one place to the front; the removed string
/// is not released (the caller keeps it). A list with 0 entries is left as it is.
void StringList_dropFirst(StringList list);

// --- Release ---

/// Releases every string (last to first), then the list block. Null does nothing.
void StringList_free(StringList list);

/// Releases the list block only; the strings stay with whoever holds their pointers.
/// Null does nothing.
void StringList_freeBlock(StringList list);

#endif
