#pragma once

// Hidden windows belong to the thread that created them and their messages are
// dispatched on that thread. On Linux that thread's message queue signals an
// eventfd; registering it with JUCE's event loop makes the message thread
// dispatch the queue whenever it is signalled, so the window procedures of the
// bridge and of hidlink run there, in post order. On Windows the system's
// message loop already does this and these do nothing.

// Call on the JUCE message thread, before any hidden window is created.
// False when the queue's fd cannot be had.
bool startPlatformMessagePump();
// Call on the message thread once the hidden windows are gone.
void stopPlatformMessagePump();
