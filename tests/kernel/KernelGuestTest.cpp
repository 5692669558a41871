// Runs inside the test guest, as root, against a real kernel: two simulated
// controllers are plugged in as USB devices (dummy_hcd and configfs HID
// gadgets) and the product library is driven through its exports, as the
// updater drives it. The tests run in order and share the two devices; the
// tests of update --all, last, plug in a second KVX-R5 of their own.
#include "SystemCallCalibration.h"
#include "UsbGadget.h"

#include "transfer/FirmwareTransfer.h"
#include "transfer/ScreenCodes.h"
#include "device/TransferLock.h"
#include "files/UpdateFiles.h"
#include "hidlink.h"
#include "platform_window.h"
#include "UpdateFileBuilder.h"

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>
#include <libudev.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

constexpr MessageCode INPUT_MESSAGE = 0x403;
constexpr MessageCode ARRIVAL_MESSAGE = 0x402;
constexpr MessageCode REMOVAL_MESSAGE = 0x401;
constexpr int DEVICE_TIMEOUT_MS = 15000;
constexpr int ANSWER_TIMEOUT_MS = 5000;
constexpr int ROUND_TRIPS = 200;
constexpr int DEVICE_TYPE_R5 = 9;
constexpr int DEVICE_TYPE_ZETA = 13;

using Clock = std::chrono::steady_clock;

// Run as the unprivileged user, the program only answers how many controllers
// it sees and whether a write got through; the exit status carries both.
const char* const UNPRIVILEGED_QUERY_FLAG = "--unprivileged-query";
// Prints the calibration of the calls a write makes, on the machine it runs on.
const char* const CALIBRATE_FLAG = "--calibrate";
// Names the file that holds the host's calibration line.
const char* const HOST_CALIBRATION_VARIABLE = "KVX_HOST_CALIBRATION";
constexpr uid_t NOBODY = 65534;
constexpr int WRITE_WENT_THROUGH = 100;

// The product's command, which the rig puts into the guest beside this program.
const char* const KVX_UPDATE_PROGRAM = "/bin/kvx-update";
constexpr int KVX_UPDATE_TIMEOUT_MS = 120000;
constexpr int EXIT_CONTROLLER_BUSY = 18;
constexpr int MODEL_R5 = 1;

struct Message
{
    MessageCode code;
    uintptr_t hidNo;
};
std::deque<Message> received;

intptr_t RecordMessage (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam)
{
    if (message == INPUT_MESSAGE || message == ARRIVAL_MESSAGE || message == REMOVAL_MESSAGE)
        received.push_back ({ message, wParam });
    return platformDefaultWindowProcedure (window, message, wParam, lParam);
}

int MillisecondsLeft (Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
    return left > 0 ? static_cast<int> (left) : 0;
}

// Pumps this thread's messages until one with code (and hidNo, unless any)
// arrives; earlier messages of other kinds stay recorded.
bool WaitForMessage (MessageCode code, int hidNo, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        const auto found = std::find_if (received.begin(), received.end(), [&] (const Message& m) {
            return m.code == code && (hidNo < 0 || m.hidNo == static_cast<uintptr_t> (hidNo));
        });
        if (found != received.end())
        {
            received.erase (found);
            return true;
        }
        const int left = MillisecondsLeft (deadline);
        if (left == 0)
            return false;
        if (platformWaitForMessage (left))
            platformDispatchMessages();
    }
}

// The host's calibration line, in the file that the rig names (it runs
// --calibrate on the host before the boot); false without one.
bool ReadHostCalibration (SystemCallCosts& costs)
{
    const char* path = std::getenv (HOST_CALIBRATION_VARIABLE);
    if (path == nullptr)
        return false;
    std::FILE* file = std::fopen (path, "r");
    if (file == nullptr)
        return false;
    char line[512] = {};
    const bool read = std::fgets (line, sizeof (line), file) != nullptr;
    std::fclose (file);
    return read && ParseCalibrationLine (line, costs);
}

std::string RunSerialBase()
{
    char text[32];
    std::snprintf (text, sizeof (text), "KVX%08lX%05d", static_cast<unsigned long> (::time (nullptr)), ::getpid() % 100000);
    return text;
}

// The hidraw node whose USB device carries serial; empty when there is none.
std::string HidrawNodeWithSerial (udev* context, const std::string& serial)
{
    std::string found;
    udev_enumerate* enumeration = udev_enumerate_new (context);
    udev_enumerate_add_match_subsystem (enumeration, "hidraw");
    udev_enumerate_scan_devices (enumeration);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach (entry, udev_enumerate_get_list_entry (enumeration))
    {
        udev_device* device = udev_device_new_from_syspath (context, udev_list_entry_get_name (entry));
        if (device == nullptr)
            continue;
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype (device, "usb", "usb_device");
        const char* value = usb != nullptr ? udev_device_get_sysattr_value (usb, "serial") : nullptr;
        if (value != nullptr && serial == value && udev_device_get_devnode (device) != nullptr)
            found = udev_device_get_devnode (device);
        udev_device_unref (device);
    }
    udev_enumerate_unref (enumeration);
    return found;
}

// Waits, on the kernel's own device events, until every serial has a hidraw node.
bool WaitForHidrawNodes (const std::vector<std::string>& serials, int timeoutMs)
{
    udev* context = udev_new();
    udev_monitor* monitor = udev_monitor_new_from_netlink (context, "kernel");
    udev_monitor_filter_add_match_subsystem_devtype (monitor, "hidraw", nullptr);
    udev_monitor_enable_receiving (monitor);

    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    bool all = false;
    for (;;)
    {
        all = std::all_of (serials.begin(), serials.end(),
                           [&] (const std::string& s) { return ! HidrawNodeWithSerial (context, s).empty(); });
        const int left = MillisecondsLeft (deadline);
        if (all || left == 0)
            break;
        pollfd watched = { udev_monitor_get_fd (monitor), POLLIN, 0 };
        if (::poll (&watched, 1, left) > 0)
            if (udev_device* device = udev_monitor_receive_device (monitor))
                udev_device_unref (device);
    }
    udev_monitor_unref (monitor);
    udev_unref (context);
    return all;
}

std::array<uint8_t, 32> StartCommand (int fileNumber, int recordCount)
{
    std::array<uint8_t, 32> command {};
    command[0] = CMD_FILE_START;
    command[1] = static_cast<uint8_t> (fileNumber);
    command[2] = static_cast<uint8_t> (recordCount & 0xFF);
    command[3] = static_cast<uint8_t> (recordCount >> 8);
    return command;
}

