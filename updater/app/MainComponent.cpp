/*
 * Shows the updater's screens and leads the user from the language choice through the transfer to
 * its outcome. The screen code, the model and the current language decide what refresh lays out;
 * paint only draws that result. Screens asked for through the link are taken in handleAsyncUpdate
 * and, like those the buttons choose, pass through setScreen, which holds on to final screens.
 * startTransfer takes the lock and starts the link, and a timer then waits for the end. After a
 * successful transfer the same timer looks for the restarted controller, so that the attempt's
 * record can be completed with the version read back.
 */
#include "MainComponent.h"

#include "TextFormat.h"
#include "record/TransferTrace.h"
#include "transfer/RestartCheck.h"

#include "files/UpdateFiles.h"
#include "os/LoadedHidlink.h"
#include "os/UpdateFolder.h"
#include "ui/AccessibleTextBlock.h"
#include "ui/FontMappingLookAndFeel.h"
#include "ui/ImageLoader.h"
#include "ui/LangLookAndFeel.h"
#include "ui/ProgressLookAndFeel.h"
#include "ui/TxtLoader.h"
#include "ui/VozizButton.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

namespace
{
// Names the file a trace of the session goes to (docs/trace-format.md).
constexpr const char* RECORD_VARIABLE = "KVX_RECORD";

constexpr int COMPONENT_WIDTH = 400;
constexpr int COMPONENT_HEIGHT = 150;

// Serves as the font height and as the divisor that turns a block's height into its line limit:
// 130 pixels below TEXT_Y allow 10 lines.
constexpr int TEXT_LINE_HEIGHT = 13;
constexpr float TEXT_MIN_HORIZONTAL_SCALE = 0.7f;

constexpr int TEXT_X = 20;
constexpr int TEXT_Y = 20;
constexpr int TEXT_X_BESIDE_IMAGE = 105;
constexpr int SECOND_BLOCK_X = 40;

constexpr int IMAGE_X = 20;
constexpr int IMAGE_Y = 15;
constexpr int IMAGE_SIZE = 64;
constexpr int WARNING_IMAGE = 0;

// The language box and the progress bar share this strip, since refresh shows at most one of them.
// In the 400 by 150 component it spans x 20 to 380 and y 70 to 90.
constexpr int BAR_X = 20;
constexpr int BAR_BOTTOM_OFFSET = 80; // from the component's bottom
constexpr int BAR_HEIGHT = 20;

constexpr int BUTTON_WIDTH = 100;
constexpr int BUTTON_HEIGHT = 20;
constexpr int RIGHT_BUTTON_OFFSET = 120; // from the component's right edge
constexpr int LEFT_BUTTON_OFFSET = 230;
constexpr int BUTTON_BOTTOM_OFFSET = 40;

const juce::Colour PROGRESS_FOREGROUND (61, 61, 61);
const juce::Colour PROGRESS_BACKGROUND (8, 8, 8);

constexpr const char* LANGUAGE_BOX_NAME = "langs";
constexpr const char* INITIAL_ACTION_CAPTION = "OK";
constexpr const char* INITIAL_CLOSE_CAPTION = "Cancel";

// How often the message thread looks for the transfer's end while it holds the lock.
constexpr int TRANSFER_END_POLL_MS = 100;
// How often the restarted controller is looked for: each look enumerates the
// system's devices.
constexpr int READ_BACK_POLL_MS = 250;

// Valid only between the constructor's createInstance and the destructor's deleteInstance.
const juce::String& text (int slot)
{
    return TxtLoader::getInstance()->getText (slot);
}
} // namespace

const juce::Colour MainComponent::backgroundColour (234, 234, 234);

