// The optics table as MAD-X writes it (TFS), and the errors of the lattice library.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "lattice/Lattice.h"
#include "lattice/detail/LatticeText.h"
#include "support/InputFile.h"

// ===== Errors ====================================================================

void LatticeError_clear(LatticeError *e)
{
    e->kind = LATTICE_OK;
    e->message[0] = '\0';
}

int LatticeError_set(LatticeError *e, int32_t kind, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(e->message, sizeof e->message, format, args);
    va_end(args);
    e->kind = kind;
    return 0;
}

int LatticeText_failAt(LatticeError *e, int32_t kind, const char *path, int32_t line,
                       const char *format, va_list args)
{
    char reason[TEXT_MESSAGE_ROOM];
    vsnprintf(reason, sizeof reason, format, args);
    return LatticeError_set(e, kind, "%s:%d: %s", path, static_cast<int>(line), reason);
}

int LatticeError_at(LatticeError *e, int32_t kind, const char *path, int32_t line,
                    const char *format, ...)
{
    va_list args;
    va_start(args, format);
    LatticeText_failAt(e, kind, path, line, format, args);
    va_end(args);
    return 0;
}

int LatticeText_readFile(const char *path, const char *what, char **text, size_t *length,
                         LatticeError *err)
{
    if (InputFile_readAll(path, text, length))
        return 1;
    if (errno == ENOMEM)
        return LatticeError_set(err, LATTICE_NO_MEMORY, "Out of memory");
    // EIO: the read failed part way; anything else kept the file from being opened.
    if (errno == EIO)
        return LatticeError_set(err, LATTICE_UNREADABLE, "Cannot read %s '%s': %s", what, path,
                                strerror(errno));
    return LatticeError_set(err, LATTICE_UNREADABLE, "Cannot open %s '%s': %s", what, path,
                            InputFile_reason(errno));
}

int LatticeText_number(const char *text, size_t n, double *value)
{
    const char *end = text + n;
    if (text < end && *text == '+')
        text++;
    const std::from_chars_result got = std::from_chars(text, end, *value);
    return got.ec == std::errc() && got.ptr == end && text < end;
}

// ===== Lines and fields ==========================================================

