// The unload must not wait for a reader thread (its end needs the loader's
// lock, which the unload holds): the reader is told to stop and left with its
// slot intact. Its read record holds a reference on the library, so it only
// ever runs in code that stays loaded.
#include "../ReportTransfer.h"

#include "os_services.h"

void StopReaderAtUnload (ReaderSlot& slot)
{
    if (! SlotHasThread (slot))
        return;

    slot.stopRequested = 1;

    if (slot.readOperation != nullptr)
        hidos::SignalRead (slot.readOperation);

    slot.thread.detach();
}
