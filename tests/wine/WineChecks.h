// The checks of the programs that run the Windows build under Wine, which
// have no test framework to link: a failed CHECK prints its place and
// condition at once (a program the rig stops on a time-out loses no line) and
// counts; checksVerdict prints the outcome and gives the exit status.
#pragma once

#include <cstdio>

namespace winechecks
{
inline int failures = 0;

// PASS, or how many checks failed; the exit status to return, 0 when every
// check held.
inline int checksVerdict()
{
    if (failures == 0)
        std::printf ("PASS\n");
    else
        std::printf ("%d FAILURES\n", failures);

    return failures == 0 ? 0 : 1;
}
} // namespace winechecks

#define CHECK(condition)                                                      \
    do                                                                        \
    {                                                                         \
        if (! (condition))                                                    \
        {                                                                     \
            std::printf ("FAIL %s:%d: %s\n", __FILE__, __LINE__, #condition); \
            std::fflush (stdout);                                             \
            ++winechecks::failures;                                           \
        }                                                                     \
    } while (false)
