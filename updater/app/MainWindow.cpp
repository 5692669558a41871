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

    // The framework's own frame, which the window had until now, is a pixel
    // wide; without it the content would grow by that frame. Keep the
    // component at the size it chose.
    const auto contentWidth = getContentComponent()->getWidth();
    const auto contentHeight = getContentComponent()->getHeight();
    setUsingNativeTitleBar (true);
    setContentComponentSize (contentWidth, contentHeight);
}

MainWindow::~MainWindow() = default;