//==============================================================================
// Both controllers and the library's client side, for the whole run.
class GuestRig : public testing::Environment
{
public:
    void SetUp() override
    {
        const std::string serial = RunSerialBase();
        r5 = std::make_unique<UsbGadget> (UsbGadget::Settings { "kvx_r5", "dummy_udc.0", 0xB3E5, 0x0102, serial + "A" });
        zeta = std::make_unique<UsbGadget> (UsbGadget::Settings { "kvx_zeta", "dummy_udc.1", 0xB3E9, 0x0203, serial + "B" });
        ASSERT_TRUE (r5->create() && zeta->create()) << "configfs refused a gadget";

        const auto plugged = Clock::now();
        ASSERT_TRUE (r5->bind() && zeta->bind());
        ASSERT_TRUE (WaitForHidrawNodes ({ r5->settings().serial, zeta->settings().serial }, DEVICE_TIMEOUT_MS));
        std::printf ("KVX-RIG-TIMING hidraw_after_bind_ms=%lld\n",
                     static_cast<long long> (std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - plugged).count()));

        ASSERT_TRUE (platformRegisterClass ("KVX_RIG_CLIENT", platformProgramModule(), RecordMessage));
        window = platformCreateHiddenWindow ("KVX_RIG_CLIENT", "rig", platformProgramModule());
        ASSERT_NE (window, nullptr);
    }

    void TearDown() override
    {
        HID_Stop();
        HID_SetCallback (nullptr, 0, 0, 0);
        HID_Finalize();
        if (window != nullptr)
            platformDestroyWindow (window);
        zeta.reset();
        r5.reset();
    }

    static std::unique_ptr<UsbGadget> r5, zeta;
    static WindowHandle window;
};

std::unique_ptr<UsbGadget> GuestRig::r5;
std::unique_ptr<UsbGadget> GuestRig::zeta;
WindowHandle GuestRig::window = nullptr;

int hidNoR5 = -1;
int hidNoZeta = -1;

//==============================================================================
// What the main component and the device bridge do for the transfer, over
// the library: commands by HID_Write, answers by input message and HID_Input
// with repeats dropped.
class LibraryPort final : public TransferPort
{
public:
    LibraryPort (int hidNumber, std::vector<uint8_t> mainFile, std::vector<uint8_t> usbFile)
        : hidNo (hidNumber), files { std::move (mainFile), std::move (usbFile) } {}

    bool sendCommand (const uint8_t* command, int length) override
    {
        if (beforeCommand)
            beforeCommand (commandsSent);
        ++commandsSent;
        return HID_Write (hidNo, command, static_cast<unsigned> (length)) == 1;
    }

    bool waitForResponse (int limitMs, TransferResponse& response) override
    {
        const int timeout = limitMs == TRANSFER_WAIT_FOREVER ? DEVICE_TIMEOUT_MS : limitMs;
        const auto deadline = Clock::now() + std::chrono::milliseconds (timeout);
        for (;;)
        {
            if (! WaitForMessage (INPUT_MESSAGE, hidNo, MillisecondsLeft (deadline)))
                return false;
            TransferResponse data {};
            int length = 0;
            HID_Input (hidNo, data.data(), &length);
            if (length > 0 && data != previous)
            {
                previous = data;
                response = data;
                return true;
            }
        }
    }

    void setProgress (double) override {}
    void requestScreen (int screen) override { lastScreen = screen; }

    bool readUpdateFile (int fileIndex, std::vector<uint8_t>& contents) override
    {
        contents = files[fileIndex];
        return true;
    }

    int lastScreen = -1;
    int commandsSent = 0;
    // Called before each command with the number of commands sent so far.
    std::function<void (int sent)> beforeCommand;

private:
    const int hidNo;
    const std::vector<uint8_t> files[2];
    TransferResponse previous {};
};

struct ProgramRun
{
    int exitCode = -1;  // -1: it did not end by itself within the time given
    std::string output; // its standard and error output together
};

// Runs a program to its end, its output collected; killed when it outlives timeoutMs.
// ownNetwork: in a network name space of its own, as an updater in a
// container that was given the controller's device node.
ProgramRun RunProgram (const std::vector<std::string>& arguments, int timeoutMs, bool ownNetwork = false)
{
    ProgramRun run;
    int output[2];
    if (::pipe2 (output, O_CLOEXEC) != 0)
        return run;

    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);

    pid_t child = 0;
    int spawned = 0;
    if (ownNetwork)
    {
        // Only system calls between fork and exec: this process has threads.
        child = ::fork();
        if (child == 0)
        {
            if (::unshare (CLONE_NEWNET) != 0)
                ::_exit (125);
            ::dup2 (output[1], STDOUT_FILENO);
            ::dup2 (output[1], STDERR_FILENO);
            ::execve (argv[0], argv.data(), environ);
            ::_exit (127);
        }
        spawned = child < 0 ? errno : 0;
    }
    else
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, output[1], STDERR_FILENO);
        spawned = posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
    }
    ::close (output[1]);
    if (spawned != 0)
    {
        ::close (output[0]);
        run.output = std::string ("cannot start ") + argv[0] + ": " + std::strerror (spawned);
        return run;
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        pollfd readable = { output[0], POLLIN, 0 };
        const int left = MillisecondsLeft (deadline);
        if (left == 0 || ::poll (&readable, 1, left) <= 0)
            break;
        char buffer[1024];
        const ssize_t got = ::read (output[0], buffer, sizeof (buffer));
        if (got <= 0)
            break;
        run.output.append (buffer, static_cast<size_t> (got));
    }
    ::close (output[0]);

    // Its output ends as it exits; its end may come a moment later.
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid (child, &status, WNOHANG)) == 0 && MillisecondsLeft (deadline) > 0)
        ::poll (nullptr, 0, 10);
    if (ended != child)
    {
        ::kill (child, SIGKILL);
        ::waitpid (child, &status, 0);
        return run;
    }
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    return run;
}

bool WriteBinaryFile (const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream file (path, std::ios::binary);
    file.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
    return static_cast<bool> (file);
}

} // namespace

//==============================================================================
TEST (KernelRig, EnumeratesAndNumbersBothControllersInPortOrder)
{
    ASSERT_EQ (HID_Initialize (platformProgramModule()), 1);
    HID_SetCallback (GuestRig::window, INPUT_MESSAGE, ARRIVAL_MESSAGE, REMOVAL_MESSAGE);

    int numbers[128] = {};
    ASSERT_EQ (HID_EnumHIDno (numbers), 2);
    EXPECT_EQ (HID_GetDeviceCount(), 2);
    // dummy_udc.0 is on bus 1, dummy_udc.1 on bus 2: paths order them so.
    EXPECT_EQ (HID_GetDeviceType (static_cast<unsigned> (numbers[0])), DEVICE_TYPE_R5);
    EXPECT_EQ (HID_GetDeviceType (static_cast<unsigned> (numbers[1])), DEVICE_TYPE_ZETA);
    hidNoR5 = numbers[0];
    hidNoZeta = numbers[1];

    HID_Start();
    EXPECT_FALSE (WaitForMessage (ARRIVAL_MESSAGE, -1, 0)) << "devices present at start are not announced";
}

