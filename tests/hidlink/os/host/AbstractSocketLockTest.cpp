// The single-client lock of the Linux flavours: one holder at a time, and a
// holder that dies cannot leave the name taken.
#include "host/AbstractSocketLock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Abstract socket names are shared by the processes of a network namespace, so the process id
// keeps parallel test runs apart.
std::string uniqueName (const char* purpose)
{
    return std::string ("Global\\VADIREDO-test-") + purpose + "-" + std::to_string (getpid());
}

} // namespace

TEST (AbstractSocketLock, AdmitsOneHolderUntilItLetsGo)
{
    const auto name = uniqueName ("holder");
    EXPECT_FALSE (hidos::abstractNameInUse (name));

    const int holder = hidos::bindAbstractName (name);
    ASSERT_GE (holder, 0);
    EXPECT_TRUE (hidos::abstractNameInUse (name));
    // The name is refused even to the process that already holds it.
    EXPECT_EQ (hidos::bindAbstractName (name), -1);

    hidos::releaseAbstractName (holder);
    EXPECT_FALSE (hidos::abstractNameInUse (name));
    const int next = hidos::bindAbstractName (name);
    EXPECT_GE (next, 0);
    hidos::releaseAbstractName (next);
}

TEST (AbstractSocketLock, AKilledHolderFreesTheName)
{
    // Built before the fork, so parent and child use the same process id in the name.
    const auto name = uniqueName ("killed");
    int bound[2];
    ASSERT_EQ (pipe (bound), 0);

    const pid_t child = fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        // The byte sent after binding tells the parent that the name is taken; without it the
        // parent could look too early.
        const char held = hidos::bindAbstractName (name) >= 0 ? 1 : 0;
        (void) ! write (bound[1], &held, 1);
        pause();
        _exit (0);
    }

    char held = 0;
    ASSERT_EQ (read (bound[0], &held, 1), 1);
    EXPECT_EQ (held, 1);
    EXPECT_TRUE (hidos::abstractNameInUse (name));

    kill (child, SIGKILL);
    int status = 0;
    // Once the child is reaped, the kernel has closed its socket, so the name must be free without
    // any release call.
    ASSERT_EQ (waitpid (child, &status, 0), child);
    EXPECT_FALSE (hidos::abstractNameInUse (name));

    close (bound[0]);
    close (bound[1]);
}
