// A transfer port wired to a simulated controller, standing in for the main
// component, the device bridge and hidlink: commands go to the controller as
// output report 0, its answers come back as input data with repeats dropped,
// and a removal wakes the waiting transfer with a zeroed response.
//
// Time is fake: a report lost on the way makes a limited wait time out at
// once, while a wait without limit stays blocked until something wakes it, as
// it would with a real controller.
#pragma once

#include "transfer/TransferPort.h"
#include "files/UpdateFiles.h"

#include <SimPeer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class SimulatedControllerPort final : public TransferPort, private kvxsim::SimDeviceLink
{
public:
    using Command = std::array<uint8_t, TRANSFER_COMMAND_SIZE>;

    // options: the controller's device options (group=, fault kinds ...).
    SimulatedControllerPort (std::vector<uint8_t> mainFile, std::vector<uint8_t> usbFile,
                             std::map<std::string, std::string> options = {})
        : files { std::move (mainFile), std::move (usbFile) }
    {
        kvxsim::DeviceDescription description;
        description.productId = 0xB3E5;
        description.options = std::move (options);
        description.options.emplace ("latency_us", "0");
        description.options.emplace ("restart", "0");
        peer = kvxsim::makeSimPeer (description, *this);
    }

    ~SimulatedControllerPort() override
    {
        peer->detach();
    }

    kvxsim::SimPeer& controller() { return *peer; }

    // The commands with these 1-based numbers never reach the controller.
    void loseCommands (std::set<int> numbers) { lostCommands = std::move (numbers); }

    // Flips a record byte of every command with this record position and file,
    // as a noisy line would; the controller sees a wrong CRC each time.
    void corruptRecord (int fileNumber, int position)
    {
        corruptFile = fileNumber;
        corruptPosition = position;
    }

    void forgetFile (int fileIndex) { missingFile[fileIndex] = true; }

    // From now on the update files are read as the program reads them: from
    // this folder, under the names of the KVX-R5's files.
    void readFilesFrom (const UpdateFolder& folder) { filesFolder = &folder; }

    // What the main component does on a removal, an arrival or a quit.
    void wakeWithZeroedResponse()
    {
        {
            std::lock_guard<std::mutex> held (lock);
            responses.push_back (TransferResponse {});
        }

        changed.notify_all();
    }

    // Blocks the calling thread until the transfer waits without limit for an
    // answer that will not come.
    void waitUntilBlockedForever()
    {
        std::unique_lock<std::mutex> held (lock);
        const bool blocked = changed.wait_for (held, hangGuard, [this] { return blockedForever; });
        ASSERT_TRUE (blocked) << "the transfer never blocked in a wait without limit";
    }

    //==============================================================================
    bool sendCommand (const uint8_t* command, int length) override
    {
        EXPECT_EQ (length, TRANSFER_COMMAND_SIZE);
        Command sent {};
        std::copy_n (command, std::min (length, TRANSFER_COMMAND_SIZE), sent.begin());
        commands.push_back (sent);

        {
            std::lock_guard<std::mutex> held (lock);

            if (unplugged)
                return false;

            if (lostCommands.count (static_cast<int> (commands.size())) != 0)
            {
                answerLost = true;
                return true;
            }
        }

        uint8_t report[1 + TRANSFER_COMMAND_SIZE] = {};
        std::copy (sent.begin(), sent.end(), report + 1);

        if (sent[0] == CMD_FILE_RECORD && sent[CMD_FILE_NUMBER_OFFSET] == corruptFile
            && sent[CMD_POSITION_OFFSET] == corruptPosition)
        {
            report[1 + CMD_RECORD_OFFSET] ^= 0x01;
        }

        // Without the lock: a peer without latency answers from inside the call.
        peer->onOutputReport (report, sizeof (report));
        return true;
    }

    bool waitForResponse (int limitMs, TransferResponse& response) override
    {
        waitLimits.push_back (limitMs);
        std::unique_lock<std::mutex> held (lock);

        for (;;)
        {
            if (! responses.empty())
            {
                response = responses.front();
                responses.pop_front();
                answerLost = false;
                blockedForever = false;
                return true;
            }

            bool woken = false;

            if (answerLost && limitMs != TRANSFER_WAIT_FOREVER)
            {
                // The fake clock runs a limited wait out at once.
                answerLost = false;
                return false;
            }

            if (answerLost)
            {
                blockedForever = true;
                changed.notify_all();
                woken = changed.wait_for (held, hangGuard, [this] { return ! responses.empty(); });
            }
            else
            {
                woken = changed.wait_for (held, hangGuard, [this] { return ! responses.empty() || answerLost; });
            }

            if (! woken)
            {
                ADD_FAILURE() << "the transfer waits for an answer that never comes";
                return false;
            }
        }
    }

    void setProgress (double fraction) override { progress.push_back (fraction); }

    void requestScreen (int screen) override { screens.push_back (screen); }

    bool readUpdateFile (int fileIndex, std::vector<uint8_t>& contents) override
    {
        if (fileIndex < 0 || fileIndex > 1 || missingFile[fileIndex])
            return false;

        if (filesFolder != nullptr)
            return ::readUpdateFile (*filesFolder, filesForModel (1)->fileName[fileIndex], contents);

        contents = files[fileIndex];
        return true;
    }

    // Written on the transfer's thread; read by the test after it ended.
    std::vector<Command> commands;
    std::vector<int> waitLimits;
    std::vector<double> progress;
    std::vector<int> screens;

private:
    void sendInputReport (const uint8_t* report, size_t length) override
    {
        // Without the report id, as hidlink delivers it.
        const std::vector<uint8_t> data (report + 1, report + length);

        {
            std::lock_guard<std::mutex> held (lock);

            // hidlink and the bridge pass on only input that changed.
            if (data == previousInput)
            {
                answerLost = true;
            }
            else
            {
                previousInput = data;
                TransferResponse response {};
                std::copy_n (data.begin(), std::min (data.size(), response.size()), response.begin());
                responses.push_back (response);
            }
        }

        changed.notify_all();
    }

    void unplugSelf() override
    {
        {
            std::lock_guard<std::mutex> held (lock);
            unplugged = true;
            previousInput.clear();
        }

        wakeWithZeroedResponse();
    }

    void restartWithRevision (uint16_t) override
    {
        wakeWithZeroedResponse();
    }

    // Only a broken transfer or controller gets near this.
    static constexpr std::chrono::seconds hangGuard { 60 };

    std::vector<uint8_t> files[2];
    bool missingFile[2] = { false, false };
    const UpdateFolder* filesFolder = nullptr;
    std::set<int> lostCommands;
    int corruptFile = 0;
    int corruptPosition = 0;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<TransferResponse> responses;
    std::vector<uint8_t> previousInput;
    bool answerLost = false;
    bool blockedForever = false;
    bool unplugged = false;

    std::unique_ptr<kvxsim::SimPeer> peer;
};