TEST (KernelRig, FirmwareVersionIsTheUsbReleaseNumber)
{
    int revisions[2] = { -1, -1 };
    HID_GetFirmwareVersion (DEVICE_TYPE_R5, revisions, 1);
    EXPECT_EQ (revisions[0], 102);
    EXPECT_EQ (revisions[1], 0);
    HID_GetFirmwareVersion (DEVICE_TYPE_ZETA, revisions, 1);
    EXPECT_EQ (revisions[0], 203);
}

TEST (KernelRig, AnswersArriveAsInputMessagesWithoutTheIdByte)
{
    ASSERT_GE (hidNoR5, 0);
    const auto command = StartCommand (1, 3);
    ASSERT_EQ (HID_Write (hidNoR5, command.data(), command.size()), 1);
    ASSERT_TRUE (WaitForMessage (INPUT_MESSAGE, hidNoR5, ANSWER_TIMEOUT_MS));

    uint8_t data[256] = {};
    int length = 0;
    HID_Input (hidNoR5, data, &length);
    EXPECT_EQ (length, 33); // the 32-byte value and the byte after it
    EXPECT_EQ (data[0], ACK_FILE_START);
    EXPECT_EQ (data[32], 0);
}

TEST (KernelRig, WritesReachTheWireWithTheirFirstDataByteEvenWhenZero)
{
    ASSERT_GE (hidNoZeta, 0);
    const size_t seen = GuestRig::zeta->outputReportCount();
    const uint8_t data[10] = { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99 };
    ASSERT_EQ (HID_Write (hidNoZeta, data, sizeof (data)), 1);

    std::vector<uint8_t> wire;
    ASSERT_TRUE (GuestRig::zeta->waitForOutputReport (seen, ANSWER_TIMEOUT_MS, wire));
    std::vector<uint8_t> expected (32, 0);
    std::copy (std::begin (data), std::end (data), expected.begin());
    EXPECT_EQ (wire, expected);

    const uint8_t tooLong[33] = {};
    EXPECT_EQ (HID_Write (hidNoZeta, tooLong, sizeof (tooLong)), 0);
}

TEST (KernelRig, UnplugAndReplugOnTheSamePortKeepTheHidNumber)
{
    ASSERT_GE (hidNoZeta, 0);
    ASSERT_TRUE (GuestRig::zeta->unbind());
    const auto unplugged = Clock::now();
    ASSERT_TRUE (WaitForMessage (REMOVAL_MESSAGE, hidNoZeta, DEVICE_TIMEOUT_MS));
    const auto removalMs = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - unplugged).count();
    EXPECT_EQ (HID_GetDeviceType (static_cast<unsigned> (hidNoZeta)), -1);
    EXPECT_EQ (HID_GetDeviceType (static_cast<unsigned> (hidNoR5)), DEVICE_TYPE_R5);

    ASSERT_TRUE (GuestRig::zeta->bind());
    const auto plugged = Clock::now();
    ASSERT_TRUE (WaitForMessage (ARRIVAL_MESSAGE, hidNoZeta, DEVICE_TIMEOUT_MS));
    const auto arrivalMs = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - plugged).count();
    EXPECT_EQ (HID_GetDeviceType (static_cast<unsigned> (hidNoZeta)), DEVICE_TYPE_ZETA);
    std::printf ("KVX-RIG-TIMING removal_message_ms=%lld arrival_message_ms=%lld\n",
                 static_cast<long long> (removalMs), static_cast<long long> (arrivalMs));

    // Neither number saw any other arrival or removal.
    EXPECT_FALSE (WaitForMessage (REMOVAL_MESSAGE, -1, 0));
    EXPECT_FALSE (WaitForMessage (ARRIVAL_MESSAGE, -1, 0));

    // The replugged device reads and writes again.
    const auto command = StartCommand (2, 1);
    ASSERT_EQ (HID_Write (hidNoZeta, command.data(), command.size()), 1);
    EXPECT_TRUE (WaitForMessage (INPUT_MESSAGE, hidNoZeta, ANSWER_TIMEOUT_MS));
}

// The kernel hands a freed hidraw number to the next device. A write for a
// device that went away, before the library has seen the removal, must not
// reach another device that now has the node it was listed with.
TEST (KernelRig, AWriteIsRefusedWhenTheListedNodeNowBelongsToAnotherDevice)
{
    ASSERT_GE (hidNoR5, 0);
    ASSERT_GE (hidNoZeta, 0);
    // A reader keeps its node open, and an open node keeps its number: only
    // the list of the stopped library, which holds no node open, can meet a
    // number handed on.
    HID_Stop();
    int numbers[128] = {};
    ASSERT_EQ (HID_EnumHIDno (numbers), 2);
    udev* context = udev_new();
    const std::string r5Node = HidrawNodeWithSerial (context, GuestRig::r5->settings().serial);
    const std::string zetaNode = HidrawNodeWithSerial (context, GuestRig::zeta->settings().serial);
    ASSERT_FALSE (r5Node.empty() || zetaNode.empty());

    // The device on the lower number leaves; the other one comes back first
    // and takes that number. No message is dispatched meanwhile, so the
    // library has not rescanned.
    const bool r5IsLower = r5Node < zetaNode;
    UsbGadget& leaving = r5IsLower ? *GuestRig::r5 : *GuestRig::zeta;
    UsbGadget& taking = r5IsLower ? *GuestRig::zeta : *GuestRig::r5;
    const int leavingHidNo = r5IsLower ? hidNoR5 : hidNoZeta;
    ASSERT_TRUE (leaving.unbind() && taking.unbind());
    ASSERT_TRUE (taking.bind());
    ASSERT_TRUE (WaitForHidrawNodes ({ taking.settings().serial }, DEVICE_TIMEOUT_MS));
    const std::string takenNode = HidrawNodeWithSerial (context, taking.settings().serial);
    udev_unref (context);

    if (takenNode == (r5IsLower ? r5Node : zetaNode))
    {
        const size_t seen = taking.outputReportCount();
        const auto command = StartCommand (1, 1);
        EXPECT_EQ (HID_Write (leavingHidNo, command.data(), command.size()), 0);
        std::vector<uint8_t> wire;
        EXPECT_FALSE (taking.waitForOutputReport (seen, 300, wire)) << "the report reached the other device";
    }
    else
    {
        ADD_FAILURE() << "the kernel gave the returning device " << takenNode << ", not the freed number";
    }

    // Both come back under their HID numbers, started, for the tests that follow.
    ASSERT_TRUE (leaving.bind());
    ASSERT_TRUE (WaitForHidrawNodes ({ leaving.settings().serial }, DEVICE_TIMEOUT_MS));
    HID_Start();
    WaitForMessage (ARRIVAL_MESSAGE, -1, 500);
    ASSERT_EQ (HID_GetDeviceType (static_cast<unsigned> (hidNoR5)), DEVICE_TYPE_R5);
    ASSERT_EQ (HID_GetDeviceType (static_cast<unsigned> (hidNoZeta)), DEVICE_TYPE_ZETA);
    received.clear();
}

