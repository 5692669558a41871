#include "MainWindow.h"

#include "MainComponent.h"

namespace
{
constexpr const char* INITIAL_WINDOW_NAME = "KVXUpdateProgram";
}

MainWindow::MainWindow()
    : juce::ResizableWindow (INITIAL_WINDOW_NAME, true)
{
    // The component sizes itself in its constructor; the window takes that
    // size plus its frame and deletes the component with itself.
    setContentOwned (new MainComponent(), true);
    centreWithSize (getWidth(), getHeight());
    setAlwaysOnTop (true);
    setVisible (true);
    setUsingNativeTitleBar (true);
}

MainWindow::~MainWindow() = default;
