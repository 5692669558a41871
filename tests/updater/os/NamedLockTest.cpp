// Two locks of one name within this process exclude each other as they would
// across processes; a released lock is free again; a name the system could
// not take is refused before anything is made.
#include "os/NamedLock.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace
{
// Names of this process alone, so that test runs side by side do not meet.
std::string testName (const char* what)
{
    return "KVXUpdate.test." + std::to_string (getpid()) + "." + what;
}
} // namespace

TEST (NamedLock, SecondLockOfOneNameIsRefusedUntilTheFirstIsReleased)
{
    NamedLock first, second;
    ASSERT_EQ (first.take (testName ("one")), NamedLock::Outcome::taken) << first.problem();
    EXPECT_TRUE (first.isHeld());

    EXPECT_EQ (second.take (testName ("one")), NamedLock::Outcome::busy);
    EXPECT_FALSE (second.isHeld());
    EXPECT_TRUE (second.problem().empty());

    first.release();
    EXPECT_FALSE (first.isHeld());
    EXPECT_EQ (second.take (testName ("one")), NamedLock::Outcome::taken);
}

TEST (NamedLock, DestructionReleasesAndAnotherNameIsNotHeld)
{
    {
        NamedLock first;
        ASSERT_EQ (first.take (testName ("scope")), NamedLock::Outcome::taken);
        NamedLock other;
        EXPECT_EQ (other.take (testName ("scope-other")), NamedLock::Outcome::taken);
    }

    NamedLock again;
    EXPECT_EQ (again.take (testName ("scope")), NamedLock::Outcome::taken);
}

// Taking another name gives up the one held.
TEST (NamedLock, TakingAgainReleasesTheNameHeldBefore)
{
    NamedLock lock;
    ASSERT_EQ (lock.take (testName ("before")), NamedLock::Outcome::taken);
    ASSERT_EQ (lock.take (testName ("after")), NamedLock::Outcome::taken);

    NamedLock other;
    EXPECT_EQ (other.take (testName ("before")), NamedLock::Outcome::taken);
    EXPECT_EQ (other.take (testName ("after")), NamedLock::Outcome::busy);
}

// Another thread of the process is refused as well: a mutex's owner is a
// thread, and the lock's holder is the process.
TEST (NamedLock, AnotherThreadOfTheProcessIsRefused)
{
    NamedLock first;
    ASSERT_EQ (first.take (testName ("thread")), NamedLock::Outcome::taken);
    NamedLock::Outcome onOtherThread = NamedLock::Outcome::taken;

    std::thread other ([&] {
        NamedLock second;
        onOtherThread = second.take (testName ("thread"));
    });
    other.join();

    EXPECT_EQ (onOtherThread, NamedLock::Outcome::busy);
}

TEST (NamedLock, NameOutsideItsAlphabetOrLengthFails)
{
    const struct
    {
        std::string name;
        NamedLock::Outcome outcome;
    } cases[] = {
        { "", NamedLock::Outcome::failed },
        { "with/slash", NamedLock::Outcome::failed },
        { "with\\backslash", NamedLock::Outcome::failed },
        { "with space", NamedLock::Outcome::failed },
        { std::string ("zero\0byte", 9), NamedLock::Outcome::failed },
        { std::string (NamedLock::MAX_NAME_LENGTH + 1, 'x'), NamedLock::Outcome::failed },
        { testName ("") + std::string (NamedLock::MAX_NAME_LENGTH - testName ("").size(), 'x'), NamedLock::Outcome::taken },
    };

    for (const auto& c : cases)
    {
        NamedLock lock;
        EXPECT_EQ (lock.take (c.name), c.outcome) << c.name.size() << " characters: " << c.name;
        EXPECT_EQ (lock.isHeld(), c.outcome == NamedLock::Outcome::taken);
        EXPECT_EQ (lock.problem().empty(), c.outcome != NamedLock::Outcome::failed) << lock.problem();
    }
}