TEST (KernelRig, CompleteTransferOfBothImagesOverUsb)
{
    ASSERT_GE (hidNoR5, 0);
    const auto mainPayload = updfile::samplePayload (26 * 70 + 11, 3);
    const auto usbPayload = updfile::samplePayload (26 * 33, 4);
    const char* const mainTag = "KVX-R5 MAIN     Ver";
    const char* const usbTag = "KVX-R5 USB      Ver";
    const auto mainFile = updfile::makeUpdateFile (mainTag, "105", mainPayload);
    const auto usbFile = updfile::makeUpdateFile (usbTag, "105", usbPayload);
    LibraryPort port (hidNoR5, mainFile, usbFile);

    const auto started = Clock::now();
    FirmwareTransfer transfer (port, { mainTag, inspectUpdateData (mainFile.data(), mainFile.size(), mainTag) },
                               { usbTag, inspectUpdateData (usbFile.data(), usbFile.size(), usbTag) });
    EXPECT_TRUE (transfer.run());
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - started).count();
    std::printf ("KVX-RIG-TIMING transfer_ms=%lld records=%d\n", static_cast<long long> (elapsedMs), 71 + 33);

    EXPECT_EQ (port.lastScreen, SCREEN_DONE);
    EXPECT_EQ (GuestRig::r5->peer().receivedImage (1), updfile::expectedImage (mainPayload));
    EXPECT_EQ (GuestRig::r5->peer().receivedImage (2), updfile::expectedImage (usbPayload));
}

// Two updaters, one controller, two processes: this one transfers to the
// KVX-R5 gadget through the product library holding the controller's transfer
// lock, as the updaters do. Midway, between two commands, the product
// kvx-update is started for the same controller and this process waits for
// its end: it must end with exit 18, naming this process, before it sends
// anything; the gadget counts every output report it gets, and none may come
// while kvx-update runs. The transfer then completes byte-exact. Once it has
// ended, kvx-update updates the controller itself, although this process
// still holds the library.
TEST (KernelRig, SecondUpdaterIsRefusedWhileATransferHoldsTheController)
{
    ASSERT_GE (hidNoR5, 0);
    ASSERT_EQ (::access (KVX_UPDATE_PROGRAM, X_OK), 0) << KVX_UPDATE_PROGRAM << " is not in the guest";
    char usbPort[256] = {};
    char serial[512] = {};
    int release = 0;
    ASSERT_EQ (HID_GetDeviceIdentity (static_cast<unsigned> (hidNoR5), usbPort, sizeof (usbPort), serial, sizeof (serial), &release), 1);
    const ControllerIdentity identity { usbPort, serial };

    const auto* files = filesForModel (MODEL_R5);
    const auto mainPayload = updfile::samplePayload (26 * 50 + 9, 7);
    const auto usbPayload = updfile::samplePayload (26 * 12, 8);
    const auto mainFile = updfile::makeUpdateFile (files->tag[0], "107", mainPayload);
    const auto usbFile = updfile::makeUpdateFile (files->tag[1], "107", usbPayload);
    const std::string folder = "/tmp/kvx-firmware";
    ::mkdir (folder.c_str(), 0755);
    ASSERT_TRUE (WriteBinaryFile (folder + "/" + files->fileName[0], mainFile));
    ASSERT_TRUE (WriteBinaryFile (folder + "/" + files->fileName[1], usbFile));
    const std::vector<std::string> update = { KVX_UPDATE_PROGRAM, "update", folder, "--restart-timeout", "0" };

    TransferLock lock;
    ASSERT_EQ (lock.take (MODEL_R5, identity), TransferLock::Outcome::taken) << lock.problem();

    constexpr int COMMANDS_BEFORE_SECOND = 20;
    LibraryPort port (hidNoR5, mainFile, usbFile);
    ProgramRun second, secondElsewhere;
    size_t reportsBeforeSecond = 0, reportsAfterSecond = 0;
    port.beforeCommand = [&] (int sent) {
        if (sent != COMMANDS_BEFORE_SECOND)
            return;
        reportsBeforeSecond = GuestRig::r5->outputReportCount();
        const auto started = Clock::now();
        second = RunProgram (update, KVX_UPDATE_TIMEOUT_MS);
        // An updater in another network name space is kept out too.
        secondElsewhere = RunProgram (update, KVX_UPDATE_TIMEOUT_MS, true);
        std::printf ("KVX-RIG-TIMING refused_kvx_update_ms=%lld\n",
                     static_cast<long long> (std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - started).count()));
        reportsAfterSecond = GuestRig::r5->outputReportCount();
    };

    const size_t reportsAtStart = GuestRig::r5->outputReportCount();
    FirmwareTransfer transfer (port, { files->tag[0], inspectUpdateData (mainFile.data(), mainFile.size(), files->tag[0]) },
                               { files->tag[1], inspectUpdateData (usbFile.data(), usbFile.size(), files->tag[1]) });
    EXPECT_TRUE (transfer.run());
    lock.release();

    ASSERT_GT (port.commandsSent, COMMANDS_BEFORE_SECOND) << "the transfer ended before the second updater was started";
    EXPECT_EQ (second.exitCode, EXIT_CONTROLLER_BUSY) << second.output;
    EXPECT_NE (second.output.find ("is busy: another updater holds it: kvx_kernel_guest (pid " + std::to_string (::getpid()) + ")"),
               std::string::npos)
        << second.output;
    EXPECT_EQ (secondElsewhere.exitCode, EXIT_CONTROLLER_BUSY) << secondElsewhere.output;
    EXPECT_NE (secondElsewhere.output.find ("is busy: another updater holds it: kvx_kernel_guest (pid " + std::to_string (::getpid()) + ")"),
               std::string::npos)
        << secondElsewhere.output;
    EXPECT_EQ (reportsAfterSecond, reportsBeforeSecond) << "reports reached the controller while the second updaters ran";
    EXPECT_EQ (GuestRig::r5->outputReportCount() - reportsAtStart, static_cast<size_t> (port.commandsSent));
    EXPECT_EQ (port.lastScreen, SCREEN_DONE);
    EXPECT_EQ (GuestRig::r5->peer().receivedImage (1), updfile::expectedImage (mainPayload));
    EXPECT_EQ (GuestRig::r5->peer().receivedImage (2), updfile::expectedImage (usbPayload));

    // The transfer has ended: the controller is free for the next updater,
    // here with files of other contents.
    const auto nextMainPayload = updfile::samplePayload (26 * 30, 9);
    const auto nextUsbPayload = updfile::samplePayload (26 * 10 + 3, 10);
    ASSERT_TRUE (WriteBinaryFile (folder + "/" + files->fileName[0], updfile::makeUpdateFile (files->tag[0], "108", nextMainPayload)));
    ASSERT_TRUE (WriteBinaryFile (folder + "/" + files->fileName[1], updfile::makeUpdateFile (files->tag[1], "108", nextUsbPayload)));
    const auto started = Clock::now();
    const ProgramRun next = RunProgram (update, KVX_UPDATE_TIMEOUT_MS);
    std::printf ("KVX-RIG-TIMING kvx_update_ms=%lld records=%d\n",
                 static_cast<long long> (std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - started).count()), 30 + 11);
    EXPECT_EQ (next.exitCode, 0) << next.output;
    EXPECT_EQ (GuestRig::r5->peer().receivedImage (1), updfile::expectedImage (nextMainPayload));
    EXPECT_EQ (GuestRig::r5->peer().receivedImage (2), updfile::expectedImage (nextUsbPayload));

    // What this process's readers saw of kvx-update's transfer is not for the tests that follow.
    platformDispatchMessages();
    received.clear();
}

