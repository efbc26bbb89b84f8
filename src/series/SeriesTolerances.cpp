// The tolerance file: TOML read with toml++, every key checked before anything is analysed.
#include "series/Series.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>


#include <optional>
#include <string>
#include <string_view>


#include "record/RotCoilData.h"
#include "series/SeriesToml.h"
#include "support/Text.h"

// Turns a parsed TOML tolerance file into limits, then answers what limit applies to a given
// harmonic. Reading starts from a cleared struct, walks the tables through the read helpers, and
// either fills it and returns 1 or releases it, reports one fault and returns 0. The helpers share
// a TomlFault, so they carry on after a fault instead of unwinding. A limit counts as set when it
// is 0 or more, and the lookups at the end rely on that. Clearing does not free, so release a
// filled struct with SeriesTolerances_free before reading into it again.
void SeriesTolerances_clear(SeriesTolerances *tol)
{
    tol->path = nullptr;
    tol->radiusMm = SERIES_NO_LIMIT;
    tol->hasNominal = 0;
    tol->nominal = 0.0;
    tol->relative = SERIES_NO_LIMIT;
    tol->maxOffsetUm = SERIES_NO_LIMIT;
    tol->maxRollMrad = SERIES_NO_LIMIT;
    tol->fallback = {SERIES_NO_LIMIT, SERIES_NO_LIMIT, SERIES_NO_LIMIT};
    tol->named = nullptr;
    tol->nnamed = 0;
    tol->overAll = 0;
    tol->tableRadiusMm = 0;
}

// Ends in the cleared state, so a second call only frees null pointers and does nothing.
void SeriesTolerances_free(SeriesTolerances *tol)
{
    free(tol->path);
    free(tol->named);
    SeriesTolerances_clear(tol);
}

// Returns the number counted from 1, or 0 when the name is refused; callers elsewhere compare it
// with a zero-based index plus one. "b3" gives 3 with skew 0, and "a12" gives 12 with skew 1.
// Early refusals leave skew unwritten, so use it only when the result is not 0.
int32_t Series_harmonicNumber(const char *name, size_t length, int32_t *skew)
{
    // At most four digits follow the letter, so n stays within 9999 and cannot overflow. Refusing
    // a leading zero leaves one spelling per harmonic: "b03" cannot stand beside "b3" as a second
    // entry.
    if (length < 2 || length > 5 || (name[0] != 'b' && name[0] != 'a') || name[1] == '0')
        return 0;
    int32_t n = 0;
    for (size_t i = 1; i < length; i++) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    *skew = name[0] == 'a';
    return n <= ROTCOIL_MAX_HARMONICS ? n : 0;
}

