/*
 * Plugs and unplugs simulated controllers and checks what the bridge under test finds, reports and
 * writes. Changes on the simulated bus reach the bridge as window messages, so a test acts on the
 * bus, dispatches messages, and then compares the recorded events and the bridge's fields with
 * what it expects. Commands go the other way: the bridge sends them and the bus keeps them per
 * device, so a test can also prove that a controller received nothing. The bus is one shared
 * instance, which is why the fixture resets it and drains the message queue around the tests. The
 * last test runs two bridges over one shared session instead of a library opened by the bridge
 * itself.
 */
#include "TransferTestIds.h"
#include "device/HidCtrl.h"
#include "device/HidSession.h"
#include "device/HidUtil.h"

#include <SimBus.h>
#include <hidlink.h>
#include <gtest/gtest.h>
#include <platform_window.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Records what reaches the receiver, with the bridge's state at that moment.
class RecordingHandler final : public HidHandler
{
public:
    explicit RecordingHandler (const HidCtrl& bridge) : ctrl (bridge) {}

    void hidDeviceRemoved() override { events.push_back ("removed"); }

    void hidDeviceArrived() override
    {
        events.push_back ("arrived");
        // Reads the version during the callback, so the bridge must have updated its fields before
        // it tells the receiver. A version set afterwards would be recorded with its old value.
        versionsOnArrival.push_back (ctrl.firmwareVersion);
    }

    void hidInputChanged() override
    {
        events.push_back ("input");
        // Copies the bytes, because the next input replaces what the bridge holds. The length
        // comes from the bridge, so a wrong length shows up in the comparison too.
        inputs.emplace_back (ctrl.lastInput, ctrl.lastInput + ctrl.lastInputLength);
    }

    std::vector<std::string> events;
    std::vector<int> versionsOnArrival;
    std::vector<std::vector<uint8_t>> inputs;

private:
    // Refers to the bridge rather than copying it, so the bridge has to outlive the handler. The
    // members and locals below are declared in that order.
    const HidCtrl& ctrl;
};

// Builds 33 bytes: the report id 0, then 32 data bytes. Two reports made with different arguments
// differ in a single byte, so inputReport (0x11) and inputReport (0x22) test whether the bridge
// compares the content and not just the length.
std::vector<uint8_t> inputReport (uint8_t firstByte)
{
    std::vector<uint8_t> report (33, 0);
    report[1] = firstByte;
    report[2] = 0x5A;
    return report;
}

//==============================================================================
class HidCtrlTest : public ::testing::Test
{
protected:
    void SetUp() override { bus.reset(); }

    void TearDown() override
    {
        // Closes the bridge before the bus is reset, so the reset is not seen as a removal. The
        // dispatch at the end drops messages still queued, which would otherwise run into the next
        // test.
        ctrl.close();
        bus.reset();
        dispatchQueuedMessages();
    }

    // Returns the bus's own number for the device, which unplug, sendInput and writtenReports
    // take. It is not the HID number; tests that need that one ask the bridge or enumerate.
    int plugController (uint16_t productId, uint16_t revision)
    {
        kvxsim::SimDeviceConfig config;
        config.productId = productId;
        config.revision = revision;
        config.options = { { "latency_us", "0" }, { "restart", "0" } };
        return bus.plug (config);
    }

    // Dispatches until the receiver has heard of something, then whatever
    // that brought along.
    void dispatchUntilEvents (size_t count)
    {
        // Waits for at least count events, and the dispatch after it lets surplus ones in, so a
        // test that compares the whole list also notices a duplicate. A failed ASSERT leaves just
        // this helper, and the test itself goes on.
        ASSERT_TRUE (dispatchUntil ([this, count] { return handler.events.size() >= count; }));
        dispatchQueuedMessages();
    }