// Both ways to the same node take turns, one round trip each, so that both
// see the same load on the machine; every answer reaches both readers, so
// each side drains what the other caused and waits for the answer with the
// next sequence number.
TEST (KernelRig, RoundTripThroughTheLibraryBesideHidapi)
{
    ASSERT_GE (hidNoR5, 0);
    const auto command = StartCommand (1, 1);

    udev* context = udev_new();
    const std::string node = HidrawNodeWithSerial (context, GuestRig::r5->settings().serial);
    udev_unref (context);
    ASSERT_FALSE (node.empty());
    ASSERT_EQ (hid_init(), 0);
    hid_device* device = hid_open_path (node.c_str());
    ASSERT_NE (device, nullptr);
    uint8_t report[33] = {};
    std::copy (command.begin(), command.end(), report + 1);

    uint8_t sequence = 0;
    const auto libraryRoundTrip = [&] (Clock::duration& total, Clock::duration& write) {
        platformDispatchMessages();
        received.clear();
        const auto start = Clock::now();
        if (HID_Write (hidNoR5, command.data(), command.size()) != 1)
            return false;
        write = Clock::now() - start;
        for (;;)
        {
            if (! WaitForMessage (INPUT_MESSAGE, hidNoR5, ANSWER_TIMEOUT_MS))
                return false;
            uint8_t data[256] = {};
            int length = 0;
            HID_Input (hidNoR5, data, &length);
            if (data[0] == ACK_FILE_START && data[4] == static_cast<uint8_t> (sequence + 1))
                break;
        }
        total = Clock::now() - start;
        ++sequence;
        return true;
    };
    const auto hidapiRoundTrip = [&] (Clock::duration& total, Clock::duration& write) {
        uint8_t answer[64] = {};
        while (hid_read_timeout (device, answer, sizeof (answer), 0) > 0) {}
        const auto start = Clock::now();
        if (hid_write (device, report, sizeof (report)) != static_cast<int> (sizeof (report)))
            return false;
        write = Clock::now() - start;
        do
            if (hid_read_timeout (device, answer, sizeof (answer), ANSWER_TIMEOUT_MS) <= 0)
                return false;
        while (answer[4] != static_cast<uint8_t> (sequence + 1));
        total = Clock::now() - start;
        ++sequence;
        return true;
    };

    // Learn the controller's sequence number.
    platformDispatchMessages();
    received.clear();
    ASSERT_EQ (HID_Write (hidNoR5, command.data(), command.size()), 1);
    ASSERT_TRUE (WaitForMessage (INPUT_MESSAGE, hidNoR5, ANSWER_TIMEOUT_MS));
    uint8_t data[256] = {};
    int length = 0;
    HID_Input (hidNoR5, data, &length);
    sequence = data[4];

    std::vector<double> library, libraryWrites, hidapi, hidapiWrites;
    const auto microseconds = [] (Clock::duration d) { return std::chrono::duration<double, std::micro> (d).count(); };
    for (int i = 0; i < ROUND_TRIPS; ++i)
    {
        Clock::duration total {}, write {};
        ASSERT_TRUE (libraryRoundTrip (total, write)) << "round trip " << i;
        library.push_back (microseconds (total));
        libraryWrites.push_back (microseconds (write));
        ASSERT_TRUE (hidapiRoundTrip (total, write)) << "round trip " << i;
        hidapi.push_back (microseconds (total));
        hidapiWrites.push_back (microseconds (write));
    }
    hid_close (device);
    hid_exit();

    const SystemCallCosts guestCosts = MeasureSystemCallCosts();
    const FileCallCosts hidrawCosts = MeasureFileCallCosts (node.c_str());
    std::printf ("%s\n", CalibrationLine ("guest", guestCosts, &hidrawCosts).c_str());

    const auto median = [] (std::vector<double> values) {
        std::nth_element (values.begin(), values.begin() + static_cast<std::ptrdiff_t> (values.size() / 2), values.end());
        return values[values.size() / 2];
    };
    const GuestRoundTrips measured { median (library), median (hidapi), median (libraryWrites), median (hidapiWrites) };
    SystemCallCosts hostCosts;
    const bool hostKnown = ReadHostCalibration (hostCosts);
    char hostScaled[64] = "";
    if (hostKnown)
        std::snprintf (hostScaled, sizeof (hostScaled), " round_trip_ratio_host_scaled=%.2f",
                       HostScaledRatio (measured, guestCosts, hidrawCosts, hostCosts));
    std::printf ("KVX-RIG-TIMING median round_trip_hidlink_us=%.0f round_trip_hidapi_us=%.0f ratio=%.2f%s"
                 " write_hidlink_us=%.0f write_hidapi_us=%.0f (%d round trips each, interleaved)\n",
                 measured.libraryUs, measured.hidapiUs, measured.libraryUs / measured.hidapiUs, hostScaled,
                 measured.libraryWriteUs, measured.hidapiWriteUs, ROUND_TRIPS);
}

TEST (KernelRig, QueriesNeedNoAccessToTheNodesButWritesDo)
{
    // devtmpfs makes the nodes root's with mode 0600: a user without a udev
    // rule still sees the controllers, but cannot talk to them.
    char* const arguments[] = { const_cast<char*> ("/proc/self/exe"), const_cast<char*> (UNPRIVILEGED_QUERY_FLAG), nullptr };
    pid_t child = 0;
    ASSERT_EQ (posix_spawn (&child, "/proc/self/exe", nullptr, nullptr, arguments, environ), 0);
    int status = 0;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 2) << "2 controllers and no write";
}

