/*
 * Declares the application object, which owns the main window and the descriptor that later
 * launches are noticed on.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MainWindow;

// The updater program: one instance per user, one always-on-top window.
class Application final : public juce::JUCEApplication
{
public:
    Application();
    // Defined in the source file, where MainWindow is complete; unique_ptr cannot delete a type
    // that is only forward-declared.
    ~Application() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

private:
    void listenForOtherInstances();
    void stopListeningForOtherInstances();

    std::unique_ptr<MainWindow> mainWindow;
    // -1 while nothing is listened on.
    int noticeFd = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Application)
};
