#include "Application.h"

#include "MainWindow.h"

#include "os/MessagePump.h"
#include "os/SingleInstance.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace
{
constexpr const char* APPLICATION_NAME = "KVXUpdateProgram";
constexpr const char* APPLICATION_VERSION = JUCE_APPLICATION_VERSION_STRING;
}

Application::Application() = default;
Application::~Application() = default;

void Application::initialise (const juce::String&)
{
    // hidlink's messages reach the bridge's hidden window through this
    // thread's queue, so the pump must run before the window creates the bridge.
    startPlatformMessagePump();

    mainWindow = std::make_unique<MainWindow>();
    listenForOtherInstances();
}

void Application::shutdown()
{
    stopListeningForOtherInstances();
    mainWindow = nullptr;
    stopPlatformMessagePump();
}

const juce::String Application::getApplicationName()
{
    return APPLICATION_NAME;
}

const juce::String Application::getApplicationVersion()
{
    return APPLICATION_VERSION;
}

bool Application::moreThanOneInstanceAllowed()
{
#ifdef _WIN32
    // The running instance can only take the foreground when the starting one
    // allows it, and the starting one does not know yet which it is.
    AllowSetForegroundWindow (ASFW_ANY);
    return false;
#else
    // The entry point's per-user InstanceGuard has admitted this process
    // already; the framework's own lock here would be machine-wide.
    return true;
#endif
}

void Application::anotherInstanceStarted (const juce::String&)
{
    if (mainWindow != nullptr && mainWindow->isVisible())
        mainWindow->toFront (true);
}

void Application::listenForOtherInstances()
{
#if JUCE_LINUX || JUCE_BSD
    noticeFd = InstanceGuard::forProcess().startListening();

    if (noticeFd >= 0)
    {
        juce::LinuxEventLoop::registerFdCallback (noticeFd, [this] (int) {
            while (InstanceGuard::forProcess().acceptNotice())
                anotherInstanceStarted ({});
        });
    }
#endif
}

void Application::stopListeningForOtherInstances()
{
#if JUCE_LINUX || JUCE_BSD
    if (noticeFd >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback (noticeFd);
        noticeFd = -1;
    }

    InstanceGuard::forProcess().stopListening();
#endif
}