    kvxsim::SimBus& bus = kvxsim::SimBus::instance();
    HidCtrl ctrl;
    // Declared after ctrl because it is built with a reference to it; members are constructed in
    // the order of declaration.
    RecordingHandler handler { ctrl };
};

TEST_F (HidCtrlTest, ControllerPresentAtStartIsFoundWithoutAnEvent)
{
    plugController (PRODUCT_R5, 0x0123);

    ASSERT_TRUE (ctrl.open (&handler, MODEL_R5));
    dispatchQueuedMessages();

    EXPECT_EQ (ctrl.connection, CONNECTION_FOUND);
    // The revision's hex digits are read as decimal digits: 0x0123 becomes 123, where a plain
    // conversion would give 291.
    EXPECT_EQ (ctrl.firmwareVersion, 123);
    EXPECT_TRUE (handler.events.empty());
}

TEST_F (HidCtrlTest, ControllerPluggedLaterIsAnnouncedOnce)
{
    ASSERT_TRUE (ctrl.open (&handler, MODEL_R5));
    EXPECT_EQ (ctrl.connection, CONNECTION_NONE);
    EXPECT_EQ (ctrl.firmwareVersion, 0);

    plugController (PRODUCT_R5, 0x0105);
    dispatchUntilEvents (1);

    EXPECT_EQ (handler.events, (std::vector<std::string> { "arrived" }));
    EXPECT_EQ (handler.versionsOnArrival, (std::vector<int> { 105 }));
    EXPECT_EQ (ctrl.connection, CONNECTION_FOUND);
}

// A bridge that has not claimed its controller moves on to another of the model by itself. The
// receiver hears one "arrived" and no "removed", since at no time is it told that there is no
// controller.
TEST_F (HidCtrlTest, IdleControllerUnpluggedHandsOverToAnotherOfTheModel)
{
    const int first = plugController (PRODUCT_R5, 0x0101);
    plugController (PRODUCT_R5, 0x0202);
    ASSERT_TRUE (ctrl.open (&handler, MODEL_R5));
    const int firstHidNo = ctrl.util->getHidNo();

    bus.unplug (first);
    dispatchUntilEvents (1);

    EXPECT_EQ (handler.events, (std::vector<std::string> { "arrived" }));
    EXPECT_EQ (handler.versionsOnArrival, (std::vector<int> { 202 }));
    EXPECT_EQ (ctrl.connection, CONNECTION_FOUND);
    EXPECT_NE (ctrl.util->getHidNo(), firstHidNo);
}

// A bridge told to use one HID number takes no other, not even when the one
// in use leaves and another controller of the model is there.
TEST_F (HidCtrlTest, BridgeLimitedToOneHidNumberTakesNoOther)
{
    plugController (PRODUCT_R5, 0x0101);
    const int second = plugController (PRODUCT_R5, 0x0202);
    plugController (PRODUCT_M2, 0x0303);

    int hidNumbers[HID_NUMBER_COUNT] = {};
    std::vector<int> r5Numbers, m2Numbers;
    ASSERT_TRUE (ctrl.open (&handler, MODEL_R5));
    // Enumerates while the bridge is open and uses the numbers after it has closed. The cases
    // below therefore count on the devices getting the same HID numbers when the library is opened
    // again.
    const int count = HID_EnumHIDno (hidNumbers);

    // Whatever is not an R5 lands in m2Numbers, so the size checks below also catch a device of an
    // unexpected type.
    for (int i = 0; i < count; ++i)
        (HID_GetDeviceType (static_cast<unsigned int> (hidNumbers[i])) == deviceTypeForModel (MODEL_R5) ? r5Numbers : m2Numbers)
            .push_back (hidNumbers[i]);

    ctrl.close();
    ASSERT_EQ (r5Numbers.size(), 2u);
    ASSERT_EQ (m2Numbers.size(), 1u);

    struct Case
    {
        int onlyHidNo;
        int expectedHidNo;
    };

    // The second R5 is the telling case: a bridge that ignored the limit would take the first one
    // it found. The M2 exists but is of the wrong model, so the limit does not override the model.
    for (const auto& testCase : { Case { r5Numbers[1], r5Numbers[1] }, // the second R5
                                  Case { r5Numbers[0], r5Numbers[0] }, // the first R5
                                  Case { m2Numbers[0], -1 },           // an M2
                                  Case { 100, -1 } })                  // nothing there
    {
        ASSERT_TRUE (ctrl.open (&handler, MODEL_R5, testCase.onlyHidNo));
        EXPECT_EQ (ctrl.hidNo(), testCase.expectedHidNo) << "limited to " << testCase.onlyHidNo;
        EXPECT_EQ (ctrl.connection != CONNECTION_NONE, testCase.expectedHidNo >= 0);
        ctrl.close();
    }

    // The second R5 plugged is the one with the higher HID number.
    ASSERT_TRUE (ctrl.open (&handler, MODEL_R5, r5Numbers[1]));
    // The first R5 is still plugged in here. Without the limit the bridge would change over to it
    // and report "arrived"; with it the result is "removed" and no connection.
    bus.unplug (second);
    dispatchUntilEvents (1);

    EXPECT_EQ (handler.events, (std::vector<std::string> { "removed" }));
    EXPECT_EQ (ctrl.connection, CONNECTION_NONE);
}

