// Counted vectors of doubles: storage, listings, the binary vector file, arithmetic,
// statistics, sorting and interpolation.
#include "support/Vector.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "support/StringList.h"

static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8,
              "the binary formats store IEEE 754 doubles");
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");

// The byte order reversed, for the binary formats on a big-endian host.
static uint64_t swapBytes(uint64_t bits)
{
    uint64_t swapped = 0;
    for (int k = 0; k < 8; k++)
        swapped = (swapped << 8) | ((bits >> (8 * k)) & 0xFF);
    return swapped;
}

static size_t elementBytes(Vector v)
{
    return static_cast<size_t>(clampNonNegative(Vector_count(v))) * sizeof(double);
}

Vector Vector_alloc(int32_t n)
{
    size_t count = static_cast<size_t>(clampNonNegative(n));
    if (count > (SIZE_MAX - VECTOR_HEADER_BYTES) / sizeof(double))
        return nullptr;
    char *block = static_cast<char *>(malloc(VECTOR_HEADER_BYTES + count * sizeof(double)));
    if (!block)
        return nullptr;
    Vector v = reinterpret_cast<Vector>(block + VECTOR_HEADER_BYTES);
    Vector_header(v)[0] = static_cast<int32_t>(count);
    return v;
}

Vector Vector_allocZeroed(int32_t n)
{
    Vector v = Vector_alloc(n);
    if (v)
        Vector_zero(v);
    return v;
}

void Vector_free(Vector v)
{
    if (v)
        free(Vector_header(v));
}

void Vector_zero(Vector v)
{
    memset(v, 0, elementBytes(v));
}

void Vector_fill(Vector v, double x)
{
    for (int32_t i = 0; i < Vector_count(v); i++)
        v[i] = x;
}

Vector Vector_copy(Vector v)
{
    size_t bytes = VECTOR_HEADER_BYTES + elementBytes(v);
    char *block = static_cast<char *>(malloc(bytes));
    if (!block)
        return nullptr;
    memcpy(block, Vector_header(v), bytes);
    return reinterpret_cast<Vector>(block + VECTOR_HEADER_BYTES);
}

void Vector_copyInto(Vector dst, Vector src)
{
    int32_t n = Vector_count(dst) < Vector_count(src) ? Vector_count(dst) : Vector_count(src);
    if (n > 0)
        memcpy(dst, src, static_cast<size_t>(n) * sizeof(double));
}

// Replaces *v by a new block of n >= count elements holding the old ones; the others are
// left unset. The new block is taken before the old one is released, so the handle always
// changes. Nothing happens when memory runs out.
static void Vector_reallocTo(Vector *v, int32_t n)
{
    Vector grown = Vector_alloc(n);
    if (!grown)
        return;
    memcpy(grown, *v, elementBytes(*v));
    Vector_free(*v);
    *v = grown;
}

void Vector_extend(Vector *v, int32_t extra)
{
    int64_t n = int64_t{clampNonNegative(Vector_count(*v))} + clampNonNegative(extra);
    if (n <= INT32_MAX)
        Vector_reallocTo(v, static_cast<int32_t>(n));
}

void Vector_growTo(Vector *v, int32_t n)
{
    int32_t old = clampNonNegative(Vector_count(*v));
    if (old >= n)
        return;
    Vector_reallocTo(v, n);
    if (Vector_count(*v) == n)
        memset(*v + old, 0, static_cast<size_t>(n - old) * sizeof(double));
}

Vector Vector_parse(const char *text)
{
    StringList fields = StringList_split(",", text);
    if (!fields)
        return nullptr;
    Vector v = Vector_alloc(StringList_count(fields));
    if (v)
        for (int32_t i = 0; i < Vector_count(v); i++)
            v[i] = atof(fields[i]);
    StringList_free(fields);
    return v;
}

void Vector_fprint(Vector v, FILE *stream, const char *fmt, const char *sep, const char *head,
                   const char *tail)
{
    fputs(head, stream);
    for (int32_t i = 0; i < Vector_count(v); i++) {
        if (i > 0)
            fputs(sep, stream);
        fprintf(stream, fmt, v[i]);
    }
    fputs(tail, stream);
}

void Vector_print(Vector v, const char *fmt, const char *sep, const char *head,
                  const char *tail)
{
    puts(head);
    for (int32_t i = 0; i < Vector_count(v); i++) {
        if (i > 0)
            puts(sep);
        printf(fmt, v[i]);
    }
    puts(tail);
}