//==============================================================================
MainComponent::MainComponent()
{
    // Both loaders come first, because the language list, the captions and refresh read from them;
    // the destructor deletes them last.
    TxtLoader::createInstance();
    ImageLoader::createInstance();

    // The framework asks only the default look-and-feel for typefaces; this one
    // finds installed faces for the language list's typeface names.
    fontLookAndFeel = std::make_unique<FontMappingLookAndFeel>();
    // The framework keeps only a pointer to the default look-and-feel, so the destructor resets it
    // before the object goes.
    juce::LookAndFeel::setDefaultLookAndFeel (fontLookAndFeel.get());

    auto* txt = TxtLoader::getInstance();

    // Added hidden; refresh shows as many as the current screen has texts.
    for (auto& block : textBlocks)
    {
        block = std::make_unique<AccessibleTextBlock>();
        addChildComponent (block.get());
    }

    languageLookAndFeel = std::make_unique<LangLookAndFeel>();
    languageBox = std::make_unique<juce::ComboBox> (LANGUAGE_BOX_NAME);
    addAndMakeVisible (languageBox.get());
    languageBox->setLookAndFeel (languageLookAndFeel.get());
    languageBox->addListener (this);
    languageBox->setWantsKeyboardFocus (false);

    // Item ids are the language index plus one, because a ComboBox reserves id 0 for "nothing
    // selected": language 0 has id 1. Every read of the selection subtracts the one again.
    for (int language = 0; language < numLanguages; ++language)
        if (txt->isLanguageAvailable (language))
            languageBox->addItem (txt->getLanguageName (language), language + 1);

    languageBox->setSelectedId (txt->getCurrentLanguage() + 1, juce::dontSendNotification);

    progressLookAndFeel = std::make_unique<ProgressLookAndFeel>();
    // The bar keeps a reference to shownProgress and reads it by itself, so updating that member
    // is enough to move it.
    progressBar = std::make_unique<juce::ProgressBar> (shownProgress);
    addAndMakeVisible (progressBar.get());
    progressBar->setLookAndFeel (progressLookAndFeel.get());
    progressBar->setColour (juce::ProgressBar::foregroundColourId, PROGRESS_FOREGROUND);
    progressBar->setColour (juce::ProgressBar::backgroundColourId, PROGRESS_BACKGROUND);

    actionButton = std::make_unique<VozizButton> (INITIAL_ACTION_CAPTION);
    closeButton = std::make_unique<VozizButton> (INITIAL_CLOSE_CAPTION);

    for (auto* button : { actionButton.get(), closeButton.get() })
    {
        addAndMakeVisible (button);
        button->addListener (this);
        button->setFontStyle (juce::Font::bold);
        button->setColour (juce::TextButton::buttonColourId, backgroundColour);
        button->setColour (juce::TextButton::buttonOnColourId, backgroundColour);
    }

    // The model, version, record counts and files are settled once here; the link is opened for
    // this model, and startTransfer later sends these same files.
    const auto choice = chooseModel (UpdateFolder::ofExecutable());
    model = choice.model;
    fileVersion = choice.fileVersion;
    recordCount[0] = choice.recordCount[0];
    recordCount[1] = choice.recordCount[1];
    probedFile[0] = choice.file[0];
    probedFile[1] = choice.file[1];

    // A bridge that cannot be opened behaves as if no controller were there.
    link = std::make_unique<TransferLink> (UpdateFolder::ofExecutable(), [this] { triggerAsyncUpdate(); });
    // The handlers are set before open, so that a change reported while the bridge opens already
    // finds them.
    link->onControllerChange = [this] (bool present, int version) { controllerChanged (present, version); };
    link->onTransferAnswer = [this] { shownProgress = link->currentProgress(); };
    link->onControllerChangeAfterStart = [this] (bool present, int version) { noteRestart (present, version); };
    link->open (model);
    attempt = std::make_unique<UpdateAttempt> (UpdateHistory::defaultFile(), "KVXUpdateProgram", KVX_VERSION_TEXT);
    // Needs both the link and the attempt, since a trace is attached to each of them.
    openRequestedTrace();

    // Comes last: the first size calls resized and through it refresh, which uses every child
    // created above.
    setSize (COMPONENT_WIDTH, COMPONENT_HEIGHT);
}

