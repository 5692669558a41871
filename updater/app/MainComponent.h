#pragma once

#include "transfer/ScreenCodes.h"
#include "transfer/TransferLink.h"
#include "transfer/UpdateAttempt.h"

#include "device/TransferLock.h"
#include "files/UpdateFileFormat.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class AccessibleTextBlock;
class FontMappingLookAndFeel;
class LangLookAndFeel;
class ProgressLookAndFeel;
class TransferTrace;
class VozizButton;

// The window's content and the owner of the updater's state: shows the
// language, not-connected, ready, updating, done and failed screens (and the
// file-error form when no model's update files are usable) as the controller
// comes and goes and as the firmware transfer, which its TransferLink runs,
// asks for them.
class MainComponent final : public juce::Component,
                            public juce::AsyncUpdater,
                            public juce::ComboBox::Listener,
                            public juce::Button::Listener,
                            private juce::Timer
{
public:
    MainComponent();
    ~MainComponent() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    void handleAsyncUpdate() override;

    void comboBoxChanged (juce::ComboBox* box) override;
    void buttonClicked (juce::Button* button) override;

    // A group titled as the window, described by the screen's texts; each
    // painted text block is a static text of its own.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    //==============================================================================
    void refresh();
    void setScreen (int code);
    void closeAndQuit();

    static const juce::Colour backgroundColour;

private:
    //==============================================================================
    bool showsFileError() const noexcept;
    bool showsWarningImage() const noexcept;
    juce::String modelName() const;
    void addTextBlock (const juce::String& text, bool bold, int x, int y, int width, int height);
    void layoutButtons();
    void controllerChanged (bool present, int firmwareVersion);
    void startTransfer();
    // Watches for the transfer's end while the transfer lock is held.
    void timerCallback() override;
    void noteTransferEnd (int requestedScreen);
    void noteRestart (bool present, int firmwareVersion);
    bool awaitsReadBack() const;
    // Reads back the updated controller's own version once it has left and
    // come back on its USB device; records "not-confirmed" when that device
    // is not known.
    void lookForRestartedController();
    // With KVX_RECORD set, the session is recorded into the file it names.
    void openRequestedTrace();

    //==============================================================================
    juce::GlyphArrangement glyphs;
    // The painted blocks of the current screen (one or two) for screen readers.
    std::array<std::unique_ptr<AccessibleTextBlock>, 2> textBlocks;
    size_t shownTextBlocks = 0;
    std::unique_ptr<FontMappingLookAndFeel> fontLookAndFeel;
    std::unique_ptr<LangLookAndFeel> languageLookAndFeel;
    std::unique_ptr<juce::ComboBox> languageBox;
    std::unique_ptr<ProgressLookAndFeel> progressLookAndFeel;
    // The bar shows the copy of the transfer's progress that the message
    // thread takes with each answer, so the bar's timer never reads a value
    // being written.
    double shownProgress = 0.0;
    std::unique_ptr<juce::ProgressBar> progressBar;
    std::unique_ptr<VozizButton> actionButton;
    std::unique_ptr<VozizButton> closeButton;
    int model = 0;
    int recordCount[2] = { 0, 0 };
    // What the ready screen is built on; the transfer sends only files that still match it.
    UpdateFileFacts probedFile[2];
    int fileVersion = -1;
    int deviceVersion = -1;
    int screen = SCREEN_LANGUAGE;
    // The session's trace when KVX_RECORD asks for one; it outlives the link
    // and the attempt, which record into it. When it cannot be written, Start
    // refuses.
    std::unique_ptr<TransferTrace> trace;
    bool traceUnwritable = false;
    // The controller, the transfer and the screen requests; a screen request
    // triggers the asynchronous update.
    std::unique_ptr<TransferLink> link;
    // Held from Start until the transfer has ended, so that a second updater
    // (another window program, kvx-update) cannot send to the same controller.
    TransferLock transferLock;
    // The attempt's entry in the update history: written when the transfer
    // failed, when a completed one's controller came back, or at the latest
    // when the program ends. The window shows nothing of it.
    std::unique_ptr<UpdateAttempt> attempt;
    bool transferEndNoted = false;
    // The USB device Start updated, and whether it has left since.
    ControllerIdentity startedIdentity;
    bool updatedControllerLeft = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
