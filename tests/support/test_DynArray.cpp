// Tests of the growable array: resize rule, element moves, alias, and both file formats.
#include "common/TestFiles.h"
#include "support/DynArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// Distinct, high-entropy 8-byte elements.
constexpr uint64_t A = 0x9E3779B97F4A7C15u;
constexpr uint64_t B = 0xC2B2AE3D27D4EB4Fu;
constexpr uint64_t C = 0x165667B19E3779F9u;
constexpr uint64_t D = 0x27D4EB2F165667C5u;
constexpr uint64_t E = 0x85EBCA77C2B2AE63u;

std::vector<uint64_t> contents(const DynArray &arr)
{
    std::vector<uint64_t> out(arr.count);
    if (arr.count)
        memcpy(out.data(), arr.data, arr.count * sizeof(uint64_t));
    return out;
}

DynArray *makeArray(DynArray *arr, const std::vector<uint64_t> &values)
{
    DynArray_init(arr, sizeof(uint64_t));
    for (uint64_t v : values)
        DynArray_push(arr, &v);
    return arr;
}

// An array of 8-byte elements with the given capacity, count and minimum, elements i * 2.385e9.
DynArray *makeShaped(DynArray *arr, uint32_t capacity, uint32_t count, uint32_t minCapacity)
{
    DynArray_initSized(arr, sizeof(uint64_t), capacity, 0);
    arr->minCapacity = minCapacity;
    uint64_t *first = static_cast<uint64_t *>(DynArray_extend(arr, count));
    for (uint32_t i = 0; i < count; i++)
        first[i] = uint64_t(i) * 2385000000u;
    return arr;
}

// Restores the global default minimum after a test changes it.
struct DefaultMinGuard {
    uint32_t saved = DynArray_defaultMinCapacity;
    ~DefaultMinGuard() { DynArray_defaultMinCapacity = saved; }
};

void putU32(std::vector<unsigned char> &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

uint32_t floatBits(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

std::vector<unsigned char> fullFile(uint32_t count, uint32_t elemSize, uint32_t minCapacity,
                                    uint32_t fillBits, size_t elementBytes)
{
    std::vector<unsigned char> out;
    putU32(out, count);
    putU32(out, elemSize);
    putU32(out, minCapacity);
    putU32(out, fillBits);
    for (size_t i = 0; i < elementBytes; i++)
        out.push_back(static_cast<unsigned char>(i * 37 + 11));
    return out;
}

std::vector<unsigned char> compactFile(uint32_t count, unsigned char elemSize, size_t elementBytes)
{
    std::vector<unsigned char> out;
    putU32(out, count);
    out.push_back(elemSize);
    for (size_t i = 0; i < elementBytes; i++)
        out.push_back(static_cast<unsigned char>(i * 37 + 11));
    return out;
}

// A read stream over the bytes through a pipe, which cannot seek.
FILE *pipeOf(const std::vector<unsigned char> &bytes)
{
    int fds[2];
    if (pipe(fds) != 0)
        return nullptr;
    // The writer runs beside the reader so that data larger than the pipe buffer can pass.
    std::thread writer([fd = fds[1], &bytes] {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    });
    writer.detach();
    return fdopen(fds[0], "rb");
}

// Reading a pipe must not leave the writer blocked; drain and close.
void closeStream(FILE *f)
{
    char sink[4096];
    while (fread(sink, 1, sizeof sink, f) > 0) {
    }
    fclose(f);
}

void expectFailureRecord(const DynArray &arr, const std::string &what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(arr.count, 0u);
    EXPECT_EQ(arr.elemSize, 0u);
    EXPECT_EQ(arr.capacity, DynArray_defaultMinCapacity);
    EXPECT_EQ(arr.minCapacity, DynArray_defaultMinCapacity);
    EXPECT_EQ(arr.fillPercent, 60.0f);
    EXPECT_EQ(arr.alias, nullptr);
    EXPECT_NE(arr.data, nullptr);
}

class DynArrayFiles : public ::testing::Test {
protected:
    testkit::ScratchDir folder; // removed with the fixture
    const std::string &dir = folder.path();

    void SetUp() override
    {
    }
    void TearDown() override
    {
        for (const std::string &p : made)
            remove(p.c_str());
    }
    std::string path(const std::string &name)
    {
        made.push_back(dir + "/" + name);
        return made.back();
    }
    // A fresh file in the test's directory, open for writing and reading back.
    FILE *scratch()
    {
        FILE *f = fopen(path("scratch" + std::to_string(made.size()) + ".bin").c_str(), "w+b");
        EXPECT_NE(f, nullptr);
        return f;
    }
    // A read stream over the bytes: a seekable file, or a pipe.
    FILE *streamOf(const std::vector<unsigned char> &bytes, bool seekable)
    {
        if (!seekable)
            return pipeOf(bytes);
        FILE *f = scratch();
        if (!bytes.empty())
            fwrite(bytes.data(), 1, bytes.size(), f);
        rewind(f);
        return f;
    }
    static std::vector<unsigned char> bytesOf(const std::string &p)
    {
        std::vector<unsigned char> out;
        FILE *f = fopen(p.c_str(), "rb");
        if (!f)
            return out;
        int c;
        while ((c = fgetc(f)) != EOF)
            out.push_back(static_cast<unsigned char>(c));
        fclose(f);
        return out;
    }
    static std::vector<unsigned char> bytesOf(FILE *f)
    {
        std::vector<unsigned char> out(static_cast<size_t>(ftell(f)));
        rewind(f);
        if (!out.empty()) {
            EXPECT_EQ(fread(out.data(), 1, out.size(), f), out.size());
        }
        return out;
    }
    static void writeBytes(const std::string &p, const std::vector<unsigned char> &bytes)
    {
        FILE *f = fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!bytes.empty())
            fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }

private:
    std::vector<std::string> made;
};

} // namespace

