// The start-up floor of a program built on the same framework library as
// KVXUpdateProgram: a window of the program's size with a native title bar,
// filled with the program's background colour, and nothing else. Its time to
// the first painted frame and its peak memory are what any program of this
// build pays before doing anything of its own; bench/startup.py --floor
// measures it the same way as the program. A click anywhere ends it.
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
constexpr const char* FLOOR_NAME = "KVXStartupFloor";
constexpr int WIDTH = 400;
constexpr int HEIGHT = 150;
const juce::Colour BACKGROUND (234, 234, 234);

class FloorComponent : public juce::Component
{
public:
    FloorComponent() { setSize (WIDTH, HEIGHT); }

    void paint (juce::Graphics& g) override { g.fillAll (BACKGROUND); }

    void mouseUp (const juce::MouseEvent&) override
    {
        juce::JUCEApplicationBase::getInstance()->systemRequestedQuit();
    }
};

class FloorWindow : public juce::ResizableWindow
{
public:
    FloorWindow()
        : juce::ResizableWindow (FLOOR_NAME, true)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (new FloorComponent(), true);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }
};

class FloorApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return FLOOR_NAME; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override { window = std::make_unique<FloorWindow>(); }
    void shutdown() override { window = nullptr; }

private:
    std::unique_ptr<FloorWindow> window;
};

juce::JUCEApplicationBase* createApplication()
{
    return new FloorApplication();
}
} // namespace

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
