// The session trace as the transfer core writes it: what the simulated
// controller's reader takes back from it, lines from the transfer's thread
// and the message thread in the order of their times with none lost to a
// flush between them, and the file left alone by a trace that never began.
#include "HistoryEntries.h"
#include "record/TransferTrace.h"

#include "TraceReplay.h"
#include "protocol/TraceFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::vector<juce::var> linesOf (const juce::File& file)
{
    juce::StringArray texts;
    texts.addLines (file.loadFileAsString());
    texts.removeEmptyStrings();
    std::vector<juce::var> lines;

    for (const auto& text : texts)
    {
        juce::var parsed;
        EXPECT_TRUE (juce::JSON::parse (text, parsed).wasOk()) << text;
        lines.push_back (parsed);
    }

    return lines;
}

class TransferTraceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("kvx-trace");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};
} // namespace

// Commands go out and answers come in on two threads while the message
// thread writes the lines out; the reader takes back every command with its
// answer, the removal and the restart the outcome tells.
TEST_F (TransferTraceTest, WhatItWritesIsAWholeTraceTheReplayReads)
{
    constexpr int COMMANDS = 2000;
    const auto file = folder.getChildFile ("session.jsonl");
    std::string reason;

    {
        TransferTrace trace;
        ASSERT_TRUE (trace.open (file, reason)) << reason;
        trace.report (TransferTrace::Direction::out, 0, nullptr, 0); // before begin: not recorded
        auto entry = historytest::startedEntry();
        trace.begin (entry);

        std::atomic<int> sent { 0 };
        std::atomic<int> answered { 0 };
        std::atomic<bool> done { false };
        std::thread flusher ([&] {
            while (! done)
                trace.flush();
        });

        // The transfer's thread writes a command only once the last one has
        // been answered, as the exchange makes it wait.
        std::thread answerer ([&] {
            for (int i = 0; i < COMMANDS; ++i)
            {
                while (sent.load() == i)
                    std::this_thread::yield();

                const uint8_t answer[33] = { 0xF9, 0x01, static_cast<uint8_t> (i), 0x00 };
                trace.report (TransferTrace::Direction::in, 0, answer, sizeof (answer));
                answered = i + 1;
            }
        });

        for (int i = 0; i < COMMANDS; ++i)
        {
            const uint8_t command[32] = { 0xF1, 0x01, static_cast<uint8_t> (i), static_cast<uint8_t> (i >> 8) };
            trace.report (TransferTrace::Direction::out, 0, command, sizeof (command));
            sent = i + 1;

            while (answered.load() == i)
                std::this_thread::yield();
        }

        answerer.join();
        // A command that did not go out, the controller leaving and coming back.
        trace.report (TransferTrace::Direction::out, 0, std::vector<uint8_t> (32, 0xAB).data(), 32);
        trace.writeFailed (0);
        trace.deviceRemoved (0);
        trace.deviceArrived (0, 124);
        done = true;
        flusher.join();

        entry.outcome = "verified";
        entry.versionAfter = 124;
        trace.end (entry);
        trace.report (TransferTrace::Direction::out, 0, std::vector<uint8_t> (32, 0xCD).data(), 32); // after the end: not recorded
        EXPECT_TRUE (trace.isWhole());
    }

    kvxsim::ReplayTrace replay;
    ASSERT_TRUE (kvxsim::readReplayTrace (file.loadFileAsString().toStdString(), replay, reason)) << reason;
    ASSERT_EQ (replay.commands.size(), static_cast<size_t> (COMMANDS));

    for (int i = 0; i < COMMANDS; ++i)
    {
        const auto& recorded = replay.commands[static_cast<size_t> (i)];
        ASSERT_EQ (recorded.data.size(), 32u);
        EXPECT_EQ (recorded.data[2] | (recorded.data[3] << 8), i);
        ASSERT_GE (recorded.after.size(), 1u) << "command " << i;
        EXPECT_EQ (recorded.after[0].data[2], static_cast<uint8_t> (i));
    }

    const auto& last = replay.commands.back().after;
    ASSERT_EQ (last.size(), 2u);
    EXPECT_EQ (last[1].kind, kvxsim::ReplayAction::Kind::restart);
    EXPECT_EQ (last[1].revision, 0x0124);

    const auto lines = linesOf (file);
    ASSERT_EQ (lines.size(), 1 + 2 * static_cast<size_t> (COMMANDS) + 4 + 1);
    const auto& header = lines.front();
    EXPECT_EQ (header["type"].toString(), TRACE_TYPE_HEADER);
    EXPECT_FALSE (header.hasProperty ("folder"));
    EXPECT_EQ (static_cast<int> (header["controller"]["versionBefore"]), 102);
    EXPECT_EQ (static_cast<int> (header["files"][1]["checksum"]), 0xBEEF);
    EXPECT_FALSE (file.loadFileAsString().contains ("hidraw")) << "no device path goes into a trace";
    EXPECT_EQ (lines.back()["outcome"].toString(), "verified");
    EXPECT_EQ (static_cast<int> (lines.back()["versionAfter"]), 124);
}

// A trace that never began leaves no file of its own, and an existing file
// as it was; once begun, the file holds the trace alone.
TEST_F (TransferTraceTest, FileIsTouchedOnlyOnceTheTraceBegins)
{
    const auto existing = folder.getChildFile ("existing.jsonl");
    ASSERT_TRUE (existing.replaceWithText ("earlier contents\n", false, false, nullptr));
    const auto fresh = folder.getChildFile ("fresh.jsonl");
    std::string reason;

    for (const bool begins : { false, true })
    {
        SCOPED_TRACE (begins ? "begun" : "never begun");

        {
            TransferTrace onExisting;
            TransferTrace onFresh;
            ASSERT_TRUE (onExisting.open (existing, reason)) << reason;
            ASSERT_TRUE (onFresh.open (fresh, reason)) << reason;
            EXPECT_FALSE (onFresh.open (fresh, reason)) << "opened twice";

            if (begins)
            {
                onExisting.begin (historytest::startedEntry());
                onFresh.begin (historytest::startedEntry());
            }
        }

        EXPECT_EQ (fresh.existsAsFile(), begins);

        if (begins)
        {
            const auto lines = linesOf (existing);
            ASSERT_EQ (lines.size(), 1u) << existing.loadFileAsString();
            EXPECT_EQ (lines[0]["type"].toString(), TRACE_TYPE_HEADER);
        }
        else
        {
            EXPECT_EQ (existing.loadFileAsString().toStdString(), "earlier contents\n");
        }
    }
}

// A disk that takes nothing: the trace says it is not whole.
TEST_F (TransferTraceTest, LinesThatCannotBeWrittenAreReported)
{
    const juce::File full ("/dev/full");

    if (! full.exists())
        GTEST_SKIP() << "no /dev/full here";

    TransferTrace trace;
    std::string reason;
    ASSERT_TRUE (trace.open (full, reason)) << reason;
    trace.begin (historytest::startedEntry());
    const uint8_t command[32] = { 0xF0 };
    trace.report (TransferTrace::Direction::out, 0, command, sizeof (command));
    trace.flush();
    EXPECT_FALSE (trace.isWhole());
}
