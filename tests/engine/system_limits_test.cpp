/*
 * Checks that raiseOpenFileLimit() lifts the soft open-file limit to the hard one and returns the
 * new value.
 */
#include "engine/system_limits.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>

namespace {

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne)
{
    rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max == RLIM_INFINITY)
        GTEST_SKIP() << "no hard limit to raise to";
    rlimit lowered = before;
    // Lowered first so there is something to raise; a soft limit above the hard one would be
    // rejected.
    lowered.rlim_cur = std::min<rlim_t>(256, before.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const long result = korvel::raiseOpenFileLimit();
    rlimit after {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    EXPECT_EQ(result, long(after.rlim_cur));
    setrlimit(RLIMIT_NOFILE, &before);
}

} // namespace
