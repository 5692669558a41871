// Drives the product hidlink.dll under Wine against real USB HID devices:
// run inside the kernel rig's guest, where kvx_wine_rig_gadgets serves two
// simulated controllers (r5 and zeta) and a device with a foreign product id
// as configfs HID gadgets, and carries out this program's requests to unplug,
// replug and repeat a report (files in the control folder, see
// tests/kernel/WineRigGadgets.cpp). Checks enumeration and types, versions,
// reports, device changes and the stop, then measures the round trip.
//   Usage: HidlinkRigClient.exe CONTROL_FOLDER | --desktop MARKER_FILE
//                               | --run EXIT_CODE_FILE PROGRAM
// With --desktop it holds Wine's desktop for the rig (see holdDesktop); with
// --run it runs PROGRAM and writes its exit code (see runProgram).
// Prints one line per failed check and KVX-RIG-TIMING lines; exit status 0
// when every check held.
#include "WineChecks.h"
#include "hidlink.h"

#include <windows.h>
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace
{
constexpr UINT INPUT_MESSAGE = 0x403;
constexpr UINT ARRIVAL_MESSAGE = 0x402;
constexpr UINT REMOVAL_MESSAGE = 0x401;
constexpr int TYPE_R5 = 9;
constexpr int TYPE_ZETA = 13;
constexpr DWORD ENUMERATION_TIMEOUT_MS = 60000;
constexpr DWORD DEVICE_TIMEOUT_MS = 30000;
constexpr DWORD ANSWER_TIMEOUT_MS = 5000;
constexpr DWORD QUIET_MS = 1500;
constexpr DWORD STOP_LIMIT_MS = 10000;
const char* const DESKTOP_ONLY_FLAG = "--desktop";
const char* const RUN_FLAG = "--run";
constexpr int ROUND_TRIPS = 200;
constexpr uint8_t CMD_FILE_START = 0xF0;
constexpr uint8_t ACK_FILE_START = 0xF8;
constexpr size_t SEQUENCE_BYTE = 4;

struct Message
{
    UINT code;
    WPARAM hidNo;
};
std::deque<Message> received;
std::string controlFolder;

LRESULT CALLBACK recordMessage (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == INPUT_MESSAGE || message == ARRIVAL_MESSAGE || message == REMOVAL_MESSAGE)
        received.push_back ({ message, wParam });
    return DefWindowProcA (window, message, wParam, lParam);
}

