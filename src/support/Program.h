// What every program of the project does the same way at its edges.
#ifndef ROTCOIL_SUPPORT_PROGRAM_H
#define ROTCOIL_SUPPORT_PROGRAM_H

#include <cstdio>
#include <exception>

/// Makes a std::bad_alloc that reaches std::terminate end the program as running out of
/// memory ends it everywhere else: "Error: Out of memory" on stream, exit status 1, instead
/// of an abort. That happens when a command-line parser builds its static objects before
/// main can catch anything: call this from a static object defined before them. Any other
/// exception still aborts. Returns the previous handler.
std::terminate_handler Program_endWithoutMemory(FILE *stream);

/// An error hook that prints "Error: <message>" to standard error, its control bytes escaped,
/// and returns: the program decides its exit status and never waits for a key.
void Program_printError(const char *message);

/// Returns run(argc, argv), whose parser and containers allocate as C++ does: a
/// std::bad_alloc that leaves it ends the program as running out of memory ends it
/// everywhere else, "Error: Out of memory" on stream and status 1.
int Program_run(int (*run)(int argc, char **argv), int argc, char **argv, FILE *stream);

#endif