// Takes things down by dependency: components before the look-and-feels they use, the link's work
// before the attempt's record, and the loaders at the very end.
MainComponent::~MainComponent()
{
    for (auto& block : textBlocks)
        block = nullptr;

    languageBox = nullptr;
    progressBar = nullptr;
    actionButton = nullptr;
    closeButton = nullptr;
    languageLookAndFeel = nullptr;
    progressLookAndFeel = nullptr;
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    fontLookAndFeel = nullptr;

    // A quit that did not come through the buttons (the system's) can arrive
    // while the transfer runs; the link ends it before it closes the bridge.
    stopTimer();
    link->close();

    // A transfer that was begun but whose end never came through noteTransferEnd is recorded here;
    // the flag keeps an end already noted from being noted twice.
    if (attempt->hasBegun() && ! transferEndNoted)
        attempt->transferEnded (*link, true);

    attempt->write();
    // The attempt and the link both hold a plain pointer to the trace, so they go while the trace
    // member still exists.
    attempt = nullptr;
    link = nullptr;
    transferLock.release();

    // Cancelled after the link is gone and can post no more; a late handleAsyncUpdate would reach
    // through the null link.
    cancelPendingUpdate();
    ImageLoader::deleteInstance();
    TxtLoader::deleteInstance();
}

void MainComponent::openRequestedTrace()
{
    const auto requested = juce::SystemStats::getEnvironmentVariable (RECORD_VARIABLE, {});

    if (requested.isEmpty())
        return;

    trace = std::make_unique<TransferTrace>();
    std::string reason;

    // A relative name is resolved against the working directory, while an absolute path is taken
    // as it stands.
    if (trace->open (juce::File::getCurrentWorkingDirectory().getChildFile (requested), reason))
    {
        link->recordTo (trace.get());
        attempt->recordTo (trace.get());
        return;
    }

    // A session the user meant to record is not run unrecorded: Start sends nothing.
    std::fprintf (stderr, "KVXUpdateProgram: %s: cannot write the trace %s (%s); Start will send nothing.\n", RECORD_VARIABLE,
                  requested.toRawUTF8(), reason.c_str());
    // Neither the link nor the attempt has been given this trace, so it can be dropped. The flag
    // makes startTransfer refuse.
    trace = nullptr;
    traceUnwritable = true;
}

//==============================================================================
bool MainComponent::showsFileError() const noexcept
{
    // The language screen still appears without a usable update file; the error takes the place of
    // whatever screen would follow it.
    return model == MODEL_NONE && screen != SCREEN_LANGUAGE;
}

bool MainComponent::showsWarningImage() const noexcept
{
    return showsFileError() || screen == SCREEN_NOT_CONNECTED || screen == SCREEN_FAILED;
}

juce::String MainComponent::modelName() const
{
    // Relies on the model names standing in the text table in model order, from slot 1 for model
    // 0. refresh asks for a name only when the model is not MODEL_NONE.
    return text (model + 1);
}

// Does no layout of its own: the glyphs are those refresh arranged last, so a change of state
// shows only after refresh has run.
void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);

    if (showsWarningImage())
    {
        if (auto* image = ImageLoader::getInstance()->getImage (WARNING_IMAGE))
            g.drawImage (*image, IMAGE_X, IMAGE_Y, IMAGE_SIZE, IMAGE_SIZE,
                         0, 0, image->getWidth(), image->getHeight());
    }

    g.setColour (juce::Colours::black);
    glyphs.draw (g);
}

void MainComponent::resized()
{
    // The text is arranged for the component's width and height, so a new size needs it laid out
    // again.
    refresh();

    const int width = getWidth();
    const int height = getHeight();
    languageBox->setBounds (BAR_X, height - BAR_BOTTOM_OFFSET, width - 2 * BAR_X, BAR_HEIGHT);
    progressBar->setBounds (BAR_X, height - BAR_BOTTOM_OFFSET, width - 2 * BAR_X, BAR_HEIGHT);
    layoutButtons();
}