int RunUnprivilegedQuery()
{
    if (setgid (NOBODY) != 0 || setuid (NOBODY) != 0)
        return 255;
    int numbers[128] = {};
    const int count = HID_EnumHIDno (numbers);
    const uint8_t data[1] = { 0x00 };
    const bool written = count > 0 && HID_Write (numbers[0], data, sizeof (data)) == 1;
    return count + (written ? WRITE_WENT_THROUGH : 0);
}

int main (int argc, char** argv)
{
    if (argc == 2 && std::strcmp (argv[1], UNPRIVILEGED_QUERY_FLAG) == 0)
        return RunUnprivilegedQuery();

    if (argc == 2 && std::strcmp (argv[1], CALIBRATE_FLAG) == 0)
    {
        std::printf ("%s\n", CalibrationLine ("host", MeasureSystemCallCosts(), nullptr).c_str());
        return 0;
    }

    testing::InitGoogleTest (&argc, argv);
    testing::AddGlobalTestEnvironment (new GuestRig());
    return RUN_ALL_TESTS();
}

// The product kvx-update reads the version back after the update: the gadget
// restarts as a controller does (it leaves the bus and comes back on its port
// with a new bcdDevice), and kvx-update, which shares the library with this
// process and so is told of no device changes, finds it by looking. A gadget
// that never comes back ends with 16 once the bound has passed.
TEST (KernelRig, KvxUpdateReadsTheVersionBackAfterTheRestart)
{
    ASSERT_GE (hidNoR5, 0);
    ASSERT_EQ (::access (KVX_UPDATE_PROGRAM, X_OK), 0) << KVX_UPDATE_PROGRAM << " is not in the guest";
    const auto* files = filesForModel (MODEL_R5);
    const std::string folder = "/tmp/kvx-firmware-readback";
    ::mkdir (folder.c_str(), 0755);
    const auto mainPayload = updfile::samplePayload (26 * 20, 11);
    ASSERT_TRUE (WriteBinaryFile (folder + "/" + files->fileName[0], updfile::makeUpdateFile (files->tag[0], "123", mainPayload)));
    ASSERT_TRUE (WriteBinaryFile (folder + "/" + files->fileName[1], updfile::makeUpdateFile (files->tag[1], "123", updfile::samplePayload (26 * 5, 12))));

    ProgramRun restarted;
    std::thread updater ([&] { restarted = RunProgram ({ KVX_UPDATE_PROGRAM, "update", folder, "--restart-timeout", "60" }, KVX_UPDATE_TIMEOUT_MS); });
    const auto giveUpAt = Clock::now() + std::chrono::milliseconds (KVX_UPDATE_TIMEOUT_MS);

    // The gadget is done from the updates before: it must have taken this one's images.
    const auto updatedNow = [&] {
        return GuestRig::r5->peer().state() == "done" && GuestRig::r5->peer().receivedImage (1) == updfile::expectedImage (mainPayload);
    };

    while (! updatedNow() && Clock::now() < giveUpAt)
        ::poll (nullptr, 0, 20);

    // A controller restarts a while after its last answer, and is off the bus
    // while it boots; a restart that cut that answer off would leave
    // kvx-update, which shares the library with this process and so hears of
    // no removal, waiting for it without limit.
    const bool updated = updatedNow();
    if (updated)
    {
        ::poll (nullptr, 0, 1000);
        GuestRig::r5->restartWithRevisionAfter (0x0123, 1000);
    }
    updater.join();

    ASSERT_TRUE (updated) << restarted.output;
    EXPECT_EQ (restarted.exitCode, 0) << restarted.output;
    EXPECT_NE (restarted.output.find ("Done: the KVX-R5 restarted with Ver. 1.23"), std::string::npos) << restarted.output;

    const ProgramRun neverBack = RunProgram ({ KVX_UPDATE_PROGRAM, "update", folder, "--restart-timeout", "3" }, KVX_UPDATE_TIMEOUT_MS);
    EXPECT_EQ (neverBack.exitCode, 16) << neverBack.output;
    EXPECT_NE (neverBack.output.find ("did not come back after the update"), std::string::npos) << neverBack.output;

    // This process's library saw the gadget leave and come back; the test
    // comes last of those that use this process's library, so none relies on
    // its readers afterwards.
    platformDispatchMessages();
    received.clear();
}

//==============================================================================
// kvx-update update --all against two KVX-R5 gadgets at once: the rig's own
// and a second one on dummy_hcd's third controller, plugged in for these tests
// only, since the tests before count two devices. The KVX-ZETA stays plugged
// in, a controller of another model for --all to pass by.
namespace
{
constexpr uint16_t PRODUCT_ID_R5 = 0xB3E5;
const char* const SECOND_R5_CONTROLLER = "dummy_udc.2";
constexpr int EXIT_SOME_FAILED = 17;

// The name in sysfs ("3-1") of the USB device with serial, its port; empty when there is none.
std::string UsbPortWithSerial (const std::string& serial)
{
    std::string port;
    udev* context = udev_new();
    udev_enumerate* enumeration = udev_enumerate_new (context);
    udev_enumerate_add_match_subsystem (enumeration, "usb");
    udev_enumerate_add_match_sysattr (enumeration, "serial", serial.c_str());
    udev_enumerate_scan_devices (enumeration);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach (entry, udev_enumerate_get_list_entry (enumeration))
    {
        udev_device* device = udev_device_new_from_syspath (context, udev_list_entry_get_name (entry));
        if (device == nullptr)
            continue;
        const char* type = udev_device_get_devtype (device);
        if (type != nullptr && std::strcmp (type, "usb_device") == 0)
            port = udev_device_get_sysname (device);
        udev_device_unref (device);
    }
    udev_enumerate_unref (enumeration);
    udev_unref (context);
    return port;
}

// How kvx-update calls the controller on port in its results ("HID 2"), from
// the list it begins with, where each path ends in "#usb-PORT#{...}"; empty
// when it listed none there.
std::string KvxUpdateNameOnPort (const std::string& output, const std::string& port)
{
    const std::string listed = "  HID ";
    size_t start = 0;
    while (start < output.size())
    {
        const size_t end = std::min (output.find ('\n', start), output.size());
        const std::string line = output.substr (start, end - start);
        start = end + 1;
        const size_t space = line.find (" (", listed.size());
        if (line.compare (0, listed.size(), listed) == 0 && space != std::string::npos && line.find ("#usb-" + port + "#") != std::string::npos)
            return line.substr (2, space - 2);
    }
    return {};
}

// Waits until the gadget has taken both images, then restarts it with
// revision as a controller does: a while after its last answer, and off the
// bus while it boots. False, without a restart, when the images did not come
// before the updater ended or the time ran out.
bool RestartOnceUpdated (UsbGadget& gadget, const std::vector<uint8_t>& mainImage, const std::vector<uint8_t>& usbImage,
                         uint16_t revision, const std::atomic<bool>& updaterEnded)
{
    const auto giveUpAt = Clock::now() + std::chrono::milliseconds (KVX_UPDATE_TIMEOUT_MS);
    const auto updated = [&] {
        return gadget.peer().state() == "done" && gadget.peer().receivedImage (1) == mainImage
            && gadget.peer().receivedImage (2) == usbImage;
    };

    while (! updated() && ! updaterEnded && Clock::now() < giveUpAt)
        ::poll (nullptr, 0, 20);

    if (! updated())
        return false;

    ::poll (nullptr, 0, 1000);
    gadget.restartWithRevisionAfter (revision, 1000);
    return true;
}

bool Contains (const std::string& text, const std::string& part)
{
    return text.find (part) != std::string::npos;
}

// How kvx-update names a controller in its results: "HID 2 on port 3-1, serial ...".
std::string Named (const std::string& hid, const std::string& port, const UsbGadget& gadget)
{
    return hid + " on port " + port + ", serial " + gadget.settings().serial;
}
} // namespace

