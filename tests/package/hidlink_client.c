/* A hidlink client in C, built as an integrator builds one: it lists the
 * controllers and, asked to, sends a file-start command to the first one and
 * waits for the answer to arrive as a posted input message on its own hidden
 * window. Exit code 0 when all went as expected. */
#include <hidlink.h>
#include <platform_window.h>

#include <stdio.h>
#include <string.h>

enum
{
    MSG_REMOVAL = 0x401,
    MSG_ARRIVAL = 0x402,
    MSG_INPUT = 0x403,
    /* HID_EnumHIDno is not told the size of the array, so it has to be large enough from the
       start. */
    MAX_HID_NUMBERS = 128,
    COMMAND_SIZE = 32,
    ANSWER_CAPACITY = 256,
    ANSWER_WAIT_MS = 10000,
    CMD_FILE_START = 0xF0,
    ACK_FILE_START = 0xF8
};

static const char* const CLIENT_CLASS = "HIDLINK_C_CLIENT";

static int answeringHidNo = -1;
/* -1 means no answer yet, since 0 could be the first byte of one. */
static int answerCode = -1;

static intptr_t clientProcedure (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam)
{
    /* The message only announces a report and names its HID number in wParam; the bytes are
       fetched with HID_Input. */
    if (message == MSG_INPUT && (int) wParam == answeringHidNo)
    {
        unsigned char answer[ANSWER_CAPACITY];
        int length = 0;
        HID_Input ((int) wParam, answer, &length);

        /* An empty read leaves answerCode at -1, so exchangeFileStart goes on waiting. */
        if (length > 0)
            answerCode = answer[0];
    }

    return platformDefaultWindowProcedure (window, message, wParam, lParam);
}

static int exchangeFileStart (int hidNo)
{
    unsigned char command[COMMAND_SIZE];
    memset (command, 0, sizeof command);
    command[0] = CMD_FILE_START;
    command[1] = 1; /* MAIN file */
    command[2] = 1; /* one record */

    /* Has to be set before messages are dispatched, or clientProcedure would ignore the answer. */
    answeringHidNo = hidNo;

    if (HID_Write (hidNo, command, sizeof command) != 1)
    {
        fprintf (stderr, "HID_Write to HID number %d failed\n", hidNo);
        return 0;
    }

    /* Each round waits up to ANSWER_WAIT_MS anew, so other messages can stretch the total. Any
       first byte ends the loop; only ACK_FILE_START then counts as success. */
    while (answerCode < 0 && platformWaitForMessage (ANSWER_WAIT_MS))
        platformDispatchMessages();

    printf ("answer 0x%02X\n", answerCode < 0 ? 0 : answerCode);
    return answerCode == ACK_FILE_START;
}

int main (int argc, char** argv)
{
    const int expectAnswer = argc > 1 && strcmp (argv[1], "--expect-answer") == 0;
    const ModuleHandle module = platformProgramModule();
    WindowHandle window;
    int hidNumbers[MAX_HID_NUMBERS];
    int count, i, ok = 1;

    if (! platformRegisterClass (CLIENT_CLASS, module, clientProcedure)
        || (window = platformCreateHiddenWindow (CLIENT_CLASS, "hidlink C client", module)) == NULL)
    {
        fprintf (stderr, "no hidden window\n");
        return 2;
    }

    if (HID_Initialize (module) != 1)
    {
        fprintf (stderr, "HID_Initialize failed: another client holds the library\n");
        return 3;
    }

    HID_SetCallback (window, MSG_INPUT, MSG_ARRIVAL, MSG_REMOVAL);
    HID_Start();

    count = HID_EnumHIDno (hidNumbers);
    printf ("%d controller(s)\n", count);

    for (i = 0; i < count; ++i)
        printf ("HID number %d: device type %d\n", hidNumbers[i], HID_GetDeviceType ((unsigned int) hidNumbers[i]));

    /* Without --expect-answer ok stays 1, so a machine without controllers still gives exit code
       0. */
    if (expectAnswer)
        ok = count > 0 && exchangeFileStart (hidNumbers[0]);

    HID_Stop();
    /* The library is stopped and its window taken back before the window is destroyed, so that it
       does not post to a window that is gone. */
    HID_SetCallback (NULL, 0, 0, 0);
    HID_Finalize();
    platformDestroyWindow (window);
    platformUnregisterClass (CLIENT_CLASS, module);
    return ok ? 0 : 1;
}
