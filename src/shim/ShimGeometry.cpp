// The geometry file: the holder's slots, the wire and its material, the harmonics to correct.
// TOML read through the series library's checked reader; every key is checked before anything
// is analysed, and the first fault is reported as "<file>:<line>: <key>: <what is wrong>".
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "record/RotCoilData.h"
#include "series/SeriesToml.h"
#include "shim/Shim.h"
#include "support/Text.h"

namespace {

// The first fault found; the later ones are consequences or can wait for the next run.
struct Fault {
    // Also set with key and what left empty, when the text of the error is already in
    // readGeometryFrom's message buffer: a parse that failed, or memory that ran out.
    bool set = false;
    unsigned line = 0;
    std::string key, what;
};

// Only the first call takes effect, so the readers may carry on after a fault and call this again
// freely; callers test f->set where the next step needs sound values.
void fault(Fault *f, unsigned line, const std::string &key, const std::string &what)
{
    if (f->set)
        return;
    *f = Fault{true, line, key, what};
}

unsigned lineOf(const toml::node &node)
{
    const unsigned line = static_cast<unsigned>(node.source().begin.line);
    return line ? line : 1;
}

// A finite number (an integer is taken as it is) above low, or at least low when `orEqual`.
bool readNumber(const toml::node &node, const std::string &key, double low, bool orEqual,
                double *out, Fault *f)
{
    // The is_number test comes first so that a string or a boolean is refused here and not
    // converted.
    const std::optional<double> v = node.is_number() ? node.value<double>() : std::nullopt;
    if (!v) {
        fault(f, lineOf(node), key, "expected a number");
        return false;
    }
    // The finite test comes first, since a NaN would pass both comparisons. A low of -INFINITY
    // with orEqual leaves finiteness as the one condition, which is how angles and coordinates are
    // read.
    if (!std::isfinite(*v) || *v < low || (*v == low && !orEqual)) {
        char text[96];
        snprintf(text, sizeof text, "must be a finite number %s %g, not %g",
                 orEqual ? "of at least" : "above", low, *v);
        fault(f, lineOf(node), key, text);
        return false;
    }
    *out = *v;
    return true;
}

// A slot's distance from the axis must be one the record's radii can be: mm.
bool checkDistance(double xMm, double yMm, unsigned line, const std::string &key, int32_t slot,
                   Fault *f)
{
    // Both ends of the range are accepted. The slot number is the one shown to the user, counted
    // from 1.
    const double r = hypot(xMm, yMm);
    if (r >= SERIES_MIN_RADIUS_MM && r <= SERIES_MAX_RADIUS_MM)
        return true;
    char text[128];
    snprintf(text, sizeof text, "slot %d is %g mm from the axis, not from %g to %g mm",
             static_cast<int>(slot), r, SERIES_MIN_RADIUS_MM, SERIES_MAX_RADIUS_MM);
    fault(f, line, key, text);
    return false;
}

// Everything the file sets, before the slots are laid out.
struct Keys {
    // Pointers into the parsed table, valid only while readGeometryFrom's root lives. Null means
    // that the key is absent, which the readers use to tell optional keys from missing ones.
    const toml::node *radius = nullptr, *slots = nullptr, *firstAngle = nullptr,
                     *positions = nullptr, *area = nullptr, *maxLength = nullptr,
                     *step = nullptr, *scale = nullptr, *bore = nullptr;
    // Also null when the key is there but is no table; readGeometry has then recorded a fault and
    // returns before it could take this for an absent key.
    const toml::table *material = nullptr, *target = nullptr;
};

// Makes room for both coordinates and sets nslots only once that has succeeded, so a failure
// leaves the geometry with no slots.
bool allocSlots(ShimGeometry *g, int32_t count, unsigned line, const std::string &key, Fault *f)
{
    // One block holds all x values and then all y values. yMm points into its second half and must
    // not be freed by itself; ShimGeometry_free frees xMm alone.
    g->xMm = static_cast<double *>(malloc(2 * static_cast<size_t>(count) * sizeof(double)));
    if (!g->xMm) {
        fault(f, line, key, "out of memory");
        return false;
    }
    g->yMm = g->xMm + count;
    g->nslots = count;
    return true;
}

// cos and sin of an angle in degrees, exact on the axes: a slot at 90 degrees lies at x = 0,
// not 1e-15 mm beside it.
void cosSinDegrees(double degrees, double *c, double *s)
{
    // fmod keeps the sign of its first argument, so turn lies strictly between -360 and 360 and
    // quarter between -4 and 4.
    const double turn = fmod(degrees, 360.0);
    const double quarter = turn / 90.0;
    if (quarter == floor(quarter)) {
        static const double cosines[] = {1, 0, -1, 0}, sines[] = {0, 1, 0, -1};
        // Brings negative quarters into 0 to 3, as % keeps the sign: -90 degrees gives quarter -1,
        // then (-1 + 4) % 4 = 3, so cos 0 and sin -1.
        const int q = (static_cast<int>(quarter) % 4 + 4) % 4;
        *c = cosines[q];
        *s = sines[q];
        return;
    }
    *c = cos(turn * (M_PI / 180));
    *s = sin(turn * (M_PI / 180));
}

// radius_mm, slots and first_angle_deg, or positions_mm.
void readSlots(const Keys &keys, ShimGeometry *g, Fault *f)
{
    // The presence of positions_mm chooses between the two ways to give the slots; each way
    // records in slotsLine the line that ShimGeometry_checkRecord later blames for a bad slot.
    if (keys.positions) {
        const unsigned line = lineOf(*keys.positions);
        g->slotsLine = static_cast<int32_t>(line);
        const struct {
            const char *name;
            const toml::node *node;
        } others[] = {{"radius_mm", keys.radius}, {"slots", keys.slots},
                      {"first_angle_deg", keys.firstAngle}};
        // first_angle_deg is refused here too, since it has a meaning only for evenly spaced
        // slots.
        for (const auto &other : others)
            if (other.node) {
                fault(f, lineOf(*other.node), other.name,
                      "give either radius_mm and slots or positions_mm, not both");
                return;
            }
        // Tells ShimGeometry_checkRecord which key to name in its message, positions_mm or
        // radius_mm.
        g->listed = 1;
        const toml::array *list = keys.positions->as_array();
        // as_array gives null for a value of another type, so the null test must stay ahead of the
        // size tests. The upper bound also keeps the narrowing to int32_t below exact.
        if (!list || list->empty() || list->size() > SHIM_MAX_SLOTS) {
            fault(f, line, "positions_mm",
                  "expected a list of 1 to " + std::to_string(SHIM_MAX_SLOTS) +
                      " slots, each [x, y] in mm");
            return;
        }
        if (!allocSlots(g, static_cast<int32_t>(list->size()), line, "positions_mm", f))
            return;
        for (int32_t k = 0; k < g->nslots; k++) {
            const toml::node &item = (*list)[static_cast<size_t>(k)];
            const toml::array *pair = item.as_array();
            // Counted from 1 like the slot numbers on the sheet, so the first pair is
            // positions_mm[1].
            const std::string key = "positions_mm[" + std::to_string(k + 1) + "]";
            double xy[2];
            if (!pair || pair->size() != 2) {
                fault(f, lineOf(item), key, "expected [x, y] in mm");
                return;
            }
            for (size_t c = 0; c < 2; c++)
                if (!readNumber((*pair)[c], key, -INFINITY, true, &xy[c], f))
                    return;
            // Checked before the pair is stored, and against the line of the pair itself, so a
            // list spread over many lines is blamed at the right one.
            if (!checkDistance(xy[0], xy[1], lineOf(item), key, k + 1, f))
                return;
            g->xMm[k] = xy[0];
            g->yMm[k] = xy[1];
        }
        return;
    }
    if (!keys.radius || !keys.slots) {
        const toml::node *given = keys.radius  ? keys.radius
                                  : keys.slots ? keys.slots
                                               : keys.firstAngle;
        fault(f, given ? lineOf(*given) : 1, keys.radius ? "slots" : "radius_mm",
              "missing: give radius_mm and slots, or positions_mm");
        return;
    }
    g->slotsLine = static_cast<int32_t>(lineOf(*keys.radius));
    double radius, first = 0;
    // value_exact takes a TOML integer only, so 12.0 is refused although it is a whole number.
    const std::optional<int64_t> count = keys.slots->value_exact<int64_t>();
    if (!count || *count < 1 || *count > SHIM_MAX_SLOTS) {
        fault(f, lineOf(*keys.slots), "slots",
              "expected a whole number from 1 to " + std::to_string(SHIM_MAX_SLOTS));
        return;
    }
    // The order matters, as || stops at the first failure: the radius is read before its distance
    // is checked, and the slots are allocated last, when nothing else can fail. One distance check
    // stands for all slots, since they share the radius. Without first_angle_deg, first keeps its
    // 0.
    if (!readNumber(*keys.radius, "radius_mm", 0, false, &radius, f) ||
        !checkDistance(radius, 0, lineOf(*keys.radius), "radius_mm", 1, f) ||
        (keys.firstAngle &&
         !readNumber(*keys.firstAngle, "first_angle_deg", -INFINITY, true, &first, f)) ||
        !allocSlots(g, static_cast<int32_t>(*count), lineOf(*keys.slots), "slots", f))
        return;
    for (int32_t k = 0; k < g->nslots; k++) {
        double c, s;
        // Multiplying before dividing keeps the quarter turns exact, which cosSinDegrees relies
        // on: of 12 slots, k = 3 gives 360 * 3 / 12 = 90, so x is exactly 0.
        cosSinDegrees(first + 360.0 * k / g->nslots, &c, &s);
        g->xMm[k] = radius * c;
        g->yMm[k] = radius * s;
    }
}

// [material]: the model and its one constant.
void readMaterial(const toml::table &t, ShimGeometry *g, Fault *f)
{
    // The model must be known before the constants, because it decides which of them is wanted;
    // with no valid model the rest of the table is not looked at.
    const toml::node *model = t.get("model");
    const std::optional<std::string_view> name =
        model ? model->value<std::string_view>() : std::nullopt;
    if (!name || (*name != "saturated" && *name != "linear")) {
        fault(f, model ? lineOf(*model) : lineOf(t), "material.model",
              model ? "expected \"saturated\" or \"linear\"" : "missing");
        return;
    }
    g->material = *name == "saturated" ? SHIM_SATURATED : SHIM_LINEAR;
    const char *wanted = g->material == SHIM_SATURATED ? "mu0_ms_t" : "mu_r";
    // Goes through every key and not just the wanted one, so that a misspelt constant, or the
    // constant of the other model, is reported and not silently ignored.
    for (auto &&[k, v] : t) {
        const std::string key(k.str()), full = "material." + key;
        const unsigned line = static_cast<unsigned>(k.source().begin.line);
        if (key == "model")
            continue;
        if (key != "mu0_ms_t" && key != "mu_r")
            fault(f, line, full, "unknown key");
        else if (key != wanted)
            fault(f, line, full, std::string("not a constant of model = \"") +
                                     std::string(*name) + "\"");
        else if (key == "mu0_ms_t")
            readNumber(v, full, 0, false, &g->mu0MsT, f);
        else
            readNumber(v, full, 1, false, &g->muR, f);
    }
    // Reached after a fault in the loop as well; that earlier fault then stands, so a misspelt
    // mu_r is reported as an unknown key and not as missing.
    if (!t.contains(wanted))
        fault(f, lineOf(t), std::string("material.") + wanted, "missing");
}

// [target] harmonics: "all", or a list of distinct b<n> / a<n>.
void readTarget(const toml::table &t, ShimGeometry *g, Fault *f)
{
    for (auto &&[k, v] : t)
        if (k.str() != "harmonics")
            fault(f, static_cast<unsigned>(k.source().begin.line),
                  "target." + std::string(k.str()), "unknown key");
    const toml::node *h = t.get("harmonics");
    // Without the key, ntargets keeps the -1 set by readGeometryFrom, which means every harmonic
    // that may be a target. The value "all" below ends the same way.
    if (!h)
        return;
    g->targetsLine = static_cast<int32_t>(lineOf(*h));
    if (h->value<std::string_view>() == std::optional<std::string_view>("all"))
        return;
    const toml::array *list = h->as_array();
    // Twice the harmonic limit, because each order can be named once as b<n> and once as a<n>.
    if (!list || list->empty() || list->size() > 2 * ROTCOIL_MAX_HARMONICS) {
        fault(f, lineOf(*h), "target.harmonics",
              "expected \"all\" or a list of harmonic names such as [\"b3\", \"a3\"]");
        return;
    }
    // Room for the whole list at once; ntargets then goes from -1 to 0 and counts the entries
    // accepted so far, which is also the range the duplicate search looks through.
    // ShimGeometry_free releases the block.
    g->targets = static_cast<ShimTarget *>(malloc(list->size() * sizeof *g->targets));
    if (!g->targets) {
        fault(f, lineOf(*h), "target.harmonics", "out of memory");
        return;
    }
    g->ntargets = 0;
    for (const toml::node &item : *list) {
        const std::optional<std::string_view> name = item.value<std::string_view>();
        ShimTarget target;
        target.line = static_cast<int32_t>(lineOf(item));
        // The length goes along because a string_view need not end in a null character. An n of 0
        // marks an entry that is no string or no harmonic name; skew is then not used.
        target.n = name ? Series_harmonicNumber(name->data(), name->size(), &target.skew) : 0;
        if (!target.n) {
            fault(f, lineOf(item), "target.harmonics",
                  "not a harmonic name (b<n> or a<n>, n from 1)");
            return;
        }
        // Both part and order must match, so b3 and a3 can stand side by side while a second b3 is
        // refused.
        for (int32_t j = 0; j < g->ntargets; j++)
            if (g->targets[j].skew == target.skew && g->targets[j].n == target.n) {
                fault(f, lineOf(item), "target.harmonics",
                      std::string(*name) + " is named twice");
                return;
            }
        g->targets[g->ntargets++] = target;
    }
}

// Two wires cannot share the holder's room, nor leave the bore.
void checkLayout(const Keys &keys, ShimGeometry *g, Fault *f)
{
    // From area to radius for a round wire: 3.14 mm2 gives about 1 mm, so two such wires need
    // their centres about 2 mm apart.
    const double wireRadius = sqrt(g->wireAreaMm2 / M_PI);
    const std::string key = keys.positions ? "positions_mm" : "slots";
    // One of the two keys is set here, since readSlots records a fault otherwise and readGeometry
    // calls this function only when there is none.
    const unsigned line = lineOf(keys.positions ? *keys.positions : *keys.slots);
    // Each pair is looked at once. The inner break leaves only its own loop, so the outer
    // condition tests f->set to end the search at the first overlap.
    for (int32_t a = 0; a < g->nslots && !f->set; a++)
        for (int32_t b = a + 1; b < g->nslots; b++) {
            const double apart = hypot(g->xMm[a] - g->xMm[b], g->yMm[a] - g->yMm[b]);
            // Wires that just touch are accepted.
            if (apart < 2 * wireRadius) {
                char text[160];
                snprintf(text, sizeof text,
                         "the wires of slots %d and %d overlap: %g mm apart, %g mm across",
                         static_cast<int>(a + 1), static_cast<int>(b + 1), apart, 2 * wireRadius);
                fault(f, line, key, text);
                break;
            }
        }
    // Without bore_radius_mm, boreRadiusMm is 0 and every wire would seem to reach beyond it, so
    // the loop depends on the key having been given. A wire may touch the bore.
    for (int32_t k = 0; keys.bore && k < g->nslots; k++) {
        const double reach = hypot(g->xMm[k], g->yMm[k]) + wireRadius;
        if (reach > g->boreRadiusMm) {
            char text[128];
            snprintf(text, sizeof text, "the wire in slot %d reaches %g mm from the axis",
                     static_cast<int>(k + 1), reach);
            fault(f, lineOf(*keys.bore), "bore_radius_mm", text);
            break;
        }
    }
}

// Works in passes: gather the keys, read the plain numbers, then slots, material and target, and
// last the layout, which needs the results of the others. g is filled only from keys already found
// to be known.
void readGeometry(const toml::table &root, ShimGeometry *g, Fault *f)
{
    Keys keys;
    struct {
        const char *name;
        const toml::node **node;
    } plain[] = {{"radius_mm", &keys.radius},       {"slots", &keys.slots},
                 {"first_angle_deg", &keys.firstAngle}, {"positions_mm", &keys.positions},
                 {"wire_area_mm2", &keys.area},     {"max_length_mm", &keys.maxLength},
                 {"step_mm", &keys.step},           {"scale", &keys.scale},
                 {"bore_radius_mm", &keys.bore}};
    // toml::table keeps its keys sorted, so this runs by name and not in the order of the file; of
    // two unknown keys the one first in the alphabet is reported.
    for (auto &&[k, v] : root) {
        const std::string key(k.str());
        const unsigned line = static_cast<unsigned>(k.source().begin.line);
        bool known = false;
        for (auto &p : plain)
            if (key == p.name) {
                *p.node = &v;
                known = true;
            }
        if (key == "material" || key == "target") {
            const toml::table *t = v.as_table();
            if (!t)
                fault(f, line, key, "expected a table");
            (key == "material" ? keys.material : keys.target) = t;
            known = true;
        }
        if (!known)
            fault(f, line, key, "unknown key");
    }
    // Nothing below may run after a fault here: a material that is no table would look like a
    // missing one.
    if (f->set)
        return;
    struct {
        const char *name;
        const toml::node *node;
        double low;
        double *out;
    } numbers[] = {{"wire_area_mm2", keys.area, 0, &g->wireAreaMm2},
                   {"max_length_mm", keys.maxLength, 0, &g->maxLengthMm},
                   {"step_mm", keys.step, 0, &g->stepMm}};
    // All three are required and must be above 0, as orEqual is false; this is what lets later
    // code divide by maxLengthMm and take the root of the area.
    for (auto &n : numbers) {
        if (!n.node)
            fault(f, 1, n.name, "missing");
        else
            readNumber(*n.node, n.name, n.low, false, n.out, f);
    }
    if (keys.scale)
        readNumber(*keys.scale, "scale", 0, false, &g->scale, f);
    if (keys.bore)
        readNumber(*keys.bore, "bore_radius_mm", 0, false, &g->boreRadiusMm, f);
    // Compared only when both were read, as after a fault either may still be 0. A step equal to
    // the longest wire is accepted: the choice is then between no wire and a full one.
    if (!f->set && g->stepMm > g->maxLengthMm)
        fault(f, lineOf(*keys.step), "step_mm", "longer than max_length_mm");
    if (f->set)
        return;
    // These readers run even if an earlier one of them failed. That is harmless, since fault keeps
    // the first message and checkLayout is skipped.
    readSlots(keys, g, f);
    if (!keys.material)
        fault(f, 1, "material", "missing: [material] with model = \"saturated\" or \"linear\"");
    else
        readMaterial(*keys.material, g, f);
    if (keys.target)
        readTarget(*keys.target, g, f);
    if (!f->set)
        checkLayout(keys, g, f);
}

} // namespace