class KvxUpdateAll : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // kvx-update is the library's only client now, as on a user's
        // machine, and so hears of a controller's removal.
        HID_Stop();
        HID_SetCallback (nullptr, 0, 0, 0);
        HID_Finalize();
        platformDispatchMessages();
        received.clear();

        second = std::make_unique<UsbGadget> (
            UsbGadget::Settings { "kvx_r5_second", SECOND_R5_CONTROLLER, PRODUCT_ID_R5, 0x0102, RunSerialBase() + "C" });
        secondPlugged = second->create() && second->bind()
            && WaitForHidrawNodes ({ GuestRig::r5->settings().serial, second->settings().serial }, DEVICE_TIMEOUT_MS);
        // Each keeps its port across its restarts.
        rigPort = UsbPortWithSerial (GuestRig::r5->settings().serial);
        secondPort = UsbPortWithSerial (second->settings().serial);
    }

    static void TearDownTestSuite() { second.reset(); }

    // Update files of version (three digits) in folder, their images in mainImage and usbImage.
    static bool WriteUpdateFiles (const std::string& folder, const char* version, int mainBytes, int usbBytes, uint8_t seed)
    {
        const auto* files = filesForModel (MODEL_R5);
        const auto mainPayload = updfile::samplePayload (mainBytes, seed);
        const auto usbPayload = updfile::samplePayload (usbBytes, static_cast<uint8_t> (seed + 1));
        mainImage = updfile::expectedImage (mainPayload);
        usbImage = updfile::expectedImage (usbPayload);
        ::mkdir (folder.c_str(), 0755);
        return WriteBinaryFile (folder + "/" + files->fileName[0], updfile::makeUpdateFile (files->tag[0], version, mainPayload))
            && WriteBinaryFile (folder + "/" + files->fileName[1], updfile::makeUpdateFile (files->tag[1], version, usbPayload));
    }

    static std::unique_ptr<UsbGadget> second;
    static bool secondPlugged;
    static std::string rigPort, secondPort;
    static std::vector<uint8_t> mainImage, usbImage;
};

std::unique_ptr<UsbGadget> KvxUpdateAll::second;
bool KvxUpdateAll::secondPlugged = false;
std::string KvxUpdateAll::rigPort;
std::string KvxUpdateAll::secondPort;
std::vector<uint8_t> KvxUpdateAll::mainImage;
std::vector<uint8_t> KvxUpdateAll::usbImage;

// Each gadget gets its own transfer and restarts on its own port once it has
// the images; kvx-update finds each one back there and reads its version.
TEST_F (KvxUpdateAll, UpdatesBothGadgetsAtOnceAndReadsEachVersionBack)
{
    ASSERT_TRUE (secondPlugged) << "the second KVX-R5 gadget was not plugged in";
    ASSERT_EQ (::access (KVX_UPDATE_PROGRAM, X_OK), 0) << KVX_UPDATE_PROGRAM << " is not in the guest";
    const std::string folder = "/tmp/kvx-firmware-all";
    ASSERT_TRUE (WriteUpdateFiles (folder, "131", 26 * 40 + 5, 26 * 8, 31));

    UsbGadget* const gadgets[] = { GuestRig::r5.get(), second.get() };
    std::atomic<bool> updaterEnded { false };
    ProgramRun run;
    const auto started = Clock::now();
    std::thread updater ([&] {
        run = RunProgram ({ KVX_UPDATE_PROGRAM, "update", folder, "--all", "--restart-timeout", "60" }, KVX_UPDATE_TIMEOUT_MS);
        updaterEnded = true;
    });
    bool restarted[2] = {};
    std::thread restarts[2];
    for (int i = 0; i < 2; ++i)
        restarts[i] = std::thread ([&, i] { restarted[i] = RestartOnceUpdated (*gadgets[i], mainImage, usbImage, 0x0131, updaterEnded); });
    for (auto& restart : restarts)
        restart.join();
    updater.join();
    std::printf ("KVX-RIG-TIMING kvx_update_all_ms=%lld controllers=2\n",
                 static_cast<long long> (std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - started).count()));

    EXPECT_TRUE (restarted[0] && restarted[1]) << run.output;
    EXPECT_EQ (run.exitCode, 0) << run.output;
    for (auto* gadget : gadgets)
    {
        EXPECT_EQ (gadget->peer().receivedImage (1), mainImage) << gadget->settings().controller;
        EXPECT_EQ (gadget->peer().receivedImage (2), usbImage) << gadget->settings().controller;
    }
    const std::string rigR5 = KvxUpdateNameOnPort (run.output, rigPort);
    const std::string secondR5 = KvxUpdateNameOnPort (run.output, secondPort);
    ASSERT_FALSE (rigR5.empty() || secondR5.empty()) << "ports " << rigPort << " and " << secondPort << " not listed:\n"
                                                     << run.output;
    EXPECT_TRUE (Contains (run.output, Named (rigR5, rigPort, *GuestRig::r5) + ": done: the KVX-R5 restarted with Ver. 1.31")) << run.output;
    EXPECT_TRUE (Contains (run.output, Named (secondR5, secondPort, *second) + ": done: the KVX-R5 restarted with Ver. 1.31")) << run.output;
    EXPECT_TRUE (Contains (run.output, ": skipped: not a KVX-R5")) << run.output;
    EXPECT_TRUE (Contains (run.output, "Summary: 2 of 2 KVX-R5 done (2 verified), 0 failed; 1 skipped")) << run.output;
}

