// Opening input files: regular files only, so that a FIFO or a device never makes a reader
// wait, and reading a whole input into memory.
//
// Ownership: InputFile_openFd gives the caller the descriptor (close), InputFile_open the
// stream (fclose); InputFile_readAll gives the caller the text block (free).
#ifndef ROTCOIL_SUPPORT_INPUTFILE_H
#define ROTCOIL_SUPPORT_INPUTFILE_H

#include <cstddef>
#include <cstdio>

struct stat;

/// The descriptor of path opened for reading when it is a regular file, with its status in
/// *info: a folder, a FIFO (never waited for) or a device is refused on the opened file
/// itself. -1 otherwise, with errno EINVAL for a file that is not regular and the system's
/// cause else. The caller closes it.
int InputFile_openFd(const char *path, struct stat *info);

/// Opens path for reading in binary mode when it is a regular file. Anything else (a
/// folder, a FIFO, a device) gives null at once: the open does not wait for a FIFO's
/// writer, and the type is checked on the opened file itself, not on the name. On null,
/// errno is ENOMEM when memory ran out, EINVAL for a file that is not regular, and the
/// system's cause otherwise.
FILE *InputFile_open(const char *path);

/// Reads the whole regular file at path into a new block with a NUL after its last byte
/// (bytes of the file may be NUL too: *length counts them all). Returns 1; or 0 with *text
/// null and errno as InputFile_open sets it, or EIO when a read failed part way.
int InputFile_readAll(const char *path, char **text, size_t *length);

/// The reason to give after "Cannot open ...: " for errno err as InputFile_open sets it:
/// "not a regular file" for EINVAL, else the system's text (a static string).
const char *InputFile_reason(int err);

#endif
