// The job table: a job's files opened in order, filled side by side, published together.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/OutputFile.h"
#include "support/Parallel.h"

// The files of one job being filled, and how each went.
struct JobFill {
    OutputSet *set;
    const OutputJobFile *files;
    const void *context;
    int memory[OUTPUT_SET_FILES]; // 1 when the file failed for want of memory
    int done[OUTPUT_SET_FILES];   // 1 when the file was filled and written whole
    int cause[OUTPUT_SET_FILES];  // errno after a file that was not, 0 when none was set
};

static void fillFile(void *context, int32_t i)
{
    JobFill *job = static_cast<JobFill *>(context);
    FILE *f = job->set->out[i].stream;
    TextBuffer text;
    TextBuffer_init(&text);
    errno = 0; // thread-local: each file's own cause
    const int written = job->files[i].write(job->context, &text, f);
    job->memory[i] = text.failed; // kept by TextBuffer_writeAbove, which never writes it
    job->done[i] = written && TextBuffer_writeAbove(&text, f, 0);
    job->cause[i] = job->done[i] ? 0 : errno;
    TextBuffer_free(&text);
}

int OutputSet_writeJob(OutputSet *set, const char *folder, const char *base,
                       const OutputJobFile *files, int count, const void *context,
                       int32_t workers, void (*published)(const char *path))
{
    OutputSet_begin(set);
    bool good = true; // a table past OUTPUT_SET_FILES fails to open its next file
    for (int i = 0; i < count && good; i++) {
        char *name = nullptr;
        size_t room = 0;
        if (!Text_formatInto(&name, &room, "%s%s", base, files[i].suffix)) {
            free(name);
            name = nullptr;
        }
        char *path = name ? Text_joinPath(folder, name) : nullptr;
        free(name);
        FILE *f = OutputSet_open(set, path);
        // A writer's text comes in blocks from its buffer: the stream holds nothing back,
        // so that each block is one write and the stream needs no buffer of its own.
        if (f)
            setvbuf(f, nullptr, _IONBF, 0);
        good = f != nullptr;
    }
    if (good) {
        JobFill job;
        memset(&job, 0, sizeof job);
        job.set = set;
        job.files = files;
        job.context = context;
        // One worker fills the files on this thread, outside any pool, so that a writer
        // may share its own work out (the report's records table does).
        if (workers > 1 && count > 1)
            Parallel_each(count, workers, fillFile, &job);
        else
            for (int i = 0; i < count; i++)
                fillFile(&job, i);
        // In the order of the table, each file filled and finished (a write error may
        // show only when the stream is flushed), so that the first failure is named.
        for (int i = 0; i < count && good; i++) {
            if (job.done[i] && OutputFile_finish(&set->out[i]))
                continue;
            if (!job.done[i] && job.memory[i])
                OutputSet_fail(set, "Out of memory");
            else
                OutputSet_failFile(set, "write", set->name[i], job.done[i] ? errno : job.cause[i]);
            good = false;
        }
    }
    good = good && OutputSet_publish(set, published);
    OutputSet_end(set);
    return good ? 1 : 0;
}
