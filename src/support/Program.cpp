// The programs' common edges.
#include "support/Program.h"

#include <cstdlib>
#include <new>

#include "support/Text.h"

// A terminate handler takes no arguments, so the stream reaches it through this static.
static FILE *memoryMessageStream = nullptr;

[[noreturn]] static void endWithoutMemory()
{
    // Null when terminate was called with no exception in flight; that case goes straight to
    // abort.
    if (const std::exception_ptr failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::bad_alloc &) {
            fputs("Error: Out of memory\n", memoryMessageStream);
            fflush(memoryMessageStream);
            // _Exit runs no static destructors or atexit handlers and need not flush streams,
            // hence the fflush before it.
            _Exit(1);
        } catch (...) {
        }
    }
    abort();
}

std::terminate_handler Program_endWithoutMemory(FILE *stream)
{
    // Set before the handler is installed, so the handler cannot run with a null stream.
    memoryMessageStream = stream;
    return std::set_terminate(endWithoutMemory);
}

int Program_run(int (*run)(int argc, char **argv), int argc, char **argv, FILE *stream)
{
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        fputs("Error: Out of memory\n", stream);
        fflush(stream);
        // By now the stack below run is unwound, so its destructors have released what they held.
        return 1;
    }
}

void Program_printError(const char *message)
{
    Text_printConsole(stderr, "Error: %s\n", message);
    fflush(stderr);
}