namespace {

// The lines of a text: LF, CR LF or a lone CR end one.
struct Lines {
    const char *at, *end;
    int32_t number; // of the line last returned, from 1
};

bool nextLine(Lines *lines, const char **start, size_t *n)
{
    if (lines->at >= lines->end)
        return false;
    const char *p = lines->at;
    while (p < lines->end && *p != '\n' && *p != '\r')
        p++;
    *start = lines->at;
    *n = static_cast<size_t>(p - lines->at);
    if (p < lines->end && *p == '\r') {
        p++;
        if (p < lines->end && *p == '\n')
            p++;
    } else if (p < lines->end && *p == '\n') {
        p++;
    }
    lines->at = p;
    lines->number++;
    return true;
}

// One field of a line: a word, or a string in double quotes (without them).
struct Field {
    const char *text;
    size_t n;
    bool quoted;
};

enum { FIELD_NONE = 0, FIELD_READ = 1, FIELD_OPEN_QUOTE = -1 };

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

int nextField(const char **at, const char *end, Field *f)
{
    const char *p = *at;
    while (p < end && blank(*p))
        p++;
    if (p == end) {
        *at = p;
        return FIELD_NONE;
    }
    if (*p == '"') {
        const char *close =
            static_cast<const char *>(memchr(p + 1, '"', static_cast<size_t>(end - p - 1)));
        if (!close)
            return FIELD_OPEN_QUOTE;
        *f = Field{p + 1, static_cast<size_t>(close - p - 1), true};
        *at = close + 1;
        return FIELD_READ;
    }
    const char *q = p;
    while (q < end && !blank(*q))
        q++;
    *f = Field{p, static_cast<size_t>(q - p), false};
    *at = q;
    return FIELD_READ;
}

bool sameNoCase(const char *a, size_t n, const char *b, size_t m)
{
    if (n != m)
        return false;
    for (size_t i = 0; i < n; i++)
        if (Text_foldCase(a[i]) != Text_foldCase(b[i]))
            return false;
    return true;
}

bool sameNoCase(const Field &f, const char *word)
{
    return sameNoCase(f.text, f.n, word, strlen(word));
}

bool hasControl(const Field &f)
{
    for (size_t i = 0; i < f.n; i++) {
        const unsigned char c = static_cast<unsigned char>(f.text[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// The kind of a TFS type: %s, %<n>s, %0<n>s strings; %b logicals; %le, %lf, %d, %ld, %hd,
// %e, %f, %g, %i, %u, %lu numbers.
enum { TYPE_UNKNOWN, TYPE_STRING, TYPE_NUMBER, TYPE_LOGICAL };

int typeKind(const Field &f)
{
    if (f.quoted || f.n < 2 || f.text[0] != '%')
        return TYPE_UNKNOWN;
    size_t i = 1;
    while (i < f.n && f.text[i] >= '0' && f.text[i] <= '9')
        i++;
    if (i + 1 == f.n && f.text[i] == 's')
        return TYPE_STRING;
    if (i != 1) // a width only before strings
        return TYPE_UNKNOWN;
    if (i + 1 == f.n && f.text[i] == 'b')
        return TYPE_LOGICAL;
    if (i < f.n && (f.text[i] == 'l' || f.text[i] == 'h'))
        i++;
    if (i + 1 == f.n && strchr("efgdiu", f.text[i]))
        return TYPE_NUMBER;
    return TYPE_UNKNOWN;
}

// The columns read here, in TwissRow's order of numbers after the two strings.
enum Column {
    COL_NAME,
    COL_KEYWORD,
    COL_S,
    COL_L,
    COL_BETX,
    COL_ALFX,
    COL_MUX,
    COL_BETY,
    COL_ALFY,
    COL_MUY,
    COL_K1L,
    COLUMNS
};
const char *const columnNames[COLUMNS] = {"NAME", "KEYWORD", "S",    "L",   "BETX", "ALFX",
                                          "MUX",  "BETY",    "ALFY", "MUY", "K1L"};

double *rowNumber(TwissRow *r, int column)
{
    switch (column) {
    case COL_S: return &r->s;
    case COL_L: return &r->l;
    case COL_BETX: return &r->betx;
    case COL_ALFX: return &r->alfx;
    case COL_MUX: return &r->mux;
    case COL_BETY: return &r->bety;
    case COL_ALFY: return &r->alfy;
    case COL_MUY: return &r->muy;
    default: return &r->k1l;
    }
}

// The reader's state while it goes through the file.
struct Reader {
    TwissTable *t;
    LatticeError *err;
    const char *path;
    int32_t line;
    int32_t columnsLine, typesLine;
    int32_t fields;      // columns of the column line
    int32_t at[COLUMNS]; // field index of each column read here, -1 when absent
    int32_t *kinds;      // type kind of every column (malloc)
    int32_t rowRoom;
    size_t namesUsed, namesRoom;
    bool hasQ1, hasQ2;
};

int fail(Reader *r, const char *format, ...) __attribute__((format(printf, 2, 3)));

int fail(Reader *r, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    LatticeText_failAt(r->err, LATTICE_BAD_TABLE, r->path, r->line, format, args);
    va_end(args);
    return 0;
}

int noMemory(Reader *r)
{
    return LatticeError_set(r->err, LATTICE_NO_MEMORY, "Out of memory");
}

// "@ NAME %type value": the tunes are kept, every other value only parsed.
int readHeader(Reader *r, const char *p, const char *end)
{
    Field name, type, value;
    if (nextField(&p, end, &name) != FIELD_READ || name.quoted)
        return fail(r, "header line without a name");
    const int gotType = nextField(&p, end, &type);
    if (gotType != FIELD_READ)
        return fail(r, "header line '%.*s' without a type", static_cast<int>(name.n), name.text);
    const int kind = typeKind(type);
    if (kind == TYPE_UNKNOWN)
        return fail(r, "header line '%.*s': unknown type '%.*s'", static_cast<int>(name.n),
                    name.text, static_cast<int>(type.n), type.text);
    const int gotValue = nextField(&p, end, &value);
    if (gotValue == FIELD_OPEN_QUOTE)
        return fail(r, "header line '%.*s': a string not closed", static_cast<int>(name.n),
                    name.text);
    if (gotValue != FIELD_READ)
        return fail(r, "header line '%.*s' without a value", static_cast<int>(name.n), name.text);
    const bool q1 = sameNoCase(name, "Q1"), q2 = sameNoCase(name, "Q2");
    if ((q1 || q2) && kind != TYPE_NUMBER)
        return fail(r, "the tune %s is not a finite number", q1 ? "Q1" : "Q2");
    if (kind == TYPE_STRING)
        return 1; // a string value may be several words when it is not quoted
    Field extra;
    if (nextField(&p, end, &extra) != FIELD_NONE)
        return fail(r, "header line '%.*s': more than one value", static_cast<int>(name.n),
                    name.text);
    double v = 0;
    if (kind == TYPE_NUMBER && !LatticeText_number(value.text, value.n, &v))
        return fail(r, "header line '%.*s': '%.*s' is not a number", static_cast<int>(name.n),
                    name.text, static_cast<int>(value.n), value.text);
    if (q1 || q2) {
        if (!std::isfinite(v))
            return fail(r, "the tune %s is not a finite number", q1 ? "Q1" : "Q2");
        (q1 ? r->t->q1 : r->t->q2) = v;
        (q1 ? r->hasQ1 : r->hasQ2) = true;
    }
    return 1;
}

int readColumns(Reader *r, const char *p, const char *end)
{
    if (r->columnsLine)
        return fail(r, "a second column line (the first is line %d)",
                    static_cast<int>(r->columnsLine));
    r->columnsLine = r->line;
    for (int c = 0; c < COLUMNS; c++)
        r->at[c] = -1;
    Field f;
    int32_t count = 0;
    const char *start = p;
    for (int got; (got = nextField(&p, end, &f)) != FIELD_NONE; count++) {
        if (got == FIELD_OPEN_QUOTE || f.quoted)
            return fail(r, "a column name in quotes");
        // Every name against the ones before it: a table has tens of columns.
        const char *q = start;
        Field seen;
        for (int32_t k = 0; k < count; k++) {
            nextField(&q, end, &seen);
            if (sameNoCase(seen.text, seen.n, f.text, f.n))
                return fail(r, "the column %.*s is named twice", static_cast<int>(f.n), f.text);
        }
        for (int c = 0; c < COLUMNS; c++)
            if (sameNoCase(f, columnNames[c]))
                r->at[c] = count;
        if (count == INT32_MAX - 1)
            return fail(r, "too many columns");
    }
    r->fields = count;
    for (int c = 0; c < COLUMNS; c++)
        if (r->at[c] < 0)
            return fail(r, "no column %s", columnNames[c]);
    return 1;
}

int readTypes(Reader *r, const char *p, const char *end)
{
    if (!r->columnsLine)
        return fail(r, "a type line before the column line");
    if (r->typesLine)
        return fail(r, "a second type line (the first is line %d)", static_cast<int>(r->typesLine));
    r->typesLine = r->line;
    r->kinds =
        static_cast<int32_t *>(malloc((static_cast<size_t>(r->fields) + 1) * sizeof *r->kinds));
    if (!r->kinds)
        return noMemory(r);
    Field f;
    int32_t count = 0;
    for (int got; (got = nextField(&p, end, &f)) != FIELD_NONE; count++) {
        if (count == r->fields)
            return fail(r, "the type line has more fields than the %d columns of line %d",
                        static_cast<int>(r->fields), static_cast<int>(r->columnsLine));
        const int kind = got == FIELD_READ ? typeKind(f) : TYPE_UNKNOWN;
        if (kind == TYPE_UNKNOWN)
            return fail(r, "unknown type '%.*s' of column %d", static_cast<int>(f.n), f.text,
                        static_cast<int>(count + 1));
        r->kinds[count] = kind;
    }
    if (count != r->fields)
        return fail(r, "the type line has %d fields, the column line %d has %d",
                    static_cast<int>(count), static_cast<int>(r->columnsLine),
                    static_cast<int>(r->fields));
    for (int c = 0; c < COLUMNS; c++) {
        const int want = c <= COL_KEYWORD ? TYPE_STRING : TYPE_NUMBER;
        if (r->kinds[r->at[c]] != want)
            return fail(r, "the column %s has a %s type", columnNames[c],
                        want == TYPE_STRING ? "number" : "string");
    }
    return 1;
}

int keepName(Reader *r, const Field &f, int32_t *offset)
{
    if (r->namesUsed + f.n + 1 > r->namesRoom) {
        size_t room = r->namesRoom ? r->namesRoom : 4096;
        while (room < r->namesUsed + f.n + 1)
            room *= 2;
        char *grown = static_cast<char *>(realloc(r->t->names, room));
        if (!grown)
            return noMemory(r);
        r->t->names = grown;
        r->namesRoom = room;
    }
    if (r->namesUsed > INT32_MAX)
        return fail(r, "too many names");
    *offset = static_cast<int32_t>(r->namesUsed);
    memcpy(r->t->names + r->namesUsed, f.text, f.n);
    r->t->names[r->namesUsed + f.n] = '\0';
    r->namesUsed += f.n + 1;
    return 1;
}

int readRow(Reader *r, const char *p, const char *end)
{
    if (!r->typesLine)
        return fail(r,
                    r->columnsLine ? "a row before the type line" : "a row before the column line");
    TwissTable *t = r->t;
    if (t->count == r->rowRoom) {
        if (r->rowRoom > INT32_MAX / 2)
            return fail(r, "too many rows");
        const int32_t room = r->rowRoom ? 2 * r->rowRoom : 256;
        TwissRow *grown =
            static_cast<TwissRow *>(realloc(t->rows, static_cast<size_t>(room) * sizeof *grown));
        if (!grown)
            return noMemory(r);
        t->rows = grown;
        r->rowRoom = room;
    }
    TwissRow *row = &t->rows[t->count];
    memset(row, 0, sizeof *row);
    row->line = r->line;
    Field f;
    int32_t k = 0;
    for (int got; (got = nextField(&p, end, &f)) != FIELD_NONE; k++) {
        if (got == FIELD_OPEN_QUOTE)
            return fail(r, "a string not closed");
        if (k >= r->fields)
            return fail(r, "more than the %d fields of the column line %d",
                        static_cast<int>(r->fields), static_cast<int>(r->columnsLine));
        // A name goes into MAD-X's strings and patterns: no quote or control byte there.
        const bool name = k == r->at[COL_NAME] || k == r->at[COL_KEYWORD];
        if ((f.quoted || name) && hasControl(f))
            return fail(r, "a string holds a control character");
        if (name && memchr(f.text, '"', f.n))
            return fail(r, "a name holds a quote");
        for (int c = 0; c < COLUMNS; c++) {
            if (r->at[c] != k)
                continue;
            if (c == COL_NAME) {
                if (!keepName(r, f, &row->name))
                    return 0;
            } else if (c == COL_KEYWORD) {
                row->quadrupole = sameNoCase(f, "QUADRUPOLE");
            } else {
                double *v = rowNumber(row, c);
                if (!LatticeText_number(f.text, f.n, v) || !std::isfinite(*v))
                    return fail(r, "%s: '%.*s' is not a finite number", columnNames[c],
                                static_cast<int>(f.n), f.text);
            }
        }
    }
    if (k != r->fields)
        return fail(r, "%d fields, the column line %d has %d", static_cast<int>(k),
                    static_cast<int>(r->columnsLine), static_cast<int>(r->fields));
    if (!(row->betx > 0) || !(row->bety > 0))
        return fail(r, "%s is not positive", row->betx > 0 ? "BETY" : "BETX");
    if (t->count > 0) {
        const TwissRow *before = row - 1;
        const char *back = row->s < before->s       ? "S"
                           : row->mux < before->mux ? "MUX"
                           : row->muy < before->muy ? "MUY"
                                                    : nullptr;
        if (back)
            return fail(r, "%s decreases from the row of line %d", back,
                        static_cast<int>(before->line));
    }
    t->count++;
    return 1;
}

// The checks a ring's linear forms need: both tunes, phases within a turn, no resonance.
int checkRing(Reader *r)
{
    TwissTable *t = r->t;
    r->line = r->columnsLine;
    if (!r->hasQ1 || !r->hasQ2)
        return fail(
            r, "no tune %s in the header (a ring needs both; a transfer line is read with --line)",
            r->hasQ1 ? "Q2" : "Q1");
    const TwissRow *first = &t->rows[0], *last = &t->rows[t->count - 1];
    // The table prints about ten digits: a turn of phase is Q within that.
    const double slack = 1e-7;
    for (int plane = 0; plane < 2; plane++) {
        const double q = plane ? t->q2 : t->q1;
        const double span = plane ? last->muy - first->muy : last->mux - first->mux;
        r->line = last->line;
        if (span > fabs(q) * (1 + slack) + slack)
            return fail(r, "%s spans %.10g turns, more than the tune %s = %.10g",
                        plane ? "MUY" : "MUX", span, plane ? "Q2" : "Q1", q);
        r->line = r->columnsLine;
        if (fabs(sin(2 * std::numbers::pi * q)) < 1e-9)
            return fail(r, "the tune %s = %.10g sits on an integer or half-integer resonance",
                        plane ? "Q2" : "Q1", q);
    }
    return 1;
}

} // namespace

int TwissTable_parse(TwissTable *t, const char *text, size_t length, const char *path, int32_t ring,
                     LatticeError *err)
{
    memset(t, 0, sizeof *t);
    t->q1 = t->q2 = NAN;
    t->ring = ring ? 1 : 0;
    Reader r;
    memset(&r, 0, sizeof r);
    r.t = t;
    r.err = err;
    r.path = path;
    if (Text_duplicate(&t->path, path) < 0)
        return noMemory(&r);
    Lines lines = {text, text + length, 0};
    const char *line;
    size_t n;
    int ok = 1;
    while (ok && nextLine(&lines, &line, &n)) {
        r.line = lines.number;
        const char *end = line + n;
        const char *p = line;
        while (p < end && blank(*p))
            p++;
        if (p == end || *p == '#')
            continue;
        if (*p == '@')
            ok = readHeader(&r, p + 1, end);
        else if (*p == '*')
            ok = readColumns(&r, p + 1, end);
        else if (*p == '$')
            ok = readTypes(&r, p + 1, end);
        else
            ok = readRow(&r, p, end);
    }
    if (ok && !t->count) {
        r.line = lines.number;
        ok = fail(&r, r.typesLine ? "no rows" : r.columnsLine ? "no type line" : "no column line");
    }
    if (ok && ring)
        ok = checkRing(&r);
    free(r.kinds);
    if (!ok)
        TwissTable_free(t);
    return ok;
}

int TwissTable_read(TwissTable *t, const char *path, int32_t ring, LatticeError *err)
{
    memset(t, 0, sizeof *t);
    char *text = nullptr;
    size_t length = 0;
    if (!LatticeText_readFile(path, "twiss table", &text, &length, err))
        return 0;
    const int ok = TwissTable_parse(t, text, length, path, ring, err);
    free(text);
    return ok;
}

void TwissTable_free(TwissTable *t)
{
    free(t->path);
    free(t->rows);
    free(t->names);
    memset(t, 0, sizeof *t);
}