namespace {

// The first fault found, kept until the tolerances are released, then reported.
struct TomlFault {
    bool set = false;
    unsigned line = 0;
    std::string key, what;
};

// Later faults are dropped, so callers may report freely and continue. toml++ keeps a table's keys
// sorted, so the fault kept is the first in key order within a table, not necessarily the topmost
// in the file.
void fault(TomlFault *f, const toml::source_region &where, const std::string &key,
           const std::string &what)
{
    if (f->set)
        return;
    f->set = true;
    f->line = static_cast<unsigned>(where.begin.line);
    f->key = key;
    f->what = what;
}

// A finite number; integers are taken as they are.
bool readNumber(const toml::node &node, const toml::source_region &where,
                const std::string &key, double *out, TomlFault *f)
{
    // Strings and booleans are refused here, so the value_or defaults below are only a formality.
    if (!node.is_number()) {
        fault(f, where, key, "expected a number");
        return false;
    }
    // An integer beyond 2^53 is taken as the nearest double, as a float literal would be.
    const double v = node.is_integer()
                         ? static_cast<double>(node.value<int64_t>().value_or(0))
                         : node.value<double>().value_or(NAN);
    // TOML allows inf and nan as float literals. A nan limit would compare false with everything,
    // so neither gets past this point.
    if (!std::isfinite(v)) {
        fault(f, where, key, "not a finite number");
        return false;
    }
    *out = v;
    return true;
}

// A finite number >= 0.
bool readLimit(const toml::node &node, const toml::source_region &where,
               const std::string &key, double *out, TomlFault *f)
{
    // Held locally so that a refused value leaves the caller's limit as it was, that is, unset.
    double v;
    if (!readNumber(node, where, key, &v, f))
        return false;
    // Negative values mark an unset limit, so accepting one from the file would silently switch
    // the check off. Zero is accepted and is a real limit.
    if (v < 0) {
        char text[64];
        snprintf(text, sizeof text, "negative limit %.10g", v);
        fault(f, where, key, text);
        return false;
    }
    *out = v;
    return true;
}

// Returns null after recording the fault. Inline tables and tables under a [header] are the same
// node type in toml++, so either form is accepted.
const toml::table *readTable(const toml::node &node, const toml::source_region &where,
                             const std::string &key, TomlFault *f)
{
    const toml::table *t = node.as_table();
    if (!t)
        fault(f, where, key, "expected a table");
    return t;
}

// { max = ..., systematic = ..., random = ... }, each optional.
void readHarmonicLimits(const toml::node &node, const toml::source_region &where,
                        const std::string &key, SeriesLimits *limits, TomlFault *f)
{
    *limits = {SERIES_NO_LIMIT, SERIES_NO_LIMIT, SERIES_NO_LIMIT};
    // The limits were reset just above, so an entry that is not a table, or leaves keys out, still
    // ends with defined values.
    const toml::table *t = readTable(node, where, key, f);
    if (!t)
        return;
    for (auto &&[k, v] : *t) {
        const std::string name(k.str()), full = key + "." + name;
        if (name == "max")
            readLimit(v, k.source(), full, &limits->max, f);
        else if (name == "systematic")
            readLimit(v, k.source(), full, &limits->systematic, f);
        else if (name == "random")
            readLimit(v, k.source(), full, &limits->random, f);
        else
            fault(f, k.source(), full, "unknown key");
    }
}

// Fills tol->named with one entry per harmonic named in the file, while "default" goes to
// tol->fallback. Keys within a TOML table are unique, so no harmonic appears twice.
void readHarmonics(const toml::table &t, SeriesTolerances *tol, TomlFault *f)
{
    // The table size bounds the entries needed, as "default" and refused names take none. The
    // extra one keeps an empty table from asking for zero bytes, where malloc may return null and
    // look like a failure.
    tol->named = static_cast<SeriesNamedLimits *>(malloc((t.size() + 1) * sizeof *tol->named));
    if (!tol->named) {
        fault(f, t.source(), "harmonics", "out of memory");
        return;
    }
    for (auto &&[k, v] : t) {
        const std::string name(k.str()), full = "harmonics." + name;
        if (name == "default") {
            readHarmonicLimits(v, k.source(), full, &tol->fallback, f);
            continue;
        }
        SeriesNamedLimits named;
        named.n = Series_harmonicNumber(name.data(), name.size(), &named.skew);
        if (!named.n) {
            fault(f, k.source(), full, "not a harmonic name (b<n> or a<n>, n from 1)");
            continue;
        }
        // Kept because SeriesTolerances_checkTerms runs after the parsed table is gone and still
        // has to name the line.
        named.line = static_cast<int32_t>(k.source().begin.line);
        readHarmonicLimits(v, k.source(), full, &named.limits, f);
        tol->named[tol->nnamed++] = named;
    }
}

// [main]: nominal and relative.
void readMain(const toml::table &t, SeriesTolerances *tol, TomlFault *f)
{
    for (auto &&[k, v] : t) {
        const std::string sub(k.str()), full = "main." + sub;
        if (sub == "nominal") {
            tol->hasNominal = readNumber(v, k.source(), full, &tol->nominal, f);
            if (tol->hasNominal && tol->nominal == 0)
                fault(f, k.source(), full, "the nominal must not be 0");
            else if (tol->hasNominal && tol->nominal < 0)
                fault(f, k.source(), full,
                      "the nominal must be positive, as the aligned main field is");
        } else if (sub == "relative")
            readLimit(v, k.source(), full, &tol->relative, f);
        else
            fault(f, k.source(), full, "unknown key");
    }
    // Tests whether the key is present, not hasNominal, so a nominal that is present but malformed
    // is not also called missing.
    if (t.contains("relative") && !t.contains("nominal"))
        fault(f, t.get("relative")->source(), "main.relative",
              "a relative limit needs main.nominal");
}

// [centre] and [roll]: a table with one limit.
void readOneLimit(const toml::table &t, const std::string &table, const char *key,
                  double *limit, TomlFault *f)
{
    for (auto &&[k, v] : t) {
        const std::string sub(k.str()), full = table + "." + sub;
        if (sub == key)
            readLimit(v, k.source(), full, limit, f);
        else
            fault(f, k.source(), full, "unknown key");
    }
}

// [series]: over = "accepted" (the default) or "all", the magnets the series limits judge.
void readSeries(const toml::table &t, SeriesTolerances *tol, TomlFault *f)
{
    for (auto &&[k, v] : t) {
        const std::string sub(k.str()), full = "series." + sub;
        if (sub != "over") {
            fault(f, k.source(), full, "unknown key");
            continue;
        }
        // The optional is empty when the value is not a string, so over = 1 gets the same message
        // as a misspelt word.
        const std::optional<std::string> over = v.value<std::string>();
        if (over && (*over == "accepted" || *over == "all"))
            tol->overAll = *over == "all";
        else
            fault(f, k.source(), full, "expected \"accepted\" or \"all\"");
    }
}

// Unknown keys are faults at every level, so a misspelt limit stops the reading instead of going
// unchecked. An empty file is accepted and leaves everything unset, which SeriesTolerances_isEmpty
// detects.
void readTolerances(const toml::table &root, SeriesTolerances *tol, TomlFault *f)
{
    for (auto &&[k, v] : root) {
        const std::string name(k.str());
        const toml::source_region &where = k.source();
        if (name == "radius_mm") {
            // The value is stored before its range is checked; that is harmless because a fault
            // makes takeTolerances release and clear the whole struct.
            if (readNumber(v, where, name, &tol->radiusMm, f) &&
                !(tol->radiusMm >= SERIES_MIN_RADIUS_MM && tol->radiusMm <= SERIES_MAX_RADIUS_MM)) {
                char what[80];
                snprintf(what, sizeof what, "the radius must be from %g to %g mm",
                         SERIES_MIN_RADIUS_MM, SERIES_MAX_RADIUS_MM);
                fault(f, where, name, what);
            }
            continue;
        }
        const bool known = name == "main" || name == "centre" || name == "roll" ||
                           name == "harmonics" || name == "series";
        if (!known) {
            fault(f, where, name, "unknown key");
            continue;
        }
        const toml::table *t = readTable(v, where, name, f);
        if (!t)
            continue;
        if (name == "main")
            readMain(*t, tol, f);
        else if (name == "centre")
            readOneLimit(*t, name, "max_offset_um", &tol->maxOffsetUm, f);
        else if (name == "roll")
            readOneLimit(*t, name, "max_mrad", &tol->maxRollMrad, f);
        else if (name == "series")
            readSeries(*t, tol, f);
        else
            readHarmonics(*t, tol, f);
    }
}

} // namespace

