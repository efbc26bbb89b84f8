// The tests' error hooks: one that records every report, one that records and stops the
// operation as the program's own hook does, and a guard that installs either for a scope.
#ifndef ROTCOIL_TESTS_COMMON_HOOKRECORDER_H
#define ROTCOIL_TESTS_COMMON_HOOKRECORDER_H

#include <string>
#include <vector>

#include "record/RotCoilData.h"

namespace testkit {

// Messages passed to the error hook since the last HookGuard was made.
inline std::vector<std::string> hookMessages;

inline void recordingHook(const char *message)
{
    hookMessages.emplace_back(message);
}

// Thrown by throwingHook, so that processing stops at the report as it does with the
// program's own handler, which never returns.
struct HookStop {
    std::string message;
};

inline void throwingHook(const char *message)
{
    hookMessages.emplace_back(message);
    throw HookStop{message};
}

// Installs an error hook for the scope, with an empty message list, and puts the previous
// hook back afterwards.
class HookGuard {
public:
    explicit HookGuard(RotCoilErrorHandler hook) : saved_(RotCoilData_onError)
    {
        hookMessages.clear();
        RotCoilData_onError = hook;
    }
    ~HookGuard() { RotCoilData_onError = saved_; }
    HookGuard(const HookGuard &) = delete;
    HookGuard &operator=(const HookGuard &) = delete;

private:
    RotCoilErrorHandler saved_;
};

} // namespace testkit

#endif
