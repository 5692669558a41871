// Loads and unloads a build of libhidlink.so again and again, as a plug-in
// host would: with dlopen, without linking it and without sharing a window
// layer with it. Each cycle does what the mode says and then unloads without
// HID_Stop or HID_Finalize; the library must be gone after every dlclose, and
// the next cycle's HID_Initialize proves that the single-client lock went
// with it.
//   hidlink_unload_probe LIBRARY MODE CYCLES
// Modes: "initialize" (HID_Initialize only), "readers" (HID_Initialize,
// HID_Start and one answered write, so that readers run at the unload),
// "readers-uninitialized" (the same without HID_Initialize).
// Exit code 0 when every cycle went as expected; otherwise a line on stderr.
#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{

using InitializeFunction = int (*) (void*);
using VoidFunction = void (*)();
using CountFunction = int (*)();
using WriteFunction = int (*) (int, const unsigned char*, unsigned int);
using InputFunction = void (*) (int, unsigned char*, int*);

constexpr int ANSWER_WAIT_MS = 5000;
constexpr unsigned char FILE_START_COMMAND[32] = { 0xF0, 1, 1, 0 };
constexpr unsigned char FILE_START_ACK = 0xF8;

int moduleMarker = 0;

template <typename Function>
bool find (void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function> (dlsym (library, name));

    if (function == nullptr)
        std::fprintf (stderr, "%s is not exported\n", name);

    return function != nullptr;
}

// Until the controller's answer to the file-start command has reached the
// reader and HID_Input hands it out.
bool waitForAnswer (InputFunction input)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (ANSWER_WAIT_MS);

    while (std::chrono::steady_clock::now() < deadline)
    {
        unsigned char data[256] = {};
        int length = 0;
        input (0, data, &length);

        if (length > 0 && data[0] == FILE_START_ACK)
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return false;
}

bool runCycle (const char* path, const std::string& mode, int cycle)
{
    void* library = dlopen (path, RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
    {
        std::fprintf (stderr, "cycle %d: dlopen failed: %s\n", cycle, dlerror());
        return false;
    }

    InitializeFunction initialize = nullptr;
    VoidFunction start = nullptr;
    CountFunction deviceCount = nullptr;
    WriteFunction write = nullptr;
    InputFunction input = nullptr;

    if (! find (library, "HID_Initialize", initialize) || ! find (library, "HID_Start", start)
        || ! find (library, "HID_GetDeviceCount", deviceCount) || ! find (library, "HID_Write", write)
        || ! find (library, "HID_Input", input))
        return false;

    if (mode != "readers-uninitialized" && initialize (&moduleMarker) != 1)
    {
        std::fprintf (stderr, "cycle %d: HID_Initialize did not return 1: the lock is still taken\n", cycle);
        return false;
    }

    if (mode != "initialize")
    {
        start();

        if (deviceCount() < 1)
        {
            std::fprintf (stderr, "cycle %d: no device to read from\n", cycle);
            return false;
        }

        if (write (0, FILE_START_COMMAND, sizeof (FILE_START_COMMAND)) != 1 || ! waitForAnswer (input))
        {
            std::fprintf (stderr, "cycle %d: the controller's answer never reached the reader\n", cycle);
            return false;
        }
    }

    dlclose (library);

    if (void* stillLoaded = dlopen (path, RTLD_NOW | RTLD_NOLOAD))
    {
        dlclose (stillLoaded);
        std::fprintf (stderr, "cycle %d: the library stayed loaded after dlclose\n", cycle);
        return false;
    }

    return true;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: %s LIBRARY MODE CYCLES\n", argv[0]);
        return 2;
    }

    const std::string mode = argv[2];

    if (mode != "initialize" && mode != "readers" && mode != "readers-uninitialized")
    {
        std::fprintf (stderr, "unknown mode %s\n", argv[2]);
        return 2;
    }

    // The product library's lock is one name for the whole machine (its
    // network namespace); a namespace of its own keeps parallel test runs
    // apart. Where that is not allowed, the machine's name is used.
    unshare (CLONE_NEWNET);

    const int cycles = std::atoi (argv[3]);

    for (int cycle = 1; cycle <= cycles; ++cycle)
        if (! runCycle (argv[1], mode, cycle))
            return 1;

    return 0;
}