TEST_F (HidCtrlTest, ClaimedControllerIsNeverReplaced)
{
    const int first = plugController (PRODUCT_R5, 0x0101);
    const int second = plugController (PRODUCT_R5, 0x0202);
    ASSERT_TRUE (ctrl.open (&handler, MODEL_R5));
    ASSERT_TRUE (ctrl.claim());
    EXPECT_EQ (ctrl.connection, CONNECTION_IN_USE);

    // As the transfer thread does.
    const uint8_t command[32] = { 0xAA, 0x01 };
    bool written = false;
    // The command is sent from a second thread while this one stands still. The join has to come
    // before written is read, as it is what makes the other thread's write visible here.
    std::thread transferThread ([&] { written = ctrl.send (command, sizeof (command)); });
    transferThread.join();
    ASSERT_TRUE (written);

    bus.unplug (first);
    dispatchUntilEvents (1);

    EXPECT_EQ (handler.events, (std::vector<std::string> { "removed" }));
    EXPECT_EQ (ctrl.connection, CONNECTION_NONE);
    EXPECT_EQ (ctrl.firmwareVersion, 0);
    EXPECT_EQ (ctrl.lastInputLength, 0);

    EXPECT_FALSE (ctrl.send (command, sizeof (command)));
    // The second R5 was there the whole time, so this shows that a command meant for the claimed
    // controller is not diverted to the one that remains.
    EXPECT_TRUE (bus.writtenReports (second).empty());
}

// A controller merely found gets no command: only the one claimed for a
// transfer does, so that nothing reaches a controller the user did not start.
TEST_F (HidCtrlTest, OnlyAClaimedControllerGetsCommands)
{
    const int device = plugController (PRODUCT_R5, 0x0101);
    ASSERT_TRUE (ctrl.open (&handler, MODEL_R5));
    const uint8_t command[32] = { 0xAA, 0x01 };

    EXPECT_FALSE (ctrl.send (command, sizeof (command)));
    EXPECT_EQ (ctrl.connection, CONNECTION_FOUND);
    EXPECT_TRUE (bus.writtenReports (device).empty());

    ASSERT_TRUE (ctrl.claim());
    EXPECT_TRUE (ctrl.send (command, sizeof (command)));
    EXPECT_EQ (bus.writtenReports (device).size(), 1u);

    // Nothing to claim without a controller.
    ctrl.close();
    bus.unplug (device);
    dispatchQueuedMessages();
    ASSERT_TRUE (ctrl.open (&handler, MODEL_R5));
    EXPECT_FALSE (ctrl.claim());
    EXPECT_EQ (ctrl.connection, CONNECTION_NONE);
}

