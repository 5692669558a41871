/*
 * Starts and ends the updater around one main window and listens for later launches. initialise
 * starts the message pump, creates the window and then listens; shutdown undoes these steps in
 * reverse. On Linux and BSD a later launch arrives as a notice on a descriptor, and the event
 * loop's callback hands it to anotherInstanceStarted.
 */
#include "Application.h"

#include "MainWindow.h"

#include "os/MessagePump.h"
#include "os/SingleInstance.h"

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
    // Goes first, so that no notice reaches a window being destroyed.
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
    return allowMoreThanOneFrameworkInstance();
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
            // One wake-up can stand for several launches, so notices are taken until none is left.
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
        // The callback goes before stopListening ends the listening it depends on.
        juce::LinuxEventLoop::unregisterFdCallback (noticeFd);
        noticeFd = -1;
    }

    InstanceGuard::forProcess().stopListening();
#endif
}