// Reads g from the file at path, or from text when it is not null, named name in messages.
static int readGeometryFrom(ShimGeometry *g, const char *path, const char *text, size_t length,
                            const char *name)
{
    // With every pointer null from the start, ShimGeometry_free can be called after a failure at
    // any point. The fields that follow are the defaults whose value is not 0; ntargets of -1
    // means that no list was given.
    memset(g, 0, sizeof *g);
    g->scale = 1.0;
    g->ntargets = -1;
    g->targetsLine = 1;
    Fault f;
    char message[TEXT_MESSAGE_ROOM] = "";
    // The TOML types and the strings in Fault can throw when memory runs out; this turns that into
    // the same return of 0 as any other failure, so the exception does not reach the caller.
    try {
        toml::table root;
        const int parsed =
            text ? SeriesToml_parse(text, length, name, &root, message, sizeof message)
                 : SeriesToml_read(path, "geometry file", &root, message, sizeof message);
        // The parser has already put its text into message, so only the flag is needed.
        if (!parsed)
            f.set = true;
        else
            readGeometry(root, g, &f);
    } catch (const std::bad_alloc &) {
        f.set = true;
        snprintf(message, sizeof message, "Out of memory");
    }
    // The copy is made last, once all else has succeeded; messages up to here use the caller's
    // name.
    if (!f.set && Text_duplicate(&g->path, name) < 0) {
        f.set = true;
        snprintf(message, sizeof message, "Out of memory");
    }
    if (!f.set)
        return 1;
    // The report below uses only message, name and f, none of which lives in g. On failure the
    // caller gets g all zero, with nothing to free.
    ShimGeometry_free(g);
    // Two kinds of error carry no place in the file: a ready message, and a failed allocation in
    // the slots or targets. The others are printed with line and key.
    if (*message || f.what == "out of memory")
        RotCoilData_report("%s", *message ? message : "Out of memory");
    else
        RotCoilData_report("%s:%u: %s: %s", name, f.line, f.key.c_str(), f.what.c_str());
    return 0;
}

