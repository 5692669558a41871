// kvx-update's output writer: a stream that blocks holds up nobody who writes.
#include "OutputWriter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>

namespace
{
// A stream that blocks until opened, as a stopped terminal or an unread pipe does.
class BlockedStream
{
public:
    OutputWriter::Sink sink()
    {
        return [this] (const char* data, size_t length) {
            std::unique_lock<std::mutex> guard (lock);
            ++writesStarted;
            changed.notify_all();
            changed.wait (guard, [this] { return open; });
            written.append (data, length);
            return ! failing;
        };
    }

    void waitForWrites (int count)
    {
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [&] { return writesStarted >= count; });
    }

    void openUp (bool fail = false)
    {
        const std::lock_guard<std::mutex> guard (lock);
        open = true;
        failing = fail;
        changed.notify_all();
    }

    std::string text()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return written;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool failing = false;
    int writesStarted = 0;
    std::string written;
};

TEST (OutputWriter, KeepsLinesInOrderAndLetsTheNewestProgressOfEachSlotWinWhileBlocked)
{
    BlockedStream stream;
    OutputWriter writer (stream.sink());

    writer.write ("start\n");
    // The writer's thread is now held inside the stream; nothing below waits for it.
    stream.waitForWrites (1);

    for (int record = 1; record <= 10000; ++record)
    {
        writer.writeProgress (0, "HID 0 record " + std::to_string (record) + "\n");
        writer.writeProgress (1, "HID 1 record " + std::to_string (record) + "\n");
    }

    writer.write ("HID 0 result\n");
    writer.writeProgress (1, "HID 1 record 10001\n");
    writer.write ("history note\n");

    stream.openUp();
    writer.drain();

    // A newer progress of a slot replaces the one waiting and goes after what came before it.
    EXPECT_EQ (stream.text(), "start\nHID 0 record 10000\nHID 0 result\nHID 1 record 10001\nhistory note\n");
    EXPECT_EQ (writer.droppedBytes(), 0u);
}

TEST (OutputWriter, DropsKeptTextBeyondItsCapacityAndAllAfterTheStreamFailed)
{
    BlockedStream stream;
    OutputWriter writer (stream.sink(), 10);

    writer.write ("first\n");
    stream.waitForWrites (1);
    writer.write ("12345\n"); // 6 of 10 waiting
    writer.write ("678\n");   // 10 of 10
    writer.write ("dropped\n");
    EXPECT_EQ (writer.droppedBytes(), 8u);

    // The stream fails at its first write (its reader went away): what waits is dropped too.
    stream.openUp (true);
    writer.drain();
    writer.write ("after\n");
    writer.writeProgress (0, "progress\n");
    writer.drain();

    // The failed write counts as lost as well.
    EXPECT_EQ (stream.text(), "first\n");
    EXPECT_EQ (writer.droppedBytes(), 8u + 6u + 10u + 6u);
}

TEST (OutputWriter, StreamBufferHandsTextOverAtEachFlushAndProgressGoesThroughTheWriter)
{
    BlockedStream stream;
    stream.openUp();
    std::string text;

    {
        OutputWriter writer (stream.sink());
        OutputWriterBuffer buffer (writer);
        std::ostream out (&buffer);
        out << "Updating " << 1 << " controller\n";
        out.flush();
        writeProgress (out, 0, "MAIN: 1/10\n");
        out << "Done.\n"
            << std::flush;
    }

    EXPECT_EQ (stream.text(), "Updating 1 controller\nMAIN: 1/10\nDone.\n");

    // Without a writer behind it, progress is written as it stands.
    std::ostringstream plain;
    writeProgress (plain, 0, "MAIN: 2/10\n");
    EXPECT_EQ (plain.str(), "MAIN: 2/10\n");
}
} // namespace
