#pragma once

// What the tests of the whole main component share: an English-speaking user,
// clicks by caption, update files beside the test program (where the component
// looks for them), and JUCE's own message loop run until a condition holds.

#include "../updater/DispatchLoop.h"
#include "../updater/GuiTestSupport.h"

#include "app/MainComponent.h"
#include "files/UpdateFiles.h"
#include "os/LocaleServices.h"
#include "os/MessagePump.h"
#include "ui/TxtLoader.h"

#include <SimBus.h>
#include <UpdateFileBuilder.h>
#include <gtest/gtest.h>
#include <platform_window.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace componenttest
{
// What the failed and the done screens say to an English-speaking user.
inline const juce::String FAILED_TEXT = "An error has occurred.\nIt was not possible to update the program.";
inline const juce::String DONE_TEXT = "The update of your version of the KVX-R5 firmware is now complete.";

class EnglishUser final : public LocaleServices
{
public:
    bool offersInstalledLanguagesOnly() const override { return false; }
    bool enumerateInstalledLocales (const std::function<void (uint32_t)>&) const override { return false; }
    uint16_t getUserDefaultLangId() const override { return 0x0409; }
};

inline void click (MainComponent& component, const juce::String& caption)
{
    for (auto* child : component.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->isVisible() && button->getButtonText() == caption)
            return component.buttonClicked (button);

    ADD_FAILURE() << "no button " << caption;
}

inline juce::File programFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
}

// Writes the model's MAIN and USB files of version 1.23 with these payloads
// beside the program, each whole at once (written aside, then renamed), and
// returns them for the test to delete.
inline std::vector<juce::File> writeUpdateFilesBesideProgram (int model, const std::vector<uint8_t> (&payload)[2])
{
    std::vector<juce::File> written;
    const auto* files = filesForModel (model);

    for (int fileIndex : { FILE_INDEX_MAIN, FILE_INDEX_USB })
    {
        const auto bytes = updfile::makeUpdateFile (files->tag[fileIndex], "123", payload[fileIndex]);
        const auto file = programFolder().getChildFile (files->fileName[fileIndex]);
        const auto partial = file.getSiblingFile (file.getFileName() + ".partial");
        EXPECT_TRUE (partial.replaceWithData (bytes.data(), bytes.size()));
        EXPECT_TRUE (partial.moveFileTo (file));
        written.push_back (file);
    }

    return written;
}

// JUCE's loop runs the component's screen requests and its timer until probe
// says the wait is over; a guard ends a loop that would never end.
inline void runMessageLoopUntil (std::function<bool()> probe)
{
    struct Poll final : juce::Timer
    {
        std::function<bool()> done;
        void timerCallback() override
        {
            if (done())
                juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    } poll;

    poll.done = std::move (probe);
    poll.startTimer (20);
    looptest::runGuardedDispatchLoop();
    poll.stopTimer();
}

// The component writes an entry into the user's update history at the end of
// every transfer, and as it goes; a test that names no history of its own
// gets a scratch one for its whole life, never the real user's.
class ScratchHistory
{
public:
    ScratchHistory()
    {
        if (getenv ("XDG_STATE_HOME") == nullptr)
        {
            folder = juce::File::createTempFile ("kvx-test-state");
            setenv ("XDG_STATE_HOME", folder.getFullPathName().toRawUTF8(), 1);
        }
    }

    ~ScratchHistory()
    {
        if (folder != juce::File())
        {
            unsetenv ("XDG_STATE_HOME");
            folder.deleteRecursively();
        }
    }

    ScratchHistory (const ScratchHistory&) = delete;
    ScratchHistory& operator= (const ScratchHistory&) = delete;

private:
    juce::File folder;
};

// A main component's surroundings: a bus of its own, the model's update files
// beside the program, English texts and the platform's message pump, and a
// transfer lock scope of this process's own (its simulated bus is a machine of
// its own).
class MainComponentFixture : public guitest::GuiTest
{
protected:
    void prepare (int model, const std::vector<uint8_t> (&payload)[2])
    {
        setenv ("KVX_SIM_BUS", ("transfer_tests." + std::to_string (getpid())).c_str(), 1);

        bus.reset();
        written = writeUpdateFilesBesideProgram (model, payload);
        TxtLoader::deleteInstance();
        TxtLoader::createInstance (EnglishUser());
        ASSERT_TRUE (startPlatformMessagePump());
    }

    void TearDown() override
    {
        for (auto& file : written)
            file.deleteFile();

        TxtLoader::deleteInstance();
        bus.reset();

        while (platformDispatchMessages() > 0)
        {
        }

        stopPlatformMessagePump();
    }

    kvxsim::SimBus& bus = kvxsim::SimBus::instance();
    std::vector<juce::File> written;
    ScratchHistory scratchHistory;
};
} // namespace componenttest
