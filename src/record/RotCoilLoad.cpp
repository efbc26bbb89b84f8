// Loader of units CSV files, as the pipeline writes them, back into the record.
//
// The file is read forward, one line at a time, and only as far as the table (and, for the
// strict reading, its note) goes: memory and time follow the table that is used, never the
// size of the file. A line longer than UNITS_MAX_LINE bytes, or a table of more terms than
// ROTCOIL_MAX_HARMONICS, is refused as soon as it is met.
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "record/RotCoilData.h"
#include "support/Growth.h"
#include "support/InputFile.h"
#include "support/Text.h"

namespace {

// The longest line a units file may have: a table of a few thousand records' columns.
constexpr size_t UNITS_MAX_LINE = size_t(1) << 20;
// The longest value a strict reading takes: "%.16lg" prints at most 23 characters.
constexpr size_t UNITS_MAX_FIELD = 64;

// A units file being read: its stream, the current line and where it stands.
struct UnitsFile {
    FILE *f;
    const char *path;
    char *line;      // the current line, NUL-terminated (malloc, grown as needed)
    size_t room;
    size_t length;
    int32_t number;  // the current line's number, from 1
    int strict;      // 1: every field a decimal number, the note exactly as written
    int failed;      // 1 once a fault has been found
    char message[TEXT_MESSAGE_ROOM]; // the first fault, reported once all is released
};

void fault(UnitsFile *u, const char *format, ...) __attribute__((format(printf, 2, 3)));

void fault(UnitsFile *u, const char *format, ...)
{
    if (u->failed)
        return;
    u->failed = 1;
    va_list args;
    va_start(args, format);
    vsnprintf(u->message, sizeof u->message, format, args);
    va_end(args);
}

// The next line as Text_readLine splits lines (LF, CR LF, a lone CR or NUL ends one), into
// u->line. 1; 0 at the end of the file; -1 after a fault (too long, a read error, memory).
int nextLine(UnitsFile *u)
{
    u->length = 0;
    int c = getc(u->f);
    if (c == EOF) {
        if (ferror(u->f))
            fault(u, "Cannot read units file '%s'", u->path);
        return ferror(u->f) ? -1 : 0;
    }
    u->number++;
    while (c != EOF && c != '\n' && c != '\r' && c != '\0') {
        if (u->length + 1 >= UNITS_MAX_LINE) {
            fault(u, "Line %d of units file '%s' is longer than 1 MiB",
                  static_cast<int>(u->number), u->path);
            return -1;
        }
        if (u->length + 2 > u->room &&
            !Growth_block(reinterpret_cast<void **>(&u->line), &u->room, u->length + 2, 1, 256)) {
            fault(u, "Out of memory");
            return -1;
        }
        u->line[u->length++] = static_cast<char>(c);
        c = getc(u->f);
    }
    if (c == '\r') {
        const int next = getc(u->f);
        if (next != '\n' && next != EOF)
            ungetc(next, u->f);
    }
    if (ferror(u->f)) {
        fault(u, "Cannot read units file '%s'", u->path);
        return -1;
    }
    if (!u->line && !Growth_block(reinterpret_cast<void **>(&u->line), &u->room, 1, 1, 256)) {
        fault(u, "Out of memory");
        return -1;
    }
    u->line[u->length] = '\0';
    return 1;
}

int32_t fieldCount(const char *line)
{
    int32_t n = 1;
    for (const char *p = line; *p; p++)
        n += *p == ',';
    return n;
}

// A whole decimal number, as the pipeline prints one: an optional sign, digits with an
// optional point, an optional exponent; nothing else (no blank, no hex, no inf or nan).
bool isDecimal(const char *text, size_t n)
{
    size_t i = 0, digits = 0;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        i++;
    while (i < n && text[i] >= '0' && text[i] <= '9')
        i++, digits++;
    if (i < n && text[i] == '.')
        for (i++; i < n && text[i] >= '0' && text[i] <= '9'; i++)
            digits++;
    if (!digits)
        return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        i++;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            i++;
        const size_t start = i;
        while (i < n && text[i] >= '0' && text[i] <= '9')
            i++;
        if (i == start)
            return false;
    }
    return i == n;
}