// Once the claimed controller has left, the bridge still follows a controller
// of the model that comes (the restart after an update is watched that way),
// but no command reaches it, nor any other, and none can be claimed again.
TEST_F (HidCtrlTest, NothingIsWrittenOnceTheClaimedControllerLeft)
{
    enum class Change
    {
        leftAlone,
        leftWithAnotherThere,
        cameBack,
        anotherCameLater,
        swappedBeforeAnyPass // hidlink gives the other one its HID number and tells nothing
    };

    struct Case
    {
        const char* name;
        Change change;
        std::vector<std::string> events;
        int connection;
        int firmwareVersion;
    };

    // The version tells which controller the bridge follows: 101 is the one claimed, 202 the
    // other. In the swapped case no message has come, so the bridge still shows 101 and in use,
    // although another device now stands behind the HID number.
    const Case cases[] = {
        { "LeftAlone", Change::leftAlone, { "removed" }, CONNECTION_NONE, 0 },
        { "LeftWithAnotherOfTheModelThere", Change::leftWithAnotherThere, { "removed" }, CONNECTION_NONE, 0 },
        { "CameBack", Change::cameBack, { "removed", "arrived" }, CONNECTION_FOUND, 101 },
        { "AnotherCameLater", Change::anotherCameLater, { "removed", "arrived" }, CONNECTION_FOUND, 202 },
        { "SwappedBeforeAnyPass", Change::swappedBeforeAnyPass, {}, CONNECTION_IN_USE, 101 },
    };

    const uint8_t command[32] = { 0xAA, 0x01 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The cases share one fixture, so each starts by undoing the last: bridge closed, bus
        // emptied, leftover messages dispatched. The events are cleared last, as that dispatch
        // could still add some.
        ctrl.close();
        bus.reset();
        dispatchQueuedMessages();
        handler.events.clear();

        const int claimed = plugController (PRODUCT_R5, 0x0101);
        int other = -1;

        if (c.change == Change::leftWithAnotherThere)
            other = plugController (PRODUCT_R5, 0x0202);

        ASSERT_TRUE (ctrl.open (&handler, MODEL_R5));
        ASSERT_TRUE (ctrl.claim());
        ASSERT_TRUE (ctrl.send (command, sizeof (command)));

        bus.unplug (claimed);

        // No messages may be dispatched between the unplugging and the plugging here, or the
        // bridge would learn of the removal and this would become the case where another comes
        // later.
        if (c.change == Change::swappedBeforeAnyPass)
            other = plugController (PRODUCT_R5, 0x0202);
        else
            dispatchUntilEvents (1);

        if (c.change == Change::cameBack)
            bus.replug (claimed);
        else if (c.change == Change::anotherCameLater)
            other = plugController (PRODUCT_R5, 0x0202);

        dispatchQueuedMessages();
        // For the swapped case the count is 0, so there is nothing to wait for. The others wait
        // for their full list, such as 2 for "removed" and "arrived".
        dispatchUntilEvents (c.events.size());

        // The refusal cannot rest on the connection alone: in the swapped case it still reads in
        // use. The second send checks that the failed claim in between has not opened the way
        // again.
        EXPECT_FALSE (ctrl.send (command, sizeof (command)));
        EXPECT_TRUE (ctrl.claimLost());
        EXPECT_FALSE (ctrl.claim());
        EXPECT_FALSE (ctrl.send (command, sizeof (command)));

        EXPECT_EQ (handler.events, c.events);
        EXPECT_EQ (ctrl.connection, c.connection);
        EXPECT_EQ (ctrl.firmwareVersion, c.firmwareVersion);
        // The one report is the command sent before the unplugging. For the controller that came
        // back this proves that returning does not restore the claim.
        EXPECT_EQ (bus.writtenReports (claimed).size(), 1u);

        if (other >= 0)
        {
            EXPECT_TRUE (bus.writtenReports (other).empty());
        }
    }
}