int ShimGeometry_read(ShimGeometry *g, const char *path)
{
    return readGeometryFrom(g, path, nullptr, 0, path);
}

int ShimGeometry_readText(ShimGeometry *g, const char *text, size_t length, const char *name)
{
    return readGeometryFrom(g, nullptr, text, length, name);
}

// Also leaves g zeroed, so a second call does nothing, as free accepts null. yMm is not freed
// because it lies inside the block of xMm.
void ShimGeometry_free(ShimGeometry *g)
{
    free(g->path);
    free(g->xMm);
    free(g->targets);
    memset(g, 0, sizeof *g);
}

double ShimGeometry_angleDeg(const ShimGeometry *g, int32_t k)
{
    // atan2 gives -180 to 180 degrees, while the sheet counts from 0 upwards: a slot at (0, -30)
    // gives -90, shown as 270.
    const double deg = atan2(g->yMm[k], g->xMm[k]) * (180 / M_PI);
    return deg < 0 ? deg + 360 : deg;
}

// Whether part k may be corrected. The parts are numbered with the nharm normal ones first and the
// skew ones after: with nharm = 15, k = 17 gives skew 1 and i = 2, which is a3.
int ShimGeometry_targets(const ShimGeometry *g, int32_t k, int32_t nharm, int32_t mainIndex)
{
    const int32_t skew = k / nharm, i = k % nharm;
    // Centring sets the dipole, alignment the main harmonic's skew part; the main harmonic
    // is what the units are of.
    if (i == 0 || i == mainIndex)
        return 0;
    // No list was given, so every part not excluded above is a target.
    if (g->ntargets < 0)
        return 1;
    for (int32_t j = 0; j < g->ntargets; j++)
        if (g->targets[j].skew == skew && g->targets[j].n == i + 1)
            return 1;
    return 0;
}

