// A stand-in for the simulated bus behind the control socket: records the
// operations it is asked for and answers from a small table of devices.
#pragma once

#include "SimImageFiles.h"
#include "SimPeer.h"

#include <mutex>

namespace kvxsim::test
{

// A peer that only holds two images, for `image`.
class ImageHoldingPeer final : public SimPeer
{
public:
    std::vector<uint8_t> mainImage, usbImage;

    void onOutputReport (const uint8_t*, size_t) override {}
    bool setFault (const std::string&, const std::string&) override { return false; }
    std::vector<uint8_t> receivedImage (int fileNumber) const override
    {
        // File 1 is the main image and file 2 the USB image; another number gives an empty vector,
        // not an error.
        return fileNumber == 1 ? mainImage : fileNumber == 2 ? usbImage
                                                             : std::vector<uint8_t>();
    }
    std::string state() const override { return "done"; }
    void detach() override {}
};

class FakeBusControl final : public SimBusControl
{
public:
    std::vector<DeviceRow> listDevices() override
    {
        std::lock_guard<std::mutex> held (lock);
        calls.push_back ("list");
        return rows;
    }

    int plugDevice (const DeviceDescription& description) override
    {
        std::lock_guard<std::mutex> held (lock);
        // Numbers are logged in decimal, so product 0xB3E5 at revision 0x0102 with group=8 reads
        // "plug 46053 258 group=8".
        std::string call = "plug " + std::to_string (description.productId) + " " + std::to_string (description.revision);

        // The options are a std::map, so they are logged in key order, whatever order the
        // description had.
        for (const auto& [key, value] : description.options)
            call += " " + key + "=" + value;

        // Logged before the refusal below, so a refused plug shows up in the calls as well.
        calls.push_back (call);

        if (refusePlug)
            return -1;

        // The first plugged device gets id 5. A refused plug uses up no id and adds no row.
        rows.push_back ({ nextId, description.productId, description.revision, "present" });
        return nextId++;
    }

    bool unplugDevice (int id) override
    {
        std::lock_guard<std::mutex> held (lock);
        calls.push_back ("unplug " + std::to_string (id));
        // Device 1 is the one id that succeeds, and the rows stay as they are, so a later list
        // still shows it.
        return id == 1;
    }

    bool setFault (int id, const std::string& kind, const std::string& argument) override
    {
        std::lock_guard<std::mutex> held (lock);
        // The brackets keep an empty kind or argument visible in the log.
        calls.push_back ("fault " + std::to_string (id) + " [" + kind + "] [" + argument + "]");
        return id == 1 && kind != "reboot";
    }

    bool writeImages (int id, const std::string& directory) override
    {
        std::lock_guard<std::mutex> held (lock);
        calls.push_back ("image " + std::to_string (id) + " [" + directory + "]");
        // The id is tested first, so nothing is written for another device.
        return id == 1 && writeImageFiles (peer, directory);
    }

    // Returns a copy made under the lock, so a test can read it while other threads go on calling.
    std::vector<std::string> callsSoFar()
    {
        std::lock_guard<std::mutex> held (lock);
        return calls;
    }

    ImageHoldingPeer peer;
    // The lock is private, so set this and peer before another thread starts calling.
    bool refusePlug = false;

private:
    std::mutex lock;
    std::vector<DeviceRow> rows { { 1, 0xB3E5, 0x0102, "receiving" }, { 4, 0xB3E9, 0x01A0, "unplugged" } };
    int nextId = 5;
    std::vector<std::string> calls;
};

} // namespace kvxsim::test
