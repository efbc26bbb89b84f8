// The record as a LaTeX table, and the rule that names a magnet after its raw file.
#include <cerrno>
#include <cstring>

#include "record/RotCoilData.h"
#include "support/OutputFile.h"

// Text_findNoCase allocates nothing: a name is cut while a report is being written, where
// running out of memory must not change it.
size_t RotCoilData_magnetNameLength(const char *fileName)
{
    const char *cut = Text_findNoCase(fileName, ".dat");
    return cut ? static_cast<size_t>(cut - fileName) : strlen(fileName);
}

// A label is a name for \ref, not typeset text: only letters, digits and a few marks pass
// through \label and \ref unchanged, so every other byte is left out.
static void putTexLabel(TextBuffer *b, const char *text)
{
    for (const char *p = text; *p; p++)
        if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
            strchr("-_.:/+=()@", *p))
            TextBuffer_putc(b, *p);
}

void RotCoilData_formatTex(const RotCoilData *rd, const char *fileName, int32_t row,
                           TextBuffer *b)
{
    TextBuffer_puts(b, "\\documentclass{article}\n"
                       "\\usepackage{booktabs}\n"
                       "\\begin{document}\n"
                       "\\begin{table}[htb]\n"
                       "\\caption[]{Field harmonics from ");
    TextBuffer_tex(b, fileName, RotCoilData_magnetNameLength(fileName));
    TextBuffer_printf(b,
                      " at R=%lgmm. The nominal magnet length is %lgmm and the average field "
                      "corresponds to %lg T",
                      rd->refr * 1000, rd->length * 1000, rd->pn[row][rd->refp]);
    if (rd->refp > 1)
        TextBuffer_printf(b, "/m$^%d$", static_cast<int>(rd->refp));
    else if (rd->refp == 1)
        TextBuffer_puts(b, "/m");
    TextBuffer_puts(b, ".}\n"
                       "\\begin{tabular*}{\\columnwidth}{@{\\extracolsep{\\fill}}lcc}\n"
                       "\\toprule\n"
                       "Field harmonic&Normal units&Skew units\\\\\n"
                       "\\midrule\n");
    // printf's "%.2f" as it is: a unit that rounds to -0.00 keeps its sign here, as the
    // table always printed it.
    char scratch[32];
    for (int32_t i = 0; i < rd->nharm; i++)
        TextBuffer_printf(b, "%s&%.2lf&%.2lf\\\\\n", RotCoilData_harmonicName(i, scratch, sizeof scratch),
                          rd->u[i + 1][row], rd->u[i + 1][rd->nrows + row]);
    TextBuffer_puts(b, "\\bottomrule\n"
                       "\\end{tabular*}\n"
                       "\\label{tab:rotcoil_");
    putTexLabel(b, fileName);
    TextBuffer_puts(b, "}\n"
                       "\\end{table}\n"
                       "\\end{document}");
}

// The job table's writer of RotCoilData_writeTex's one file.
struct TexFile {
    const RotCoilData *rd;
    const char *name; // the file's own name, without its folder
    int32_t row;
};

static int texText(const void *context, TextBuffer *b, FILE *)
{
    const TexFile *tex = static_cast<const TexFile *>(context);
    RotCoilData_formatTex(tex->rd, tex->name, tex->row, b);
    return !b->failed;
}

int RotCoilData_writeTex(const RotCoilData *rd, const char *fileName, int32_t row)
{
    const TexFile tex = {rd, Text_baseName(fileName), row};
    const OutputJobFile file = {fileName, texText};
    OutputSet set;
    if (OutputSet_writeJob(&set, nullptr, "", &file, 1, &tex, 1, nullptr))
        return 1;
    RotCoilData_report("%s", set.message);
    return 0;
}
