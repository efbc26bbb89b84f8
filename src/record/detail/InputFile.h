// Opening an input file of the record's loaders. Internal to the record's library.
#ifndef ROTCOIL_RECORD_DETAIL_INPUTFILE_H
#define ROTCOIL_RECORD_DETAIL_INPUTFILE_H

#include <cstdio>

/// Opens path for reading in binary mode when it is a regular file. Anything else (a
/// folder, a FIFO, a device) gives null at once: the open does not wait for a FIFO's
/// writer, and the type is checked on the opened file itself, not on the name. On null,
/// errno is ENOMEM when memory ran out, and something else for every other cause.
FILE *InputFile_open(const char *path);

#endif