// Checks that can be made only once a measurement is at hand: that the named harmonics exist and
// are free, that at least one target is left, and that the slots lie outside the measured circle.
// Reports the first failure and returns 0.
int ShimGeometry_checkRecord(const ShimGeometry *g, const RotCoilData *rd)
{
    // Counted from 0, so a quadrupole has 1 here while its targets are written with n = 2; hence
    // the n - 1 below.
    const int32_t mainIndex = static_cast<int32_t>(rd->refp);
    // With ntargets at -1 the loop does not run; the count further down covers that case.
    for (int32_t j = 0; j < g->ntargets; j++) {
        const ShimTarget *t = &g->targets[j];
        const char part = t->skew ? 'a' : 'b';
        const char *why = nullptr;
        if (t->n > rd->nharm)
            why = "beyond the %d harmonic terms measured";
        else if (t->n == 1)
            why = "centring sets the dipole";
        else if (t->n - 1 == mainIndex)
            why = t->skew ? "alignment sets the main harmonic's skew part"
                          : "the main harmonic is what the units are of";
        if (!why)
            continue;
        char text[96];
        // why serves as the format. Only the first of the texts has a %d; C evaluates and ignores
        // the extra argument for the others. A new text must hold no other conversion.
        snprintf(text, sizeof text, why, static_cast<int>(rd->nharm));
        RotCoilData_report("%s:%d: target.harmonics: %c%d: %s", g->path, static_cast<int>(t->line),
                           part, static_cast<int>(t->n), text);
        return 0;
    }
    // Can come out as 0 only for "all", as named targets were checked above: with two harmonics
    // measured on a quadrupole, orders 1 and 2 are both excluded and nothing is left to correct.
    int32_t targets = 0;
    for (int32_t k = 0; k < 2 * rd->nharm; k++)
        targets += ShimGeometry_targets(g, k, rd->nharm, mainIndex);
    if (!targets) {
        RotCoilData_report("%s:%d: target.harmonics: the pipeline sets every one of the %d "
                           "harmonic terms measured", g->path, static_cast<int>(g->targetsLine),
                           static_cast<int>(rd->nharm));
        return 0;
    }
    for (int32_t k = 0; k < g->nslots; k++) {
        const double r = hypot(g->xMm[k], g->yMm[k]);
        // refr is in metres and the slots are in mm: 0.017 becomes 17 mm. A slot exactly on the
        // circle is refused too.
        if (r <= rd->refr * 1000) {
            RotCoilData_report("%s:%d: %s: slot %d is %g mm from the axis, within the %g mm "
                               "of the measurement",
                               g->path, static_cast<int>(g->slotsLine),
                               g->listed ? "positions_mm" : "radius_mm", static_cast<int>(k + 1), r,
                               rd->refr * 1000);
            return 0;
        }
    }
    return 1;
}
