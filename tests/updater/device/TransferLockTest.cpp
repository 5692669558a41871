// Which transfers lock each other out: one controller is known by its model
// and its USB device, and a transfer to a controller whose device is not known
// covers every controller of its model. Each pair is tried in both orders.
#include "device/TransferLock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace
{
constexpr int MODEL_R5 = 1;
constexpr int MODEL_M2 = 2;
// Ports of this process alone, so that test runs side by side do not meet.
const std::string PORT_PREFIX = "updater_tests" + std::to_string (getpid()) + "-";
const ControllerIdentity DEVICE_A { PORT_PREFIX + "1", {} };
const ControllerIdentity DEVICE_B { PORT_PREFIX + "2", {} };
const ControllerIdentity WHOLE_MODEL;

ControllerIdentity deviceOnPort (int port)
{
    return { PORT_PREFIX + std::to_string (port), {} };
}

// The simulated machine of this process alone (the test links the simulated
// flavour), so that its model-wide locks meet no other test program's.
class TransferLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#ifdef _WIN32
        _putenv_s ("KVX_SIM_BUS", machine.c_str());
#else
        setenv ("KVX_SIM_BUS", machine.c_str(), 1);
#endif
    }

    const std::string machine = "updater_tests." + std::to_string (getpid());
};

struct Target
{
    int model;
    ControllerIdentity identity;
};

std::string describe (const Target& target)
{
    return "model " + std::to_string (target.model) + " " + (target.identity.isKnown() ? target.identity.port : "whole");
}
} // namespace

TEST_F (TransferLockTest, SameControllerOrWholeModelIsRefusedAndOthersGoAhead)
{
    const struct
    {
        Target held;
        Target wanted;
        TransferLock::Outcome outcome;
    } cases[] = {
        { { MODEL_R5, DEVICE_A }, { MODEL_R5, DEVICE_A }, TransferLock::Outcome::busy },
        { { MODEL_R5, DEVICE_A }, { MODEL_R5, DEVICE_B }, TransferLock::Outcome::taken },
        { { MODEL_R5, DEVICE_A }, { MODEL_M2, DEVICE_A }, TransferLock::Outcome::taken },
        { { MODEL_R5, DEVICE_A }, { MODEL_R5, WHOLE_MODEL }, TransferLock::Outcome::busy },
        { { MODEL_R5, WHOLE_MODEL }, { MODEL_R5, WHOLE_MODEL }, TransferLock::Outcome::busy },
        { { MODEL_R5, WHOLE_MODEL }, { MODEL_M2, WHOLE_MODEL }, TransferLock::Outcome::taken },
        { { MODEL_R5, WHOLE_MODEL }, { MODEL_M2, DEVICE_A }, TransferLock::Outcome::taken },
    };

    for (const auto& c : cases)
    {
        for (const bool reversed : { false, true })
        {
            const Target& first = reversed ? c.wanted : c.held;
            const Target& second = reversed ? c.held : c.wanted;
            SCOPED_TRACE (describe (first) + " held, " + describe (second) + " wanted");

            TransferLock holder, taker;
            ASSERT_EQ (holder.take (first.model, first.identity), TransferLock::Outcome::taken) << holder.problem();
            EXPECT_EQ (taker.take (second.model, second.identity), c.outcome);
            EXPECT_EQ (taker.isHeld(), c.outcome == TransferLock::Outcome::taken);

#ifndef _WIN32
            if (c.outcome == TransferLock::Outcome::busy)
            {
                EXPECT_NE (taker.holder().find ("(pid " + std::to_string (getpid()) + ")"), std::string::npos) << taker.holder();
            }
#endif

            // Released, the controller is free again.
            holder.release();
            EXPECT_EQ (TransferLock().take (second.model, second.identity), c.outcome == TransferLock::Outcome::busy ? TransferLock::Outcome::taken : TransferLock::Outcome::busy);
        }
    }
}

// A transfer to the whole model that meets a held slot part-way gives back
// the slots it took before, so that it blocks nobody once refused.
TEST_F (TransferLockTest, RefusedWholeModelTransferHoldsNothing)
{
    TransferLock a, b;
    ASSERT_EQ (a.take (MODEL_R5, DEVICE_A), TransferLock::Outcome::taken);
    ASSERT_EQ (b.take (MODEL_R5, DEVICE_B), TransferLock::Outcome::taken);
    a.release(); // the first slot is free, the second held

    TransferLock whole;
    EXPECT_EQ (whole.take (MODEL_R5, WHOLE_MODEL), TransferLock::Outcome::busy);
    EXPECT_FALSE (whole.isHeld());

    b.release();
    TransferLock next;
    EXPECT_EQ (next.take (MODEL_R5, WHOLE_MODEL), TransferLock::Outcome::taken);
}

// As many transfers to paths as there are slots, then the next is refused
// (and keeps no path lock) until one ends.
TEST_F (TransferLockTest, SlotsLimitTransfersSideBySide)
{
    TransferLock transfers[TransferLock::MODEL_SLOTS];

    for (int i = 0; i < TransferLock::MODEL_SLOTS; ++i)
        ASSERT_EQ (transfers[i].take (MODEL_R5, deviceOnPort (i)), TransferLock::Outcome::taken) << i;

    TransferLock extra;
    EXPECT_EQ (extra.take (MODEL_R5, deviceOnPort (99)), TransferLock::Outcome::busy);
    EXPECT_FALSE (extra.isHeld());

    transfers[5].release();
    EXPECT_EQ (extra.take (MODEL_R5, deviceOnPort (99)), TransferLock::Outcome::taken);
    EXPECT_EQ (TransferLock().take (MODEL_R5, deviceOnPort (99)), TransferLock::Outcome::busy);
}

// Another interface of the same USB device, and the device with its serial
// told, is the same controller; the same serial on another port is not.
TEST_F (TransferLockTest, OneUsbDeviceIsOneLockWhateverItsSerial)
{
    TransferLock holder;
    ASSERT_EQ (holder.take (MODEL_R5, { DEVICE_A.port, "K123" }), TransferLock::Outcome::taken);
    EXPECT_EQ (TransferLock().take (MODEL_R5, DEVICE_A), TransferLock::Outcome::busy);
    EXPECT_EQ (TransferLock().take (MODEL_R5, { DEVICE_A.port, "K123" }), TransferLock::Outcome::busy);
    EXPECT_EQ (TransferLock().take (MODEL_R5, { DEVICE_B.port, "K123" }), TransferLock::Outcome::taken);
}

// No variable of the environment opens the lock to a second updater.
TEST_F (TransferLockTest, EnvironmentDoesNotScopeTheLock)
{
    TransferLock holder;
    ASSERT_EQ (holder.take (MODEL_R5, DEVICE_A), TransferLock::Outcome::taken);

#ifdef _WIN32
    _putenv_s ("KVX_TRANSFER_LOCK_SCOPE", "elsewhere");
#else
    setenv ("KVX_TRANSFER_LOCK_SCOPE", "elsewhere", 1);
#endif
    EXPECT_EQ (TransferLock().take (MODEL_R5, DEVICE_A), TransferLock::Outcome::busy);
#ifdef _WIN32
    _putenv_s ("KVX_TRANSFER_LOCK_SCOPE", "");
#else
    unsetenv ("KVX_TRANSFER_LOCK_SCOPE");
#endif
}
