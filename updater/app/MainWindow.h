#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The only top-level window: centred, always on top, native title bar, sized
// to its content, the MainComponent, which it owns.
class MainWindow final : public juce::ResizableWindow
{
public:
    MainWindow();
    ~MainWindow() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
