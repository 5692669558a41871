// A client that keeps running while a device is pulled and plugged in again,
// over and over: what the bus and the library keep must not grow with the
// number of cycles, and every cycle still reaches the client.
#include "HidlinkFixture.h"
#include "LibraryState.h"
#include "SimBusImpl.h"

#include <atomic>
#include <memory>

namespace
{

// A device that answers nothing and counts how many of its kind exist.
class CountedPeer final : public kvxsim::SimPeer
{
public:
    explicit CountedPeer (std::atomic<int>& liveCount) : live (liveCount) { ++live; }
    ~CountedPeer() override { --live; }

    void onOutputReport (const uint8_t*, size_t) override {}
    bool setFault (const std::string&, const std::string&) override { return false; }
    std::vector<uint8_t> receivedImage (int) const override { return {}; }
    std::string state() const override { return "idle"; }
    void detach() override {}

private:
    std::atomic<int>& live;
};

constexpr size_t KEPT = kvxsim::SimBus::Impl::UNPLUGGED_DEVICES_KEPT;

} // namespace

using PlugCyclesTest = HidlinkTest;

struct CycledDevice
{
    const char* what;
    uint16_t productId;
    bool listed; // a device of the maker, which the library numbers
};

void PrintTo (const CycledDevice& device, std::ostream* out)
{
    *out << device.what;
}

class PlugCyclesOfTest : public HidlinkTest, public ::testing::WithParamInterface<CycledDevice>
{
};

TEST_P (PlugCyclesOfTest, ManyCyclesLeaveTheBusAndTheLibraryFlat)
{
    const auto& c = GetParam();
    constexpr int CYCLES = 300;
    initializeAndStart();

    std::atomic<int> livePeers { 0 };
    kvxsim::SimDeviceConfig config;
    config.productId = c.productId;
    config.peerFactory = [&livePeers] (const kvxsim::DeviceDescription&, kvxsim::SimDeviceLink&) {
        return std::make_unique<CountedPeer> (livePeers);
    };

    for (int cycle = 0; cycle < CYCLES; ++cycle)
    {
        const int id = bus().plug (config);
        pumpAll();
        ASSERT_EQ (HID_GetDeviceCount(), c.listed ? 1 : 0) << "cycle " << cycle;
        bus().unplug (id);
        pumpAll();
    }

    EXPECT_EQ (HID_GetDeviceCount(), 0);
    EXPECT_EQ (countOf (MSG_ARRIVED), c.listed ? CYCLES : 0);
    EXPECT_EQ (countOf (MSG_REMOVED), c.listed ? CYCLES : 0);

    // What stays is bounded by what the bus keeps of unplugged devices (and
    // the one pulled since the last plug), not by the number of cycles.
    EXPECT_LE (bus().deviceCount(), KEPT + 1);
    EXPECT_LE (livePeers.load(), static_cast<int> (KEPT + 1));
    EXPECT_LE (libraryState().deviceList.size(), 1u);

    bus().reset();
    EXPECT_EQ (livePeers.load(), 0);
}

INSTANTIATE_TEST_SUITE_P (Devices, PlugCyclesOfTest,
                          ::testing::Values (CycledDevice { "controller", 0xB3E5, true }, CycledDevice { "foreign", 0x1234, false }),
                          [] (const ::testing::TestParamInfo<CycledDevice>& info) { return std::string (info.param.what); });

TEST_F (PlugCyclesTest, TheDevicesPulledLastStayKnownAndCanComeBack)
{
    std::vector<int> ids;

    for (size_t i = 0; i < KEPT + 8; ++i)
    {
        ids.push_back (plugQuietDevice (0xB3E9));
        bus().unplug (ids.back());
    }

    // The next plug forgets the oldest ones beyond what is kept.
    const int last = plugQuietDevice (0xB3E9);
    EXPECT_EQ (bus().deviceCount(), KEPT + 1);

    for (size_t i = 0; i < ids.size(); ++i)
    {
        const bool kept = i >= ids.size() - KEPT;
        EXPECT_EQ (! bus().interfacePath (ids[i]).empty(), kept) << "device " << ids[i];
        EXPECT_EQ (bus().replug (ids[i]), kept) << "device " << ids[i];
    }

    EXPECT_TRUE (bus().isPlugged (last));
}

TEST_F (PlugCyclesTest, ADeviceThatRestartsIsNotForgottenWhileAway)
{
    kvxsim::SimDeviceLink* restarterLink = nullptr;
    kvxsim::SimDeviceConfig config;
    config.peerFactory = [&restarterLink] (const kvxsim::DeviceDescription&, kvxsim::SimDeviceLink& link) {
        restarterLink = &link;
        return std::unique_ptr<kvxsim::SimPeer>();
    };

    bus().setRestartDelayMs (60000);
    const int restarter = bus().plug (config);
    ASSERT_NE (restarterLink, nullptr);
    restarterLink->restartWithRevision (0x0200);
    ASSERT_FALSE (bus().isPlugged (restarter));

    for (size_t i = 0; i < KEPT + 8; ++i)
        bus().unplug (plugQuietDevice (0xB3E9));

    plugQuietDevice (0xB3E9);
    EXPECT_FALSE (bus().interfacePath (restarter).empty());
}