TEST_F (HidCtrlTest, LastControllerUnpluggedIsReportedRemoved)
{
    const int only = plugController (PRODUCT_R5, 0x0101);
    ASSERT_TRUE (ctrl.open (&handler, MODEL_R5));

    bus.unplug (only);
    dispatchUntilEvents (1);

    EXPECT_EQ (handler.events, (std::vector<std::string> { "removed" }));
    EXPECT_EQ (ctrl.connection, CONNECTION_NONE);
    EXPECT_EQ (ctrl.util->getHidNo(), -1);
}

TEST_F (HidCtrlTest, SendFramesTheCommandAsOutputReportZero)
{
    const int device = plugController (PRODUCT_R5, 0x0101);
    ASSERT_TRUE (ctrl.open (&handler, MODEL_R5));
    ASSERT_TRUE (ctrl.claim());

    const uint8_t command[32] = { 0xAA, 0x02, 0x03 };
    ASSERT_TRUE (ctrl.send (command, sizeof (command)));

    // The bridge puts the report id 0 in front, so 32 command bytes make 33 written bytes and 0xAA
    // stands at index 1. The zeros that fill up the command are sent as well.
    std::vector<uint8_t> expected (1, 0);
    expected.insert (expected.end(), command, command + sizeof (command));
    EXPECT_EQ (bus.writtenReports (device), (std::vector<std::vector<uint8_t>> { expected }));
}

TEST_F (HidCtrlTest, SendWithoutAControllerOfTheModelWritesNothing)
{
    const int otherModel = plugController (PRODUCT_R5, 0x0101);
    ASSERT_TRUE (ctrl.open (&handler, MODEL_M2));

    const uint8_t command[32] = { 0xAA };
    EXPECT_FALSE (ctrl.send (command, sizeof (command)));
    EXPECT_EQ (ctrl.connection, CONNECTION_NONE);
    EXPECT_TRUE (bus.writtenReports (otherModel).empty());
}

TEST_F (HidCtrlTest, EqualInputIsPassedOnOnce)
{
    const int device = plugController (PRODUCT_R5, 0x0101);
    ASSERT_TRUE (ctrl.open (&handler, MODEL_R5));

    bus.sendInput (device, inputReport (0x11));
    dispatchUntilEvents (1);
    // The repeated report is followed by a different one, so the wait has something to end on. Had
    // the repeat been passed on, the second recorded input would be 0x11 instead of 0x22.
    bus.sendInput (device, inputReport (0x11));
    bus.sendInput (device, inputReport (0x22));
    dispatchUntilEvents (2);

    // The data arrive without the report id, and hidlink hands out one byte
    // more than the 32-byte input value: the zero that follows the report.
    const auto expectedInput = [] (uint8_t firstByte) {
        // Takes the id off the front and adds a zero at the end, so the length stays 33: for 0x11
        // the result is 0x11, 0x5A and 31 zeros.
        auto data = inputReport (firstByte);
        data.erase (data.begin());
        data.push_back (0);
        return data;
    };

    EXPECT_EQ (handler.inputs, (std::vector<std::vector<uint8_t>> { expectedInput (0x11), expectedInput (0x22) }));

    // An input message that brings nothing new, as after an arrival.
    ctrl.hidInputChanged();
    EXPECT_EQ (handler.inputs.size(), 2u);
}

