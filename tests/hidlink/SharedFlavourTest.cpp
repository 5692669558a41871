// The simulated flavour as a separate program sees it (see SharedFlavourProbe.cpp).
#include "ProbeProcess.h"

#include <gtest/gtest.h>

TEST (SharedFlavour, ServesAProgramAndLetsItExitWithReadersRunning)
{
    const ProbeOutcome outcome = RunProbeProcess ({ HIDLINK_SHARED_FLAVOUR_PROBE }, "B3E5@0102:latency_us=0,B3E9", "probe");
    ASSERT_TRUE (outcome.started);
    ASSERT_TRUE (outcome.waited);
    ASSERT_TRUE (WIFEXITED (outcome.status));
    EXPECT_EQ (WEXITSTATUS (outcome.status), 0);
}
