/*
 * Queues text under one mutex while a single thread takes pieces from the front and passes them to
 * the sink with the mutex released, so a blocked sink does not hold up callers. One condition
 * variable serves both directions: callers and the destructor wake the thread, and the thread
 * wakes drain() after each piece. The stream buffer gathers characters and hands them over as kept
 * text.
 */
#include "OutputWriter.h"

#include <algorithm>
#include <utility>

OutputWriter::OutputWriter (Sink sinkToUse, size_t capacity)
    : sink (std::move (sinkToUse)),
      keptCapacity (capacity)
{
    thread = std::thread ([this] { run(); });
}

OutputWriter::~OutputWriter()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        ending = true;
    }

    changed.notify_all();
    thread.join();
}

void OutputWriter::write (std::string text)
{
    if (text.empty())
        return;

    {
        const std::lock_guard<std::mutex> guard (lock);

        // A text is taken whole or not at all: with a capacity of 100 and 95 waiting, 5 more bytes
        // fit and 6 are dropped.
        if (failed || keptWaiting + text.size() > keptCapacity)
        {
            dropped += text.size();
            return;
        }

        keptWaiting += text.size();
        waiting.push_back ({ std::move (text), -1 });
    }

    changed.notify_all();
}

void OutputWriter::writeProgress (int slot, std::string text)
{
    if (text.empty())
        return;

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (failed)
            return;

        // The newest progress of the slot goes after whatever came before it.
        waiting.erase (std::remove_if (waiting.begin(), waiting.end(), [slot] (const Piece& piece) { return piece.slot == slot; }),
                       waiting.end());
        waiting.push_back ({ std::move (text), slot < 0 ? 0 : slot });
    }

    changed.notify_all();
}

void OutputWriter::drain()
{
    std::unique_lock<std::mutex> guard (lock);
    // The piece being written has already left the queue, so an empty queue alone would not mean
    // finished.
    changed.wait (guard, [this] { return waiting.empty() && ! writing; });
}

size_t OutputWriter::droppedBytes() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return dropped;
}

void OutputWriter::run()
{
    std::unique_lock<std::mutex> guard (lock);

    for (;;)
    {
        changed.wait (guard, [this] { return ! waiting.empty() || ending; });

        // Only an empty queue ends the thread, so text queued before the destructor ran is still
        // taken up.
        if (waiting.empty())
            return;

        auto piece = std::move (waiting.front());
        waiting.pop_front();

        if (piece.slot < 0)
            keptWaiting -= piece.text.size();

        writing = true;
        guard.unlock();
        // Only this thread changes failed, so it can be read here without the mutex.
        const bool written = ! failed && sink (piece.text.data(), piece.text.size());
        guard.lock();
        writing = false;

        if (! written)
        {
            // A stream that failed once (its reader gone) takes nothing more.
            failed = true;

            for (const auto& lost : waiting)
                if (lost.slot < 0)
                    dropped += lost.text.size();

            if (piece.slot < 0)
                dropped += piece.text.size();

            waiting.clear();
            keptWaiting = 0;
        }

        changed.notify_all();
    }
}

//==============================================================================
OutputWriterBuffer::OutputWriterBuffer (OutputWriter& writerToUse)
    : writer (writerToUse)
{
}

OutputWriterBuffer::~OutputWriterBuffer()
{
    // Hands over text not yet flushed, so the writer must outlive this buffer.
    sync();
}

OutputWriterBuffer::int_type OutputWriterBuffer::overflow (int_type c)
{
    if (traits_type::eq_int_type (c, traits_type::eof()))
        return traits_type::not_eof (c);

    const char byte = traits_type::to_char_type (c);
    xsputn (&byte, 1);
    return c;
}

std::streamsize OutputWriterBuffer::xsputn (const char* data, std::streamsize count)
{
    gathered.append (data, static_cast<size_t> (count));

    if (gathered.size() >= HAND_OVER_BYTES)
        sync();

    return count;
}

int OutputWriterBuffer::sync()
{
    writer.write (std::move (gathered));
    // A moved-from string holds an unspecified value, so it is emptied before more is gathered.
    gathered.clear();
    return 0;
}

void writeProgress (std::ostream& out, int slot, const std::string& text)
{
    if (auto* buffer = dynamic_cast<OutputWriterBuffer*> (out.rdbuf()))
    {
        // Hands over gathered text first, so it stays ahead of the progress.
        out.flush();
        buffer->getWriter().writeProgress (slot, text);
        return;
    }

    out << text;
    out.flush();
}
