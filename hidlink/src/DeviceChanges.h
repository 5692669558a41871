// Device changes: the library window's procedure, the notification
// registration, and the arrival and removal messages to the client.
#pragma once

#include "LibraryState.h"

intptr_t PLATFORM_CALLBACK LibraryWindowProcedure (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam);
void RegisterForUsbNotifications();
void PostDeviceChanges();
