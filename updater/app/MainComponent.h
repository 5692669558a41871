#pragma once

#include "FirmwareTransfer.h"
#include "ScreenCodes.h"
#include "TransferExchange.h"
#include "TransferPort.h"

#include "device/HidHandler.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class FontMappingLookAndFeel;
class HidCtrl;
class LangLookAndFeel;
class ProgressLookAndFeel;
class VozizButton;

// The window's content and the owner of the updater's state: shows the
// language, not-connected, ready, updating, done and failed screens (and the
// file-error form when no model's update files are usable), follows the
// controller as it comes and goes, and runs the firmware transfer on its own
// thread.
class MainComponent final : public juce::Component,
                            public juce::AsyncUpdater,
                            public juce::Thread,
                            public HidHandler,
                            public juce::ComboBox::Listener,
                            public juce::Button::Listener,
                            private TransferPort
{
public:
    MainComponent();
    ~MainComponent() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    void handleAsyncUpdate() override;
    void run() override;

    void hidDeviceRemoved() override;
    void hidDeviceArrived() override;
    void hidInputChanged() override;

    void comboBoxChanged (juce::ComboBox* box) override;
    void buttonClicked (juce::Button* button) override;

    //==============================================================================
    void refresh();
    void setScreen (int code);
    void closeAndQuit();

    static const juce::Colour backgroundColour;

private:
    //==============================================================================
    // The transfer's view of this component; called on the update thread.
    bool sendCommand (const uint8_t* command, int length) override;
    bool waitForResponse (int limitMs, TransferResponse& out) override;
    void setProgress (double fraction) override;
    void requestScreen (int code) override;
    bool readUpdateFile (int fileIndex, std::vector<uint8_t>& contents) override;

    bool showsFileError() const noexcept;
    bool showsWarningImage() const noexcept;
    juce::String modelName() const;
    void addTextBlock (const juce::String& text, bool bold, int x, int y, int width, int height);
    void layoutButtons();
    void requestScreenFromDevice (int code);
    void wakeTransferWithNoResponse();
    void endTransferThread();

    //==============================================================================
    juce::GlyphArrangement glyphs;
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
    // The answers, the progress and the screen requests between the update
    // thread and this one; a screen request triggers the asynchronous update.
    TransferExchange exchange { [this] { triggerAsyncUpdate(); } };
    int model = 0;
    int recordCount[2] = { 0, 0 };
    // What the ready screen is built on; the transfer sends only files that still match it.
    UpdateFileFacts probedFile[2];
    int fileVersion = -1;
    int deviceVersion = -1;
    int screen = SCREEN_LANGUAGE;
    // Set on the message thread when Start is pressed. From then on device
    // events only wake the transfer; they never ask for a screen of their own,
    // so the transfer's request for the done or failed screen cannot be
    // overwritten, and a response that arrives before the updating screen is
    // shown still reaches the transfer.
    bool transferStarted = false;
    std::unique_ptr<FirmwareTransfer> transfer;
    std::unique_ptr<HidCtrl> hidCtrl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
