// What the tests of kvx-update's commands share: the simulated bus with
// controllers plugged in, a folder of update files, a history of the test's
// own, and a command run in-process with what it printed.
#pragma once

#include "CommandRun.h"
#include "CommandLine.h"
#include "Commands.h"
#include "ExitCodes.h"
#include "TransferExitCode.h"

#include "record/JsonLine.h"
#include "record/UpdateHistory.h"
#include "device/TransferLock.h"
#include "files/UpdateFiles.h"

#include <SimBus.h>
#include <SimPeer.h>
#include <UpdateFileBuilder.h>
#include <gtest/gtest.h>
#include <platform_window.h>

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr uint16_t PRODUCT_R5 = 0xB3E5;
constexpr uint16_t PRODUCT_M2 = 0xB3E9;
constexpr int MODEL_R5 = 1;
constexpr int MAIN_RECORDS = 40;
constexpr int USB_RECORDS = 9;

std::vector<juce::var> jsonLines (const std::string& text)
{
    std::vector<juce::var> objects;
    std::istringstream lines (text);

    for (std::string line; std::getline (lines, line);)
    {
        juce::var parsed;
        const auto result = juce::JSON::parse (juce::String::fromUTF8 (line.c_str()), parsed);
        EXPECT_TRUE (result.wasOk() && parsed.isObject()) << "not a JSON object: " << line;
        EXPECT_TRUE (parsed.hasProperty ("type")) << line;
        objects.push_back (parsed);
    }

    return objects;
}

std::vector<juce::var> ofType (const std::vector<juce::var>& objects, const char* type)
{
    std::vector<juce::var> found;

    for (const auto& object : objects)
        if (object["type"].toString() == type)
            found.push_back (object);

    return found;
}

//==============================================================================
class KvxUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This process's simulated bus is a machine of its own: its transfer
        // locks must not meet those of test processes running beside it.
        setenv ("KVX_SIM_BUS", ("kvx_update_tests." + std::to_string (getpid())).c_str(), 1);
        bus.reset();
        folder = juce::File::createTempFile ("kvx-update");
        ASSERT_TRUE (folder.createDirectory());
        // Every update attempt goes into the history; this test's own.
        stateHome = juce::File::createTempFile ("kvx-update-state");
        setenv ("XDG_STATE_HOME", stateHome.getFullPathName().toRawUTF8(), 1);
    }

    // The newest attempt of the history, false when it has none.
    bool lastHistoryEntry (HistoryEntry& entry, size_t& count) const
    {
        const auto attempts = UpdateHistory (UpdateHistory::defaultFile()).readAttempts();
        count = attempts.size();

        if (attempts.empty())
            return false;

        entry = attempts.back();
        return true;
    }

    void TearDown() override
    {
        bus.reset();

        while (platformDispatchMessages() > 0)
        {
        }

        folder.deleteRecursively();
        stateHome.deleteRecursively();
        unsetenv ("XDG_STATE_HOME");
    }

    void writeR5Files()
    {
        writeFile (FILE_INDEX_MAIN, updfile::makeUpdateFile (filesForModel (MODEL_R5)->tag[0], "123", mainPayload));
        writeFile (FILE_INDEX_USB, updfile::makeUpdateFile (filesForModel (MODEL_R5)->tag[1], "123", usbPayload));
    }

    void writeFile (int fileIndex, const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE (fileOf (fileIndex).replaceWithData (bytes.data(), bytes.size()));
    }

    juce::File fileOf (int fileIndex) const { return folder.getChildFile (filesForModel (MODEL_R5)->fileName[fileIndex]); }

    int plug (uint16_t productId, uint16_t revision, std::map<std::string, std::string> options = {})
    {
        kvxsim::SimDeviceConfig config;
        config.productId = productId;
        config.revision = revision;
        // A completed update restarts the controller at once with the files' version.
        config.options = { { "latency_us", "0" }, { "restart", "1" }, { "restart_ms", "100" }, { "next_rev", "0123" }, { "group", "8" } };

        for (const auto& [key, value] : options)
            config.options[key] = value;

        return bus.plug (config);
    }

    CommandRun run (std::vector<std::string> arguments)
    {
        for (auto& argument : arguments)
            if (argument == "DIR")
                argument = folder.getFullPathName().toStdString();

        std::ostringstream out, err;
        ConsoleStreams streams { out, err, false };
        CommandRun result;
        result.exitCode = runKvxUpdate (arguments, streams);
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    void expectImagesReceived (int deviceId, bool whole)
    {
        const auto* controller = bus.peer (deviceId);
        ASSERT_NE (controller, nullptr);

        if (whole)
        {
            EXPECT_EQ (controller->receivedImage (FILE_NUMBER_MAIN), updfile::expectedImage (mainPayload));
            EXPECT_EQ (controller->receivedImage (FILE_NUMBER_USB), updfile::expectedImage (usbPayload));
        }
        else
        {
            EXPECT_TRUE (controller->receivedImage (FILE_NUMBER_USB).empty());
        }
    }

    kvxsim::SimBus& bus = kvxsim::SimBus::instance();
    juce::File folder;
    juce::File stateHome;
    // The last MAIN record is short and goes out padded.
    const std::vector<uint8_t> mainPayload = updfile::samplePayload (MAIN_RECORDS * 26 - 7, 5);
    const std::vector<uint8_t> usbPayload = updfile::samplePayload (USB_RECORDS * 26, 6);
};
} // namespace
