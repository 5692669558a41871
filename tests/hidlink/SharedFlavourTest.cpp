// The simulated flavour as a separate program sees it (see SharedFlavourProbe.cpp).
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

TEST (SharedFlavour, ServesAProgramAndLetsItExitWithReadersRunning)
{
    const std::string socketPath = "/tmp/hidlink-probe-" + std::to_string (getpid()) + ".sock";
    std::vector<std::string> environment { "KVX_SIM_DEVICES=B3E5@0102:latency_us=0,B3E9", "KVX_SIM_SOCKET=" + socketPath };

    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text = *entry;

        if (text.rfind ("KVX_SIM_", 0) != 0)
            environment.push_back (text);
    }

    std::vector<char*> environmentPointers;

    for (auto& text : environment)
        environmentPointers.push_back (text.data());

    environmentPointers.push_back (nullptr);

    std::string probe = HIDLINK_SHARED_FLAVOUR_PROBE;
    char* arguments[] = { probe.data(), nullptr };
    pid_t child = 0;
    ASSERT_EQ (posix_spawn (&child, probe.c_str(), nullptr, nullptr, arguments, environmentPointers.data()), 0);

    int status = 0;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0);
    unlink (socketPath.c_str());
}
