// Result files that replace an earlier result only when they are complete.
//
// A regular file (or a name that does not exist yet) is written to a temporary file in the
// same folder, which OutputFile_publish renames over the final name: readers and earlier
// results never see a cut-off file, and a failed run leaves the earlier file as it was.
// The replaced file's permissions stay; a new file gets those fopen would give it. The
// temporary name is short (".rotcoil-<pid>-<n>.tmp"), whatever the length of the final one.
// Anything that is not a regular file (a FIFO, /dev/stdout, a terminal) is written directly;
// a symbolic link to a regular file stays a link, and the file it names is replaced.
// A job with several files finishes every one of them before it publishes any.
//
// While a process has a result open in a folder, it holds a lock on that folder: runs into
// one folder follow each other (a run that must wait says so on standard error), so that a
// set of files is always one run's. A process that takes a folder's lock removes the
// temporary files that killed runs left there.
//
// Ownership: an OutputFile lives in the caller's storage and owns its stream and its two
// names until OutputFile_publish or OutputFile_discard, which release them (and remove an
// unpublished temporary file). Both may be called on a cleared or released OutputFile.
#ifndef ROTCOIL_SUPPORT_OUTPUTFILE_H
#define ROTCOIL_SUPPORT_OUTPUTFILE_H

#include <cstdint>
#include <cstdio>

#include "support/Text.h"
#include "support/TextBuffer.h"

struct OutputFile {
    FILE *stream;   // where the contents go; null when not open
    char *path;     // the final name (own copy; a link's target)
    char *temp;     // the temporary file's name, or null when writing directly
    int closed;     // 1 once OutputFile_finish has succeeded
    int folderLock; // this file's share of its folder's lock (internal), or -1
};

/// Opens path for writing (text, replacing). Returns the stream, or null with out cleared,
/// nothing left behind and errno saying why, when the file (or the temporary file beside
/// it) cannot be created, when path is a folder (EISDIR), when path is a FIFO that nobody
/// reads (ENXIO: never waited for), or when memory runs out (ENOMEM).
FILE *OutputFile_open(OutputFile *out, const char *path);

/// Takes the calling process's share of the lock on folder (waiting, and saying so on
/// standard error, while another process holds it) and keeps it until
/// OutputFile_releaseFolder: a program that writes many jobs' files into one folder holds it
/// for its whole run, so that its results are one run's and no other run interleaves.
/// Returns the share to give back, or -1 when the folder cannot be locked (it is then
/// written unlocked, as every file system without locks is).
int OutputFile_holdFolder(const char *folder);
/// Gives back a share from OutputFile_holdFolder; -1 is ignored.
void OutputFile_releaseFolder(int share);

/// The reason to give after "Cannot create/write output file '...': " for errno err: "a
/// FIFO that nobody reads" for ENXIO, else the system's text (a static string).
const char *OutputFile_reason(int err);

/// Flushes and closes the stream, checking every earlier write through its error flag.
/// Returns 1, or 0 when anything was not written; then the temporary file is removed, out
/// is released and errno is the system's cause, or 0 when only the error flag told.
[[nodiscard]] int OutputFile_finish(OutputFile *out);

/// Renames a finished temporary file over the final name and releases out. Returns 1, or 0
/// (temporary removed, out released, errno as OutputFile_finish or the rename left it) when
/// the rename fails. Finishes out first if needed.
[[nodiscard]] int OutputFile_publish(OutputFile *out);

/// Closes the stream if open, removes an unpublished temporary file and releases out.
void OutputFile_discard(OutputFile *out);

/// The files of one job: every one is finished before any replaces an earlier one, so that
/// a failed job leaves all of the job's earlier results as they were.
///
/// Ownership: lives in the caller's storage; from OutputSet_open to OutputSet_end it owns
/// its files and their names. message outlives OutputSet_end, so that the caller can report
/// it once everything is released (a hook that does not return then leaves nothing behind).
constexpr int OUTPUT_SET_FILES = 5; // the most a job writes: a self-check of the record
struct OutputSet {
    OutputFile out[OUTPUT_SET_FILES];
    char *name[OUTPUT_SET_FILES]; // the paths as the caller gave them (malloc)
    int opened;                   // out[0 .. opened-1] are open
    char message[TEXT_MESSAGE_ROOM]; // the first failure, "" while there is none
};

/// Starts an empty set.
void OutputSet_begin(OutputSet *set);

/// Opens the next file of the set as path, a malloc block that the set takes over (and
/// frees on failure); null stands for a name that could not be made. Returns the stream;
/// or null with message set to "Out of memory" or "Cannot create output file '<path>':
/// <reason>".
FILE *OutputSet_open(OutputSet *set, char *path);

/// Sets message to text and returns 0: a failure of the caller's while filling a file.
int OutputSet_fail(OutputSet *set, const char *text);

/// Sets message to "Cannot <verb> output file '<path>'", followed by ": " and
/// OutputFile_reason(err) when err is not 0, and returns 0.
int OutputSet_failFile(OutputSet *set, const char *verb, const char *path, int err);

/// Finishes every open file, then renames each into place in the order opened, calling
/// published (unless null) with each path once it stands. Returns 1; or 0 with message
/// "Cannot write output file '<path>': <reason>" for the first that could not be written.
[[nodiscard]] int OutputSet_publish(OutputSet *set, void (*published)(const char *path));

/// Removes every file that was not published and frees the names; message stays.
void OutputSet_end(OutputSet *set);

// --- The job table: the one way a writer of the project puts out a job's files ---

/// One file of a job. write formats the file's contents into text (empty, and the caller's)
/// and may pass them on to f whenever it holds enough, through TextBuffer_writeAbove (which
/// keeps a failed buffer's flag), so that a long file needs no more memory than a block of
/// it; after such a write it may also write a block of its own (a text shared by two
/// files) straight to f; what text holds when it returns is written after it. It returns 1; or 0
/// when a write fell short, or when memory ran out, which text->failed then says. Writers
/// of one job may run at the same time, each on its own file: they only read the context.
struct OutputJobFile {
    const char *suffix; // the file's name after the job's base name
    int (*write)(const void *context, TextBuffer *text, FILE *f);
};

/// Opens folder/<base><suffix> for each of the count files of the table in order (folder
/// null or "" for the current directory, base possibly ""), fills them, up to `workers` at
/// once (Parallel_each), then publishes them all as OutputSet_publish does, calling
/// published (unless null) with each path once it stands. Begins and ends set itself.
/// Returns 1; or 0 with set->message "Out of memory", "Cannot create output file '<path>':
/// <reason>" or "Cannot write output file '<path>': <reason>" for the first file that failed,
/// and every earlier file of the job as it was.
int OutputSet_writeJob(OutputSet *set, const char *folder, const char *base,
                       const OutputJobFile *files, int count, const void *context,
                       int32_t workers, void (*published)(const char *path));

#endif
