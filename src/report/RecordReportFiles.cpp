// The report's files: their names, and the job that writes all four.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/MagnetAnalysis.h"
#include "report/detail/RecordReportText.h"
#include "support/OutputFile.h"
#include "support/Text.h"

char *RecordReport_magnetName(const char *path)
{
    const char *base = Text_baseName(path);
    const size_t length = RotCoilData_magnetNameLength(base);
    char *name = static_cast<char *>(malloc(length + 1));
    if (!name)
        return nullptr;
    memcpy(name, base, length);
    name[length] = '\0';
    return name;
}

char *RecordReport_fileName(const char *outDir, const char *base, const char *suffix)
{
    char *name = nullptr;
    size_t room = 0;
    if (!Text_formatInto(&name, &room, "%s%s", base, suffix)) {
        free(name);
        return nullptr;
    }
    char *path = Text_joinPath(outDir, name);
    free(name);
    return path;
}

void RecordReport_mainUnits(uint32_t refp, char *coefficient, char *integrated, size_t room)
{
    if (refp == 0)
        snprintf(coefficient, room, "T");
    else if (refp == 1)
        snprintf(coefficient, room, "T/m");
    else
        snprintf(coefficient, room, "T/m^%u", refp);
    if (refp == 0)
        snprintf(integrated, room, "T m");
    else if (refp == 1)
        snprintf(integrated, room, "T");
    else if (refp == 2)
        snprintf(integrated, room, "T/m");
    else
        snprintf(integrated, room, "T/m^%u", refp - 1);
}

// --- The files, one at a time or all four ---

// The four files of a report, in the order they are written and published.
static const OutputJobFile REPORT_FILES[] = {
    {"records.csv", RecordReport_recordsText},
    {"summary.csv", RecordReport_summaryText},
    {"harmonics.svg", RecordReport_chartText},
    {"report.html", RecordReport_pageText},
};
static const int REPORT_FILE_COUNT = sizeof REPORT_FILES / sizeof REPORT_FILES[0];
static_assert(sizeof REPORT_FILES / sizeof REPORT_FILES[0] <= OUTPUT_SET_FILES);

// File `which` of the table under fileName alone: 1, or 0 when it could not be written.
static int writeOneFile(const RecordReport *rep, const char *fileName, int which)
{
    const OutputJobFile one = {fileName, REPORT_FILES[which].write};
    OutputSet set;
    return OutputSet_writeJob(&set, nullptr, "", &one, 1, rep, 1, nullptr);
}

int RecordReport_writeRecordsCsv(const RecordReport *rep, const char *fileName)
{
    return writeOneFile(rep, fileName, 0);
}

int RecordReport_writeSummaryCsv(const RecordReport *rep, const char *fileName)
{
    return writeOneFile(rep, fileName, 1);
}

int RecordReport_writeChartFile(const RecordReport *rep, const char *fileName)
{
    return writeOneFile(rep, fileName, 2);
}

int RecordReport_writeHtml(const RecordReport *rep, const char *fileName)
{
    return writeOneFile(rep, fileName, 3);
}

static void sayWritten(const char *path)
{
    Text_printConsole(stdout, "Wrote '%s'\n", path);
}

int RecordReport_writeAll(const RecordReport *rep, const char *outDir)
{
    // One file at a time: the records table shares its own formatting out to threads.
    OutputSet job;
    const int written = OutputSet_writeJob(&job, outDir, Text_baseName(rep->path), REPORT_FILES,
                                           REPORT_FILE_COUNT, rep, 1, sayWritten);
    if (!written)
        RotCoilData_report("%s", job.message);
    return written;
}