// Places the buttons by the action button's visibility, so it has to run after that is decided. At
// width 400 and height 150 a pair stands at x 170 and 280, y 110; without the action button the
// close button moves to 280.
void MainComponent::layoutButtons()
{
    const int right = getWidth() - RIGHT_BUTTON_OFFSET;
    const int left = getWidth() - LEFT_BUTTON_OFFSET;
    const int y = getHeight() - BUTTON_BOTTOM_OFFSET;

    if (actionButton->isVisible())
    {
        actionButton->setBounds (right, y, BUTTON_WIDTH, BUTTON_HEIGHT);
        closeButton->setBounds (left, y, BUTTON_WIDTH, BUTTON_HEIGHT);
    }
    else
    {
        closeButton->setBounds (right, y, BUTTON_WIDTH, BUTTON_HEIGHT);
    }
}

// Puts one text on the screen twice: as glyphs for paint and as an accessible block over the same
// area. Text too wide for its area is squeezed to no less than 0.7 of its width.
void MainComponent::addTextBlock (const juce::String& blockText, bool bold, int x, int y, int width, int height)
{
    const juce::Font font (TxtLoader::getInstance()->getCurrentFontName(),
                           static_cast<float> (TEXT_LINE_HEIGHT),
                           bold ? juce::Font::bold : juce::Font::plain);

    glyphs.addFittedText (font, blockText,
                          static_cast<float> (x), static_cast<float> (y),
                          static_cast<float> (width), static_cast<float> (height),
                          juce::Justification::topLeft, juce::jmax (0, height / TEXT_LINE_HEIGHT),
                          TEXT_MIN_HORIZONTAL_SCALE);

    // Trimming drops the line breaks that only serve to position the next block. Text beyond the
    // number of blocks is still painted but gets no accessible counterpart.
    if (shownTextBlocks < textBlocks.size())
        textBlocks[shownTextBlocks++]->show (blockText.trim(), { x, y, width, height });
}

