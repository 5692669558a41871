// What a transfer in flight makes of the user's signals: the rule of the
// second Ctrl+C, and (on Linux) the protection that turns signals into counts
// and keeps a closed pipe or terminal from ending the process.
#include "ConsoleServices.h"
#include "StopRequests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <unistd.h>
#endif

namespace
{
using Action = StopRequests::Action;
using std::chrono::milliseconds;

struct Look
{
    int atMs;
    unsigned interrupts; // counted since the protection began
    bool terminate;
    Action expected;
};

struct StopCase
{
    const char* name;
    std::vector<Look> looks;
};

TEST (StopRequests, AskForASecondCtrlCWithinFiveSeconds)
{
    const StopCase cases[] = {
        { "nothing asked", { { 0, 0, false, Action::none }, { 60000, 0, false, Action::none } } },
        { "a first Ctrl+C only warns, once", { { 0, 1, false, Action::warn }, { 100, 1, false, Action::none }, { 7000, 1, false, Action::none } } },
        { "a second one within 5 s stops", { { 0, 1, false, Action::warn }, { 4900, 2, false, Action::stop } } },
        { "5 s to the millisecond is within", { { 0, 1, false, Action::warn }, { 5000, 2, false, Action::stop } } },
        { "a later one is a new first", { { 0, 1, false, Action::warn }, { 5001, 2, false, Action::warn }, { 9000, 3, false, Action::stop } } },
        { "a lone first one long after", { { 0, 1, false, Action::warn }, { 60000, 2, false, Action::warn }, { 60050, 3, false, Action::stop } } },
        { "two presses between looks stop", { { 0, 2, false, Action::stop } } },
        { "a stop stays", { { 0, 1, false, Action::warn }, { 10, 2, false, Action::stop }, { 20, 2, false, Action::stop }, { 9000, 3, false, Action::stop } } },
        { "a request to terminate stops at once", { { 0, 0, true, Action::stop }, { 10, 0, true, Action::stop } } },
        { "and after a warning too", { { 0, 1, false, Action::warn }, { 100, 1, true, Action::stop } } },
    };

    const auto start = StopRequests::Clock::time_point() + std::chrono::hours (1);

    for (const auto& c : cases)
    {
        StopRequests requests;

        for (const auto& look : c.looks)
            EXPECT_EQ (requests.take ({ look.interrupts, look.terminate }, start + milliseconds (look.atMs)), look.expected)
                << c.name << ", at " << look.atMs << " ms";
    }
}

#ifndef _WIN32
int sentinelCalls = 0;

extern "C" void sentinel (int)
{
    ++sentinelCalls;
}

void (*handlerOf (int signalNumber)) (int)
{
    struct sigaction now = {};
    sigaction (signalNumber, nullptr, &now);
    return now.sa_handler;
}

TEST (ConsoleProtection, CountsStopSignalsAndOutlivesAClosedPipeOrTerminal)
{
    const int watched[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTOU, SIGTTIN, SIGCONT };
    constexpr int WATCHED = sizeof (watched) / sizeof (watched[0]);
    struct sigaction before[WATCHED];
    struct sigaction mark = {};
    mark.sa_handler = sentinel;
    sigemptyset (&mark.sa_mask);

    for (int i = 0; i < WATCHED; ++i)
        ASSERT_EQ (sigaction (watched[i], &mark, &before[i]), 0);

    int pipeEnds[2];
    ASSERT_EQ (pipe (pipeEnds), 0);
    close (pipeEnds[0]);

    {
        const ConsoleProtection protection;
        EXPECT_EQ (protection.signals().interrupts, 0u);
        EXPECT_FALSE (protection.signals().terminate);

        // Each of these would end the process by default; a failure here is the test's process dying.
        raise (SIGHUP);
        raise (SIGPIPE);
        errno = 0;
        EXPECT_EQ (write (pipeEnds[1], "x", 1), -1);
        EXPECT_EQ (errno, EPIPE);

        raise (SIGINT);
        raise (SIGINT);
        EXPECT_EQ (protection.signals().interrupts, 2u);
        EXPECT_FALSE (protection.signals().terminate);
        raise (SIGTERM);
        EXPECT_EQ (protection.signals().interrupts, 2u);
        EXPECT_TRUE (protection.signals().terminate);

        // The terminal's stops are held (each would stop the test's process), and a SIGCONT takes them back.
        for (const int stop : { SIGTSTP, SIGTTOU, SIGTTIN })
        {
            raise (stop);
            EXPECT_TRUE (protection.signals().suspend) << "signal " << stop;
            raise (SIGCONT);
            EXPECT_FALSE (protection.signals().suspend) << "signal " << stop;
        }

        protection.suspendIfAsked();
    }

    {
        // Ctrl+\ stops as SIGTERM does, rather than dump a core.
        const ConsoleProtection protection;
        raise (SIGQUIT);
        EXPECT_TRUE (protection.signals().terminate);
        EXPECT_EQ (protection.signals().interrupts, 0u);
    }

    close (pipeEnds[1]);
    EXPECT_EQ (sentinelCalls, 0);

    // What stood before comes back, but SIGPIPE stays ignored for output still held at exit.
    for (int i = 0; i < WATCHED; ++i)
        EXPECT_EQ (handlerOf (watched[i]), &sentinel) << "signal " << watched[i];

    EXPECT_EQ (handlerOf (SIGPIPE), SIG_IGN);

    // A new protection counts from nothing.
    {
        const ConsoleProtection protection;
        EXPECT_EQ (protection.signals().interrupts, 0u);
        EXPECT_FALSE (protection.signals().terminate);
    }

    for (int i = 0; i < WATCHED; ++i)
        sigaction (watched[i], &before[i], nullptr);
}
#endif
} // namespace