TEST(DynArray, MaxUnsignedComparesUnsigned)
{
    struct Case {
        uint32_t a, b, expected;
    } cases[] = {{2385, 7, 2385}, {7, 2385, 2385}, {41, 41, 41}, {0, 0xFFFFFFFFu, 0xFFFFFFFFu},
                 {0x80000000u, 0x7FFFFFFFu, 0x80000000u}};
    for (const Case &c : cases)
        EXPECT_EQ(DynArray_maxUnsigned(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST(DynArray, InitialisersSetEveryField)
{
    DefaultMinGuard guard;
    DynArray_defaultMinCapacity = 3;
    DynArray arr;
    EXPECT_EQ(DynArray_init(&arr, 12), &arr);
    EXPECT_EQ(arr.count, 0u);
    EXPECT_EQ(arr.capacity, 3u);
    EXPECT_EQ(arr.minCapacity, 3u);
    EXPECT_EQ(arr.elemSize, 12u);
    EXPECT_EQ(arr.fillPercent, 60.0f);
    EXPECT_EQ(arr.alias, nullptr);
    EXPECT_NE(arr.data, nullptr);
    DynArray_destroy(&arr);

    for (int filled : {0, 1}) {
        EXPECT_EQ(DynArray_initSized(&arr, 8, 17, filled), &arr);
        EXPECT_EQ(arr.count, filled ? 17u : 0u);
        EXPECT_EQ(arr.capacity, 17u);
        EXPECT_EQ(arr.minCapacity, 17u);
        EXPECT_EQ(arr.fillPercent, 60.0f);
        EXPECT_EQ(arr.alias, nullptr);
        DynArray_destroy(&arr);
    }
}

TEST(DynArray, InitSizedBeyondTheAddressSpaceLeavesAnEmptyRecord)
{
    DynArray arr;
    DynArray_initSized(&arr, 0xFFFFFFFFu, 0xFFFFFFFFu, 1);
    EXPECT_EQ(arr.count, 0u);
    EXPECT_EQ(arr.capacity, 0u);
    EXPECT_EQ(arr.data, nullptr);
    DynArray_destroy(&arr);
}

TEST(DynArray, PushGrowsByTheFillRule)
{
    // Capacity after each of 22 pushes into a fresh array: the rule trunc(n / 0.8) applied
    // whenever the array is full.
    const uint32_t expected[] = {1,  2,  3,  5,  5,  7,  7,  10, 10, 10, 13,
                                 13, 13, 17, 17, 17, 17, 22, 22, 22, 22, 22};
    DynArray arr;
    DynArray_init(&arr, sizeof(uint64_t));
    std::vector<uint64_t> pushed;
    for (uint32_t i = 0; i < 22; i++) {
        uint64_t v = A * (i + 1);
        EXPECT_EQ(DynArray_push(&arr, &v), i);
        pushed.push_back(v);
        EXPECT_EQ(arr.capacity, expected[i]) << "after push " << i + 1;
    }
    EXPECT_EQ(contents(arr), pushed);
    DynArray_destroy(&arr);
}

TEST(DynArray, GrowthRoomFollowsFillPercent)
{
    // Growing a full array of 20 by one element; above 100 % or NaN the room is clamped to the
    // elements needed.
    struct Case {
        float fill;
        uint32_t expected;
    } cases[] = {{60.0f, 26}, {100.0f, 21}, {0.0f, 42}, {20.0f, 35}, {150.0f, 21}, {NAN, 21}};
    for (const Case &c : cases) {
        DynArray arr;
        DynArray_initSized(&arr, sizeof(uint64_t), 20, 1);
        arr.fillPercent = c.fill;
        uint64_t v = E;
        EXPECT_EQ(DynArray_push(&arr, &v), 20u);
        EXPECT_EQ(arr.capacity, c.expected) << "fill " << c.fill;
        EXPECT_EQ(static_cast<uint64_t *>(static_cast<void *>(arr.data))[20], E);
        DynArray_destroy(&arr);
    }
}

TEST(DynArray, RemovalShrinksOnlyBelowTheFill)
{
    struct Case {
        uint32_t capacity, count, minCapacity;
        float fill;
        uint32_t expected;
        const char *what;
    } cases[] = {
        {10, 6, 1, 60.0f, 6, "5 of 10 is below 60 %"},
        {10, 7, 1, 60.0f, 10, "6 of 10 is exactly 60 %: kept"},
        {5, 4, 1, 60.0f, 5, "3 of 5 is exactly 60 %: kept"},
        {10, 8, 1, 70.0f, 10, "7 of 10 at 70 %: kept although 70 * 0.01 rounds above 0.7"},
        {10, 8, 1, 70.0f + 1e-5f, 8, "7 of 10 just below 70.00001 %"},
        {10, 6, 10, 60.0f, 10, "capacity equal to the minimum never shrinks"},
        {10, 6, 8, 60.0f, 8, "rule gives 6, raised to the minimum 8"},
        {10, 1, 1, 60.0f, 1, "0 left: raised to the minimum"},
        {10, 1, 0, 60.0f, 0, "0 left with minimum 0"},
        {10, 1, 1, 0.0f, 10, "fill 0 never shrinks"},
    };
    for (const Case &c : cases) {
        DynArray arr;
        makeShaped(&arr, c.capacity, c.count, c.minCapacity);
        arr.fillPercent = c.fill;
        std::vector<uint64_t> before = contents(arr);
        DynArray_removeOrdered(&arr, c.count - 1);
        before.pop_back();
        EXPECT_EQ(arr.count, c.count - 1) << c.what;
        EXPECT_EQ(arr.capacity, c.expected) << c.what;
        EXPECT_EQ(contents(arr), before) << c.what;
        DynArray_destroy(&arr);
    }
}

TEST(DynArray, RemovalOrders)
{
    struct Case {
        bool ordered;
        uint32_t index;
        std::vector<uint64_t> expected;
    } cases[] = {
        {false, 1, {A, D, C}}, {true, 1, {A, C, D}}, {false, 0, {D, B, C}}, {true, 0, {B, C, D}},
        {false, 3, {A, B, C}}, {true, 3, {A, B, C}}, {false, 4, {A, B, C, D}},
        {true, 4, {A, B, C, D}}, {true, 0xFFFFFFFFu, {A, B, C, D}},
    };
    for (const Case &c : cases) {
        DynArray arr;
        makeArray(&arr, {A, B, C, D});
        if (c.ordered)
            DynArray_removeOrdered(&arr, c.index);
        else
            DynArray_removeUnordered(&arr, c.index);
        EXPECT_EQ(contents(arr), c.expected) << (c.ordered ? "ordered " : "unordered ") << c.index;
        DynArray_destroy(&arr);
    }

    DynArray empty;
    DynArray_init(&empty, sizeof(uint64_t));
    DynArray_removeOrdered(&empty, 0);
    DynArray_removeUnordered(&empty, 0);
    EXPECT_EQ(empty.count, 0u);
    EXPECT_EQ(empty.capacity, 1u);
    DynArray_destroy(&empty);
}

TEST(DynArray, InsertPositions)
{
    struct Case {
        uint32_t index;
        std::vector<uint64_t> expected;
    } cases[] = {
        {0, {E, A, B, C}}, {1, {A, E, B, C}}, {3, {A, B, C, E}}, {4, {A, B, C, E}},
        {0xFFFFFFFFu, {A, B, C, E}},
    };
    for (const Case &c : cases) {
        DynArray arr;
        makeArray(&arr, {A, B, C}); // capacity 3: every insert grows the block
        uint64_t v = E;
        void *at = DynArray_insert(&arr, &v, c.index);
        EXPECT_EQ(contents(arr), c.expected) << "index " << c.index;
        uint32_t landed = c.index < 3 ? c.index : 3;
        EXPECT_EQ(at, arr.data + landed * sizeof(uint64_t));
        DynArray_destroy(&arr);
    }
}

TEST(DynArray, ElementsFromTheArrayItselfSurviveGrowth)
{
    // Each operation runs on a full array, so the block moves while the source lies in it.
    DynArray arr;
    makeArray(&arr, {A, B, C});
    ASSERT_EQ(arr.capacity, 3u);
    const uint64_t *elems = static_cast<const uint64_t *>(static_cast<void *>(arr.data));
    DynArray_push(&arr, &elems[1]);
    EXPECT_EQ(contents(arr), (std::vector<uint64_t>{A, B, C, B}));
    DynArray_destroy(&arr);

    struct Case {
        uint32_t index, source;
        std::vector<uint64_t> expected;
    } cases[] = {
        {0, 2, {C, A, B, C}}, {0, 0, {A, A, B, C}}, {1, 0, {A, A, B, C}},
        {1, 1, {A, B, B, C}}, {2, 1, {A, B, B, C}}, {3, 0, {A, B, C, A}},
    };
    for (const Case &c : cases) {
        makeArray(&arr, {A, B, C});
        elems = static_cast<const uint64_t *>(static_cast<void *>(arr.data));
        DynArray_insert(&arr, &elems[c.source], c.index);
        EXPECT_EQ(contents(arr), c.expected) << c.index << " from " << c.source;
        DynArray_destroy(&arr);
    }

    makeArray(&arr, {A, B, C});
    DynArray_appendArray(&arr, arr);
    EXPECT_EQ(contents(arr), (std::vector<uint64_t>{A, B, C, A, B, C}));
    DynArray_destroy(&arr);
}

TEST(DynArray, ExtendAndAppend)
{
    DynArray arr, other, wide;
    makeArray(&arr, {A, B});
    makeArray(&other, {C, D, E});

    uint64_t *first = static_cast<uint64_t *>(DynArray_extend(&arr, 0));
    EXPECT_EQ(static_cast<void *>(first), arr.data + 2 * sizeof(uint64_t));
    first = static_cast<uint64_t *>(DynArray_extend(&arr, 5));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(arr.count, 7u);
    EXPECT_EQ(arr.capacity, 8u); // trunc(7 / 0.8)
    first[4] = D;
    EXPECT_EQ(contents(arr)[6], D);

    EXPECT_EQ(DynArray_extend(&arr, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(arr.count, 7u);

    void *appended = DynArray_appendArray(&arr, other);
    EXPECT_EQ(appended, arr.data + 7 * sizeof(uint64_t));
    std::vector<uint64_t> now = contents(arr);
    EXPECT_EQ(std::vector<uint64_t>(now.begin() + 7, now.end()), (std::vector<uint64_t>{C, D, E}));

    DynArray_init(&wide, 4);
    uint32_t four = 2385;
    DynArray_push(&wide, &four);
    EXPECT_EQ(DynArray_appendArray(&arr, wide), nullptr);
    EXPECT_EQ(arr.count, 10u);
    EXPECT_EQ(contents(arr), now);

    DynArray_destroy(&arr);
    DynArray_destroy(&other);
    DynArray_destroy(&wide);
}

TEST(DynArray, PushFailsCleanlyAtTheLimitOfTheCount)
{
    // Zero-byte elements make four billion of them cost nothing.
    DynArray arr;
    DynArray_init(&arr, 0);
    ASSERT_NE(DynArray_extend(&arr, 0xFFFFFFFEu), nullptr);
    EXPECT_EQ(DynArray_push(&arr, &arr), 0xFFFFFFFEu);
    EXPECT_EQ(arr.capacity, 0xFFFFFFFFu);
    EXPECT_EQ(DynArray_push(&arr, &arr), DYNARRAY_NO_INDEX);
    EXPECT_EQ(DynArray_insert(&arr, &arr, 0), nullptr);
    EXPECT_EQ(DynArray_extend(&arr, 1), nullptr);
    EXPECT_EQ(arr.count, 0xFFFFFFFFu);
    DynArray_destroy(&arr);
}

TEST(DynArray, FindLastAndRemoveValue)
{
    struct Case {
        std::vector<uint64_t> values;
        uint64_t wanted;
        int32_t found;
        std::vector<uint64_t> afterRemove;
    } cases[] = {
        {{A, B, A}, A, 2, {A, B}},
        {{A, B, A}, B, 1, {A, A}},
        {{A, B, A}, C, -1, {A, B, A}},
        {{}, A, -1, {}},
        {{C}, C, 0, {}},
    };
    for (const Case &c : cases) {
        DynArray arr;
        makeArray(&arr, c.values);
        EXPECT_EQ(DynArray_findLast(&arr, &c.wanted), c.found);
        DynArray_removeValue(&arr, &c.wanted);
        EXPECT_EQ(contents(arr), c.afterRemove);
        DynArray_destroy(&arr);
    }

    // Only whole elements count: a near miss in the last byte is no match.
    DynArray arr;
    makeArray(&arr, {A});
    uint64_t near = A ^ (uint64_t(1) << 63);
    EXPECT_EQ(DynArray_findLast(&arr, &near), -1);
    DynArray_destroy(&arr);
}

static int compareU64(const void *a, const void *b)
{
    uint64_t x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return x < y ? -1 : x > y;
}

TEST(DynArray, SortUsesTheCallersOrder)
{
    DynArray arr;
    makeArray(&arr, {E, A, D, C, B, A});
    DynArray_sort(&arr, compareU64);
    EXPECT_EQ(contents(arr), (std::vector<uint64_t>{C, D, E, A, A, B}));
    DynArray_destroy(&arr);

    makeArray(&arr, {});
    DynArray_sort(&arr, compareU64);
    EXPECT_EQ(arr.count, 0u);
    DynArray_destroy(&arr);
}

TEST(DynArray, ShrinkToFitAndClear)
{
    DynArray arr;
    DynArray_init(&arr, sizeof(uint64_t));
    DynArray_shrinkToFit(&arr);
    EXPECT_EQ(arr.capacity, 0u);
    EXPECT_NE(arr.data, nullptr);
    uint64_t v = B;
    EXPECT_EQ(DynArray_push(&arr, &v), 0u);
    EXPECT_EQ(arr.capacity, 1u);
    DynArray_destroy(&arr);

    makeShaped(&arr, 10, 3, 7);
    std::vector<uint64_t> before = contents(arr);
    DynArray_shrinkToFit(&arr);
    EXPECT_EQ(arr.capacity, 3u); // below the minimum of 7
    EXPECT_EQ(contents(arr), before);

    DynArray_clear(&arr);
    EXPECT_EQ(arr.count, 0u);
    EXPECT_EQ(arr.capacity, 7u);
    DynArray_destroy(&arr);
}

TEST(DynArray, CopyTakesTheWholeBlockButNoAlias)
{
    DynArray src, dst;
    DynArray_initSized(&src, sizeof(uint64_t), 5, 1);
    const uint64_t slots[5] = {A, B, C, D, E};
    memcpy(src.data, slots, sizeof slots);
    DynArray_removeOrdered(&src, 4);
    DynArray_removeOrdered(&src, 3);
    DynArray_removeOrdered(&src, 2);
    ASSERT_EQ(src.count, 2u);
    ASSERT_EQ(src.capacity, 5u);
    src.fillPercent = 45.5f;
    uint64_t *view = nullptr;
    DynArray_setAlias(&src, reinterpret_cast<void **>(&view));

    EXPECT_EQ(DynArray_copy(&dst, &src), &dst);
    EXPECT_NE(dst.data, src.data);
    EXPECT_EQ(dst.alias, nullptr);
    EXPECT_EQ(dst.count, 2u);
    EXPECT_EQ(dst.capacity, 5u);
    EXPECT_EQ(dst.minCapacity, 5u);
    EXPECT_EQ(dst.elemSize, 8u);
    EXPECT_EQ(dst.fillPercent, 45.5f);
    EXPECT_EQ(memcmp(dst.data, slots, sizeof slots), 0); // the free room too
    EXPECT_EQ(static_cast<void *>(view), src.data);

    DynArray_destroy(&src);
    DynArray_destroy(&dst);
}

TEST(DynArray, AliasFollowsEveryNewBlock)
{
    DynArray arr, other;
    makeArray(&other, {C, D, E, A, B});
    DynArray_init(&arr, sizeof(uint64_t));
    uint64_t *view = nullptr;
    EXPECT_EQ(DynArray_setAlias(&arr, reinterpret_cast<void **>(&view)), nullptr);
    EXPECT_EQ(static_cast<void *>(view), arr.data);

    auto follows = [&](const char *step) {
        EXPECT_EQ(static_cast<void *>(view), arr.data) << step;
    };
    uint64_t v = A;
    for (int i = 0; i < 6; i++) {
        DynArray_push(&arr, &v);
        follows("push");
    }
    EXPECT_EQ(view[5], A);
    DynArray_extend(&arr, 9);
    follows("extend");
    DynArray_appendArray(&arr, other);
    follows("appendArray");
    DynArray_shrinkToFit(&arr);
    follows("shrinkToFit");
    DynArray_insert(&arr, &v, 3);
    follows("insert");
    uint32_t capacityBefore = arr.capacity;
    while (arr.count > 2)
        DynArray_removeUnordered(&arr, 0);
    EXPECT_LT(arr.capacity, capacityBefore);
    follows("removeUnordered");
    DynArray_extend(&arr, 30);
    while (arr.count > 2)
        DynArray_removeOrdered(&arr, 1);
    follows("removeOrdered");
    DynArray_clear(&arr);
    follows("clear");

    // A replaced alias gets no further writes; the new one does at once.
    uint64_t *second = nullptr;
    EXPECT_EQ(DynArray_setAlias(&arr, reinterpret_cast<void **>(&second)),
              reinterpret_cast<void **>(&view));
    uint64_t *stale = view;
    DynArray_extend(&arr, 40);
    EXPECT_EQ(view, stale);
    EXPECT_EQ(static_cast<void *>(second), arr.data);

    DynArray_destroy(&arr);
    EXPECT_EQ(second, nullptr);
    DynArray_destroy(&other);
}

TEST(DynArray, DeleteReleasesAHeapRecord)
{
    DynArray *arr = static_cast<DynArray *>(malloc(sizeof(DynArray)));
    makeArray(arr, {A, B, C, D});
    uint64_t *view = nullptr;
    DynArray_setAlias(arr, reinterpret_cast<void **>(&view));
    EXPECT_NE(view, nullptr);
    DynArray_delete(arr); // the sanitizer build reports a leak if either block stays
    EXPECT_EQ(view, nullptr);
}

TEST_F(DynArrayFiles, SizesAndExactBytes)
{
    DynArray arr;
    makeArray(&arr, {A, B, C});
    std::vector<unsigned char> elements(24);
    memcpy(elements.data(), arr.data, 24);

    FILE *f = scratch();
    EXPECT_EQ(DynArray_fwrite(&arr, f), 3u);
    std::vector<unsigned char> full = bytesOf(f);
    fclose(f);
    ASSERT_EQ(full.size(), 40u);
    const unsigned char fullHeader[16] = {3, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x00, 0x70, 0x42};
    EXPECT_EQ(memcmp(full.data(), fullHeader, 16), 0);
    EXPECT_EQ(std::vector<unsigned char>(full.begin() + 16, full.end()), elements);

    f = scratch();
    EXPECT_EQ(DynArray_fwriteCompact(&arr, f), 3u);
    std::vector<unsigned char> compact = bytesOf(f);
    fclose(f);
    ASSERT_EQ(compact.size(), 29u);
    const unsigned char compactHeader[5] = {3, 0, 0, 0, 8};
    EXPECT_EQ(memcmp(compact.data(), compactHeader, 5), 0);
    EXPECT_EQ(std::vector<unsigned char>(compact.begin() + 5, compact.end()), elements);

    std::string p = path("three.bin");
    EXPECT_EQ(DynArray_writeCompact(&arr, p.c_str()), 1);
    EXPECT_EQ(bytesOf(p), compact);
    DynArray_destroy(&arr);

    // Multi-byte fields are little-endian whatever the host.
    DynArray big;
    DynArray_initSized(&big, 3, 0x0102, 1);
    memset(big.data, 0x3C, 3 * 0x0102);
    big.minCapacity = 0xA1B2C3D4u;
    big.fillPercent = -2.5f; // 0xC0200000
    f = scratch();
    DynArray_fwrite(&big, f);
    std::vector<unsigned char> head = bytesOf(f);
    fclose(f);
    const unsigned char bigHeader[16] = {0x02, 0x01, 0, 0, 3, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1, 0, 0, 0x20, 0xC0};
    ASSERT_EQ(head.size(), 16u + 3 * 0x0102);
    EXPECT_EQ(memcmp(head.data(), bigHeader, 16), 0);
    DynArray_destroy(&big);
}

TEST_F(DynArrayFiles, CompactWritersRefuseWideElements)
{
    DynArray arr;
    DynArray_initSized(&arr, 256, 2, 1);
    memset(arr.data, 0x5A, 512);
    FILE *f = scratch();
    EXPECT_EQ(DynArray_fwriteCompact(&arr, f), 0u);
    EXPECT_EQ(ftell(f), 0L);
    fclose(f);
    std::string p = path("wide.bin");
    EXPECT_EQ(DynArray_writeCompact(&arr, p.c_str()), 0);
    EXPECT_EQ(fopen(p.c_str(), "rb"), nullptr);
    DynArray_destroy(&arr);

    // 255 bytes is still within the format.
    DynArray_initSized(&arr, 255, 2, 1);
    memset(arr.data, 0xA5, 510);
    EXPECT_EQ(DynArray_writeCompact(&arr, p.c_str()), 1);
    DynArray back;
    DynArray_readCompact(&back, p.c_str());
    EXPECT_EQ(back.elemSize, 255u);
    EXPECT_EQ(back.count, 2u);
    EXPECT_EQ(memcmp(back.data, arr.data, 510), 0);
    DynArray_destroy(&back);
    DynArray_destroy(&arr);

    // A file that cannot be created is no fault.
    DynArray_init(&arr, 8);
    EXPECT_EQ(DynArray_writeCompact(&arr, (dir + "/missing/dir.bin").c_str()), 0);
    DynArray_destroy(&arr);
}

TEST_F(DynArrayFiles, RoundTripsBitForBit)
{
    DynArray arr;
    makeArray(&arr, {A, B, C, D, E});
    arr.minCapacity = 9;
    arr.fillPercent = 72.385f;

    FILE *f = scratch();
    DynArray_fwrite(&arr, f);
    std::vector<unsigned char> written = bytesOf(f);
    rewind(f);
    DynArray back;
    DynArray_fread(&back, f);
    fclose(f);
    EXPECT_EQ(back.count, 5u);
    EXPECT_EQ(back.elemSize, 8u);
    EXPECT_EQ(back.minCapacity, 9u);
    EXPECT_EQ(floatBits(back.fillPercent), floatBits(72.385f));
    EXPECT_EQ(back.alias, nullptr);
    EXPECT_EQ(contents(back), contents(arr));
    f = scratch();
    DynArray_fwrite(&back, f);
    EXPECT_EQ(bytesOf(f), written);
    fclose(f);
    DynArray_destroy(&back);

    std::string p = path("five.bin");
    EXPECT_EQ(DynArray_writeCompact(&arr, p.c_str()), 1);
    DynArray_readCompact(&back, p.c_str());
    EXPECT_EQ(back.count, 5u);
    EXPECT_EQ(back.elemSize, 8u);
    EXPECT_EQ(back.minCapacity, DynArray_defaultMinCapacity);
    EXPECT_EQ(back.fillPercent, 60.0f);
    EXPECT_EQ(contents(back), contents(arr));
    std::string again = path("again.bin");
    EXPECT_EQ(DynArray_writeCompact(&back, again.c_str()), 1);
    EXPECT_EQ(bytesOf(again), bytesOf(p));
    DynArray_destroy(&back);
    DynArray_destroy(&arr);
}

TEST_F(DynArrayFiles, RecordsFollowEachOtherInOneStream)
{
    DynArray first, second, third;
    makeArray(&first, {A, B});
    DynArray_init(&second, 3);
    const unsigned char triple[6] = {0x23, 0x85, 0x00, 0xFF, 0x7E, 0x01};
    DynArray_push(&second, triple);
    DynArray_push(&second, triple + 3);
    makeArray(&third, {});

    FILE *f = scratch();
    DynArray_fwrite(&first, f);
    DynArray_fwriteCompact(&second, f);
    DynArray_fwriteCompact(&first, f);
    DynArray_fwrite(&third, f);
    rewind(f);

    DynArray r1, r2, r3, r4;
    DynArray_fread(&r1, f);
    DynArray_freadCompact(&r2, f);
    DynArray_freadCompact(&r3, f);
    DynArray_fread(&r4, f);
    EXPECT_EQ(fgetc(f), EOF);
    fclose(f);
    EXPECT_EQ(contents(r1), (std::vector<uint64_t>{A, B}));
    EXPECT_EQ(r2.elemSize, 3u);
    ASSERT_EQ(r2.count, 2u);
    EXPECT_EQ(memcmp(r2.data, triple, 6), 0);
    EXPECT_EQ(contents(r3), (std::vector<uint64_t>{A, B}));
    EXPECT_EQ(r4.count, 0u);
    EXPECT_EQ(r4.elemSize, 8u);
    for (DynArray *a : {&first, &second, &third, &r1, &r2, &r3, &r4})
        DynArray_destroy(a);
}

TEST_F(DynArrayFiles, ReadersSetTheCapacityByTheRule)
{
    DefaultMinGuard guard;
    struct Case {
        bool compact;
        uint32_t count, minCapacity;
        float fill;
        uint32_t defaultMin, expected;
    } cases[] = {
        {true, 3, 0, 60.0f, 1, 3},    {true, 0, 0, 60.0f, 1, 1},    {true, 8, 0, 60.0f, 1, 10},
        {true, 2, 0, 60.0f, 4, 4},    {false, 8, 1, 60.0f, 1, 10},  {false, 8, 12, 60.0f, 1, 12},
        {false, 8, 1, 100.0f, 1, 8},  {false, 8, 1, 0.0f, 1, 16},   {false, 0, 0, 60.0f, 1, 0},
    };
    for (const Case &c : cases) {
        DynArray_defaultMinCapacity = c.defaultMin;
        std::vector<unsigned char> bytes = c.compact
                                               ? compactFile(c.count, 8, c.count * 8)
                                               : fullFile(c.count, 8, c.minCapacity,
                                                          floatBits(c.fill), c.count * 8);
        FILE *f = streamOf(bytes, true);
        DynArray arr;
        if (c.compact)
            DynArray_freadCompact(&arr, f);
        else
            DynArray_fread(&arr, f);
        fclose(f);
        EXPECT_EQ(arr.count, c.count);
        EXPECT_EQ(arr.capacity, c.expected)
            << (c.compact ? "compact " : "full ") << c.count << " min " << c.minCapacity;
        EXPECT_EQ(arr.minCapacity, c.compact ? c.defaultMin : c.minCapacity);
        EXPECT_EQ(memcmp(arr.data, bytes.data() + bytes.size() - c.count * 8, c.count * 8), 0);
        DynArray_destroy(&arr);
    }
}

TEST_F(DynArrayFiles, UnseekableStreamsReadInChunks)
{
    // 300000 elements, far beyond one chunk and the pipe's buffer.
    const uint32_t count = 300000;
    std::vector<unsigned char> bytes = fullFile(count, 8, 1, floatBits(60.0f), count * 8);
    std::vector<unsigned char> compact = compactFile(count, 8, count * 8);
    bytes.insert(bytes.end(), compact.begin(), compact.end());
    FILE *f = streamOf(bytes, false);
    ASSERT_NE(f, nullptr);
    DynArray full, small;
    DynArray_fread(&full, f);
    DynArray_freadCompact(&small, f);
    closeStream(f);
    for (DynArray *arr : {&full, &small}) {
        EXPECT_EQ(arr->count, count);
        EXPECT_EQ(arr->capacity, 375000u);
        EXPECT_EQ(memcmp(arr->data, bytes.data() + 16, count * 8), 0);
        DynArray_destroy(arr);
    }
}

TEST_F(DynArrayFiles, DamagedFilesGiveTheFailureRecord)
{
    DefaultMinGuard guard;
    struct Case {
        std::string what;
        bool compact;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases;
    const std::vector<unsigned char> goodFull = fullFile(3, 8, 1, floatBits(60.0f), 24);
    const std::vector<unsigned char> goodCompact = compactFile(3, 8, 24);
    for (size_t cut = 0; cut < goodFull.size(); cut++)
        cases.push_back({"full cut at " + std::to_string(cut), false,
                         std::vector<unsigned char>(goodFull.begin(), goodFull.begin() + cut)});
    for (size_t cut = 0; cut < goodCompact.size(); cut++)
        cases.push_back({"compact cut at " + std::to_string(cut), true,
                         std::vector<unsigned char>(goodCompact.begin(), goodCompact.begin() + cut)});
    for (uint32_t count : {4u, 1000u, 0x7FFFFFFFu, 0xCCCCCCCCu, 0xFFFFFFFFu}) {
        cases.push_back({"full count " + std::to_string(count), false,
                         fullFile(count, 8, 1, floatBits(60.0f), 24)});
        cases.push_back({"full count at fill 100 " + std::to_string(count), false,
                         fullFile(count, 8, 1, floatBits(100.0f), 24)});
        cases.push_back({"compact count " + std::to_string(count), true, compactFile(count, 8, 24)});
    }
    cases.push_back({"full count and size at the top", false,
                     fullFile(0xFFFFFFFFu, 0xFFFFFFFFu, 1, floatBits(100.0f), 24)});
    cases.push_back({"full zero element size", false, fullFile(3, 0, 1, floatBits(60.0f), 24)});
    cases.push_back({"full zero element size, no elements", false, fullFile(0, 0, 1, floatBits(60.0f), 0)});
    cases.push_back({"compact zero element size", true, compactFile(3, 0, 24)});
    cases.push_back({"compact zero element size, no elements", true, compactFile(0, 0, 0)});
    for (float fill : {NAN, -NAN, -1.0f, -1e-30f, 100.001f, 150.0f, INFINITY, -INFINITY})
        cases.push_back({"fill " + std::to_string(fill), false, fullFile(3, 8, 1, floatBits(fill), 24)});
    cases.push_back({"huge minimum", false, fullFile(3, 8, 0xFFFFFFFFu, floatBits(60.0f), 24)});
    cases.push_back({"huge element size, no elements", false,
                     fullFile(0, 0xFFFFFFFFu, 1, floatBits(60.0f), 0)});
    cases.push_back({"huge element size and minimum", false,
                     fullFile(0, 0xFFFFFFFFu, 0x7FFFFFFFu, floatBits(60.0f), 0)});

    for (uint32_t defaultMin : {1u, 5u}) {
        DynArray_defaultMinCapacity = defaultMin;
        for (const Case &c : cases) {
            for (bool seekable : {true, false}) {
                std::string what = c.what + (seekable ? " (file)" : " (pipe)");
                FILE *f = streamOf(c.bytes, seekable);
                ASSERT_NE(f, nullptr) << what;
                DynArray arr;
                memset(&arr, 0xEE, sizeof arr); // filled from scratch: old contents are ignored
                if (c.compact)
                    DynArray_freadCompact(&arr, f);
                else
                    DynArray_fread(&arr, f);
                closeStream(f);
                expectFailureRecord(arr, what);
                DynArray_destroy(&arr);
            }
            if (c.compact) {
                std::string p = path("damaged.bin");
                writeBytes(p, c.bytes);
                DynArray arr;
                DynArray_readCompact(&arr, p.c_str());
                expectFailureRecord(arr, c.what + " (path)");
                DynArray_destroy(&arr);
            }
        }
    }

    DynArray arr;
    DynArray_readCompact(&arr, (dir + "/no such file.bin").c_str());
    expectFailureRecord(arr, "missing file");
    uint64_t v = A;
    EXPECT_EQ(DynArray_push(&arr, &v), 0u); // still a working (zero-width) array
    DynArray_destroy(&arr);
}

TEST_F(DynArrayFiles, AcceptedEdgesOfTheHeader)
{
    // Fill 0 and 100 are the ends of the valid range; -0 counts as 0.
    for (float fill : {0.0f, -0.0f, 100.0f, 59.999996f}) {
        FILE *f = streamOf(fullFile(3, 8, 1, floatBits(fill), 24), true);
        DynArray arr;
        DynArray_fread(&arr, f);
        fclose(f);
        EXPECT_EQ(arr.count, 3u) << fill;
        EXPECT_EQ(floatBits(arr.fillPercent), floatBits(fill));
        DynArray_destroy(&arr);
    }
    // A minimum whose block stays within the reserve limit is honoured.
    uint32_t minCapacity = static_cast<uint32_t>(DYNARRAY_READ_RESERVE_BYTES / 8);
    FILE *f = streamOf(fullFile(3, 8, minCapacity, floatBits(60.0f), 24), true);
    DynArray arr;
    DynArray_fread(&arr, f);
    fclose(f);
    EXPECT_EQ(arr.count, 3u);
    EXPECT_EQ(arr.capacity, minCapacity);
    DynArray_destroy(&arr);
}
