// Runs the product hidlink.dll the way a client does, under Wine (or
// Windows): its exports by plain name, the single-client lock within one
// process and across two, the unload without HID_Finalize, start, stop and
// finalise, enumeration on a machine without controllers, and the driver
// versions read from real version resources.
//
// The library is loaded at run time from the folder of this program, so that
// the test can unload it. With --readers the library beside the program is the
// simulated flavour with one controller (KVX_SIM_DEVICES): an unload while its
// reader runs must leave the library loaded, and the process must still end
// cleanly. With --version-cut, run in a locale with a multi-byte code page,
// long version texts must be cut on a character boundary.
// Usage: HidlinkWineTest.exe [--hold <tag> | --readers | --version-cut]
#include "WineChecks.h"

#include <windows.h>
#include <setupapi.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// The tests look for the library's lock under this name. The Global prefix puts it in the
// namespace shared by all sessions, so the name is the same for every process on the machine.
constexpr const char* LIBRARY_MUTEX = "Global\\VADIREDO";
// Size of the array handed to enumHidNo, and also the first number past the queried range: the
// test asks for 0 to 127 in a loop and then for 128 itself.
constexpr int MAX_HID_NUMBERS = 128;
// driverVersion gets no buffer length, so every caller must pass at least this many bytes. With
// the terminator, the longest text is 255 bytes.
constexpr int DRIVER_VERSION_BYTES = 256;
// Bounds the waits on both sides of the cross-process test, so neither process hangs for good when
// the other one dies or gets stuck.
constexpr DWORD CHILD_TIMEOUT_MS = 30000;

using InitializeFn = int (__stdcall*) (HINSTANCE);
using SetCallbackFn = void (__stdcall*) (HWND, unsigned, unsigned, unsigned);
using VoidFn = void (__stdcall*)();
using IntFn = int (__stdcall*)();
using EnumFn = int (__stdcall*) (int*);
using TypeFn = int (__stdcall*) (unsigned);
using InputFn = void (__stdcall*) (int, unsigned char*, int*);
using WriteFn = int (__stdcall*) (int, const unsigned char*, unsigned);
using FirmwareFn = int (__stdcall*) (int, int*, unsigned);
using DriverFn = int (__stdcall*) (int, char*);
using AsioFn = int (__stdcall*) (int, unsigned);
using GuidFn = int (__stdcall*) (unsigned, void*, void*);

// Keeps the trailing separator, so a file name can be appended directly: C:\t\a.exe gives C:\t\.
// Without a separator, find_last_of returns npos, npos + 1 wraps to 0 and the result is empty.
std::string programFolder()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA (nullptr, path, MAX_PATH);
    std::string folder (path);
    return folder.substr (0, folder.find_last_of ("\\/") + 1);
}

// The loaded module and its entry points. The pointers are valid only between a successful load
// and the matching unload. There is no destructor: leaving the scope does not unload the module,
// which then stays until the process ends.
struct Library
{
    HMODULE module = nullptr;
    InitializeFn initialize = nullptr;
    SetCallbackFn setCallback = nullptr;
    VoidFn start = nullptr, stop = nullptr, finalize = nullptr;
    IntFn deviceCount = nullptr;
    EnumFn enumHidNo = nullptr;
    TypeFn deviceType = nullptr;
    InputFn input = nullptr;
    WriteFn write = nullptr;
    FirmwareFn firmwareVersion = nullptr;
    DriverFn driverVersion = nullptr;
    AsioFn hidNoForAsio = nullptr;
    GuidFn directSoundGuid = nullptr;

    // Fn is deduced from the field passed in, so the exported address is cast to exactly that
    // field's signature. The cast cannot check the signature against the library: an alias that
    // differs from the export would only show up when called.
    template <typename Fn>
    bool bind (Fn& target, const char* name)
    {
        target = reinterpret_cast<Fn> (reinterpret_cast<void*> (GetProcAddress (module, name)));

        if (target == nullptr)
            std::printf ("  missing export %s\n", name);

        return target != nullptr;
    }

