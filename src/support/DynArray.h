// Growable arrays of fixed-size elements.
//
// A DynArray record owns one malloc block of `capacity` elements of `elemSize` bytes each,
// back to back in index order; the first `count` are in use. Elements are plain bytes: they
// are copied, compared and written as bytes and never interpreted.
//
// Resize rule, with p = fillPercent: every resize for n elements in use makes
//     capacity = trunc(n / (p * 0.005 + 0.5))      (in double)
// so a resize leaves the block (100 + p) / 2 percent full, 80 % for p = 60. Growth applies the
// rule to the elements needed and ignores minCapacity; a removal shrinks only when the fill
// falls strictly below p percent and capacity > minCapacity, and then applies the rule raised
// to minCapacity. The gap between the two fills keeps alternating pushes and removals from
// resizing each time.
//
// Ownership: the record owns `data`. Every operation that gives the array a new block (growth,
// a shrinking removal, DynArray_shrinkToFit, DynArray_clear) releases the old one, so any
// pointer into the block is stale afterwards; only the alias variable follows. The alias
// variable belongs to the caller, who may point it at an object pointer of any type (all
// object pointers share one representation here); the array only writes the block's address
// into it. The record itself lives wherever the caller puts it; DynArray_destroy releases the
// block, DynArray_delete also releases a heap record.
//
// Choices where the contract leaves room:
// - A failed or overflowing allocation leaves the array as it was: growth returns
//   DYNARRAY_NO_INDEX or null, a shrink keeps the larger block, DynArray_clear keeps its block
//   with count 0. The initialisers and DynArray_copy then leave an empty record with
//   capacity 0 and no block, which every operation accepts. Blocks are reallocated with
//   realloc, which keeps the alias rule (the variable receives the new address) and lets
//   large blocks move without copying.
// - Capacities are clamped to 32 bits, and never below the elements needed, so a fillPercent
//   above 100 or NaN still gives room for every element.
// - A removal that leaves the fill exactly at fillPercent (6 of 10 at 60 %) keeps its block:
//   the test 100 * n < p * capacity is decided exactly, not through two rounded quotients.
// - DynArray_insert with an index beyond the count appends. DynArray_appendArray of arrays of
//   different element sizes appends nothing and returns null. An element or array passed to
//   push, insert or append may lie inside the array itself.
// - The compact writers write nothing and return 0 for elements wider than 255 bytes
//   (DynArray_writeCompact does not even create the file then).
// - The readers trust no header field until the stream backs it. A short header, an element
//   size of 0, a fillPercent outside 0..100 or NaN, a capacity beyond 32 bits, a byte size
//   beyond the address space, a full-format minCapacity whose block would exceed both the
//   room of the elements present and DYNARRAY_READ_RESERVE_BYTES, fewer element bytes than
//   the count claims, a file that cannot be opened or a failed allocation all leave the
//   failure record: count 0, elemSize 0, capacity and minCapacity DynArray_defaultMinCapacity
//   with a valid (1-byte when empty) block, fillPercent 60, no alias. A successful read
//   never gives elemSize 0, so callers can tell the two apart. The remaining bytes of a
//   seekable stream are checked before any allocation; an unseekable stream is read in
//   chunks into a block that grows with the bytes that arrive, so a lying count cannot make
//   a huge allocation. On failure the stream position is unspecified.
//
// File formats, all numbers little-endian, nothing before or after a record:
//   full:    count u32, elemSize u32, minCapacity u32, fillPercent IEEE single, elements
//   compact: count u32, elemSize u8, elements
#ifndef ROTCOIL_SUPPORT_DYNARRAY_H
#define ROTCOIL_SUPPORT_DYNARRAY_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

/// Default minimum capacity of new growable arrays, and the first room of the line array
/// of CsvTable_read. 1 at start; no operation changes it.
extern uint32_t DynArray_defaultMinCapacity;

/// Growable array record; fill it with an initialiser or a reader before use.
struct DynArray {
    unsigned char *data;  // capacity * elemSize bytes, elements in index order
    void **alias;         // caller's pointer variable that follows data, or null
    uint32_t count;       // elements in use
    uint32_t capacity;    // elements the block has room for
    uint32_t minCapacity; // lower bound that shrinking, clearing and the readers respect
    uint32_t elemSize;    // bytes per element
    float fillPercent;    // lowest fill, in percent, a removal tolerates before shrinking
};

static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559,
              "fillPercent is stored as an IEEE single");

/// Result of DynArray_push when the array could not grow; never a valid index.
constexpr uint32_t DYNARRAY_NO_INDEX = 0xFFFFFFFFu;

/// Largest reserve, in bytes, that a full-format file's minCapacity may ask for beyond the
/// room of the elements it holds.
constexpr size_t DYNARRAY_READ_RESERVE_BYTES = size_t(1) << 24;

/// Full-format header size and compact-format header size, in bytes.
constexpr size_t DYNARRAY_FULL_HEADER_BYTES = 16;
constexpr size_t DYNARRAY_COMPACT_HEADER_BYTES = 5;

