// The real rotcoil program run through the shell, as a user types it: stdin from /dev/null,
// since the default error handler waits for a key.
#ifndef ROTCOIL_TESTS_ANALYSIS_ROTCOILRUN_H
#define ROTCOIL_TESTS_ANALYSIS_ROTCOILRUN_H

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace rotcoilrun {

inline std::string shellQuote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct ProgramRun {
    std::string out; // standard output, unless redirected
    int status;      // exit status, or -1 when the program did not exit
};

/// rotcoil in dir with args; its standard output goes to redirect when given (a path),
/// else it is captured.
inline ProgramRun runRotcoil(const std::string &dir, const std::vector<std::string> &args,
                             const std::string &redirect = "")
{
    std::string command = "cd ";
    command += shellQuote(dir);
    command += " && ";
    command += shellQuote(ROTCOIL_BINARY);
    for (const std::string &a : args) {
        command += ' ';
        command += shellQuote(a);
    }
    command += " </dev/null";
    if (!redirect.empty()) {
        command += " >";
        command += redirect;
    }
    ProgramRun run{"", -1};
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return run;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, p)) > 0)
        run.out.append(buffer, got);
    const int status = pclose(p);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace rotcoilrun

#endif
