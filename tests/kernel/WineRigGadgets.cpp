// Runs inside the test guest, as root, beside Wine: plugs in two simulated
// controllers and a USB HID device with a foreign product id (dummy_hcd and
// configfs HID gadgets), serves them, and carries out what the Windows side
// asks for through files in a control folder, since a Windows program cannot
// reach configfs itself:
//   unplug-NAME, plug-NAME   detach or attach the gadget NAME (r5, zeta, foreign)
//   repeat-NAME              the gadget sends its last input report again
//   images-NAME              write the MAIN and USB images NAME received to
//                            NAME-main.bin and NAME-usb.bin
//   stop                     remove the gadgets and end
// A request file is removed once it was carried out. "ready" appears when
// every gadget has its hidraw node.
//   Usage: kvx_wine_rig_gadgets CONTROL_FOLDER
#include "UsbGadget.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr int REQUEST_POLL_MS = 20;
constexpr int NODE_TIMEOUT_MS = 30000;
using Clock = std::chrono::steady_clock;

// Whether a hidraw node of a USB device with this serial exists.
bool HasHidrawNode (const std::string& serial)
{
    DIR* folder = ::opendir ("/sys/class/hidraw");
    if (folder == nullptr)
        return false;

    bool found = false;
    while (dirent* entry = ::readdir (folder))
    {
        const std::string name = entry->d_name;
        if (name.rfind ("hidraw", 0) != 0)
            continue;
        // hidrawN/device is the HID device; its parent's parent is the USB device.
        std::ifstream serialFile ("/sys/class/hidraw/" + name + "/device/../../serial");
        std::string value;
        if (std::getline (serialFile, value) && value == serial && ::access (("/dev/" + name).c_str(), F_OK) == 0)
            found = true;
    }
    ::closedir (folder);
    return found;
}

bool Exists (const std::string& path)
{
    struct stat status
    {
    };
    return ::stat (path.c_str(), &status) == 0;
}

bool WriteFile (const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream file (path + ".part", std::ios::binary);
    file.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
    file.close();
    return file && ::rename ((path + ".part").c_str(), path.c_str()) == 0;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s CONTROL_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string control = argv[1];
    char serialBase[32];
    std::snprintf (serialBase, sizeof (serialBase), "KVXW%08lX", static_cast<unsigned long> (::time (nullptr)));

    struct Plugged
    {
        const char* name;
        std::unique_ptr<UsbGadget> gadget;
    };
    Plugged gadgets[] = {
        { "r5", std::make_unique<UsbGadget> (UsbGadget::Settings { "kvx_r5", "dummy_udc.0", 0xB3E5, 0x0102, std::string (serialBase) + "A" }) },
        { "zeta", std::make_unique<UsbGadget> (UsbGadget::Settings { "kvx_zeta", "dummy_udc.1", 0xB3E9, 0x0203, std::string (serialBase) + "B" }) },
        { "foreign", std::make_unique<UsbGadget> (UsbGadget::Settings { "kvx_foreign", "dummy_udc.2", 0x1234, 0x0100, std::string (serialBase) + "C" }) },
    };

    const auto plugged = Clock::now();
    for (auto& g : gadgets)
        if (! g.gadget->create() || ! g.gadget->bind())
        {
            std::printf ("KVX-WINE-RIG gadget %s refused by configfs\n", g.name);
            return 1;
        }

    for (auto& g : gadgets)
        while (! HasHidrawNode (g.gadget->settings().serial))
        {
            if (Clock::now() - plugged > std::chrono::milliseconds (NODE_TIMEOUT_MS))
            {
                std::printf ("KVX-WINE-RIG gadget %s got no hidraw node\n", g.name);
                return 1;
            }
            ::poll (nullptr, 0, REQUEST_POLL_MS);
        }
    std::printf ("KVX-RIG-TIMING wine_rig_hidraw_after_bind_ms=%lld\n",
                 static_cast<long long> (std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - plugged).count()));
    std::fflush (stdout);
    WriteFile (control + "/ready", {});

    while (! Exists (control + "/stop"))
    {
        ::poll (nullptr, 0, REQUEST_POLL_MS);
        for (auto& g : gadgets)
        {
            const std::string name = g.name;
            const auto request = [&] (const char* verb) { return control + "/" + verb + "-" + name; };

            if (Exists (request ("unplug")))
            {
                g.gadget->unbind();
                ::unlink (request ("unplug").c_str());
            }
            if (Exists (request ("plug")))
            {
                g.gadget->bind();
                ::unlink (request ("plug").c_str());
            }
            if (Exists (request ("repeat")))
            {
                g.gadget->repeatLastInputReport();
                ::unlink (request ("repeat").c_str());
            }
            if (Exists (request ("images")))
            {
                WriteFile (control + "/" + name + "-main.bin", g.gadget->peer().receivedImage (1));
                WriteFile (control + "/" + name + "-usb.bin", g.gadget->peer().receivedImage (2));
                ::unlink (request ("images").c_str());
            }
        }
    }
    return 0;
}
