// Internal to rotcoil_shim: the writers of a plan's three files, each into a text buffer.
#ifndef ROTCOIL_SHIM_DETAIL_SHIMFILES_H
#define ROTCOIL_SHIM_DETAIL_SHIMFILES_H

#include "shim/Shim.h"
#include "support/TextBuffer.h"

/// <name>shims.csv: one line per slot.
void ShimFiles_putSheet(TextBuffer *b, const ShimPlan *plan, const ShimGeometry *g);
/// <name>shim-prediction.csv: one line per harmonic part.
void ShimFiles_putPrediction(TextBuffer *b, const ShimPlan *plan);
/// <name>shim.html: one self-contained page, inline SVG, no script; title names the magnet.
void ShimPage_put(TextBuffer *b, const ShimPlan *plan, const ShimGeometry *g, const char *title);

/// The European name of part k of nharm terms ("b3", "a1") into b.
void ShimFiles_putPart(TextBuffer *b, int32_t k, int32_t nharm);

#endif
