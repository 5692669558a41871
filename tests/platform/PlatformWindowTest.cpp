// The hidden-window layer: posted messages reach their window's procedure on
// the owning thread, in post order, and never a window that is gone.
#include "platform_window.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{

struct Delivery
{
    WindowHandle window;
    MessageCode message;
    uintptr_t wParam;
};

// Needs no lock: the procedure that fills it runs inside platformDispatchMessages on the test's
// own thread, and other threads only post.
std::vector<Delivery>& deliveries()
{
    static std::vector<Delivery> list;
    return list;
}

intptr_t recordingProcedure (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t)
{
    deliveries().push_back ({ window, message, wParam });
    return 0;
}

class PlatformWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The list is static and outlives each test, so it is emptied before the next one.
        deliveries().clear();
        ASSERT_TRUE (platformRegisterClass (CLASS_NAME, platformProgramModule(), recordingProcedure));
    }

    void TearDown() override
    {
        // Messages that a test left queued would otherwise reach the next test; a dispatch that
        // returns 0 has nothing more to deliver.
        while (platformDispatchMessages() > 0)
        {
        }

        platformUnregisterClass (CLASS_NAME, platformProgramModule());
    }

    static WindowHandle createWindow() { return platformCreateHiddenWindow (CLASS_NAME, "test", platformProgramModule()); }

    static constexpr const char* CLASS_NAME = "PLATFORM_TEST_WINDOW";
};

} // namespace

TEST_F (PlatformWindowTest, ClassesAreRegisteredOncePerModule)
{
    // SetUp has already registered this name, so the second attempt has to be refused.
    EXPECT_FALSE (platformRegisterClass (CLASS_NAME, platformProgramModule(), recordingProcedure));
    EXPECT_EQ (platformCreateHiddenWindow ("NO_SUCH_CLASS", "x", platformProgramModule()), nullptr);
    EXPECT_FALSE (platformUnregisterClass ("NO_SUCH_CLASS", platformProgramModule()));
}

TEST_F (PlatformWindowTest, MessagesOfAllWindowsOfAThreadArriveInPostOrder)
{
    const auto first = createWindow();
    const auto second = createWindow();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    ASSERT_NE (first, second);

    // Even numbers go to the first window and odd ones to the second. A layer that emptied one
    // window after the other would deliver 0, 2, 4, 1, 3, 5 and fail the order check below.
    for (uintptr_t i = 0; i < 6; ++i)
        ASSERT_TRUE (platformPostMessage (i % 2 == 0 ? first : second, 0x400 + static_cast<MessageCode> (i), i, 0));

    // One call delivers all that is queued, for both windows, and returns how many that was.
    EXPECT_EQ (platformDispatchMessages(), 6);
    ASSERT_EQ (deliveries().size(), 6u);

    for (uintptr_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ (deliveries()[i].window, i % 2 == 0 ? first : second);
        EXPECT_EQ (deliveries()[i].wParam, i);
    }

    platformDestroyWindow (first);
    platformDestroyWindow (second);
}

TEST_F (PlatformWindowTest, DestroyedWindowsGetNothing)
{
    const auto window = createWindow();
    ASSERT_TRUE (platformPostMessage (window, 0x401, 1, 0));
    ASSERT_TRUE (platformDestroyWindow (window));

    // Queued before the destruction: dropped. Posted after: refused.
    EXPECT_EQ (platformDispatchMessages(), 0);
    EXPECT_FALSE (platformPostMessage (window, 0x401, 2, 0));
    EXPECT_FALSE (platformDestroyWindow (window));

    // A new window never inherits the old handle.
    const auto newer = createWindow();
    // Compares with a handle already destroyed, so a layer that gave out the same handle again at
    // once would fail here.
    EXPECT_NE (newer, window);
    platformDestroyWindow (newer);
    EXPECT_TRUE (deliveries().empty());
}

TEST_F (PlatformWindowTest, PostsFromOtherThreadsWakeTheOwner)
{
    const auto window = createWindow();
    constexpr int postsPerThread = 200;
    std::vector<std::thread> posters;

    for (int t = 0; t < 4; ++t)
        posters.emplace_back ([window, t] {
            // wParam carries both sender and position: post 17 of thread 2 is 2 * 200 + 17 = 417,
            // which is split again below as 417 / 200 = 2 and 417 % 200 = 17.
            for (int i = 0; i < postsPerThread; ++i)
                platformPostMessage (window, 0x403, static_cast<uintptr_t> (t * postsPerThread + i), 0);
        });

    while (deliveries().size() < 4u * postsPerThread)
    {
        // One wait may stand for many posts, so the loop counts deliveries, not wake-ups, until
        // all 800 are in. A wake-up that gets lost fails the test after ten seconds instead of
        // hanging it.
        ASSERT_TRUE (platformWaitForMessage (10000));
        platformDispatchMessages();
    }

    for (auto& poster : posters)
        poster.join();

    // Each thread's posts keep their order.
    std::vector<int> lastSeen (4, -1);

    for (const auto& delivery : deliveries())
    {
        const int thread = static_cast<int> (delivery.wParam) / postsPerThread;
        const int index = static_cast<int> (delivery.wParam) % postsPerThread;
        EXPECT_GT (index, lastSeen[static_cast<size_t> (thread)]);
        lastSeen[static_cast<size_t> (thread)] = index;
    }

    // Only the owning thread may destroy the window.
    std::thread ([window] { EXPECT_FALSE (platformDestroyWindow (window)); }).join();
    // The refused attempt must leave the window in place, so the owner can still destroy it.
    EXPECT_TRUE (platformDestroyWindow (window));
}