/// a when a >= b, otherwise b.
uint32_t DynArray_maxUnsigned(uint32_t a, uint32_t b);

// Creation and release

/// Fills arr as an empty array of elemSize-byte elements with capacity and minCapacity
/// DynArray_defaultMinCapacity, fillPercent 60, no alias. Returns arr. A block arr held before
/// is not released.
DynArray *DynArray_init(DynArray *arr, uint32_t elemSize);

/// Fills arr with capacity and minCapacity n, count n when filled is non-zero (contents not
/// set) else 0, fillPercent 60, no alias. Returns arr.
DynArray *DynArray_initSized(DynArray *arr, uint32_t elemSize, uint32_t n, int filled);

/// Makes dst a copy of src with its own block holding a byte copy of src's whole block (free
/// room included) and no alias. What dst held before is not released. Returns dst.
DynArray *DynArray_copy(DynArray *dst, const DynArray *src);

/// Sets the caller's pointer variable that follows the block (null removes it) and, when not
/// null, writes the current data into it at once. Returns the previous alias.
void **DynArray_setAlias(DynArray *arr, void **alias);

/// Writes null into the alias variable if set and releases the block; fields stay as they are.
void DynArray_destroy(DynArray *arr);

/// DynArray_destroy, then free(arr); arr must be a malloc block.
void DynArray_delete(DynArray *arr);

// Adding elements (each may replace the block)

/// Appends a copy of the elemSize bytes at elem; returns its index (the old count), or
/// DYNARRAY_NO_INDEX with the array unchanged when it cannot grow.
uint32_t DynArray_push(DynArray *arr, const void *elem);

/// Grows count by n with the new elements not set; returns the first of them (one past the
/// end when n is 0), or null with the array unchanged when it cannot grow.
void *DynArray_extend(DynArray *arr, uint32_t n);

/// Appends copies of other's count elements; returns the first of them, or null with nothing
/// appended when the element sizes differ or the array cannot grow.
void *DynArray_appendArray(DynArray *arr, DynArray other);

/// Inserts a copy of elem before the element at index, moving the later ones up; an index at
/// or beyond the count appends. Returns the inserted element, or null with the array
/// unchanged when it cannot grow.
void *DynArray_insert(DynArray *arr, const void *elem, uint32_t index);

// Removing elements (a removal may replace the block by a smaller one)

/// Removes the element at index by moving the last element into its place; nothing when
/// index >= count.
void DynArray_removeUnordered(DynArray *arr, uint32_t index);

/// Removes the element at index by moving every later element down one place; nothing when
/// index >= count.
void DynArray_removeOrdered(DynArray *arr, uint32_t index);

/// Highest index whose element equals elem byte for byte, or -1 (also for an empty array).
/// Only indices up to INT32_MAX can be returned.
int32_t DynArray_findLast(const DynArray *arr, const void *elem);

/// Removes the last element equal to elem as DynArray_removeUnordered does; nothing if none.
void DynArray_removeValue(DynArray *arr, const void *elem);

// Whole-array operations

/// Sorts the count elements in place with qsort and the caller's comparison function.
void DynArray_sort(DynArray *arr, int (*compare)(const void *, const void *));

/// Makes capacity = count (a 1-byte block when that is 0), below minCapacity if need be.
/// Replaces the block; keeps the old one if the allocation fails.
void DynArray_shrinkToFit(DynArray *arr);

/// Count 0 and a new block of minCapacity elements; keeps the old block if the allocation
/// fails.
void DynArray_clear(DynArray *arr);

// Files

/// Writes the full format at the stream's position; returns the elements written (0 when the
/// header could not be written). The stream stays open.
uint32_t DynArray_fwrite(const DynArray *arr, FILE *stream);

/// Reads one full-format record from the stream's position into arr, filled from scratch
/// (a block arr held before is not released); a damaged record gives the failure record
/// described above. The stream stays open. Returns arr.
DynArray *DynArray_fread(DynArray *arr, FILE *stream);

/// Writes the compact format; returns the elements written, 0 with nothing written for
/// elements wider than 255 bytes. The stream stays open.
uint32_t DynArray_fwriteCompact(const DynArray *arr, FILE *stream);

/// Writes the compact format into path, replacing it through a temporary file beside it
/// (support/OutputFile.h). Returns 1, or 0 with the file untouched for elements wider than
/// 255 bytes, when it cannot be created or when a write fails.
int DynArray_writeCompact(const DynArray *arr, const char *path);

/// Reads one compact-format record into arr as DynArray_fread does, with minCapacity
/// DynArray_defaultMinCapacity and fillPercent 60. The stream stays open. Returns arr.
DynArray *DynArray_freadCompact(DynArray *arr, FILE *stream);

/// Opens path ("rb") and reads it as DynArray_freadCompact; a file that cannot be opened
/// gives the failure record. Returns arr.
DynArray *DynArray_readCompact(DynArray *arr, const char *path);

#endif