TEST_F (HidCtrlTest, MessagesAboutOtherHidNumbersChangeNothing)
{
    plugController (PRODUCT_R5, 0x0101);
    ASSERT_TRUE (ctrl.open (&handler, MODEL_R5));
    const int hidNo = ctrl.util->getHidNo();
    ASSERT_GE (hidNo, 0);

    // A controller of another model comes, talks and goes.
    const int stranger = plugController (PRODUCT_ZETA, 0x0101);
    dispatchQueuedMessages();
    bus.sendInput (stranger, inputReport (0x33));
    bus.unplug (stranger);
    dispatchQueuedMessages();

    const auto unrelated = static_cast<uintptr_t> (hidNo + 1);

    // Posts the messages straight to the bridge's window with a HID number that is not its own, so
    // they test the bridge's own comparison of numbers, whatever the library would send.
    for (const auto message : { HID_MSG_REMOVED, HID_MSG_ARRIVED, HID_MSG_INPUT })
        ASSERT_TRUE (platformPostMessage (ctrl.util->getWindow(), message, unrelated, 0));

    dispatchQueuedMessages();

    EXPECT_TRUE (handler.events.empty());
    EXPECT_EQ (ctrl.connection, CONNECTION_FOUND);
    EXPECT_EQ (ctrl.util->getHidNo(), hidNo);
}

TEST_F (HidCtrlTest, ModelZeroNeverFindsAController)
{
    plugController (PRODUCT_R5, 0x0101);
    ASSERT_TRUE (ctrl.open (&handler, 0));
    EXPECT_EQ (ctrl.connection, CONNECTION_NONE);

    plugController (PRODUCT_R5, 0x0102);
    dispatchQueuedMessages();
    // Posts an arrival by hand as well, so the bridge has to search again even if the library sent
    // nothing for a device no one asked for.
    ASSERT_TRUE (platformPostMessage (ctrl.util->getWindow(), HID_MSG_ARRIVED, 0, 0));
    dispatchQueuedMessages();

    EXPECT_TRUE (handler.events.empty());
    EXPECT_EQ (ctrl.connection, CONNECTION_NONE);
}

TEST_F (HidCtrlTest, EachModelFindsOnlyItsOwnProduct)
{
    plugController (PRODUCT_R5, 0x0101);
    plugController (PRODUCT_M2, 0x0307);
    // The R5 was plugged first, so a bridge that took the first device regardless of model would
    // show version 101 here and not 307.
    ASSERT_TRUE (ctrl.open (&handler, MODEL_M2));

    EXPECT_EQ (ctrl.connection, CONNECTION_FOUND);
    EXPECT_EQ (ctrl.firmwareVersion, 307);
    EXPECT_EQ (HID_GetDeviceType (static_cast<unsigned int> (ctrl.util->getHidNo())), deviceTypeForModel (MODEL_M2));

    // Pairs of model and device type. Numbers outside 1 to 3, including the negative one, give 0,
    // the value that stands for no device type.
    const std::vector<std::pair<int, int>> table { { 0, 0 }, { 1, 9 }, { 2, 13 }, { 3, 11 }, { 4, 0 }, { -1, 0 } };

    for (const auto& [model, deviceType] : table)
        EXPECT_EQ (deviceTypeForModel (model), deviceType) << "model " << model;
}

TEST_F (HidCtrlTest, OnlyOneBridgeIsOpenAtATime)
{
    plugController (PRODUCT_R5, 0x0101);
    ASSERT_TRUE (ctrl.open (&handler, MODEL_R5));

    HidCtrl second;
    EXPECT_FALSE (second.open (&handler, MODEL_R5));
    EXPECT_EQ (second.util, nullptr);
    EXPECT_EQ (second.connection, CONNECTION_NONE);
    // The refused open must leave the first bridge in place as the current one; util staying null
    // shows that the second kept nothing of its attempt.
    EXPECT_EQ (HidUtil::current, ctrl.util);

    ctrl.close();
    EXPECT_EQ (HidUtil::current, nullptr);
    EXPECT_TRUE (second.open (&handler, MODEL_R5));
    EXPECT_EQ (second.connection, CONNECTION_FOUND);
}

