// Timing a program of the project as a child process, as a user runs it.
#ifndef ROTCOIL_BENCH_CHILDRUN_H
#define ROTCOIL_BENCH_CHILDRUN_H

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

inline double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct ChildRun {
    double seconds; // wall time
    long peakKiB;   // the child's peak resident memory
    int status;     // exit status; -1 when it could not start or did not exit
};

// Runs the program with its arguments in dir, console to /dev/null. The kernel counts in
// the child's peak whatever this process held when the child started, until its exec, so
// measure while this process is still small.
inline ChildRun runChild(const std::vector<std::string> &argv, const std::string &dir)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const double t0 = now();
    pid_t pid;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return ChildRun{0, 0, -1};
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    const double t1 = now();
    return ChildRun{t1 - t0, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

#endif