// The number a strict reading takes: a decimal number, rounded as strtod rounds.
bool strictValue(UnitsFile *u, const char *text, size_t n, double *out)
{
    if (n > UNITS_MAX_FIELD || !isDecimal(text, n)) {
        fault(u, "Line %d of units file '%s': '%.*s' is not a decimal number",
              static_cast<int>(u->number), u->path, static_cast<int>(n < 64 ? n : 64), text);
        return false;
    }
    std::from_chars(*text == '+' ? text + 1 : text, text + n, *out);
    return true;
}

// The values of the current line's first count fields into row: atof's reading (what the
// pipeline's own table holds is read back exactly), or the strict one.
bool takeRow(UnitsFile *u, int32_t count, int32_t width, double *row)
{
    if (u->strict && fieldCount(u->line) != width) {
        fault(u, "Line %d of units file '%s' has %d fields, the table %d",
              static_cast<int>(u->number), u->path, static_cast<int>(fieldCount(u->line)),
              static_cast<int>(width));
        return false;
    }
    const char *p = u->line;
    for (int32_t j = 0; j < count; j++) {
        const char *end = strchr(p, ',');
        const size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
        if (u->strict) {
            if (!strictValue(u, p, n, &row[j]))
                return false;
        } else {
            row[j] = atof(p); // stops at the comma
        }
        if (!std::isfinite(row[j])) {
            fault(u, "Bad value line %d in units file '%s'", static_cast<int>(u->number),
                  u->path);
            return false;
        }
        p = end ? end + 1 : p + n;
    }
    return true;
}

// A number of the note, in the strict reading's form, from text up to the byte stop.
bool noteValue(UnitsFile *u, const char *text, char stop, const char **after, double *out)
{
    const char *end = strchr(text, stop);
    if (!end)
        return false;
    *after = end;
    return strictValue(u, text, static_cast<size_t>(end - text), out);
}

// The note that follows the table: an empty line (already read), the displacement, the
// rotation, and nothing after them.
bool takeNote(UnitsFile *u, RotCoilNote *note)
{
    static const char displaced[] = "Displaced magnet by DX=";
    static const char rotated[] = "Rotated A/C by ";
    const char *rest = nullptr;
    double degrees = 0;
    bool good = u->length == 0 && nextLine(u) == 1 &&
                strncmp(u->line, displaced, sizeof displaced - 1) == 0 &&
                noteValue(u, u->line + sizeof displaced - 1, ' ', &rest, &note->shift[0]) &&
                strncmp(rest, " DY=", 4) == 0 &&
                noteValue(u, rest + 4, ' ', &rest, &note->shift[1]) &&
                strcmp(rest, " metres") == 0;
    good = good && nextLine(u) == 1 && strncmp(u->line, rotated, sizeof rotated - 1) == 0 &&
           noteValue(u, u->line + sizeof rotated - 1, ' ', &rest, &note->angle) &&
           strncmp(rest, " radians (", 10) == 0 &&
           noteValue(u, rest + 10, ' ', &rest, &degrees) && strcmp(rest, " degrees)") == 0;
    if (good) {
        const int more = nextLine(u);
        if (more == 0)
            return true;
        if (more == 1)
            fault(u, "Line %d of units file '%s': text after the note", static_cast<int>(u->number),
                  u->path);
        return false;
    }
    fault(u, "No displacement and rotation note in units file '%s' (line %d)", u->path,
          static_cast<int>(u->number));
    return false;
}

// The reference harmonic: the first whose first-row unit is 10000, normal side first. The
// units file prints 16 significant digits, and the pipeline's own main unit is 10000 to
// within a few units of the last of them (the conversion's rounding, then the printing's),
// so a unit within 1e-10 of 10000 is taken as it.
bool findReferencePole(RotCoilData *rd)
{
    for (int32_t j = 0; j < rd->nharm; j++)
        for (int32_t skew = 0; skew < 2; skew++)
            if (fabs(rd->u[j + 1][skew ? rd->nrows : 0] - 10000.0) <= 1e-10) {
                rd->refp = static_cast<uint32_t>(j);
                rd->refsk = skew;
                return true;
            }
    return false;
}

