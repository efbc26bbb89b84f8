// The slots: the quadrupoles of the optics table that a pattern names.
#include <regex.h>

#include <cstdlib>
#include <cstring>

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

int LatticeSlots_select(LatticeSlots *slots, const TwissTable *t, const char *pattern,
                        LatticeError *err)
{
    memset(slots, 0, sizeof *slots);
    regex_t re;
    const int compiled = regcomp(&re, pattern, REG_EXTENDED | REG_ICASE | REG_NOSUB);
    if (compiled == REG_ESPACE)
        return LatticeError_set(err, LATTICE_NO_MEMORY, "Out of memory");
    if (compiled != 0) {
        char why[256];
        regerror(compiled, &re, why, sizeof why);
        return LatticeError_set(err, LATTICE_BAD_REQUEST, "--slots '%s': %s", pattern, why);
    }
    int ok = 1;
    int32_t room = 0;
    for (int32_t i = 0; ok && i < t->count; i++) {
        const TwissRow *r = &t->rows[i];
        if (!r->quadrupole)
            continue;
        const int matched = regexec(&re, TwissTable_name(t, i), 0, nullptr, 0);
        if (matched == REG_ESPACE) {
            ok = LatticeError_set(err, LATTICE_NO_MEMORY, "Out of memory");
            break;
        }
        if (matched != 0)
            continue;
        if (r->k1l == 0) {
            ok = LatticeError_set(err, LATTICE_BAD_TABLE,
                                  "%s:%d: the slot %s has K1L = 0: no strength to give a magnet",
                                  t->path, static_cast<int>(r->line), TwissTable_name(t, i));
            break;
        }
        if (slots->count == LATTICE_MAX_SLOTS) {
            ok = LatticeError_set(err, LATTICE_BAD_TABLE, "%s: more than %d slots match '%s'",
                                  t->path, static_cast<int>(LATTICE_MAX_SLOTS), pattern);
            break;
        }
        if (slots->count == room) {
            room = room ? 2 * room : 64;
            int32_t *grown = static_cast<int32_t *>(
                realloc(slots->row, static_cast<size_t>(room) * sizeof *grown));
            if (!grown) {
                ok = LatticeError_set(err, LATTICE_NO_MEMORY, "Out of memory");
                break;
            }
            slots->row = grown;
        }
        slots->row[slots->count++] = i;
    }
    regfree(&re);
    if (ok && slots->count == 0)
        ok = LatticeError_set(err, LATTICE_BAD_REQUEST, "--slots '%s' matches no QUADRUPOLE of '%s'",
                              pattern, t->path);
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
