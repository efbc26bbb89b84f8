// The slots: the quadrupoles of the optics table that a pattern names.
#include <cstdlib>
#include <cstring>
#include <new>
#include <regex>

#include "lattice/Lattice.h"

char *LatticeSlots_madxName(const TwissTable *t, int32_t row, char *name, size_t room)
{
    const char *full = TwissTable_name(t, row);
    size_t n = strlen(full);
    // MAD-X's own tables call the k-th occurrence of an element "<name>:<k>".
    const char *colon = strrchr(full, ':');
    if (colon && colon[1] && strspn(colon + 1, "0123456789") == strlen(colon + 1))
        n = static_cast<size_t>(colon - full);
    if (room == 0)
        return name;
    if (n >= room)
        n = room - 1;
    for (size_t i = 0; i < n; i++)
        name[i] = Text_foldCase(full[i]);
    name[n] = '\0';
    return name;
}

// The rows of t whose NAME the pattern matches into slots. The standard library's matcher
// throws when it runs out of memory, where the C library's can answer "no match".
static int matchSlots(LatticeSlots *slots, const TwissTable *t, const char *pattern,
                      LatticeError *err)
{
    std::regex re;
    try {
        re.assign(pattern, std::regex::extended | std::regex::icase | std::regex::nosubs);
    } catch (const std::regex_error &e) {
        return LatticeError_set(err, LATTICE_BAD_REQUEST, "--slots '%s': %s", pattern,
                                e.code() == std::regex_constants::error_space
                                    ? "too complex"
                                    : "not an extended regular expression");
    }
    int32_t room = 0;
    for (int32_t i = 0; i < t->count; i++) {
        const TwissRow *r = &t->rows[i];
        if (!r->quadrupole || !std::regex_search(TwissTable_name(t, i), re))
            continue;
        if (r->k1l == 0)
            return LatticeError_set(err, LATTICE_BAD_TABLE,
                                    "%s:%d: the slot %s has K1L = 0: no strength to give a magnet",
                                    t->path, static_cast<int>(r->line), TwissTable_name(t, i));
        if (slots->count == LATTICE_MAX_SLOTS)
            return LatticeError_set(err, LATTICE_BAD_TABLE, "%s: more than %d slots match '%s'",
                                    t->path, static_cast<int>(LATTICE_MAX_SLOTS), pattern);
        if (slots->count == room) {
            room = room ? 2 * room : 64;
            int32_t *grown = static_cast<int32_t *>(
                realloc(slots->row, static_cast<size_t>(room) * sizeof *grown));
            if (!grown)
                return LatticeError_set(err, LATTICE_NO_MEMORY, "Out of memory");
            slots->row = grown;
        }
        slots->row[slots->count++] = i;
    }
    if (slots->count == 0)
        return LatticeError_set(err, LATTICE_BAD_REQUEST,
                                "--slots '%s' matches no QUADRUPOLE of '%s'", pattern, t->path);
    return 1;
}

int LatticeSlots_select(LatticeSlots *slots, const TwissTable *t, const char *pattern,
                        LatticeError *err)
{
    memset(slots, 0, sizeof *slots);
    int ok;
    try {
        ok = matchSlots(slots, t, pattern, err);
    } catch (const std::bad_alloc &) {
        ok = LatticeError_set(err, LATTICE_NO_MEMORY, "Out of memory");
    } catch (const std::regex_error &) {
        // A match too complex for the matcher's stack or its limits.
        ok = LatticeError_set(err, LATTICE_BAD_REQUEST, "--slots '%s': too complex to match",
                              pattern);
    }
    // errors.madx selects each slot by its name: two slots of one name would take one
    // magnet's errors both.
    char a[512], b[512];
    for (int32_t j = 0; ok && j < slots->count; j++)
        for (int32_t k = 0; ok && k < j; k++)
            if (strcmp(LatticeSlots_madxName(t, slots->row[j], a, sizeof a),
                       LatticeSlots_madxName(t, slots->row[k], b, sizeof b)) == 0)
                ok = LatticeError_set(err, LATTICE_BAD_TABLE,
                                      "%s:%d: the slot %s has the name of the slot on line %d: "
                                      "MAD-X would give both one magnet's errors",
                                      t->path, static_cast<int>(t->rows[slots->row[j]].line),
                                      TwissTable_name(t, slots->row[j]),
                                      static_cast<int>(t->rows[slots->row[k]].line));
    if (!ok)
        LatticeSlots_free(slots);
    return ok;
}

void LatticeSlots_free(LatticeSlots *slots)
{
    free(slots->row);
    memset(slots, 0, sizeof *slots);
}
