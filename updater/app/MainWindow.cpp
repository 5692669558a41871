#include "MainWindow.h"

#include "MainComponent.h"

namespace
{
constexpr const char* INITIAL_WINDOW_NAME = "KVXUpdateProgram";
}

MainWindow::MainWindow()
    : juce::ResizableWindow (INITIAL_WINDOW_NAME, true)
{
    // The native title bar comes first: switching to it recreates the native
    // window, and doing that to a window already shown races with the X11
    // window manager (the new window can stay unmapped at 1 x 1). Without the
    // framework's own frame the window is also exactly the content's size.
    setUsingNativeTitleBar (true);

    // The component sizes itself in its constructor; the window takes that
    // size and deletes the component with itself.
    setContentOwned (new MainComponent(), true);
    centreWithSize (getWidth(), getHeight());
    setAlwaysOnTop (true);
    setVisible (true);
}

MainWindow::~MainWindow() = default;