// Rebuilds the whole display from the current state rather than changing parts of it, so it can be
// called after any change and as often as needed.
void MainComponent::refresh()
{
    auto* txt = TxtLoader::getInstance();
    juce::Font::setFallbackFontName (txt->getCurrentFontName());

    // No window is found while the constructor sets the first size, as the component has no parent
    // yet.
    if (auto* window = findParentComponentOfClass<juce::TopLevelWindow>())
        window->setName (text (txtTitle));

    const int width = getWidth();
    const int height = getHeight();
    const bool fileError = showsFileError();

    // The second block starts where the first one's last glyph ends; the first
    // ends in its line breaks, so that glyph is the empty line below it. A line
    // break has no width, and the arrangement's bounding box drops empty
    // rectangles, so the glyph's own bounds are taken.
    auto addFirstAndSecond = [&] (const juce::String& first, const juce::String& second) {
        addTextBlock (first, true, TEXT_X, TEXT_Y, width - 2 * TEXT_X, height - TEXT_Y);
        const int numGlyphs = glyphs.getNumGlyphs();
        const int bottom = numGlyphs > 0 ? static_cast<int> (glyphs.getGlyph (numGlyphs - 1).getBounds().getBottom())
                                         : TEXT_Y;
        addTextBlock (second, false, SECOND_BLOCK_X, bottom, width - SECOND_BLOCK_X - TEXT_X, height - bottom);
    };

    auto addBesideImage = [&] (const juce::String& only) {
        addTextBlock (only, false, TEXT_X_BESIDE_IMAGE, TEXT_Y, width - TEXT_X_BESIDE_IMAGE - TEXT_X, height - TEXT_Y);
    };

    auto addFullWidth = [&] (const juce::String& only) {
        addTextBlock (only, false, TEXT_X, TEXT_Y, width - 2 * TEXT_X, height - TEXT_Y);
    };

    // addTextBlock appends to the glyphs and counts up the blocks, so both must start empty, or
    // the previous screen's text would stay.
    glyphs.clear();

    for (auto& block : textBlocks)
        block->setVisible (false);

    shownTextBlocks = 0;

    if (fileError)
    {
        addBesideImage (text (txtUpdateFileError));
    }
    else
    {
        switch (screen)
        {
            case SCREEN_LANGUAGE:
                addFirstAndSecond (text (txtLanguageHeading) + "\n\n", text (txtSelectLanguage));
                break;
            case SCREEN_NOT_CONNECTED:
                addBesideImage (formatWithName (text (txtNotConnected), modelName()));
                break;
            case SCREEN_READY:
                addFirstAndSecond (formatWithName (text (txtUpdateOffer), modelName()) + "\n\n",
                                   formatWithVersion (text (txtCurrentVersion), deviceVersion) + "\n"
                                       + formatWithVersion (text (txtUpdateVersion), fileVersion));
                break;
            case SCREEN_UPDATING:
                addFirstAndSecond (formatWithName (text (txtUpdating), modelName()) + "\n\n", text (txtPleaseWait));
                break;
            case SCREEN_DONE:
                addFullWidth (formatWithName (text (txtComplete), modelName()));
                break;
            case SCREEN_FAILED:
                addBesideImage (text (txtErrorOccurred) + "\n" + text (txtUpdateFailed));
                break;
            default:
                break;
        }
    }

    if (screen == SCREEN_LANGUAGE)
    {
        languageBox->setVisible (true);
        languageBox->setSelectedId (txt->getCurrentLanguage() + 1, juce::dontSendNotification);
        // Choosing an item does not place the label again; ComboBox::resized has the look-and-feel
        // do it for the language now selected.
        languageBox->resized();
    }
    else
    {
        languageBox->setVisible (false);
    }

    progressBar->setVisible (screen == SCREEN_UPDATING && ! fileError);
    progressBar->setTitle (progressBar->isVisible() ? formatWithName (text (txtUpdating), modelName()) : juce::String());

    // Collected after the blocks are filled, so that the component's description carries the same
    // texts as the screen, one per line.
    juce::StringArray screenTexts;

    for (size_t i = 0; i < shownTextBlocks; ++i)
        screenTexts.add (textBlocks[i]->getTitle());

    setTitle (text (txtTitle));
    setDescription (screenTexts.joinIntoString ("\n"));

    // Blocks and controls have appeared or gone, which assistive technology has to be told. There
    // is no handler until the component is in a window on the desktop.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::structureChanged);

    actionButton->setFontName (txt->getCurrentFontName());
    closeButton->setFontName (txt->getCurrentFontName());

    // A hidden button keeps its caption and place.
    auto show = [] (VozizButton& button, int slot) {
        button.setVisible (true);
        button.setText (text (slot));
    };

    if (fileError)
    {
        actionButton->setVisible (false);
        show (*closeButton, txtOk);
    }
    else
    {
        switch (screen)
        {
            case SCREEN_LANGUAGE:
                show (*actionButton, txtOk);
                show (*closeButton, txtCancel);
                break;
            case SCREEN_NOT_CONNECTED:
                actionButton->setVisible (false);
                show (*closeButton, txtClose);
                break;
            case SCREEN_READY:
                show (*actionButton, txtStart);
                show (*closeButton, txtClose);
                break;
            case SCREEN_UPDATING:
                actionButton->setVisible (false);
                closeButton->setVisible (false);
                break;
            case SCREEN_DONE:
            case SCREEN_FAILED:
                actionButton->setVisible (false);
                show (*closeButton, txtOk);
                break;
            default:
                break;
        }
    }

    // Runs again even when resized is the caller, because most screen changes come without a
    // change of size and may have hidden the action button.
    layoutButtons();
    repaint();
}

