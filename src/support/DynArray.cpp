// Growable arrays of fixed-size elements.
#include "support/DynArray.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "support/OutputFile.h"
#include "support/detail/BinaryStream.h"

uint32_t DynArray_defaultMinCapacity = 1;

static constexpr float DEFAULT_FILL_PERCENT = 60.0f;

// An unseekable stream is read in pieces of this size so that memory follows the bytes
// that actually arrive.
static constexpr size_t READ_CHUNK_BYTES = size_t(1) << 16;

uint32_t DynArray_maxUnsigned(uint32_t a, uint32_t b)
{
    return a >= b ? a : b;
}

// Bytes of n elements, false when that overflows or exceeds the largest object.
static bool DynArray_bytes(uint64_t n, uint32_t elemSize, size_t *bytes)
{
    constexpr uint64_t limit = static_cast<uint64_t>(PTRDIFF_MAX);
    if (elemSize != 0 && n > limit / elemSize)
        return false;
    *bytes = static_cast<size_t>(n * elemSize);
    return true;
}

// The resize rule for n elements, clamped to [n, UINT32_MAX] so that a fillPercent above 100
// or NaN still leaves room for every element.
static uint32_t DynArray_room(float fillPercent, uint32_t n)
{
    double room = static_cast<double>(n) / (static_cast<double>(fillPercent) * 0.005 + 0.5);
    if (!(room >= static_cast<double>(n)))
        return n;
    if (room >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(room);
}

// Whether n elements fill less than fillPercent of capacity, that is 100 n < p capacity,
// decided exactly: p * capacity is split into its rounded value and the exact remainder,
// and the difference to 100 n (exact below 2^39) is exact whenever the two are close.
static bool DynArray_belowFill(float fillPercent, uint32_t n, uint32_t capacity)
{
    double p = fillPercent, c = capacity;
    double product = p * c;
    double remainder = std::fma(p, c, -product);
    return (product - 100.0 * n) + remainder > 0.0;
}

static void DynArray_updateAlias(DynArray *arr)
{
    if (arr->alias)
        memcpy(arr->alias, &arr->data, sizeof arr->data);
}

// Offset of p inside the array's block, or SIZE_MAX when p lies elsewhere.
static size_t DynArray_offsetOf(const DynArray *arr, const void *p)
{
    size_t bytes;
    if (!arr->data || !DynArray_bytes(arr->capacity, arr->elemSize, &bytes))
        return SIZE_MAX;
    uintptr_t begin = reinterpret_cast<uintptr_t>(arr->data);
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    return at >= begin && at - begin < bytes ? static_cast<size_t>(at - begin) : SIZE_MAX;
}

static unsigned char *DynArray_at(const DynArray *arr, uint32_t index)
{
    return arr->data + static_cast<size_t>(index) * arr->elemSize;
}

// Moves the block to room for `capacity` elements (at least one byte), keeping the
// elements that fit; false with the array unchanged when that cannot be allocated.
static bool DynArray_resize(DynArray *arr, uint64_t capacity)
{
    size_t bytes;
    if (capacity > 0xFFFFFFFFu || !DynArray_bytes(capacity, arr->elemSize, &bytes))
        return false;
    unsigned char *block = static_cast<unsigned char *>(realloc(arr->data, bytes ? bytes : 1));
    if (!block)
        return false;
    arr->data = block;
    arr->capacity = static_cast<uint32_t>(capacity);
    DynArray_updateAlias(arr);
    return true;
}

// Room for `needed` elements: grows by the resize rule when the block is too small.
static bool DynArray_makeRoom(DynArray *arr, uint64_t needed)
{
    if (needed <= arr->capacity)
        return true;
    if (needed > 0xFFFFFFFFu)
        return false;
    return DynArray_resize(arr, DynArray_room(arr->fillPercent, static_cast<uint32_t>(needed)));
}

// After a removal: a smaller block when the fill fell below fillPercent.
static void DynArray_shrinkCheck(DynArray *arr)
{
    if (arr->capacity <= arr->minCapacity ||
        !DynArray_belowFill(arr->fillPercent, arr->count, arr->capacity))
        return;
    uint32_t capacity = DynArray_maxUnsigned(DynArray_room(arr->fillPercent, arr->count), arr->minCapacity);
    if (capacity < arr->capacity)
        DynArray_resize(arr, capacity);
}

// Fills arr from scratch with a new block of `capacity` elements; on a failed allocation
// the record is empty with capacity 0 and no block.
static DynArray *DynArray_fill(DynArray *arr, uint32_t elemSize, uint32_t capacity,
                               uint32_t minCapacity, float fillPercent)
{
    arr->data = nullptr;
    arr->alias = nullptr;
    arr->count = 0;
    arr->capacity = 0;
    arr->minCapacity = minCapacity;
    arr->elemSize = elemSize;
    arr->fillPercent = fillPercent;
    DynArray_resize(arr, capacity);
    return arr;
}

DynArray *DynArray_init(DynArray *arr, uint32_t elemSize)
{
    return DynArray_fill(arr, elemSize, DynArray_defaultMinCapacity, DynArray_defaultMinCapacity,
                         DEFAULT_FILL_PERCENT);
}

DynArray *DynArray_initSized(DynArray *arr, uint32_t elemSize, uint32_t n, int filled)
{
    DynArray_fill(arr, elemSize, n, n, DEFAULT_FILL_PERCENT);
    if (filled && arr->capacity == n)
        arr->count = n;
    return arr;
}

DynArray *DynArray_copy(DynArray *dst, const DynArray *src)
{
    DynArray_fill(dst, src->elemSize, src->capacity, src->minCapacity, src->fillPercent);
    size_t bytes;
    if (dst->capacity == src->capacity && DynArray_bytes(src->capacity, src->elemSize, &bytes)) {
        if (bytes)
            memcpy(dst->data, src->data, bytes);
        dst->count = src->count;
    }
    return dst;
}

void **DynArray_setAlias(DynArray *arr, void **alias)
{
    void **previous = arr->alias;
    arr->alias = alias;
    DynArray_updateAlias(arr);
    return previous;
}

void DynArray_destroy(DynArray *arr)
{
    if (arr->alias) {
        void *none = nullptr;
        memcpy(arr->alias, &none, sizeof none);
    }
    free(arr->data);
}

void DynArray_delete(DynArray *arr)
{
    DynArray_destroy(arr);
    free(arr);
}

uint32_t DynArray_push(DynArray *arr, const void *elem)
{
    if (arr->count == arr->capacity) {
        size_t inside = DynArray_offsetOf(arr, elem);
        if (!DynArray_makeRoom(arr, static_cast<uint64_t>(arr->count) + 1))
            return DYNARRAY_NO_INDEX;
        if (inside != SIZE_MAX)
            elem = arr->data + inside;
    }
    memcpy(DynArray_at(arr, arr->count), elem, arr->elemSize);
    return arr->count++;
}

void *DynArray_extend(DynArray *arr, uint32_t n)
{
    if (!DynArray_makeRoom(arr, static_cast<uint64_t>(arr->count) + n))
        return nullptr;
    unsigned char *first = DynArray_at(arr, arr->count);
    arr->count += n;
    return first;
}

void *DynArray_appendArray(DynArray *arr, DynArray other)
{
    if (other.elemSize != arr->elemSize)
        return nullptr;
    size_t inside = DynArray_offsetOf(arr, other.data);
    if (!DynArray_makeRoom(arr, static_cast<uint64_t>(arr->count) + other.count))
        return nullptr;
    const unsigned char *source = inside != SIZE_MAX ? arr->data + inside : other.data;
    unsigned char *first = DynArray_at(arr, arr->count);
    size_t bytes = static_cast<size_t>(other.count) * other.elemSize;
    if (bytes)
        memcpy(first, source, bytes);
    arr->count += other.count;
    return first;
}

void *DynArray_insert(DynArray *arr, const void *elem, uint32_t index)
{
    if (index > arr->count)
        index = arr->count;
    size_t inside = DynArray_offsetOf(arr, elem);
    if (!DynArray_makeRoom(arr, static_cast<uint64_t>(arr->count) + 1))
        return nullptr;
    size_t size = arr->elemSize;
    unsigned char *at = DynArray_at(arr, index);
    memmove(at + size, at, static_cast<size_t>(arr->count - index) * size);
    // An element of the array itself that sat at or after index has moved up with the rest.
    if (inside != SIZE_MAX)
        elem = arr->data + inside + (inside >= static_cast<size_t>(index) * size ? size : 0);
    memmove(at, elem, size);
    arr->count++;
    return at;
}

void DynArray_removeUnordered(DynArray *arr, uint32_t index)
{
    if (index >= arr->count)
        return;
    uint32_t last = arr->count - 1;
    if (index != last)
        memcpy(DynArray_at(arr, index), DynArray_at(arr, last), arr->elemSize);
    arr->count = last;
    DynArray_shrinkCheck(arr);
}

void DynArray_removeOrdered(DynArray *arr, uint32_t index)
{
    if (index >= arr->count)
        return;
    unsigned char *at = DynArray_at(arr, index);
    size_t size = arr->elemSize;
    memmove(at, at + size, static_cast<size_t>(arr->count - 1 - index) * size);
    arr->count--;
    DynArray_shrinkCheck(arr);
}

// Highest index below `limit` whose element equals elem, or -1 as a 64-bit value.
static int64_t DynArray_findBelow(const DynArray *arr, const void *elem, uint32_t limit)
{
    for (uint32_t i = limit; i-- > 0;)
        if (memcmp(DynArray_at(arr, i), elem, arr->elemSize) == 0)
            return i;
    return -1;
}

int32_t DynArray_findLast(const DynArray *arr, const void *elem)
{
    constexpr uint32_t searchable = static_cast<uint32_t>(INT32_MAX) + 1;
    uint32_t limit = arr->count < searchable ? arr->count : searchable;
    return static_cast<int32_t>(DynArray_findBelow(arr, elem, limit));
}

void DynArray_removeValue(DynArray *arr, const void *elem)
{
    int64_t i = DynArray_findBelow(arr, elem, arr->count);
    if (i >= 0)
        DynArray_removeUnordered(arr, static_cast<uint32_t>(i));
}

void DynArray_sort(DynArray *arr, int (*compare)(const void *, const void *))
{
    if (arr->count > 1 && arr->elemSize > 0)
        qsort(arr->data, arr->count, arr->elemSize, compare);
}

void DynArray_shrinkToFit(DynArray *arr)
{
    DynArray_resize(arr, arr->count);
}

void DynArray_clear(DynArray *arr)
{
    arr->count = 0;
    // A minimum block that cannot be had leaves the old block in place, now empty.
    size_t bytes;
    if (!DynArray_bytes(arr->minCapacity, arr->elemSize, &bytes))
        return;
    unsigned char *block = static_cast<unsigned char *>(malloc(bytes ? bytes : 1));
    if (!block)
        return;
    free(arr->data);
    arr->data = block;
    arr->capacity = arr->minCapacity;
    DynArray_updateAlias(arr);
}

static uint32_t DynArray_writeElements(const DynArray *arr, const unsigned char *header,
                                       size_t headerBytes, FILE *stream)
{
    if (fwrite(header, 1, headerBytes, stream) != headerBytes)
        return 0;
    if (arr->count == 0 || arr->elemSize == 0)
        return 0;
    return static_cast<uint32_t>(fwrite(arr->data, arr->elemSize, arr->count, stream));
}

uint32_t DynArray_fwrite(const DynArray *arr, FILE *stream)
{
    unsigned char header[DYNARRAY_FULL_HEADER_BYTES];
    uint32_t fillBits;
    memcpy(&fillBits, &arr->fillPercent, sizeof fillBits);
    BinaryStream_put32(header, arr->count);
    BinaryStream_put32(header + 4, arr->elemSize);
    BinaryStream_put32(header + 8, arr->minCapacity);
    BinaryStream_put32(header + 12, fillBits);
    return DynArray_writeElements(arr, header, sizeof header, stream);
}

uint32_t DynArray_fwriteCompact(const DynArray *arr, FILE *stream)
{
    if (arr->elemSize > 255)
        return 0;
    unsigned char header[DYNARRAY_COMPACT_HEADER_BYTES];
    BinaryStream_put32(header, arr->count);
    header[4] = static_cast<unsigned char>(arr->elemSize);
    return DynArray_writeElements(arr, header, sizeof header, stream);
}

int DynArray_writeCompact(const DynArray *arr, const char *path)
{
    if (arr->elemSize > 255)
        return 0;
    OutputFile out;
    FILE *f = OutputFile_open(&out, path);
    if (!f)
        return 0;
    // The element count says whether the elements went out, the stream's state whether
    // the header did (DynArray_fwriteCompact gives 0 for both when there are none).
    const uint32_t written = DynArray_fwriteCompact(arr, f);
    if (written != (arr->elemSize ? arr->count : 0) || ferror(f)) {
        OutputFile_discard(&out);
        return 0;
    }
    return OutputFile_publish(&out);
}

// The record every failed read leaves.
static DynArray *DynArray_readFailed(DynArray *arr)
{
    return DynArray_fill(arr, 0, DynArray_defaultMinCapacity, DynArray_defaultMinCapacity,
                         DEFAULT_FILL_PERCENT);
}

// Reads `bytes` bytes into a new block of `blockBytes` (>= bytes, >= 1) bytes; null when the
// stream holds fewer or memory runs out. An unseekable stream is read in chunks into a
// block that grows with what arrives.
static unsigned char *DynArray_readBlock(FILE *stream, size_t bytes, size_t blockBytes)
{
    int64_t left = BinaryStream_bytesLeft(stream);
    if (left >= 0 && static_cast<uint64_t>(left) < bytes)
        return nullptr;
    size_t room = left >= 0 || blockBytes <= READ_CHUNK_BYTES ? blockBytes : READ_CHUNK_BYTES;
    unsigned char *block = static_cast<unsigned char *>(malloc(room));
    size_t have = 0;
    while (block && have < bytes) {
        if (have == room) {
            room = room <= blockBytes / 2 ? room * 2 : blockBytes;
            unsigned char *grown = static_cast<unsigned char *>(realloc(block, room));
            if (!grown)
                break;
            block = grown;
        }
        size_t want = (bytes < room ? bytes : room) - have;
        size_t got = fread(block + have, 1, want, stream);
        have += got;
        if (got != want)
            break;
    }
    if (block && have == bytes && room != blockBytes) {
        unsigned char *full = static_cast<unsigned char *>(realloc(block, blockBytes));
        if (!full)
            have = 0;
        else
            block = full;
    }
    if (block && have != bytes) {
        free(block);
        block = nullptr;
    }
    return block;
}

// Completes a read once the header is known valid: the block and the elements.
static DynArray *DynArray_readBody(DynArray *arr, FILE *stream, uint32_t count, uint32_t elemSize,
                                   uint64_t capacity, uint32_t minCapacity, float fillPercent)
{
    size_t dataBytes, blockBytes;
    if (elemSize == 0 || capacity < count || capacity > 0xFFFFFFFFu || !DynArray_bytes(count, elemSize, &dataBytes) ||
        !DynArray_bytes(capacity, elemSize, &blockBytes))
        return DynArray_readFailed(arr);
    unsigned char *block = DynArray_readBlock(stream, dataBytes, blockBytes ? blockBytes : 1);
    if (!block)
        return DynArray_readFailed(arr);
    arr->data = block;
    arr->alias = nullptr;
    arr->count = count;
    arr->capacity = static_cast<uint32_t>(capacity);
    arr->minCapacity = minCapacity;
    arr->elemSize = elemSize;
    arr->fillPercent = fillPercent;
    return arr;
}

DynArray *DynArray_fread(DynArray *arr, FILE *stream)
{
    unsigned char header[DYNARRAY_FULL_HEADER_BYTES];
    if (fread(header, 1, sizeof header, stream) != sizeof header)
        return DynArray_readFailed(arr);
    uint32_t count = BinaryStream_get32(header);
    uint32_t elemSize = BinaryStream_get32(header + 4);
    uint32_t minCapacity = BinaryStream_get32(header + 8);
    uint32_t fillBits = BinaryStream_get32(header + 12);
    float fillPercent;
    memcpy(&fillPercent, &fillBits, sizeof fillPercent);
    if (!(fillPercent >= 0.0f && fillPercent <= 100.0f))
        return DynArray_readFailed(arr);
    // The rule itself; DynArray_room's clamping is for live arrays, here a capacity beyond
    // 32 bits marks the header as damaged.
    double room = static_cast<double>(count) / (static_cast<double>(fillPercent) * 0.005 + 0.5);
    if (room > 4294967295.0)
        return DynArray_readFailed(arr);
    uint64_t capacity = static_cast<uint64_t>(room);
    if (capacity < minCapacity) {
        size_t reserve;
        if (!DynArray_bytes(minCapacity, elemSize, &reserve) || reserve > DYNARRAY_READ_RESERVE_BYTES)
            return DynArray_readFailed(arr);
        capacity = minCapacity;
    }
    return DynArray_readBody(arr, stream, count, elemSize, capacity, minCapacity, fillPercent);
}

DynArray *DynArray_freadCompact(DynArray *arr, FILE *stream)
{
    unsigned char header[DYNARRAY_COMPACT_HEADER_BYTES];
    if (fread(header, 1, sizeof header, stream) != sizeof header)
        return DynArray_readFailed(arr);
    uint32_t count = BinaryStream_get32(header);
    uint64_t capacity = static_cast<uint64_t>(static_cast<double>(count) * 1.25);
    if (capacity < DynArray_defaultMinCapacity)
        capacity = DynArray_defaultMinCapacity;
    return DynArray_readBody(arr, stream, count, header[4], capacity, DynArray_defaultMinCapacity,
                             DEFAULT_FILL_PERCENT);
}

DynArray *DynArray_readCompact(DynArray *arr, const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return DynArray_readFailed(arr);
    DynArray_freadCompact(arr, f);
    fclose(f);
    return arr;
}