// Reads the table (and, for a strict reading, the note) into a block of rows, and the rows
// into rd; 1, or 0 with the fault kept in u and nothing held.
int readUnits(RotCoilData *rd, UnitsFile *u, RotCoilNote *note)
{
    if (nextLine(u) != 1) {
        fault(u, "No units table in '%s'", u->path);
        return 0;
    }
    const int32_t width = fieldCount(u->line);
    if (width < 2) {
        fault(u, "No units table in '%s'", u->path);
        return 0;
    }
    const int32_t columns = 2 * (width / 2);
    double *rows = nullptr;
    size_t room = 0;
    int32_t lines = 0;
    int more = 1;
    // The table ends at the first line with fewer fields than its first line: the note that
    // the pipeline appends (an empty line and two lines of text) is not part of it.
    while (more == 1 && fieldCount(u->line) >= width) {
        if (lines > ROTCOIL_MAX_HARMONICS) {
            fault(u, "Units file '%s' has more than %d harmonic terms", u->path,
                  static_cast<int>(ROTCOIL_MAX_HARMONICS));
            break;
        }
        const size_t need = (static_cast<size_t>(lines) + 1) * static_cast<size_t>(columns);
        if (!Growth_block(reinterpret_cast<void **>(&rows), &room, need, sizeof(double),
                          static_cast<size_t>(columns) * 16)) {
            fault(u, "Out of memory");
            break;
        }
        if (!takeRow(u, columns, width, rows + static_cast<size_t>(lines) * columns))
            break;
        lines++;
        more = nextLine(u);
    }
    if (!u->failed && u->strict) {
        if (more != 1)
            fault(u, "No displacement and rotation note in units file '%s' (line %d)", u->path,
                  static_cast<int>(u->number + 1));
        else
            takeNote(u, note);
    }
    if (u->failed || !RotCoilData_make(rd, width / 2, lines - 1)) {
        free(rows);
        fault(u, "Out of memory"); // kept only when nothing else failed first
        return 0;
    }
    for (int32_t i = lines - 1; i >= 0; i--)
        memcpy(rd->u[i], rows + static_cast<size_t>(i) * columns,
               static_cast<size_t>(columns) * sizeof(double));
    free(rows);
    return 1;
}

int loadUnits(RotCoilData *rd, const char *path, double refr, double length, RotCoilNote *note)
{
    errno = 0;
    FILE *f = InputFile_open(path);
    if (!f) {
        if (errno == ENOMEM)
            RotCoilData_report("Out of memory");
        else
            RotCoilData_report("Cannot open units file '%s': %s", path, InputFile_reason(errno));
        return 0;
    }
    UnitsFile *u = static_cast<UnitsFile *>(calloc(1, sizeof(UnitsFile)));
    if (!u) {
        fclose(f);
        RotCoilData_report("Out of memory");
        return 0;
    }
    u->f = f;
    u->path = path;
    u->strict = note != nullptr;
    const int read = readUnits(rd, u, note);
    free(u->line);
    fclose(f);
    // Reported once the file and the reader are released: the hook may not return.
    if (!read) {
        char message[TEXT_MESSAGE_ROOM];
        memcpy(message, u->message, sizeof message);
        free(u);
        RotCoilData_report("%s", message);
        return 0;
    }
    free(u);
    rd->refr = refr;
    rd->length = length;
    const bool found = findReferencePole(rd);
    if (!found && note)
        RotCoilData_report("No main harmonic (a unit of 10000 in the first row) in units file "
                           "'%s'", path);
    else if (!found)
        RotCoilData_report("Could not find reference pole in RotCoilData_load");
    const int converted = RotCoilData_toSI(rd);
    return found && converted && RotCoilData_checkFinite(rd);
}

} // namespace

int RotCoilData_load(RotCoilData *rd, const char *path, double refr, double length)
{
    return loadUnits(rd, path, refr, length, nullptr);
}

int RotCoilData_loadUnits(RotCoilData *rd, const char *path, double refr, double length,
                          RotCoilNote *note)
{
    return loadUnits(rd, path, refr, length, note);
}