void Vector_appendToFile(Vector v, const char *path, const char *fmt, const char *sep,
                         const char *head, const char *tail)
{
    FILE *f = fopen(path, "at");
    if (!f)
        return;
    Vector_fprint(v, f, fmt, sep, head, tail);
    fclose(f);
}

void Vector_writeBinary(Vector v, const char *path)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return;
    Vector_fwriteCount(f, Vector_count(v));
    Vector_fwriteElements(f, v, static_cast<size_t>(clampNonNegative(Vector_count(v))));
    fclose(f);
}

Vector Vector_readBinary(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return nullptr;
    Vector v = nullptr;
    int32_t n = 0;
    if (Vector_freadCount(f, &n) && n >= 0 &&
        Vector_streamHolds(f, static_cast<uint64_t>(n) * sizeof(double)))
        v = Vector_alloc(n);
    if (v && !Vector_freadElements(f, v, static_cast<size_t>(n))) {
        Vector_free(v);
        v = nullptr;
    }
    fclose(f);
    return v;
}

void Vector_fwriteCount(FILE *stream, int32_t value)
{
    uint32_t bits = static_cast<uint32_t>(value);
    unsigned char bytes[4];
    for (int k = 0; k < 4; k++)
        bytes[k] = static_cast<unsigned char>(bits >> (8 * k));
    fwrite(bytes, 1, sizeof bytes, stream);
}

bool Vector_freadCount(FILE *stream, int32_t *value)
{
    unsigned char bytes[4];
    if (fread(bytes, 1, sizeof bytes, stream) != sizeof bytes)
        return false;
    uint32_t bits = 0;
    for (int k = 0; k < 4; k++)
        bits |= uint32_t{bytes[k]} << (8 * k);
    *value = static_cast<int32_t>(bits);
    return true;
}

void Vector_fwriteElements(FILE *stream, const double *x, size_t n)
{
    if (std::endian::native == std::endian::little) {
        if (n > 0)
            fwrite(x, sizeof(double), n, stream);
    } else {
        for (size_t i = 0; i < n; i++) {
            uint64_t bits = swapBytes(std::bit_cast<uint64_t>(x[i]));
            fwrite(&bits, sizeof bits, 1, stream);
        }
    }
}

bool Vector_freadElements(FILE *stream, double *x, size_t n)
{
    if (n == 0)
        return true;
    if (fread(x, sizeof(double), n, stream) != n)
        return false;
    if (std::endian::native == std::endian::big)
        for (size_t i = 0; i < n; i++)
            x[i] = std::bit_cast<double>(swapBytes(std::bit_cast<uint64_t>(x[i])));
    return true;
}

bool Vector_streamHolds(FILE *stream, uint64_t bytes)
{
    long here = ftell(stream);
    if (here < 0 || fseek(stream, 0, SEEK_END) != 0) {
        clearerr(stream);
        return bytes <= VECTOR_UNSEEKABLE_MAX_BYTES;
    }
    long end = ftell(stream);
    fseek(stream, here, SEEK_SET);
    return end >= here && static_cast<uint64_t>(end - here) >= bytes;
}

void Vector_scale(Vector v, double s)
{
    for (int32_t i = 0; i < Vector_count(v); i++)
        v[i] = v[i] * s;
}

void Vector_addScalar(Vector v, double s)
{
    for (int32_t i = 0; i < Vector_count(v); i++)
        v[i] = v[i] + s;
}

void Vector_add(Vector a, Vector b)
{
    for (int32_t i = 0; i < Vector_count(a); i++)
        a[i] = a[i] + b[i];
}

void Vector_sub(Vector a, Vector b)
{
    for (int32_t i = 0; i < Vector_count(a); i++)
        a[i] = a[i] - b[i];
}

void Vector_addScaled(Vector a, double s, Vector b)
{
    for (int32_t i = 0; i < Vector_count(a); i++)
        a[i] = s * b[i] + a[i];
}

void Vector_mul(Vector a, Vector b)
{
    for (int32_t i = 0; i < Vector_count(a); i++)
        a[i] = a[i] * b[i];
}

static const double notANumber = std::numeric_limits<double>::quiet_NaN();

// The extreme of v[0] and the others under "better"; once a NaN is taken no number
// displaces it, since every comparison with it is false.
template <class Better>
static double extreme(Vector v, Better better)
{
    int32_t n = Vector_count(v);
    if (n <= 0)
        return notANumber;
    double result = v[0];
    for (int32_t i = 1; i < n; i++)
        if (better(v[i], result) || std::isnan(v[i]))
            result = v[i];
    return result;
}