// Takes the parsed file into tol; 0 with tol released and the fault reported.
static int takeTolerances(SeriesTolerances *tol, const toml::table &root, const char *name)
{
    TomlFault f;
    // Building key names and messages allocates, so std::bad_alloc is caught here and becomes the
    // same 0 result as a fault in the file.
    try {
        readTolerances(root, tol, &f);
    } catch (const std::bad_alloc &) {
        f.set = true;
        f.what = "out of memory";
    }
    // The path is copied only once the contents are accepted; later checks use it to prefix their
    // messages.
    if (!f.set && Text_duplicate(&tol->path, name) < 0) {
        f.set = true;
        f.what = "out of memory";
    }
    if (!f.set)
        return 1;
    SeriesTolerances_free(tol);
    if (f.key.empty())
        RotCoilData_report("%s:%u: %s", name, f.line, f.what.c_str());
    else
        RotCoilData_report("%s:%u: %s: %s", name, f.line, f.key.c_str(), f.what.c_str());
    return 0;
}

int SeriesTolerances_read(SeriesTolerances *tol, const char *path)
{
    return SeriesTolerances_readKeep(tol, path, nullptr, nullptr);
}

// With text non-null, length must be too. On success the caller owns *text and releases it with
// free; on failure neither output is written.
int SeriesTolerances_readKeep(SeriesTolerances *tol, const char *path, char **text,
                              size_t *length)
{
    SeriesTolerances_clear(tol);
    char message[TEXT_MESSAGE_ROOM];
    toml::table root;
    char *kept = nullptr;
    size_t keptLength = 0;
    if (!SeriesToml_read(path, "tolerance file", &root, message, sizeof message,
                         text ? &kept : nullptr, &keptLength)) {
        RotCoilData_report("%s", message);
        return 0;
    }
    if (!takeTolerances(tol, root, path)) {
        // The file was read and parsed, so the kept text already belongs to this function. It is
        // null when the caller did not ask for it.
        free(kept);
        return 0;
    }
    if (text) {
        *text = kept;
        *length = keptLength;
    }
    return 1;
}

