#include "os/SingleInstance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Each test gets a runtime folder of its own, as a user session would.
class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kvx-instance-XXXXXX";
        ASSERT_NE (mkdtemp (pattern), nullptr);
        folder = pattern;
        const char* previous = std::getenv ("XDG_RUNTIME_DIR");
        hadPrevious = previous != nullptr;
        previousValue = hadPrevious ? previous : "";
        setenv ("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }

    void TearDown() override
    {
        if (hadPrevious)
            setenv ("XDG_RUNTIME_DIR", previousValue.c_str(), 1);
        else
            unsetenv ("XDG_RUNTIME_DIR");

        std::system (("rm -rf " + folder).c_str());
    }

    std::string folder, previousValue;
    bool hadPrevious = false;
};

TEST_F (SingleInstanceTest, SecondGuardFindsTheFirstAndTellsIt)
{
    std::string reason;
    InstanceGuard first;
    ASSERT_EQ (first.acquire (reason), InstanceGuard::Role::first) << reason;
    ASSERT_GE (first.startListening(), 0);
    EXPECT_FALSE (first.acceptNotice()); // nobody has called yet

    InstanceGuard second;
    EXPECT_EQ (second.acquire (reason), InstanceGuard::Role::second);
    EXPECT_TRUE (second.notifyRunningInstance (1000));
    EXPECT_TRUE (first.acceptNotice());
    EXPECT_FALSE (first.acceptNotice());
}

TEST_F (SingleInstanceTest, LockIsFreedWhenTheFirstEnds)
{
    std::string reason;
    {
        InstanceGuard first;
        ASSERT_EQ (first.acquire (reason), InstanceGuard::Role::first);
    }

    InstanceGuard next;
    EXPECT_EQ (next.acquire (reason), InstanceGuard::Role::first);
}

TEST_F (SingleInstanceTest, NoticeWithoutListenerGivesUpAfterItsTimeOut)
{
    std::string reason;
    InstanceGuard first;
    ASSERT_EQ (first.acquire (reason), InstanceGuard::Role::first);

    InstanceGuard second;
    ASSERT_EQ (second.acquire (reason), InstanceGuard::Role::second);
    EXPECT_FALSE (second.notifyRunningInstance (100));
}

// A runtime folder others may enter is not trusted; the guard falls back to
// its own private folder under /tmp.
TEST_F (SingleInstanceTest, SharedRuntimeFolderIsNotUsed)
{
    ASSERT_EQ (chmod (folder.c_str(), 0777), 0);
    std::string reason;
    InstanceGuard guard;
    // The fallback folder is the user's own: an updater running there makes this one second.
    ASSERT_NE (guard.acquire (reason), InstanceGuard::Role::unguarded) << reason;

    struct stat info
    {
    };
    EXPECT_NE (stat ((folder + "/KVXUpdateProgram.lock").c_str(), &info), 0);
    EXPECT_EQ (stat (("/tmp/KVXUpdateProgram-" + std::to_string (getuid()) + "/KVXUpdateProgram.lock").c_str(), &info), 0);
}
} // namespace
