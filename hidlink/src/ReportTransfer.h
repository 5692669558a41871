// The reader slots: one thread per started device that reads its input
// reports and posts them to the client. The callers hold the table lock.
#pragma once

#include "LibraryState.h"

bool StartReaderSlot (int hidNo);
void StopReaderSlot (ReaderSlot& slot);
bool SlotHasThread (const ReaderSlot& slot);
// How the unload stops a reader differs by system (linux/, win32/).
void StopReaderAtUnload (ReaderSlot& slot);