// Takes text already in memory; name stands in for the path, both in messages and in tol->path.
int SeriesTolerances_readText(SeriesTolerances *tol, const char *text, size_t length,
                              const char *name)
{
    SeriesTolerances_clear(tol);
    char message[TEXT_MESSAGE_ROOM];
    toml::table root;
    if (!SeriesToml_parse(text, length, name, &root, message, sizeof message)) {
        RotCoilData_report("%s", message);
        return 0;
    }
    return takeTolerances(tol, root, name);
}

// Run this once the measurement's term count and main harmonic are known, which the file alone
// cannot tell. mainIndex counts from 0: with 0, b1 is refused while a1 is allowed. It stops at the
// first entry refused.
int SeriesTolerances_checkTerms(const SeriesTolerances *tol, int32_t nharm, int32_t mainIndex)
{
    for (int32_t i = 0; i < tol->nnamed; i++) {
        const SeriesNamedLimits *h = &tol->named[i];
        const char part = h->skew ? 'a' : 'b';
        if (h->n > nharm) {
            RotCoilData_report("%s:%d: harmonics.%c%d: beyond the %d harmonic terms measured",
                               tol->path ? tol->path : "", static_cast<int>(h->line), part,
                               static_cast<int>(h->n), static_cast<int>(nharm));
            return 0;
        }
        // The main harmonic reads 10000 units by definition: a limit in units on it would
        // fail every magnet. Its own limit is [main] relative.
        if (!h->skew && h->n == mainIndex + 1) {
            RotCoilData_report("%s:%d: harmonics.%c%d: the main harmonic reads 10000 units in "
                               "every magnet; limit it with [main] nominal and relative",
                               tol->path ? tol->path : "", static_cast<int>(h->line), part,
                               static_cast<int>(h->n));
            return 0;
        }
    }
    return 1;
}

// The factor that takes a limit on part i from the file's radius to the table radius:
// units scale as (R2 / R1)^(n - m), n the part's and m the main harmonic's index.
static double radiusFactor(const SeriesTolerances *tol, int32_t i, int32_t mainIndex)
{
    if (!(tol->tableRadiusMm > 0 && tol->radiusMm > 0) || tol->tableRadiusMm == tol->radiusMm)
        return 1.0;
    return pow(tol->tableRadiusMm / tol->radiusMm, i - mainIndex);
}

// Works on its own copy, so the stored limits stay at the file's radius. Unset limits are skipped
// to keep their marker value unchanged.
static SeriesLimits scaled(SeriesLimits lim, double factor)
{
    for (double *v : {&lim.max, &lim.systematic, &lim.random})
        if (*v >= 0)
            *v *= factor;
    return lim;
}

// A named entry replaces the default as a whole, not limit by limit: with default { max = 10,
// random = 1 } and b3 = { max = 5 }, b3 has no random limit.
SeriesLimits SeriesTolerances_limits(const SeriesTolerances *tol, int32_t skew, int32_t i,
                                     int32_t mainIndex)
{
    const double factor = radiusFactor(tol, i, mainIndex);
    for (int32_t k = 0; k < tol->nnamed; k++)
        if (tol->named[k].skew == skew && tol->named[k].n == i + 1)
            return scaled(tol->named[k].limits, factor);
    // The default must not reach the main harmonic, for the reason given in
    // SeriesTolerances_checkTerms.
    if (!skew && i == mainIndex)
        return {SERIES_NO_LIMIT, SERIES_NO_LIMIT, SERIES_NO_LIMIT};
    return scaled(tol->fallback, factor);
}

// Whether any of the three limits is set.
static bool anyLimit(const SeriesLimits &lim)
{
    return lim.max >= 0 || lim.systematic >= 0 || lim.random >= 0;
}

// Ignores the default on purpose of its name: true needs an entry for this very harmonic with at
// least one limit set, so an empty b3 = {} gives false.
bool SeriesTolerances_hasOwnLimit(const SeriesTolerances *tol, int32_t skew, int32_t i)
{
    for (int32_t k = 0; k < tol->nnamed; k++)
        if (tol->named[k].skew == skew && tol->named[k].n == i + 1)
            return anyLimit(tol->named[k].limits);
    return false;
}

// A nominal without a relative limit, or a radius alone, judges nothing and so still counts as
// empty.
int SeriesTolerances_isEmpty(const SeriesTolerances *tol)
{
    if ((tol->hasNominal && tol->relative >= 0) || tol->maxOffsetUm >= 0 ||
        tol->maxRollMrad >= 0 || anyLimit(tol->fallback))
        return 0;
    for (int32_t i = 0; i < tol->nnamed; i++)
        if (anyLimit(tol->named[i].limits))
            return 0;
    return 1;
}