// Moves to another screen unless the present one is final. Done and failed stay until the program
// closes, so a controller leaving or returning after the transfer cannot replace the outcome.
// Without a model the first step away from the language screen is accepted, to bring up the file
// error, and later ones are ignored.
void MainComponent::setScreen (int code)
{
    if (screen == SCREEN_DONE || screen == SCREEN_FAILED || (screen != SCREEN_LANGUAGE && model == MODEL_NONE))
        return;

    screen = code;
    refresh();
}

//==============================================================================
void MainComponent::handleAsyncUpdate()
{
    shownProgress = link->currentProgress();

    // Until a language is chosen, requests are not taken from the link; the click on OK asks the
    // link for the connection state instead.
    if (screen <= SCREEN_LANGUAGE)
        return;

    const int requested = link->takeScreenRequest();

    // -1 stands for no request. The end of the transfer is noted before its screen shows, so the
    // outcome is recorded even if setScreen ignores the code.
    if (requested != -1)
    {
        noteTransferEnd (requested);
        setScreen (requested);
    }
}

std::unique_ptr<juce::AccessibilityHandler> MainComponent::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
}

void MainComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box == languageBox.get())
        languageBox->resized();
}

void MainComponent::buttonClicked (juce::Button* button)
{
    if (button == actionButton.get())
    {
        if (screen == SCREEN_LANGUAGE)
        {
            auto* txt = TxtLoader::getInstance();
            // With nothing selected the id is 0 and this becomes -1, which leaves the language as
            // it is.
            const int language = languageBox->getSelectedId() - 1;

            if (language >= 0 && language != txt->getCurrentLanguage())
                txt->setLanguage (language);

            if (link->isConnected())
            {
                // The version is fetched before setScreen, whose refresh puts it into the text of
                // the ready screen.
                deviceVersion = link->firmwareVersion();
                setScreen (SCREEN_READY);
            }
            else
            {
                deviceVersion = -1;
                setScreen (SCREEN_NOT_CONNECTED);
            }
        }
        else if (screen == SCREEN_READY && model != MODEL_NONE)
        {
            startTransfer();
        }
        else
        {
            closeAndQuit();
        }
    }
    else if (button == closeButton.get())
    {
        closeAndQuit();
    }
}

