// The raw-file writer: header parts, record blocks and value lines in the caller's layout.
#include "benchgen/RawFile.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/Text.h"

void RawFileLayout_init(RawFileLayout *layout)
{
    memset(layout, 0, sizeof *layout);
    layout->blockStart = " H ";
    layout->valueIndent = "  ";
    layout->valueGap = " ";
}

static void clearWriter(RawWriter *w)
{
    memset(w, 0, sizeof *w);
}

void RawWriter_begin(RawWriter *w, RawLineSink sink, void *context)
{
    clearWriter(w);
    w->sink = sink;
    w->context = context;
}

int RawWriter_create(RawWriter *w, const char *path, const char *eol, size_t eolLength)
{
    clearWriter(w);
    if (!OutputFile_open(&w->out, path))
        return 0;
    w->eol = eol;
    w->eolLength = eolLength;
    return 1;
}

static int putLine(RawWriter *w, const char *line, size_t length)
{
    if (w->failed)
        return 0;
    bool done;
    if (w->sink) {
        done = w->sink(w->context, line, length) != 0;
        w->bytes += length;
    } else {
        done = fwrite(line, 1, length, w->out.stream) == length &&
               fwrite(w->eol, 1, w->eolLength, w->out.stream) == w->eolLength;
        w->bytes += length + w->eolLength;
    }
    if (!done)
        w->failed = 1;
    return done ? 1 : 0;
}

static int putText(RawWriter *w, const char *line)
{
    return line ? putLine(w, line, strlen(line)) : !w->failed;
}

static int putLines(RawWriter *w, RawLines lines)
{
    for (int32_t i = 0; i < lines.count; i++)
        putText(w, lines.lines[i]);
    return !w->failed;
}

// A line built in the writer's own buffer; a buffer that cannot grow fails the writer.
static int putFormatted(RawWriter *w, const char *format, ...) __attribute__((format(printf, 2, 3)));
static int putFormatted(RawWriter *w, const char *format, ...)
{
    if (w->failed)
        return 0;
    va_list args;
    va_start(args, format);
    const char *line = Text_vformatInto(&w->line, &w->room, format, args);
    va_end(args);
    if (!line) {
        w->failed = 1;
        return 0;
    }
    return putLine(w, line, strlen(line));
}

int RawWriter_header(RawWriter *w, const RawFileLayout *layout)
{
    putLines(w, layout->preamble);
    putText(w, layout->radiusLine);
    putLines(w, layout->afterRadius);
    putText(w, layout->lengthsKey);
    putText(w, layout->lengthsLine);
    putLines(w, layout->afterLengths);
    putText(w, layout->htermsLine);
    return putLines(w, layout->afterHterms);
}

// The texts of one half of a block come from a table of texts or from doubles.
struct ValueSource {
    const char *const *texts;
    const double *values;
};

static const char *valueText(ValueSource source, int32_t n, char *scratch, size_t room)
{
    if (source.texts)
        return source.texts[n];
    snprintf(scratch, room, "%.17g", source.values[n]);
    return scratch;
}

static int putBlock(RawWriter *w, const RawFileLayout *layout, int32_t record,
                    const ValueSource half[2], const int32_t count[2])
{
    putFormatted(w, "%s%d", layout->blockStart ? layout->blockStart : "",
                 static_cast<int>(record + 1));
    char scratch[32];
    for (int h = 0; h < 2; h++) {
        const int second = layout->secondIsRecord ? static_cast<int>(record + 1) : h;
        for (int32_t n = 0; n < count[h] && !w->failed; n++)
            putFormatted(w, "%s%d%s%d%s%s", layout->valueIndent, static_cast<int>(n + 1),
                         layout->valueGap, second, layout->valueGap,
                         valueText(half[h], n, scratch, sizeof scratch));
        if (h == 0)
            putText(w, layout->dropped);
    }
    return putLines(w, layout->afterBlock);
}

int RawWriter_recordTexts(RawWriter *w, const RawFileLayout *layout, int32_t record,
                          const char *const *normal, int32_t normalCount,
                          const char *const *skew, int32_t skewCount)
{
    const ValueSource half[2] = {{normal, nullptr}, {skew, nullptr}};
    const int32_t count[2] = {normalCount, skewCount};
    return putBlock(w, layout, record, half, count);
}

int RawWriter_recordValues(RawWriter *w, const RawFileLayout *layout, int32_t record,
                           const double *normal, const double *skew, int32_t nharm)
{
    const ValueSource half[2] = {{nullptr, normal}, {nullptr, skew}};
    const int32_t count[2] = {nharm, nharm};
    return putBlock(w, layout, record, half, count);
}

int RawWriter_finish(RawWriter *w)
{
    int done = !w->failed;
    if (!w->sink) {
        if (done)
            done = OutputFile_publish(&w->out);
        else
            OutputFile_discard(&w->out);
    }
    free(w->line);
    clearWriter(w);
    return done;
}

void RawWriter_discard(RawWriter *w)
{
    if (!w->sink)
        OutputFile_discard(&w->out);
    free(w->line);
    clearWriter(w);
}
