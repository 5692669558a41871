#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

// Hands text to a stream that may block (a terminal whose output is stopped,
// a pipe nobody reads, a console in selection mode) on a thread of its own,
// so that whoever writes never waits: the loop that relays the controllers'
// answers must not stall while the output does.
//
// Text comes in two kinds. Kept text (the start, results, history notes,
// warnings) goes out whole and in order, up to KEPT_CAPACITY bytes waiting;
// beyond that it is dropped and counted, never waited for. Progress belongs
// to a slot (one per controller) and a newer text for a slot replaces the one
// still waiting, so a blocked output holds at most one progress per slot.
class OutputWriter final
{
public:
    // Writes the bytes whole, blocking as long as the stream does; false when
    // the stream failed (closed pipe, terminal gone), after which everything
    // is dropped.
    using Sink = std::function<bool (const char* data, size_t length)>;

    static constexpr size_t KEPT_CAPACITY = 1024 * 1024;

    explicit OutputWriter (Sink sink, size_t keptCapacity = KEPT_CAPACITY);
    // Writes what is waiting (blocking as long as the stream does), then ends the thread.
    ~OutputWriter();

    void write (std::string text);
    void writeProgress (int slot, std::string text);

    // Waits until everything handed over so far has been written or dropped.
    void drain();
    // Kept text dropped because KEPT_CAPACITY was reached or the stream failed.
    size_t droppedBytes() const;

private:
    struct Piece
    {
        std::string text;
        int slot; // -1 for kept text
    };

    void run();

    const Sink sink;
    const size_t keptCapacity;

    mutable std::mutex lock;
    std::condition_variable changed;
    std::deque<Piece> waiting;
    size_t keptWaiting = 0;
    size_t dropped = 0;
    bool writing = false;
    bool failed = false;
    bool ending = false;
    std::thread thread;

    OutputWriter (const OutputWriter&) = delete;
    OutputWriter& operator= (const OutputWriter&) = delete;
};

// A stream buffer over a writer: what is put in goes to it as kept text at
// each flush (and whenever enough has gathered), never blocking.
class OutputWriterBuffer final : public std::streambuf
{
public:
    explicit OutputWriterBuffer (OutputWriter& writer);
    ~OutputWriterBuffer() override;

    OutputWriter& getWriter() { return writer; }

protected:
    int_type overflow (int_type c) override;
    std::streamsize xsputn (const char* data, std::streamsize count) override;
    int sync() override;

private:
    static constexpr size_t HAND_OVER_BYTES = 4096;

    OutputWriter& writer;
    std::string gathered;
};

// Writes progress for a slot to out: through its writer, where a newer
// progress may replace it, when out goes to one; otherwise as it stands.
void writeProgress (std::ostream& out, int slot, const std::string& text);