//==============================================================================
// Several bridges over one hidlink client: each gets its own controller's
// input and removal, never another's; the library and its window are the
// session's, and a bridge of its own cannot stand beside it.
TEST_F (HidCtrlTest, SessionServesEachBridgeItsOwnControllerOnly)
{
    const int first = plugController (PRODUCT_R5, 0x0101);
    const int second = plugController (PRODUCT_R5, 0x0202);

    // Declared before the bridges, so it is destroyed after them; they use its library and window
    // until then.
    HidSession session;
    ASSERT_TRUE (session.open());
    EXPECT_FALSE (HidSession().open());
    EXPECT_FALSE (ctrl.open (&handler, MODEL_R5));

    int hidNumbers[HID_NUMBER_COUNT] = {};
    ASSERT_EQ (HID_EnumHIDno (hidNumbers), 2);

    HidCtrl bridges[2];
    RecordingHandler handlers[2] { RecordingHandler { bridges[0] }, RecordingHandler { bridges[1] } };

    for (int i = 0; i < 2; ++i)
    {
        // Ties each bridge to one HID number. The checks below take the first number enumerated to
        // be that of the controller plugged first, so bridges[0] belongs to first and bridges[1]
        // to second.
        ASSERT_TRUE (bridges[i].open (session, &handlers[i], MODEL_R5, hidNumbers[i]));
        EXPECT_EQ (bridges[i].hidNo(), hidNumbers[i]);
        EXPECT_EQ (bridges[i].connection, CONNECTION_FOUND);
        EXPECT_EQ (bridges[i].util->getWindow(), session.getWindow());
    }

    // Input of the second controller reaches the second bridge alone.
    ASSERT_TRUE (bus.sendInput (second, inputReport (0x42)));
    ASSERT_TRUE (dispatchUntil ([&] { return ! handlers[1].events.empty(); }));
    dispatchQueuedMessages();
    EXPECT_TRUE (handlers[0].events.empty());
    ASSERT_EQ (handlers[1].inputs.size(), 1u);
    EXPECT_EQ (handlers[1].inputs[0][0], 0x42);

    // The first one leaving is the first bridge's removal alone; its number
    // is among those the session was told arrived once it comes back.
    session.takeArrivals();
    bus.unplug (first);
    ASSERT_TRUE (dispatchUntil ([&] { return ! handlers[0].events.empty(); }));
    dispatchQueuedMessages();
    // The second R5 is still connected, yet the first bridge does not take it over, because it is
    // limited to its own number.
    EXPECT_EQ (handlers[0].events, (std::vector<std::string> { "removed" }));
    EXPECT_EQ (handlers[1].events, (std::vector<std::string> { "input" }));
    EXPECT_EQ (bridges[1].connection, CONNECTION_FOUND);

    bus.replug (first);
    ASSERT_TRUE (dispatchUntil ([&] { return handlers[0].events.size() >= 2; }));
    EXPECT_EQ (handlers[0].events.back(), "arrived");
    EXPECT_EQ (session.takeArrivals(), (std::vector<int> { hidNumbers[0] }));

    // Closing a bridge leaves the library to the others; closing the session
    // ends it, and a bridge of its own may open again.
    bridges[0].close();
    ASSERT_TRUE (bus.sendInput (second, inputReport (0x43)));
    ASSERT_TRUE (dispatchUntil ([&] { return handlers[1].inputs.size() >= 2; }));
    session.close();
    EXPECT_EQ (HidSession::current, nullptr);
    // The second bridge was not closed itself. Closing the session takes its controller away, so
    // it has to answer with -1 and refuse to send instead of using a library that has ended.
    EXPECT_EQ (bridges[1].hidNo(), -1);
    EXPECT_FALSE (bridges[1].send (inputReport (0).data(), 32));
    EXPECT_TRUE (ctrl.open (&handler, MODEL_R5));
    EXPECT_EQ (ctrl.connection, CONNECTION_FOUND);
}

} // namespace