void pump()
{
    MSG message;
    while (PeekMessageA (&message, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage (&message);
        DispatchMessageA (&message);
    }
}

// Pumps messages until one with code (and hidNo, unless negative) arrives.
bool waitForMessage (UINT code, int hidNo, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;)
    {
        pump();
        const auto found = std::find_if (received.begin(), received.end(), [&] (const Message& m) {
            return m.code == code && (hidNo < 0 || m.hidNo == static_cast<WPARAM> (hidNo));
        });
        if (found != received.end())
        {
            received.erase (found);
            return true;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        MsgWaitForMultipleObjects (0, nullptr, FALSE, static_cast<DWORD> (deadline - now), QS_ALLINPUT);
    }
}

size_t countOf (UINT code)
{
    pump();
    return static_cast<size_t> (std::count_if (received.begin(), received.end(), [&] (const Message& m) { return m.code == code; }));
}

// Asks the gadget server for something and waits until it was done.
bool request (const std::string& verb, const char* gadget)
{
    const std::string path = controlFolder + "\\" + verb + "-" + gadget;
    const HANDLE file = CreateFileA (path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle (file);

    const ULONGLONG deadline = GetTickCount64() + DEVICE_TIMEOUT_MS;
    while (GetFileAttributesA (path.c_str()) != INVALID_FILE_ATTRIBUTES)
    {
        if (GetTickCount64() >= deadline)
            return false;
        pump();
        Sleep (10);
    }
    return true;
}

std::vector<uint8_t> startCommand (int fileNumber, int recordCount)
{
    std::vector<uint8_t> command (32, 0);
    command[0] = CMD_FILE_START;
    command[1] = static_cast<uint8_t> (fileNumber);
    command[2] = static_cast<uint8_t> (recordCount & 0xFF);
    command[3] = static_cast<uint8_t> (recordCount >> 8);
    return command;
}

double elapsedMs (LARGE_INTEGER since)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter (&now);
    QueryPerformanceFrequency (&frequency);
    return 1000.0 * static_cast<double> (now.QuadPart - since.QuadPart) / static_cast<double> (frequency.QuadPart);
}

LARGE_INTEGER now()
{
    LARGE_INTEGER value;
    QueryPerformanceCounter (&value);
    return value;
}

// Writes a start command and waits for its answer; the answer's data, and
// in writeMs how long HID_Write took.
bool exchange (int hidNo, std::vector<uint8_t>& answer, double& writeMs)
{
    const auto command = startCommand (1, 1);
    const LARGE_INTEGER started = now();
    const int written = HID_Write (hidNo, command.data(), static_cast<unsigned> (command.size()));
    writeMs = elapsedMs (started);
    if (written != 1)
        return false;
    if (! waitForMessage (INPUT_MESSAGE, hidNo, ANSWER_TIMEOUT_MS))
        return false;
    answer.assign (256, 0);
    int length = 0;
    HID_Input (hidNo, answer.data(), &length);
    answer.resize (static_cast<size_t> (std::max (length, 0)));
    return true;
}

bool exchange (int hidNo, std::vector<uint8_t>& answer)
{
    double writeMs = 0;
    return exchange (hidNo, answer, writeMs);
}

// HID interfaces of the test vendor that the system lists, the foreign one included.
int countVendorInterfaces()
{
    GUID hidGuid;
    HidD_GetHidGuid (&hidGuid);
    const HDEVINFO set = SetupDiGetClassDevsA (&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return 0;

    int count = 0;
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof (data);
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces (set, nullptr, &hidGuid, i, &data); ++i)
    {
        char buffer[1024] = {};
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*> (buffer);
        detail->cbSize = sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA (set, &data, detail, sizeof (buffer), nullptr, nullptr))
        {
            std::string path = detail->DevicePath;
            std::transform (path.begin(), path.end(), path.begin(), [] (char c) { return static_cast<char> (toupper (c)); });
            if (path.find ("VID_7A3C") != std::string::npos)
                ++count;
        }
    }
    SetupDiDestroyDeviceInfoList (set);
    return count;
}

