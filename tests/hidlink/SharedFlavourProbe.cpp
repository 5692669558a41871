// A program on the simulated flavour of libhidlink.so, as the updater uses it:
// devices from KVX_SIM_DEVICES, its own copy of the window layer, one command
// answered through a posted input message. It then leaves without HID_Stop or
// HID_Finalize while a reader still waits. Exit code 0 when all went as expected.
#include "hidlink.h"
#include "platform_window.h"

#include <cstdint>

namespace
{

constexpr MessageCode MSG_INPUT = 0x403;
constexpr int ANSWER_WAIT_MS = 10000;

int inputMessages = 0;

intptr_t probeProcedure (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam)
{
    if (message == MSG_INPUT && wParam == 0)
        ++inputMessages;

    return platformDefaultWindowProcedure (window, message, wParam, lParam);
}

} // namespace

int main()
{
    const auto module = platformProgramModule();
    platformRegisterClass ("PROBE_WINDOW", module, probeProcedure);
    const auto window = platformCreateHiddenWindow ("PROBE_WINDOW", "probe", module);

    if (window == nullptr || HID_Initialize (module) != 1)
        return 2;

    HID_SetCallback (window, MSG_INPUT, 0x402, 0x401);
    HID_Start();

    if (HID_GetDeviceCount() != 2 || HID_GetDeviceType (0) != 9 || HID_GetDeviceType (1) != 13)
        return 3;

    // The file-start command; the controller answers with its group size.
    const uint8_t fileStart[32] = { 0xF0, 1, 1, 0 };

    if (HID_Write (0, fileStart, sizeof (fileStart)) != 1)
        return 4;

    while (inputMessages == 0 && platformWaitForMessage (ANSWER_WAIT_MS))
        platformDispatchMessages();

    uint8_t answer[256] = {};
    int length = 0;
    HID_Input (0, answer, &length);

    if (inputMessages == 0 || length != 33 || answer[0] != 0xF8)
        return 5;

    // Returning here unloads the library with both readers still running.
    return 0;
}