void MainComponent::closeAndQuit()
{
    // Ends the link's work before the quit is asked for. The quit itself comes later through the
    // message loop, and the destructor then finishes the record and the clean-up.
    link->stop();

    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

//==============================================================================
void MainComponent::startTransfer()
{
    // A second click before the updating screen shows finds the lock held for
    // the transfer under way.
    if (link->hasStarted())
        return;

    // Without the path (a library that cannot tell it) the lock covers every
    // controller of the model. Another updater that holds it is sending to the
    // controller: the failed screen, and nothing is sent. A system that cannot
    // make the lock leaves the start as it was without one.
    const auto devicePath = devicePathFromLoadedHidlink (link->hidNo());
    int ownVersion = -1;
    // Kept for after the restart: lookForRestartedController recognises the updated controller by
    // the identity it had before the transfer.
    startedIdentity = loadedControllerIdentity (link->hidNo(), ownVersion);
    // Begun ahead of both refusals below, so that a start which sends nothing is written down with
    // its reason.
    attempt->begin (model, devicePath, startedIdentity, deviceVersion, probedFile);

    if (traceUnwritable)
    {
        attempt->refused ("record-unwritable");
        attempt->write();
        setScreen (SCREEN_FAILED);
        return;
    }

    // Only busy stops the start. The lock is then held until the timer sees the transfer's end,
    // the start fails or the component is destroyed.
    if (transferLock.take (model, startedIdentity) == TransferLock::Outcome::busy)
    {
        attempt->refused ("busy");
        attempt->write();
        setScreen (SCREEN_FAILED);
        return;
    }

    attempt->transferStarting();

    // Without a started transfer no timer would give the lock back, so a failed start releases it
    // at once.
    if (link->start (model, probedFile[0], probedFile[1]))
        startTimer (TRANSFER_END_POLL_MS);
    else
        transferLock.release();
}

// Serves two waits in turn: every 100 ms for the transfer's end, then every 250 ms for the
// controller's return, once noteTransferEnd has restarted the timer. If the end is seen here
// before it is noted, the timer stops, and noteTransferEnd starts it again after a success.
void MainComponent::timerCallback()
{
    if (! link->hasEnded())
        return;

    // Reached on every tick of the second wait too, so releasing has to bear being repeated.
    transferLock.release();

    // The bridge tells of no arrival while it holds a controller: the
    // restarted one is looked for until it is found.
    lookForRestartedController();

    if (! awaitsReadBack())
        stopTimer();
}

void MainComponent::noteTransferEnd (int requestedScreen)
{
    // Called for every screen request; only the first done or failed one after a start counts.
    // Requests caused by a controller coming or going pass by.
    if (transferEndNoted || ! link->hasStarted() || (requestedScreen != SCREEN_DONE && requestedScreen != SCREEN_FAILED))
        return;

    // The transfer asks for its last screen as its last step; its thread is
    // ending, and waiting for it makes its outcome readable.
    link->stop();
    // Set before the outcome is examined, because awaitsReadBack and the destructor both depend on
    // it.
    transferEndNoted = true;
    attempt->transferEnded (*link, false);

    // A completed update waits for the controller's restart to be read back.
    if (! attempt->transferSucceeded())
        attempt->write();
    else
        startTimer (READ_BACK_POLL_MS);
}

void MainComponent::noteRestart (bool present, int)
{
    if (! present)
    {
        // Remembered even if the end of the transfer is not noted yet, so a controller that leaves
        // early is not waited for in vain.
        updatedControllerLeft = true;
        return;
    }

    // An arrival is looked into at once instead of at the next tick.
    lookForRestartedController();
}

// True from the noted end of a successful transfer until its record is written. This is what keeps
// the timer running and lets a look take place.
bool MainComponent::awaitsReadBack() const
{
    return transferEndNoted && attempt->transferSucceeded() && ! attempt->isWritten();
}

void MainComponent::lookForRestartedController()
{
    if (! awaitsReadBack())
        return;

    // The controller that came back on the USB device updated, never the
    // one the bridge took next (another of the model plugged in meanwhile).
    const UpdatedController updated { model, {}, startedIdentity };
    ControllerQueries queries;
    queries.identityOf = loadedControllerIdentity;
    const auto present = listControllers (queries);
    // Once set, the flag stays set. It follows from a reported departure, from an identity that is
    // unknown and so cannot be missed in the list, or from the device's absence from the list. If
    // one look lists the device, the next does not and a third does again, the second sets the
    // flag and the third can find it restarted.
    updatedControllerLeft = updatedControllerLeft || ! updated.identity.isKnown()
        || std::none_of (present.begin(), present.end(), [&] (const Controller& c) { return updated.identity.isSameDevice (c.identity); });

    // Before it left, the controller listed is the one not yet restarted.
    if (! updatedControllerLeft)
        return;

    // Any finding other than back or notConfirmed leaves the record open, and the next tick looks
    // again.
    const auto finding = findRestartedController (updated, present);

    if (finding.kind == RestartFinding::Kind::back)
        attempt->readBack (finding.controller.firmwareVersion, fileVersion);
    else if (finding.kind == RestartFinding::Kind::notConfirmed)
        attempt->notReadBack ("not-confirmed");
    else
        return;

    // Writing the record ends the wait: awaitsReadBack turns false and timerCallback stops the
    // timer.
    attempt->write();
}

void MainComponent::controllerChanged (bool present, int version)
{
    // Set before the screen is requested, so that the ready screen shows the version of the
    // controller just found. The request goes through the link rather than to setScreen, and so is
    // taken in handleAsyncUpdate like the transfer's own.
    deviceVersion = present ? version : -1;
    link->requestScreen (present ? SCREEN_READY : SCREEN_NOT_CONNECTED);
}
