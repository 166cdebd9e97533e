#include "engine/system_limits.h"

#include <sys/resource.h>

namespace korvel {

namespace {

// The kernel refuses an unlimited soft limit for open files; this is plenty for any run.
constexpr rlim_t kUnlimitedTarget = 1 << 20;

} // namespace

long raiseOpenFileLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    const rlim_t target = limit.rlim_max == RLIM_INFINITY ? kUnlimitedTarget : limit.rlim_max;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= target)
        return long(limit.rlim_cur);
    rlimit raised = limit;
    raised.rlim_cur = target;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
        return long(target);
    return long(limit.rlim_cur);
}

} // namespace korvel