// Device-change messages come from the system's PlugPlay service; where it
// does not run, no program hears of a device change.
bool plugPlayServiceRuns()
{
    const SC_HANDLE manager = OpenSCManagerA (nullptr, nullptr, SC_MANAGER_CONNECT);
    const SC_HANDLE service = manager != nullptr ? OpenServiceA (manager, "PlugPlay", SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS status = {};
    const bool running = service != nullptr && QueryServiceStatus (service, &status) && status.dwCurrentState == SERVICE_RUNNING;
    if (service != nullptr)
        CloseServiceHandle (service);
    if (manager != nullptr)
        CloseServiceHandle (manager);
    return running;
}

// Wine's desktop process records the display driver it loaded (or why none
// loaded) under one volatile key per desktop, before it makes the desktop
// window. True once a driver is recorded; error gets a recorded failure.
bool desktopDriverLoaded (std::string& error)
{
    HKEY video;
    if (RegOpenKeyExA (HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Video", 0, KEY_READ, &video) != ERROR_SUCCESS)
        return false;
    bool loaded = false;
    char name[256];
    for (DWORD i = 0; ! loaded; ++i)
    {
        DWORD nameLength = sizeof (name);
        if (RegEnumKeyExA (video, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY adapter;
        if (RegOpenKeyExA (video, (std::string (name) + "\\0000").c_str(), 0, KEY_READ, &adapter) != ERROR_SUCCESS)
            continue;
        char value[256] = {};
        DWORD size = sizeof (value) - 1;
        if (RegQueryValueExA (adapter, "GraphicsDriver", nullptr, nullptr, reinterpret_cast<BYTE*> (value), &size) == ERROR_SUCCESS)
            loaded = true;
        size = sizeof (value) - 1;
        if (! loaded && RegQueryValueExA (adapter, "DriverError", nullptr, nullptr, reinterpret_cast<BYTE*> (value), &size) == ERROR_SUCCESS)
            error = value;
        RegCloseKey (adapter);
    }
    RegCloseKey (video);
    return loaded;
}

// Run by Wine's desktop process (explorer.exe /desktop COMMAND runs COMMAND
// once its desktop window is made). A process whose first window, or first
// wait for messages, comes while there is no desktop window makes Wine start
// a desktop process and wait for it ten seconds at most; under emulation that
// is too short, and the process, and often the whole desktop, is left without
// a display driver. So the rig starts the desktop process itself, with this
// as its command, and starts nothing else that makes windows until this
// writes "desktop ready" to the marker file. Wine ends the desktop process a
// second after its last other user leaves, so this stays until it is killed.
int holdDesktop (const char* className, HINSTANCE instance, const char* markerPath)
{
    std::string error;
    const bool loaded = desktopDriverLoaded (error);
    const HWND window = CreateWindowExA (0, className, "", 0, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
    const std::string outcome = window != nullptr ? "desktop ready\n"
                                                  : "no window: " + (loaded ? std::string ("the display driver is recorded") : error) + "\n";
    const HANDLE marker = CreateFileA (markerPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (marker == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile (marker, outcome.data(), static_cast<DWORD> (outcome.size()), &written, nullptr);
    CloseHandle (marker);
    if (window == nullptr)
        return 1;
    for (;;)
    {
        MsgWaitForMultipleObjects (0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
        pump();
    }
}

// Runs a program and writes its exit code to a file once it has ended. Wine
// kills a process's Unix side one second after its Windows side has ended;
// under emulation its Unix teardown can take longer, so the exit status that
// Wine's launcher reports is then a kill, not the program's exit code.
int runProgram (const char* exitCodePath, const char* program)
{
    std::string commandLine = std::string ("\"") + program + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION process = {};
    if (! CreateProcessA (nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    {
        std::printf ("KVX-WINE-RIG could not start %s: error %lu\n", program, GetLastError());
        return 1;
    }
    WaitForSingleObject (process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess (process.hProcess, &exitCode);
    CloseHandle (process.hThread);
    CloseHandle (process.hProcess);

    const std::string text = std::to_string (exitCode) + "\n";
    const HANDLE file = CreateFileA (exitCodePath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile (file, text.data(), static_cast<DWORD> (text.size()), &written, nullptr);
    CloseHandle (file);
    return 0;
}

//==============================================================================
int hidNoR5 = -1;
int hidNoZeta = -1;

void testEnumeration()
{
    std::printf ("enumeration and types\n");
    const LARGE_INTEGER started = now();
    int numbers[128] = {};
    int count = 0;
    // Wine's HID bus reports the devices it finds shortly after its start.
    while ((count = HID_EnumHIDno (numbers)) < 2 && elapsedMs (started) < ENUMERATION_TIMEOUT_MS)
        Sleep (100);
    std::printf ("KVX-RIG-TIMING wine_enumeration_ms=%.0f\n", elapsedMs (started));

    CHECK (count == 2);
    CHECK (HID_GetDeviceCount() == 2);
    CHECK (countVendorInterfaces() == 3);
    if (count != 2)
        return;

    std::vector<int> types = { HID_GetDeviceType (static_cast<unsigned> (numbers[0])),
                               HID_GetDeviceType (static_cast<unsigned> (numbers[1])) };
    CHECK ((types == std::vector<int> { TYPE_R5, TYPE_ZETA } || types == std::vector<int> { TYPE_ZETA, TYPE_R5 }));
    hidNoR5 = types[0] == TYPE_R5 ? numbers[0] : numbers[1];
    hidNoZeta = types[0] == TYPE_R5 ? numbers[1] : numbers[0];
    std::printf ("  r5 is HID number %d, zeta %d\n", hidNoR5, hidNoZeta);
}

void testVersions()
{
    std::printf ("versions\n");
    int revisions[2] = { -1, -1 };
    HID_GetFirmwareVersion (TYPE_R5, revisions, 1);
    CHECK (revisions[0] == 102);
    CHECK (revisions[1] == 0);
    HID_GetFirmwareVersion (TYPE_ZETA, revisions, 1);
    CHECK (revisions[0] == 203);

    // No driver files in the prefix: the services run and find nothing.
    for (int type : { 1, 2, 3 })
    {
        char version[256];
        std::memset (version, 'x', sizeof (version));
        CHECK (HID_GetDriverVersion (type, version) == 0);
        CHECK (version[0] == '\0');
    }
}

void testReports()
{
    std::printf ("reports\n");
    std::vector<uint8_t> answer;
    CHECK (exchange (hidNoR5, answer));
    CHECK (answer.size() == 33);
    CHECK (! answer.empty() && answer[0] == ACK_FILE_START);
    CHECK (answer.size() == 33 && answer[32] == 0);

    // The same report again posts nothing; the next different one does.
    received.clear();
    CHECK (request ("repeat", "r5"));
    CHECK (! waitForMessage (INPUT_MESSAGE, -1, QUIET_MS));
    const uint8_t sequence = answer.size() > SEQUENCE_BYTE ? answer[SEQUENCE_BYTE] : 0;
    CHECK (exchange (hidNoR5, answer));
    CHECK (answer.size() > SEQUENCE_BYTE && answer[SEQUENCE_BYTE] == static_cast<uint8_t> (sequence + 1));

    // A report longer than the device's output report is refused.
    const uint8_t tooLong[33] = {};
    CHECK (HID_Write (hidNoZeta, tooLong, sizeof (tooLong)) == 0);
}

void testDeviceChanges()
{
    std::printf ("unplug and replug while started\n");
    received.clear();
    const LARGE_INTEGER unplugged = now();
    CHECK (request ("unplug", "zeta"));
    CHECK (waitForMessage (REMOVAL_MESSAGE, hidNoZeta, DEVICE_TIMEOUT_MS));
    const double removalMs = elapsedMs (unplugged);
    CHECK (HID_GetDeviceType (static_cast<unsigned> (hidNoZeta)) == -1);
    CHECK (HID_GetDeviceType (static_cast<unsigned> (hidNoR5)) == TYPE_R5);
    const auto command = startCommand (2, 1);
    CHECK (HID_Write (hidNoZeta, command.data(), static_cast<unsigned> (command.size())) == 0);

    const LARGE_INTEGER plugged = now();
    CHECK (request ("plug", "zeta"));
    CHECK (waitForMessage (ARRIVAL_MESSAGE, hidNoZeta, DEVICE_TIMEOUT_MS));
    const double arrivalMs = elapsedMs (plugged);
    CHECK (HID_GetDeviceType (static_cast<unsigned> (hidNoZeta)) == TYPE_ZETA);
    std::printf ("KVX-RIG-TIMING wine_removal_message_ms=%.0f wine_arrival_message_ms=%.0f\n", removalMs, arrivalMs);

    // No other number came or went, and the replugged device answers again.
    Sleep (QUIET_MS);
    CHECK (countOf (REMOVAL_MESSAGE) == 0);
    CHECK (countOf (ARRIVAL_MESSAGE) == 0);
    std::vector<uint8_t> answer;
    CHECK (exchange (hidNoZeta, answer));
}

void measureRoundTrips()
{
    std::printf ("round trips\n");
    std::vector<double> times, writes;
    std::vector<uint8_t> answer;
    // The first exchange learns the sequence; each later answer carries the next.
    if (! exchange (hidNoR5, answer) || answer.size() <= SEQUENCE_BYTE)
    {
        CHECK (! "a first exchange");
        return;
    }
    uint8_t sequence = answer[SEQUENCE_BYTE];
    for (int i = 0; i < ROUND_TRIPS; ++i)
    {
        pump();
        received.clear();
        const LARGE_INTEGER started = now();
        double writeMs = 0;
        if (! exchange (hidNoR5, answer, writeMs) || answer.size() <= SEQUENCE_BYTE || answer[SEQUENCE_BYTE] != static_cast<uint8_t> (sequence + 1))
        {
            CHECK (! "every round trip answered in order");
            return;
        }
        times.push_back (elapsedMs (started) * 1000.0);
        writes.push_back (writeMs * 1000.0);
        sequence = answer[SEQUENCE_BYTE];
    }
    std::sort (times.begin(), times.end());
    std::sort (writes.begin(), writes.end());
    std::printf ("KVX-RIG-TIMING wine_round_trip_hidlink_dll_us min=%.0f median=%.0f max=%.0f write_median_us=%.0f (%d round trips)\n",
                 times.front(), times[times.size() / 2], times.back(), writes[writes.size() / 2], ROUND_TRIPS);
}

void testStop()
{
    std::printf ("stop with every reader's read outstanding\n");
    const LARGE_INTEGER started = now();
    HID_Stop();
    const double stopMs = elapsedMs (started);
    std::printf ("KVX-RIG-TIMING wine_stop_ms=%.0f\n", stopMs);
    // A reader that does not end makes HID_Stop hang: the limit only catches that.
    CHECK (stopMs < STOP_LIMIT_MS);
    int length = 99;
    uint8_t data[64] = {};
    HID_Input (hidNoR5, data, &length);
    CHECK (length == 0);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 4 && std::strcmp (argv[1], RUN_FLAG) == 0)
        return runProgram (argv[2], argv[3]);
    const bool holder = argc == 3 && std::strcmp (argv[1], DESKTOP_ONLY_FLAG) == 0;
    if (argc != 2 && ! holder)
    {
        std::printf ("usage: HidlinkRigClient.exe CONTROL_FOLDER | %s MARKER_FILE | %s EXIT_CODE_FILE PROGRAM\n",
                     DESKTOP_ONLY_FLAG, RUN_FLAG);
        return 2;
    }
    controlFolder = argv[1];
    setvbuf (stdout, nullptr, _IONBF, 0);

    // From the process's creation to here: the start of Wine's first process
    // of the session, its services included.
    FILETIME created, exited, kernel, user, current;
    GetSystemTimeAsFileTime (&current);
    if (GetProcessTimes (GetCurrentProcess(), &created, &exited, &kernel, &user))
    {
        const auto ticks = [] (const FILETIME& t) { return (static_cast<ULONGLONG> (t.dwHighDateTime) << 32) | t.dwLowDateTime; };
        std::printf ("KVX-RIG-TIMING wine_process_to_main_ms=%llu\n", (ticks (current) - ticks (created)) / 10000);
    }

    const HINSTANCE instance = GetModuleHandleA (nullptr);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = recordMessage;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "KVX_WINE_RIG_CLIENT";
    RegisterClassA (&windowClass);
    if (holder)
        return holdDesktop (windowClass.lpszClassName, instance, argv[2]);

    const HWND client = CreateWindowExA (0, windowClass.lpszClassName, "", 0, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
    CHECK (client != nullptr);

    CHECK (HID_Initialize (instance) == 1);
    HID_SetCallback (client, INPUT_MESSAGE, ARRIVAL_MESSAGE, REMOVAL_MESSAGE);
    testEnumeration();
    HID_Start();

    if (hidNoR5 >= 0)
    {
        testVersions();
        testReports();
        const bool plugPlay = plugPlayServiceRuns();
        CHECK (plugPlay);
        if (plugPlay)
            testDeviceChanges();
        measureRoundTrips();
        testStop();
    }

    HID_SetCallback (nullptr, 0, 0, 0);
    HID_Finalize();
    DestroyWindow (client);

    return winechecks::checksVerdict();
}
