// Running one of the programs as a child process, as a user would, under faults the machine
// can really produce: a file-size limit and a user who may not write the folder.
#ifndef ROTCOIL_TESTS_COMMON_CHILDPROGRAM_H
#define ROTCOIL_TESTS_COMMON_CHILDPROGRAM_H

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/TestFiles.h"

namespace childprog {

struct RunResult {
    int status = -1;      // exit status, or -1 when killed or not started
    int signal = 0;       // the signal that ended the child, if one did
    bool timedOut = false;
    std::string out;      // standard output
    std::string err;      // standard error
};

// Faults for the child to run under.
struct Limits {
    long long fileSize = -1;  // bytes any one file may grow to (SIGXFSZ ignored), -1: none
    bool unprivileged = false; // started as root: without the right to pass over permissions
};

// Starts argv[0] with its arguments in directory dir, standard input an open pipe that
// never delivers (a program waiting for a key would hang and be killed at the time limit),
// standard output and error into files of dir. The child leads its own process group.
// Returns the child's id, or -1; *input is the pipe's writing end, for finishRun.
inline pid_t startRun(const std::vector<std::string> &argv, const std::string &dir,
                      const std::vector<std::string> &environment, const Limits &limits,
                      int *input, const std::string &tag = "")
{
    const std::string outPath = dir + "/.stdout" + tag, errPath = dir + "/.stderr" + tag;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(pipeEnds[0], 0);
        close(pipeEnds[1]);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        if (limits.fileSize >= 0) {
            const rlimit size = {static_cast<rlim_t>(limits.fileSize),
                                 static_cast<rlim_t>(limits.fileSize)};
            signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
            if (setrlimit(RLIMIT_FSIZE, &size) != 0)
                _exit(126);
        }
        // Root stays root, the owner of the test's folders, but loses the capabilities
        // that pass over their modes: a folder of mode 0555 then refuses it as it refuses
        // any user. (Becoming another user instead would lose the way to the program
        // itself, and to its libraries, when the build sits below a folder of mode 0700.)
        if (limits.unprivileged && geteuid() == 0 &&
            (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
             prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
            _exit(126);
        for (const std::string &setting : environment)
            putenv(const_cast<char *>(setting.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipeEnds[0]);
    if (pid < 0) {
        close(pipeEnds[1]);
        return -1;
    }
    setpgid(pid, pid);
    *input = pipeEnds[1];
    return pid;
}

// Waits for a child of startRun up to the time limit, then kills its process group; then
// closes input (unless it is -1, closed already).
inline RunResult finishRun(pid_t pid, int input, const std::string &dir, double seconds,
                           const std::string &tag = "")
{
    RunResult result;
    if (pid < 0)
        return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (input >= 0)
        close(input);
    if (!result.timedOut && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    const std::string outPath = dir + "/.stdout" + tag, errPath = dir + "/.stderr" + tag;
    result.out = testkit::readFile(outPath);
    result.err = testkit::readFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return result;
}

inline RunResult runProgram(const std::vector<std::string> &argv, const std::string &dir,
                            double seconds = 60.0,
                            const std::vector<std::string> &environment = {},
                            const Limits &limits = Limits())
{
    int input = -1;
    const pid_t pid = startRun(argv, dir, environment, limits, &input);
    return finishRun(pid, input, dir, seconds);
}

} // namespace childprog

#endif
