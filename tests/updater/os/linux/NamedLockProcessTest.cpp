// The lock across processes on Linux: a holder in another process is named by
// its process name and pid, its end frees the lock whatever way it ends, and a
// program it starts does not keep the lock.
#include "os/NamedLock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
std::string processLockName (const char* what)
{
    return "KVXUpdate.test." + std::to_string (getpid()) + "." + what;
}

std::string ownProcessName()
{
    std::ifstream comm ("/proc/self/comm");
    std::string name;
    std::getline (comm, name);
    return name;
}

// A forked child that takes the lock, says so through a pipe and waits to be
// killed; -1 when it could not be started or did not take the lock.
pid_t startHolder (const std::string& name)
{
    int ready[2];

    if (pipe (ready) != 0)
        return -1;

    const pid_t child = fork();

    if (child == 0)
    {
        close (ready[0]);
        NamedLock lock;
        const char taken = lock.take (name) == NamedLock::Outcome::taken ? 'y' : 'n';
        [[maybe_unused]] const ssize_t written = write (ready[1], &taken, 1);

        for (;;)
            pause();
    }

    close (ready[1]);
    char answer = 0;
    const bool taken = child > 0 && read (ready[0], &answer, 1) == 1 && answer == 'y';
    close (ready[0]);

    if (! taken && child > 0)
    {
        kill (child, SIGKILL);
        waitpid (child, nullptr, 0);
    }

    return taken ? child : -1;
}
} // namespace

TEST (NamedLockProcess, HolderInAnotherProcessIsNamedAndItsDeathFreesTheLock)
{
    const pid_t holder = startHolder (processLockName ("process"));
    ASSERT_GT (holder, 0);

    NamedLock second;
    EXPECT_EQ (second.take (processLockName ("process")), NamedLock::Outcome::busy);
    EXPECT_EQ (second.holder(), ownProcessName() + " (pid " + std::to_string (holder) + ")");

    // Killed without a chance to release anything.
    ASSERT_EQ (kill (holder, SIGKILL), 0);
    ASSERT_EQ (waitpid (holder, nullptr, 0), holder);
    EXPECT_EQ (second.take (processLockName ("process")), NamedLock::Outcome::taken);
    EXPECT_TRUE (second.holder().empty());
}

// The same process holding it is named too: a second updater in one process.
TEST (NamedLockProcess, HolderInThisProcessIsNamed)
{
    NamedLock first, second;
    ASSERT_EQ (first.take (processLockName ("self")), NamedLock::Outcome::taken);
    EXPECT_EQ (second.take (processLockName ("self")), NamedLock::Outcome::busy);
    EXPECT_EQ (second.holder(), ownProcessName() + " (pid " + std::to_string (getpid()) + ")");

    // Each refusal leaves a connection waiting on the holder's socket, which
    // never accepts: many of them still name it.
    for (int attempt = 0; attempt < 300; ++attempt)
        second.take (processLockName ("self"));

    EXPECT_NE (second.holder().find ("(pid " + std::to_string (getpid()) + ")"), std::string::npos);
}

TEST (NamedLockProcess, ProgramStartedByTheHolderDoesNotKeepTheLock)
{
    NamedLock lock;
    ASSERT_EQ (lock.take (processLockName ("exec")), NamedLock::Outcome::taken);

    char program[] = "sleep";
    char seconds[] = "30";
    char* const arguments[] = { program, seconds, nullptr };
    pid_t child = 0;
    ASSERT_EQ (posix_spawnp (&child, "sleep", nullptr, nullptr, arguments, environ), 0);

    lock.release();
    NamedLock next;
    EXPECT_EQ (next.take (processLockName ("exec")), NamedLock::Outcome::taken) << "held by " << next.holder();

    kill (child, SIGKILL);
    waitpid (child, nullptr, 0);
}