// The second gadget is pulled out partway through the main image: its
// transfer ends alone with the removal named, and the rig's KVX-R5 takes every
// record and is read back after its restart.
TEST_F (KvxUpdateAll, ARemovedGadgetFailsAloneWhileTheOtherFinishesWhole)
{
    ASSERT_TRUE (secondPlugged) << "the second KVX-R5 gadget was not plugged in";
    const std::string folder = "/tmp/kvx-firmware-all-removal";
    ASSERT_TRUE (WriteUpdateFiles (folder, "132", 26 * 80 + 3, 26 * 12, 41));

    constexpr size_t REPORTS_BEFORE_REMOVAL = 25;
    const size_t secondAtStart = second->outputReportCount();
    std::atomic<bool> updaterEnded { false };
    ProgramRun run;
    const auto started = Clock::now();
    std::thread updater ([&] {
        run = RunProgram ({ KVX_UPDATE_PROGRAM, "update", folder, "--all", "--restart-timeout", "60" }, KVX_UPDATE_TIMEOUT_MS);
        updaterEnded = true;
    });
    bool restarted = false;
    std::thread restart ([&] { restarted = RestartOnceUpdated (*GuestRig::r5, mainImage, usbImage, 0x0132, updaterEnded); });

    size_t seen = secondAtStart;
    std::vector<uint8_t> report;
    while (seen - secondAtStart < REPORTS_BEFORE_REMOVAL && second->waitForOutputReport (seen, DEVICE_TIMEOUT_MS, report))
        seen = second->outputReportCount();
    const bool removedMidway = seen - secondAtStart >= REPORTS_BEFORE_REMOVAL && second->unbind();

    restart.join();
    updater.join();
    std::printf ("KVX-RIG-TIMING kvx_update_all_one_removed_ms=%lld reports_before_removal=%zu\n",
                 static_cast<long long> (std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - started).count()),
                 seen - secondAtStart);

    ASSERT_TRUE (removedMidway) << run.output;
    EXPECT_NE (second->peer().receivedImage (1), mainImage) << "the second gadget had the whole image before it was pulled out";
    EXPECT_TRUE (restarted) << run.output;
    EXPECT_EQ (GuestRig::r5->peer().receivedImage (1), mainImage);
    EXPECT_EQ (GuestRig::r5->peer().receivedImage (2), usbImage);
    EXPECT_EQ (run.exitCode, EXIT_SOME_FAILED) << run.output;
    const std::string rigR5 = KvxUpdateNameOnPort (run.output, rigPort);
    const std::string secondR5 = KvxUpdateNameOnPort (run.output, secondPort);
    ASSERT_FALSE (rigR5.empty() || secondR5.empty()) << "ports " << rigPort << " and " << secondPort << " not listed:\n"
                                                     << run.output;
    // The one that stayed is found on its port, although the other left.
    EXPECT_TRUE (Contains (run.output, Named (rigR5, rigPort, *GuestRig::r5) + ": done: the KVX-R5 restarted with Ver. 1.32")) << run.output;
    EXPECT_TRUE (Contains (run.output, Named (secondR5, secondPort, *second) + ": failed (controller-removed): the controller was removed")) << run.output;
    EXPECT_TRUE (Contains (run.output, "kvx-update: 1 of 2 KVX-R5 failed:")) << run.output;
}

// Each gadget is known by its own port and version: list shows each one's own
// bcdDevice beside its port; update --port of the second, which comes back
// with its old bcdDevice, ends 15 naming that version and sends nothing to
// the other; --all where the rig's comes back old gives 15 for it and
// verified for the second, each named by its port.
TEST_F (KvxUpdateAll, EachGadgetIsReadBackOnItsOwnPortWithItsOwnVersion)
{
    // The test before pulled the second gadget out.
    ASSERT_TRUE (second->bind() && WaitForHidrawNodes ({ GuestRig::r5->settings().serial, second->settings().serial }, DEVICE_TIMEOUT_MS));
    const ProgramRun listed = RunProgram ({ KVX_UPDATE_PROGRAM, "list" }, KVX_UPDATE_TIMEOUT_MS);
    EXPECT_EQ (listed.exitCode, 0) << listed.output;
    // The rig's came back with 1.32, the second with 1.31, before.
    EXPECT_TRUE (Contains (listed.output, "Ver. 1.32     " + rigPort + " ")) << listed.output;
    EXPECT_TRUE (Contains (listed.output, "Ver. 1.31     " + secondPort + " ")) << listed.output;

    const std::string folder = "/tmp/kvx-firmware-ports";
    ASSERT_TRUE (WriteUpdateFiles (folder, "133", 26 * 20, 26 * 4, 51));
    const size_t rigAtStart = GuestRig::r5->outputReportCount();
    std::atomic<bool> updaterEnded { false };
    ProgramRun byPort;
    std::thread updater ([&] {
        byPort = RunProgram ({ KVX_UPDATE_PROGRAM, "update", folder, "--port", secondPort, "--restart-timeout", "60" }, KVX_UPDATE_TIMEOUT_MS);
        updaterEnded = true;
    });
    const bool restartedOld = RestartOnceUpdated (*second, mainImage, usbImage, 0x0131, updaterEnded);
    updater.join();
    EXPECT_TRUE (restartedOld) << byPort.output;
    EXPECT_EQ (byPort.exitCode, 15) << byPort.output;
    EXPECT_TRUE (Contains (byPort.output, "restarted with Ver. 1.31, not with Ver. 1.33")) << byPort.output;
    EXPECT_EQ (GuestRig::r5->outputReportCount(), rigAtStart) << "the other gadget was sent to";

    ASSERT_TRUE (WriteUpdateFiles (folder, "134", 26 * 20, 26 * 4, 61));
    updaterEnded = false;
    ProgramRun all;
    updater = std::thread ([&] {
        all = RunProgram ({ KVX_UPDATE_PROGRAM, "update", folder, "--all", "--restart-timeout", "60" }, KVX_UPDATE_TIMEOUT_MS);
        updaterEnded = true;
    });
    bool restarted[2] = {};
    std::thread rigRestart ([&] { restarted[0] = RestartOnceUpdated (*GuestRig::r5, mainImage, usbImage, 0x0132, updaterEnded); });
    std::thread secondRestart ([&] { restarted[1] = RestartOnceUpdated (*second, mainImage, usbImage, 0x0134, updaterEnded); });
    rigRestart.join();
    secondRestart.join();
    updater.join();
    EXPECT_TRUE (restarted[0] && restarted[1]) << all.output;
    EXPECT_EQ (all.exitCode, EXIT_SOME_FAILED) << all.output;
    const std::string rigR5 = KvxUpdateNameOnPort (all.output, rigPort);
    const std::string secondR5 = KvxUpdateNameOnPort (all.output, secondPort);
    EXPECT_TRUE (Contains (all.output, Named (rigR5, rigPort, *GuestRig::r5) + ": failed (other-version): the KVX-R5 restarted with Ver. 1.32")) << all.output;
    EXPECT_TRUE (Contains (all.output, Named (secondR5, secondPort, *second) + ": done: the KVX-R5 restarted with Ver. 1.34")) << all.output;
}
