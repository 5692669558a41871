#include "os/MessagePump.h"

#include <juce_events/juce_events.h>
#include <platform_window.h>

namespace
{
// Only the message thread touches this.
int registeredFd = -1;
} // namespace

bool startPlatformMessagePump()
{
    if (registeredFd >= 0)
        return true;

    const int fd = platformThreadMessageFd();

    if (fd < 0)
        return false;

    // The callback runs on the message thread, which owns the queue.
    juce::LinuxEventLoop::registerFdCallback (fd, [] (int) { platformDispatchMessages(); });
    registeredFd = fd;
    return true;
}

void stopPlatformMessagePump()
{
    if (registeredFd < 0)
        return;

    juce::LinuxEventLoop::unregisterFdCallback (registeredFd);
    registeredFd = -1;
}
