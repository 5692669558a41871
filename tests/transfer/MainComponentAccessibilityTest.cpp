// What a screen reader is told about each screen: the main component is a
// group titled as the window and described by the screen's texts, each painted
// text block is a static text of its own, and the progress bar carries the
// updating screen's headline. Update files lie beside the test program, where
// the component looks for them, and a simulated KVX-R5 is connected.
#include "TransferTestIds.h"
#include "../updater/GuiTestSupport.h"

#include "app/MainComponent.h"
#include "transfer/ScreenCodes.h"
#include "files/UpdateFiles.h"
#include "os/LocaleServices.h"
#include "ui/AccessibleTextBlock.h"
#include "ui/TxtLoader.h"

#include <SimBus.h>
#include <UpdateFileBuilder.h>
#include <platform_window.h>

#include <vector>

namespace
{

class EnglishUser final : public LocaleServices
{
public:
    bool offersInstalledLanguagesOnly() const override { return false; }
    bool enumerateInstalledLocales (const std::function<void (uint32_t)>&) const override { return false; }
    uint16_t getUserDefaultLangId() const override { return 0x0409; }
};

struct ScreenReport
{
    juce::String title;
    juce::String description;
    juce::StringArray staticTexts;
    juce::String progressTitle; // empty while no progress bar is shown

    bool operator== (const ScreenReport& other) const
    {
        return title == other.title && description == other.description && staticTexts == other.staticTexts
            && progressTitle == other.progressTitle;
    }
};

void PrintTo (const ScreenReport& report, std::ostream* stream)
{
    *stream << "title \"" << report.title << "\", description \"" << report.description << "\", texts \""
            << report.staticTexts.joinIntoString ("|") << "\", progress \"" << report.progressTitle << "\"";
}

// Asks the handlers as a screen reader's bridge would; without a window on
// screen the framework hands out no handlers, so they are made here.
ScreenReport reportOf (MainComponent& component)
{
    ScreenReport report;
    const auto handler = component.createAccessibilityHandler();
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::group);
    report.title = handler->getTitle();
    report.description = handler->getDescription();

    for (auto* child : component.getChildren())
    {
        if (! child->isVisible())
            continue;

        if (auto* block = dynamic_cast<AccessibleTextBlock*> (child))
        {
            const auto blockHandler = block->createAccessibilityHandler();
            EXPECT_EQ (blockHandler->getRole(), juce::AccessibilityRole::staticText);
            EXPECT_FALSE (blockHandler->isIgnored());
            report.staticTexts.add (blockHandler->getTitle());
        }
        else if (auto* bar = dynamic_cast<juce::ProgressBar*> (child))
        {
            // The framework's own handler for the bar reports this title with the value.
            report.progressTitle = bar->getTitle();
        }
    }

    return report;
}

class MainComponentAccessibilityTest : public guitest::GuiTest
{
protected:
    void SetUp() override
    {
        bus.reset();
        kvxsim::SimDeviceConfig controller;
        controller.productId = PRODUCT_R5;
        controller.revision = 0x0102;
        controller.options = { { "latency_us", "0" } };
        bus.plug (controller);

        const auto* files = filesForModel (MODEL_R5);

        for (int fileIndex : { FILE_INDEX_MAIN, FILE_INDEX_USB })
        {
            const auto bytes = updfile::makeUpdateFile (files->tag[fileIndex], "123", updfile::samplePayload (3 * 26));
            const auto file = programFolder().getChildFile (files->fileName[fileIndex]);
            const auto partial = file.getSiblingFile (file.getFileName() + ".partial");
            ASSERT_TRUE (partial.replaceWithData (bytes.data(), bytes.size()));
            ASSERT_TRUE (partial.moveFileTo (file));
            written.push_back (file);
        }

        TxtLoader::deleteInstance();
        TxtLoader::createInstance (EnglishUser());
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
    }

    static juce::File programFolder()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    }

    kvxsim::SimBus& bus = kvxsim::SimBus::instance();
    std::vector<juce::File> written;
};
} // namespace

TEST_F (MainComponentAccessibilityTest, EachScreenReportsItsTextsAndTheProgress)
{
    const juce::String title = "Updater Program";
    const juce::String updating = "Updating your KVX-R5 firmware.";
    const juce::String pleaseWait = "Please wait for a few moments until the update process is complete.";
    const juce::String versions = "Current Version: Ver. 1.02\nUpdate Version: Ver. 1.23";
    const juce::String failed = "An error has occurred.\nIt was not possible to update the program.";

    struct Case
    {
        int screen;
        ScreenReport expected;
    };

    const Case cases[] = {
        { SCREEN_LANGUAGE, { title, "Language Selections\nPlease select a language.", { "Language Selections", "Please select a language." }, {} } },
        { SCREEN_READY, { title, "Updates the version of your KVX-R5 firmware.\n" + versions, { "Updates the version of your KVX-R5 firmware.", versions }, {} } },
        { SCREEN_UPDATING, { title, updating + "\n" + pleaseWait, { updating, pleaseWait }, updating } },
        { SCREEN_FAILED, { title, failed, { failed }, {} } },
    };

    MainComponent component;

    for (const auto& c : cases)
    {
        if (c.screen == SCREEN_READY)
        {
            // OK on the language screen, as the user gives it.
            for (auto* child : component.getChildren())
                if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == "OK")
                    component.buttonClicked (button);
        }
        else if (c.screen != SCREEN_LANGUAGE)
        {
            component.setScreen (c.screen);
        }

        EXPECT_EQ (reportOf (component), c.expected) << "screen " << c.screen;
    }
}
