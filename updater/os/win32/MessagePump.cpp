#include "os/MessagePump.h"

#include "os/WineWorkarounds.h"

// The system's message loop dispatches posted messages; only Wine needs help
// to repaint.
bool startPlatformMessagePump()
{
    startWineRepaintPump();
    return true;
}

void stopPlatformMessagePump()
{
    stopWineRepaintPump();
}
