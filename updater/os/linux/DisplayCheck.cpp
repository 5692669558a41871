/*
 * Tells whether a window can be opened by trying it: once DISPLAY is known to be set, it loads
 * libX11, opens a connection to the X server and closes it again. A refusal leaves its cause in
 * reason, which stays untouched on success.
 */
#include "os/DisplayCheck.h"

#include <cstdlib>
#include <dlfcn.h>

namespace
{
// libX11 is loaded at run time, as the framework does it, so the program does
// not gain a link dependency for this one question.
using OpenDisplayFunction = void* (*) (const char*);
using CloseDisplayFunction = int (*) (void*);

constexpr const char* X11_LIBRARY = "libX11.so.6";
}

bool displayIsUsable (std::string& reason)
{
    const char* display = std::getenv ("DISPLAY");

    if (display == nullptr || *display == '\0')
    {
        reason = "No X display: DISPLAY is not set. Start the updater inside a desktop session "
                 "(or under Xvfb).";
        return false;
    }

    void* library = dlopen (X11_LIBRARY, RTLD_LAZY | RTLD_LOCAL);

    if (library == nullptr)
    {
        reason = std::string ("Cannot load ") + X11_LIBRARY + ", which the updater needs to open its window.";
        return false;
    }

    auto openDisplay = reinterpret_cast<OpenDisplayFunction> (dlsym (library, "XOpenDisplay"));
    auto closeDisplay = reinterpret_cast<CloseDisplayFunction> (dlsym (library, "XCloseDisplay"));
    bool usable = false;

    if (openDisplay != nullptr && closeDisplay != nullptr)
    {
        // A null name makes XOpenDisplay read DISPLAY itself, so the variable read above serves
        // only the early check and the message.
        if (void* connection = openDisplay (nullptr))
        {
            closeDisplay (connection);
            usable = true;
        }
        else
        {
            reason = std::string ("Cannot open the X display \"") + display + "\".";
        }
    }
    else
    {
        reason = std::string (X11_LIBRARY) + " lacks XOpenDisplay.";
    }

    // The connection must be closed before this, since the code that closes it lives in the
    // library.
    dlclose (library);
    return usable;
}
