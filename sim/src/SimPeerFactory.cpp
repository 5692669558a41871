#include "SimPeer.h"

#include "ControllerPeer.h"

namespace kvxsim
{

namespace
{
constexpr uint16_t FIRST_CONTROLLER_PRODUCT_ID = 0xB3E5;
constexpr uint16_t LAST_CONTROLLER_PRODUCT_ID = 0xB3E9;

// A device of the vendor that does not speak the transfer protocol: it takes
// every report and answers none.
class SilentPeer final : public SimPeer
{
public:
    void onOutputReport (const uint8_t*, size_t) override {}
    bool setFault (const std::string&, const std::string&) override { return false; }
    std::vector<uint8_t> receivedImage (int) const override { return {}; }
    std::string state() const override { return "idle"; }
    void detach() override {}
};
} // namespace

std::unique_ptr<SimPeer> makeSimPeer (const DeviceDescription& description, SimDeviceLink& link)
{
    if (description.productId >= FIRST_CONTROLLER_PRODUCT_ID && description.productId <= LAST_CONTROLLER_PRODUCT_ID)
        return std::make_unique<ControllerPeer> (description, link);

    return std::make_unique<SilentPeer>();
}

} // namespace kvxsim