double Vector_max(Vector v)
{
    return extreme(v, [](double x, double best) { return x > best; });
}

double Vector_min(Vector v)
{
    return extreme(v, [](double x, double best) { return x < best; });
}

double Vector_maxAbs(Vector v)
{
    return std::fabs(extreme(v, [](double x, double best) { return std::fabs(x) > std::fabs(best); }));
}

double Vector_sum(Vector v)
{
    double sum = 0;
    for (int32_t i = Vector_count(v) - 1; i >= 0; i--)
        sum += v[i];
    return sum;
}

double Vector_mean(Vector v)
{
    int32_t n = Vector_count(v);
    return n > 0 ? Vector_sum(v) / n : notANumber;
}

double Vector_sumSquares(Vector v)
{
    double sum = 0;
    for (int32_t i = Vector_count(v) - 1; i >= 0; i--)
        sum += v[i] * v[i];
    return sum;
}

double Vector_norm(Vector v)
{
    return std::sqrt(Vector_sumSquares(v));
}

double Vector_rms(Vector v)
{
    int32_t n = Vector_count(v);
    return n > 0 ? std::sqrt(Vector_sumSquares(v) / n) : notANumber;
}

static inline void exchange(double *values, int i, int j)
{
    double t = values[i];
    values[i] = values[j];
    values[j] = t;
}

// Straight insertion of values[l..r]; equal elements keep their order.
static void insertionSort(double *values, int l, int r)
{
    for (int j = l + 1; j <= r; j++) {
        double a = values[j];
        int i = j - 1;
        while (i >= l && values[i] > a) {
            values[i + 1] = values[i];
            i--;
        }
        values[i + 1] = a;
    }
}

// Moves every NaN behind the numbers, keeping the numbers' order, and returns how many
// numbers there are. The quicksort's scans rely on values[l] <= pivot <= values[r] to stop,
// which a NaN breaks, so they only ever see the NaN-free prefix.
static int moveNaNsToEnd(double *values, int n)
{
    int numbers = 0;
    while (numbers < n && !std::isnan(values[numbers]))
        numbers++;
    for (int i = numbers + 1; i < n; i++)
        if (!std::isnan(values[i]))
            exchange(values, numbers++, i);
    return numbers;
}

void Vector_sortFirst(double *values, int n)
{
    if (n <= 1)
        return;
    n = moveNaNsToEnd(values, n);
    int stack[VECTOR_SORT_STACK_BOUNDS];
    int pending = 0;
    int l = 0, r = n - 1;
    for (;;) {
        if (r - l < VECTOR_SORT_INSERTION_MAX) {
            insertionSort(values, l, r);
            if (pending == 0)
                return;
            r = stack[--pending];
            l = stack[--pending];
            continue;
        }
        // Median of the first, middle and last element as pivot, moved to l + 1; values[l]
        // and values[r] then stop the two scans.
        exchange(values, l + (r - l) / 2, l + 1);
        if (values[l] > values[r])
            exchange(values, l, r);
        if (values[l + 1] > values[r])
            exchange(values, l + 1, r);
        if (values[l] > values[l + 1])
            exchange(values, l, l + 1);
        double a = values[l + 1];
        int i = l + 1, j = r;
        for (;;) {
            do
                i++;
            while (values[i] < a);
            do
                j--;
            while (values[j] > a);
            if (j < i)
                break;
            exchange(values, i, j);
        }
        values[l + 1] = values[j];
        values[j] = a;
        if (pending == VECTOR_SORT_STACK_BOUNDS)
            return;
        // The longer part waits, so each pending range at least halves the one worked on.
        if (r - i + 1 >= j - l) {
            stack[pending++] = i;
            stack[pending++] = r;
            r = j - 1;
        } else {
            stack[pending++] = l;
            stack[pending++] = j - 1;
            l = i;
        }
    }
}

void Vector_sort(Vector v)
{
    Vector_sortFirst(v, Vector_count(v));
}

double Vector_interpolate(Vector v, double x)
{
    int32_t n = Vector_count(v);
    if (n <= 0 || std::isnan(x))
        return notANumber;
    if (x <= 0)
        return v[0];
    if (x >= n - 1)
        return v[n - 1];
    int32_t i = static_cast<int32_t>(x);
    double f = x - i;
    return f * v[i + 1] + (1 - f) * v[i];
}