    // False means either that the module did not load or that an export is missing. In the second
    // case the module stays loaded and module is set, which lets callers tell the two apart.
    bool load()
    {
        const std::string path = programFolder() + "hidlink.dll";
        // With a full path, this flag makes Windows look for the library's own dependencies in the
        // library's folder first, not in the folder of the executable.
        module = LoadLibraryExA (path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);

        if (module == nullptr)
            return false;

        // Every export by its undecorated name.
        bool all = true;
        // The &= does not short-circuit as && would, so every bind runs and one run prints all the
        // missing exports.
        all &= bind (initialize, "HID_Initialize");
        all &= bind (setCallback, "HID_SetCallback");
        all &= bind (start, "HID_Start");
        all &= bind (stop, "HID_Stop");
        all &= bind (finalize, "HID_Finalize");
        all &= bind (deviceCount, "HID_GetDeviceCount");
        all &= bind (enumHidNo, "HID_EnumHIDno");
        all &= bind (deviceType, "HID_GetDeviceType");
        all &= bind (input, "HID_Input");
        all &= bind (write, "HID_Write");
        all &= bind (firmwareVersion, "HID_GetFirmwareVersion");
        all &= bind (driverVersion, "HID_GetDriverVersion");
        all &= bind (hidNoForAsio, "HID_GetHIDnoForASIO");
        all &= bind (directSoundGuid, "HID_GetDirectSoundGUID");
        return all;
    }

    // Gives back one reference; the code is unmapped only when no other reference remains.
    // Clearing module makes a second call harmless, but the function pointers keep their old
    // values and must not be called until load has bound them again.
    void unload()
    {
        if (module != nullptr)
            FreeLibrary (module);

        module = nullptr;
    }
};

bool lockNameExists()
{
    // Opens but never creates, so the probe cannot bring the name into being itself.
    const HANDLE existing = OpenMutexA (SYNCHRONIZE, FALSE, LIBRARY_MUTEX);

    if (existing == nullptr)
        return false;

    // A named mutex lives as long as any handle to it is open. Keeping this one would make the
    // name outlast the library's own release and spoil the next check.
    CloseHandle (existing);
    return true;
}

// Parent and child both build the names here, so the tag is all that has to cross the command
// line. Tag held with ready gives Local\kvx-wine-test-held-ready.
std::string eventName (const std::string& tag, const char* what)
{
    return "Local\\kvx-wine-test-" + tag + "-" + what;
}

//==============================================================================
// The child's side of the cross-process test: hold the library until told.
int holdLibrary (const std::string& tag)
{
    Library library;

    // Exiting before ready is set is how a refusal reaches the parent: its wait then sees the
    // process end instead of the event.
    if (! library.load() || library.initialize (GetModuleHandleA (nullptr)) != 1)
        return 2;

    // The events are only opened here, because Child::start creates them before it launches this
    // process. A null handle means the program was not started by such a parent.
    const HANDLE ready = OpenEventA (EVENT_MODIFY_STATE, FALSE, eventName (tag, "ready").c_str());
    const HANDLE release = OpenEventA (SYNCHRONIZE, FALSE, eventName (tag, "release").c_str());

    if (ready == nullptr || release == nullptr)
        return 3;

    SetEvent (ready);
    // The result is not looked at: after a timeout the child finalises and exits with 0 just as it
    // does when released.
    WaitForSingleObject (release, CHILD_TIMEOUT_MS);
    library.finalize();
    return 0;
}

// One helper process holding the library. Call start first, then either finish or kill; the
// destructor only closes handles and does not end a process that is still running.
struct Child
{
    PROCESS_INFORMATION process = {};
    HANDLE ready = nullptr;
    HANDLE release = nullptr;

