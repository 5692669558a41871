// A thread's end needs no lock of the loader here, and a reader ends as soon
// as its wait is woken: the unload waits for it, since the code it runs is
// unmapped right after.
#include "../ReportTransfer.h"

void StopReaderAtUnload (ReaderSlot& slot)
{
    StopReaderSlot (slot);
}
