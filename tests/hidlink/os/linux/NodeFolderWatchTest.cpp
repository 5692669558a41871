// The Linux services' device-change notices without a udev monitor: hidraw
// nodes that appear in or vanish from the device folder are posted as node
// changes to the registered window. A folder of the test's own stands for /dev.
#include "UdevNotifications.h"
#include "os_services.h"
#include "platform_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Only a failing run takes this long; WaitForChanges returns as soon as enough notices are in.
constexpr int WAIT_LIMIT_MS = 10000;
constexpr char WINDOW_CLASS[] = "NODE_WATCH_TEST";

// Global because the window procedure is a plain function that gets no test object. SetUp clears
// it, so each test counts from 0.
std::vector<uintptr_t> deviceChanges;

intptr_t RecordChanges (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam)
{
    if (message == PLATFORM_WM_DEVICECHANGE)
        deviceChanges.push_back (wParam);
    return platformDefaultWindowProcedure (window, message, wParam, lParam);
}

// Notices reach RecordChanges only while messages are dispatched, so the test's thread has to pump
// them itself. Other messages don't count, and the wait goes on until enough device changes are
// recorded or the rounds run out.
bool WaitForChanges (size_t count)
{
    for (int waited = 0; deviceChanges.size() < count && waited < WAIT_LIMIT_MS; waited += 10)
        if (platformWaitForMessage (10))
            platformDispatchMessages();
    return deviceChanges.size() >= count;
}

class NodeFolderWatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/hidlink-dev-XXXXXX";
        ASSERT_NE (mkdtemp (pattern), nullptr);
        folder = pattern;
        // Turns the udev monitor off and names the folder to watch. This has to happen before a
        // test registers.
        hidlinux::UseNotificationSources ({ false, folder });

        platformRegisterClass (WINDOW_CLASS, platformProgramModule(), RecordChanges);
        window = platformCreateHiddenWindow (WINDOW_CLASS, WINDOW_CLASS, platformProgramModule());
        ASSERT_NE (window, nullptr);
        deviceChanges.clear();
    }

    void TearDown() override
    {
        // The registration posts to the window, so it ends before the window is destroyed.
        hidos::UnregisterNotifications (registration);
        platformDestroyWindow (window);
        platformUnregisterClass (WINDOW_CLASS, platformProgramModule());
        // The sources are set outside the fixture and would otherwise carry over into later tests.
        hidlinux::UseNotificationSources ({});
        for (const auto& name : created)
            unlink ((folder + "/" + name).c_str());
        // rmdir removes only an empty folder, hence the unlinking first. Nodes that a test has
        // already removed just fail to unlink again.
        rmdir (folder.c_str());
    }

    // A regular file is enough, since the watch is expected to go by the name.
    void makeNode (const std::string& name)
    {
        const int fd = ::open ((folder + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE (fd, 0);
        ::close (fd);
        created.push_back (name);
    }

    void removeNode (const std::string& name)
    {
        ASSERT_EQ (unlink ((folder + "/" + name).c_str()), 0);
    }

    std::string folder;
    std::vector<std::string> created;
    WindowHandle window = nullptr;
    hidos::NotificationRegistration* registration = nullptr;
};

} // namespace

TEST_F (NodeFolderWatch, HidrawNodesComingAndGoingAreNodeChangesAndOtherNodesAreNot)
{
    registration = hidos::RegisterUsbNotifications (window);
    ASSERT_NE (registration, nullptr) << "without a udev monitor the folder watch stands in";

    makeNode ("hidraw3");
    ASSERT_TRUE (WaitForChanges (1));

    // Waiting for the first notice before removing the node keeps arrival and removal two separate
    // changes.
    removeNode ("hidraw3");
    ASSERT_TRUE (WaitForChanges (2));

    // Another kind of node is not announced: the next notice is the hidraw
    // node's that follows it, and nothing comes in between.
    makeNode ("ttyUSB0");
    makeNode ("hidraw12");
    ASSERT_TRUE (WaitForChanges (3));

    // Arrival and removal post the same code; the notice doesn't say which node changed.
    EXPECT_EQ (deviceChanges, (std::vector<uintptr_t> (3, hidos::DBT_DEVNODES_CHANGED)));
}

TEST_F (NodeFolderWatch, NoRegistrationWhenNeitherSourceCanBeHad)
{
    // Replaces the sources from SetUp: still no monitor, and now a folder that doesn't exist.
    hidlinux::UseNotificationSources ({ false, folder + "/missing" });
    registration = hidos::RegisterUsbNotifications (window);
    EXPECT_EQ (registration, nullptr);
}
