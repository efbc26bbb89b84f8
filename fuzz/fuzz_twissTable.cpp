// TwissTable_parse on the input, as a ring and as a transfer line; on a table it reads, the
// slots of a pattern and the linear model's figures for made-up magnets, which must be
// finite or refused.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzCommon.h"
#include "lattice/Lattice.h"

// What the reader promises of every table it returns.
static void checkTable(const TwissTable *t)
{
    if (t->count < 1 || !t->rows || !t->names)
        abort();
    for (int32_t i = 0; i < t->count; i++) {
        const TwissRow *r = &t->rows[i];
        if (strlen(TwissTable_name(t, i)) > strlen(t->path) + 1000000 || !(r->betx > 0) ||
            !(r->bety > 0) ||
            !std::isfinite(r->s + r->l + r->alfx + r->alfy + r->mux + r->muy + r->k1l))
            abort();
        if (i && (r->s < r[-1].s || r->mux < r[-1].mux || r->muy < r[-1].muy))
            abort();
    }
    if (t->ring && !(std::isfinite(t->q1) && std::isfinite(t->q2)))
        abort();
}

// The model of the table's slots with one magnet per slot, of errors that vary.
static void model(const TwissTable *t, int32_t line)
{
    LatticeSlots slots;
    LatticeError err;
    if (!LatticeSlots_select(&slots, t, "^Q", &err)) {
        if (!err.message[0])
            abort();
        return;
    }
    LatticeSeries s;
    memset(&s, 0, sizeof s);
    std::vector<LatticeMagnet> magnets(slots.count);
    std::vector<int32_t> perm(slots.count);
    for (int32_t j = 0; j < slots.count; j++) {
        magnets[j] =
            LatticeMagnet{0, 0, 1e-3 * sin(j + 0.5), {31.7 * cos(j), -27.3 * sin(2.0 * j)}, 0, 0};
        perm[j] = slots.count - 1 - j;
    }
    s.magnets = magnets.data();
    s.count = slots.count;
    LatticeModel m;
    if (LatticeModel_build(&m, t, &slots, line, &err)) {
        const LatticeWeights w = {1, 1};
        LatticeFigures f;
        if (LatticeModel_figures(&m, &s, perm.data(), &w, &f, nullptr, &err) &&
            !std::isfinite(f.objective))
            abort();
        LatticeModel_free(&m);
    }
    LatticeSlots_free(&slots);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    for (int32_t ring = 0; ring < 2; ring++) {
        TwissTable t;
        LatticeError err;
        if (!TwissTable_parse(&t, text, size, "fuzz.tfs", ring, &err)) {
            if (t.rows || !err.message[0] || err.kind == LATTICE_OK)
                abort();
            continue;
        }
        checkTable(&t);
        model(&t, !ring);
        TwissTable_free(&t);
    }
    return 0;
}
