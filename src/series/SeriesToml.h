// The project's TOML input files (tolerances, shim geometry): read whole from a regular file
// of bounded size, checked, then parsed by toml++.
//
// toml++ recurses once per nested table, array and key part, and some malformed inputs reach
// assertions or undefined behaviour inside it (an invalid key after "[", some non-ASCII bytes
// outside strings). So before it sees a text, the text must pass a structural check of its
// own: at most SERIES_TOML_MAX_BYTES; outside strings and comments only printable ASCII, tabs
// and line ends; strings and comments well-formed UTF-8 without control bytes; keys and table
// headers well-formed, of at most SERIES_TOML_MAX_DEPTH parts; arrays and inline tables nested
// at most SERIES_TOML_MAX_DEPTH deep; values that are strings, arrays, inline tables or words
// of number characters. Every file the project documents passes; anything else is refused
// with its line and the reason, as toml++'s own syntax errors are.
#ifndef ROTCOIL_SERIES_SERIESTOML_H
#define ROTCOIL_SERIES_SERIESTOML_H

#include <cstddef>

#include <toml++/toml.h>

/// Largest TOML file read, bytes: a tolerance file naming all 2000 parts of 1000 terms is
/// about a tenth of it.
constexpr size_t SERIES_TOML_MAX_BYTES = 1u << 20;
/// Deepest nesting of arrays and inline tables, and most parts of one dotted key.
constexpr int SERIES_TOML_MAX_DEPTH = 8;

/// Checks and parses text (length bytes; name for messages) into *root. Returns 1; or 0 with
/// message holding "<name>:<line>: <what is wrong>", or "Out of memory".
int SeriesToml_parse(const char *text, size_t length, const char *name, toml::table *root,
                     char *message, size_t room);

/// Reads the file at path, described in messages as `what` ("tolerance file"), and parses
/// it as SeriesToml_parse does. Only a regular file is read: a folder, a FIFO (never waited
/// for) or a device is refused as one that cannot be opened. Returns 1; or 0 with message
/// holding "Cannot open <what> '<path>': <reason>", "Cannot read <what> '<path>': <reason>",
/// "<what> '<path>' is larger than 1 MiB", SeriesToml_parse's messages or "Out of memory".
/// Unless kept is null, *kept and *keptLength receive on success the text that was parsed,
/// NUL-terminated (malloc; the caller frees it), so that what is stored is what was checked.
int SeriesToml_read(const char *path, const char *what, toml::table *root, char *message,
                    size_t room, char **kept = nullptr, size_t *keptLength = nullptr);

#endif