    bool start (const std::string& tag)
    {
        // Both events are manual-reset and start unsignalled, so a signal set before the other
        // side begins to wait is not lost. They must exist before CreateProcessA, since the child
        // opens them by name.
        ready = CreateEventA (nullptr, TRUE, FALSE, eventName (tag, "ready").c_str());
        release = CreateEventA (nullptr, TRUE, FALSE, eventName (tag, "release").c_str());

        char self[MAX_PATH] = {};
        GetModuleFileNameA (nullptr, self, MAX_PATH);
        // The quotes keep a program path with spaces together as one argument, so that the child
        // still counts three arguments and takes the --hold branch in main.
        std::string commandLine = "\"" + std::string (self) + "\" --hold " + tag;
        STARTUPINFOA startup = {};
        startup.cb = sizeof (startup);

        if (! CreateProcessA (self, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return false;

        // Ready, or ended early because it could not take the library.
        const HANDLE waited[] = { ready, process.hProcess };
        // Only the first handle, ready, yields WAIT_OBJECT_0. An early exit yields WAIT_OBJECT_0 +
        // 1 and a timeout WAIT_TIMEOUT, so both count as a failed start.
        return WaitForMultipleObjects (2, waited, FALSE, CHILD_TIMEOUT_MS) == WAIT_OBJECT_0;
    }

    // Returns the child's exit code, or 1 if it does not end in time. Zero therefore shows that
    // the child took the library, finalised it and has gone.
    DWORD finish()
    {
        SetEvent (release);
        DWORD code = 1;

        if (WaitForSingleObject (process.hProcess, CHILD_TIMEOUT_MS) == WAIT_OBJECT_0)
            GetExitCodeProcess (process.hProcess, &code);

        return code;
    }

    void kill()
    {
        TerminateProcess (process.hProcess, 9);
        // TerminateProcess only starts the ending. The wait makes sure the process is gone, its
        // handles included, before the caller tries to take the lock.
        WaitForSingleObject (process.hProcess, CHILD_TIMEOUT_MS);
    }

    ~Child()
    {
        // Fields that start did not get as far as filling are still null and are skipped, so a
        // partly failed start is cleaned up too.
        for (HANDLE h : { process.hProcess, process.hThread, ready, release })
            if (h != nullptr)
                CloseHandle (h);
    }
};

//==============================================================================
void testInitialiseTwice (Library& library)
{
    std::printf ("initialise twice, then again after finalise\n");
    const HINSTANCE instance = GetModuleHandleA (nullptr);

    CHECK (library.initialize (instance) == 1);
    CHECK (lockNameExists());
    CHECK (library.initialize (instance) == 0);
    // The first initialisation is intact: its lock still stands.
    CHECK (lockNameExists());
    // One finalise is enough after two initialise calls, because the refused one took nothing that
    // would need giving back.
    library.finalize();
    CHECK (! lockNameExists());
    CHECK (library.initialize (instance) == 1);
    library.finalize();
    // Finalise without initialise only stops and releases.
    library.finalize();
    CHECK (! lockNameExists());
}

void testLockAcrossProcesses (Library& library)
{
    std::printf ("one client at a time across processes\n");
    const HINSTANCE instance = GetModuleHandleA (nullptr);

    {
        Child holder;
        CHECK (holder.start ("held"));
        CHECK (library.initialize (instance) == 0);
        // Must come before the next initialise: the lock is free only once the child has
        // finalised.
        CHECK (holder.finish() == 0);
        CHECK (library.initialize (instance) == 1);
        library.finalize();
    }

    {
        // A holder that dies without finalising leaves nothing behind.
        Child holder;
        CHECK (holder.start ("killed"));
        CHECK (library.initialize (instance) == 0);
        holder.kill();
        // The system closes a dead process's handles, the lock's among them. The process handle
        // that holder still has open does not delay that.
        CHECK (library.initialize (instance) == 1);
        library.finalize();
    }
}

void testUnloadWithoutFinalize (Library& library)
{
    std::printf ("unloading without finalise frees the lock\n");
    CHECK (library.initialize (GetModuleHandleA (nullptr)) == 1);
    library.start();
    library.unload();
    CHECK (! lockNameExists());
    // Binds all pointers afresh, since the old ones lead into the unloaded module. It also leaves
    // the caller's Library usable for the tests that follow.
    CHECK (library.load());
    CHECK (library.initialize (GetModuleHandleA (nullptr)) == 1);
    library.finalize();
}

LRESULT CALLBACK countingProcedure (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA (window, message, wParam, lParam);
}

// The count goes only into the printed heading and is not checked; -1 there means the device list
// could not be opened.
int countHidInterfaces()
{
    // The system's own view, for the record: Wine may offer virtual HID devices.
    const GUID hidGuid = { 0x4D1E55B2, 0xF16F, 0x11CF, { 0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30 } };
    const HDEVINFO set = SetupDiGetClassDevsA (&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);

    if (set == INVALID_HANDLE_VALUE)
        return -1;

    SP_DEVICE_INTERFACE_DATA data = {};
    // SetupAPI rejects the structure unless its size is filled in before the call.
    data.cbSize = sizeof (data);
    DWORD count = 0;

    while (SetupDiEnumDeviceInterfaces (set, nullptr, &hidGuid, count, &data))
        ++count;

    SetupDiDestroyDeviceInfoList (set);
    return static_cast<int> (count);
}

void testStartStopWithoutControllers (Library& library)
{
    std::printf ("start, stop and finalise on a machine without controllers (%d HID interfaces)\n",
                 countHidInterfaces());
    const HINSTANCE instance = GetModuleHandleA (nullptr);

    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = countingProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "KVX_WINE_TEST_CLIENT";
    RegisterClassA (&windowClass);
    const HWND client = CreateWindowExA (0, windowClass.lpszClassName, "", 0, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
    CHECK (client != nullptr);

    CHECK (library.initialize (instance) == 1);
    // The library's own hidden window exists, under its class and title.
    CHECK (FindWindowA ("HIDCOM", "HIDComunication") != nullptr);
    // The same order as in the rig client: input, arrival, removal.
    library.setCallback (client, 0x403, 0x402, 0x401);
    library.stop(); // before start: nothing runs, the list goes
    library.start();

    CHECK (library.deviceCount() == 0);
    int hidNumbers[MAX_HID_NUMBERS];
    std::memset (hidNumbers, 0x55, sizeof (hidNumbers));
    CHECK (library.enumHidNo (hidNumbers) == 0);

    bool allNone = true;
    for (unsigned hidNo = 0; hidNo < MAX_HID_NUMBERS; ++hidNo)
        allNone = allNone && library.deviceType (hidNo) == -1;
    CHECK (allNone);
    CHECK (library.deviceType (MAX_HID_NUMBERS) == -1);

    unsigned char buffer[64] = {};
    // A value the library would not leave by chance: reading 0 afterwards proves that it wrote the
    // length.
    int length = 99;
    library.input (0, buffer, &length);
    CHECK (length == 0);
    const unsigned char report[32] = { 0xF0 };
    CHECK (library.write (0, report, sizeof (report)) == 0);
    CHECK (library.write (-1, report, sizeof (report)) == 0);

    int revisions[4] = { 7, 7, 7, 7 };
    CHECK (library.firmwareVersion (9, revisions, 4) == 0);
    CHECK (library.hidNoForAsio (9, 0) == -1);

    // Device-change messages are handled on this thread without harm.
    const HWND libraryWindow = FindWindowA ("HIDCOM", "HIDComunication");
    CHECK (libraryWindow != nullptr);
    // SendMessageA returns only after the window procedure has handled the message, so the device
    // count checked next already reflects it.
    if (libraryWindow != nullptr)
        SendMessageA (libraryWindow, WM_DEVICECHANGE, 0x0007 /* DBT_DEVNODES_CHANGED */, 0);
    CHECK (library.deviceCount() == 0);

    library.stop();
    library.stop();
    // Takes the client window away from the library before that window is destroyed below.
    library.setCallback (nullptr, 0, 0, 0);
    library.finalize();
    CHECK (FindWindowA ("HIDCOM", "HIDComunication") == nullptr);
    CHECK (! lockNameExists());

    DestroyWindow (client);
    // A class can be unregistered only once its last window is gone, hence after DestroyWindow.
    UnregisterClassA (windowClass.lpszClassName, instance);
}

//==============================================================================
// Driver files with real version resources, put where the library looks.
struct PlacedFile
{
    std::string path;

    // Overwrites a file already at the target, and the destructor deletes whatever is there.
    // Scopes therefore decide which driver files the library finds at each check.
    PlacedFile (const std::string& source, const std::string& target) : path (target)
    {
        CHECK (CopyFileA ((programFolder() + source).c_str(), target.c_str(), FALSE));
    }

    ~PlacedFile() { DeleteFileA (path.c_str()); }
};

void testDriverVersions (Library& library)
{
    std::printf ("driver versions from version resources\n");
    char windows[MAX_PATH] = {};
    CHECK (GetWindowsDirectoryA (windows, MAX_PATH) > 0);
    const std::string system32 = std::string (windows) + "\\System32\\";
    const std::string drivers = system32 + "Drivers\\";
    char version[DRIVER_VERSION_BYTES];

    // Nothing installed: no version.
    std::memset (version, 'x', sizeof (version));
    CHECK (library.driverVersion (3, version) == 0);
    CHECK (version[0] == '\0');

    {
        PlacedFile asio ("VersionedA.dll", system32 + "WQN-250_Asio.dll");
        std::memset (version, 'x', sizeof (version));
        CHECK (library.driverVersion (3, version) == 1);
        CHECK (std::strcmp (version, "1.0.0.2") == 0);
    }

    {
        // These two stay in place for the whole block while the ASIO file is absent, then
        // matching, then different, so each outcome below depends on that one file.
        PlacedFile reference ("VersionedA.dll", drivers + "SLZCdc.sys");
        PlacedFile audio ("VersionedA.dll", drivers + "SLZAudio.sys");

        // The ASIO driver is missing: no version.
        CHECK (library.driverVersion (1, version) == 0);
        CHECK (version[0] == '\0');

        {
            PlacedFile asio ("VersionedA.dll", system32 + "SLZ-4100_Asio.dll");
            CHECK (library.driverVersion (1, version) == 1);
            CHECK (std::strcmp (version, "1.0.0.2") == 0);
            CHECK (library.driverVersion (2, version) == 1);
            CHECK (std::strcmp (version, "1.0.0.2") == 0);
        }

        {
            // All present, but not all the same.
            PlacedFile asio ("VersionedB.dll", system32 + "SLZ-4100_Asio.dll");
            std::memset (version, 'x', sizeof (version));
            // Differing versions give 1 with an empty text, whereas a missing file gives 0.
            // Callers must look at both the result and the text.
            CHECK (library.driverVersion (1, version) == 1);
            CHECK (version[0] == '\0');
        }
    }

    CHECK (library.driverVersion (7, version) == 0);
    CHECK (version[0] == '\0');
}

// Run in a locale whose 8-bit code page has characters of several bytes
// (932 or UTF-8): a version text longer than the buffer is cut before the
// first character that does not fit whole.
int testVersionTextCut()
{
    const UINT codePage = GetACP();
    std::printf ("long version texts cut on a character boundary (code page %u)\n", codePage);
    Library library;
    CHECK (library.load());
    CHECK (codePage == 932 || codePage == CP_UTF8);

    if (library.module == nullptr || (codePage != 932 && codePage != CP_UTF8))
        return 1;

    // A single character that takes two bytes in code page 932 and three in UTF-8.
    const wchar_t wide = 0x7248;
    char encoded[8] = {};
    const int encodedLength = WideCharToMultiByte (CP_ACP, 0, &wide, 1, encoded, sizeof (encoded), nullptr, nullptr);
    CHECK (encodedLength > 1);

    std::string repeated;
    // The strict comparison leaves a byte for the terminator. Three-byte characters fit 85 times,
    // 255 bytes; two-byte ones 127 times, 254 bytes. The test for a positive length prevents an
    // endless loop if the conversion failed.
    while (encodedLength > 0 && repeated.size() + static_cast<size_t> (encodedLength) < DRIVER_VERSION_BYTES)
        repeated.append (encoded, static_cast<size_t> (encodedLength));

    // In the first case 254 letters and the terminator use 255 of the 256 bytes. One byte is left,
    // too little for a character of two or more, so the text must end after the letters.
    const struct
    {
        const char* fixture;
        std::string expected;
    } cases[] = {
        { "VersionedStraddling.dll", std::string (254, 'A') },
        { "VersionedWide.dll", repeated },
    };

    char windows[MAX_PATH] = {};
    CHECK (GetWindowsDirectoryA (windows, MAX_PATH) > 0);

    for (const auto& c : cases)
    {
        PlacedFile asio (c.fixture, std::string (windows) + "\\System32\\WQN-250_Asio.dll");
        char version[DRIVER_VERSION_BYTES];
        std::memset (version, 'x', sizeof (version));
        CHECK (library.driverVersion (3, version) == 1);
        // Searches only inside the buffer. Without a terminator, the comparison and strlen below
        // would read past its end, so both depend on this result.
        const bool terminated = std::memchr (version, '\0', sizeof (version)) != nullptr;
        CHECK (terminated);

        if (terminated && version != c.expected)
            std::printf ("  %s: got %u bytes, expected %u\n", c.fixture, static_cast<unsigned> (std::strlen (version)),
                         static_cast<unsigned> (c.expected.size()));

        CHECK (terminated && version == c.expected);
    }

    library.unload();

    return winechecks::checksVerdict();
}

int testUnloadWithReadersRunning()
{
    std::printf ("unloading while a reader runs keeps the library loaded\n");
    Library library;
    CHECK (library.load());

    if (library.module == nullptr)
        return 1;

    CHECK (library.initialize (GetModuleHandleA (nullptr)) == 1);
    library.start();
    CHECK (library.deviceCount() == 1);
    // Saved because unload clears the field, and the address is needed afterwards to look the
    // module up.
    const HMODULE loaded = library.module;
    library.unload();

    // The reader's reference keeps the code it runs in place.
    HMODULE stillLoaded = nullptr;
    // The address flag makes the call take the pointer as a place in a module, not as a name. The
    // refcount flag keeps the probe from adding a reference, which would itself hold the library
    // in memory.
    CHECK (GetModuleHandleExA (GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                               reinterpret_cast<LPCSTR> (loaded), &stillLoaded));
    CHECK (stillLoaded == loaded);

    // The process now ends with the reader still running.
    return winechecks::checksVerdict();
}

} // namespace

int main (int argc, char* argv[])
{
    // The special modes are handled before the library is loaded here, because each of them makes
    // its own Library.
    if (argc == 3 && std::strcmp (argv[1], "--hold") == 0)
        return holdLibrary (argv[2]);

    if (argc == 2 && std::strcmp (argv[1], "--readers") == 0)
        return testUnloadWithReadersRunning();

    if (argc == 2 && std::strcmp (argv[1], "--version-cut") == 0)
        return testVersionTextCut();

    Library library;

    if (! library.load())
    {
        std::printf ("FAIL: hidlink.dll or one of its exports is missing\n");
        return 1;
    }

    // Each test expects the library loaded but not initialised and hands it on in that state,
    // since an initialise left open would make the next one return 0.
    testInitialiseTwice (library);
    testLockAcrossProcesses (library);
    testUnloadWithoutFinalize (library);
    testStartStopWithoutControllers (library);
    testDriverVersions (library);
    library.unload();

    return winechecks::checksVerdict();
}
