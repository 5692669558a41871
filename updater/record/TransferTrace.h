#pragma once

#include "UpdateHistory.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// A recording of one update session, for support and for replay by the
// simulated controller: JSON lines as docs/trace-format.md lays them out. A
// front end makes it when asked to record; the attempt writes its first line
// (the program, the controller and the files) and its last (the outcome), the
// transfer link every report in either direction and every device event in
// between. Nothing in it names the user: no folder (a home's is named after
// its user; the files' names, tags, versions and checksums tell them), no
// path, no user or host name.
//
// Lines are kept in memory as they come, from any thread, and go to the file
// when flush is called: by the message thread now and then, by the end of the
// transfer and by the outcome, so recording costs the transfer's thread no
// system call and a failed update loses no line.
class TransferTrace final
{
public:
    TransferTrace();
    // Writes what is kept. A trace that never began leaves no file behind
    // (and an existing file as it was).
    ~TransferTrace();

    // Opens the file, creating it when it is missing; its contents stay until
    // begin. False, with the reason, when it cannot be written.
    bool open (const juce::File& file, std::string& reason);
    bool isOpen() const;

    // The first line, from what the attempt knows as it starts; the trace's
    // time counts from here. Empties the file first.
    void begin (const HistoryEntry& entry);

    enum class Direction
    {
        out, // a command as it goes to the controller
        in   // an answer as it reaches the transfer
    };

    // From any thread, between begin and end; ignored outside. Returns the
    // bytes kept and not written yet, this line's included.
    size_t report (Direction direction, int hidNo, const uint8_t* data, int length);
    void deviceRemoved (int hidNo);
    void deviceArrived (int hidNo, int firmwareVersion);
    // The command recorded last did not reach the controller.
    void writeFailed (int hidNo);

    // The last line, with how the attempt ended; writes everything out.
    // Nothing is recorded after it.
    void end (const HistoryEntry& entry);

    // Writes the lines kept so far; false once any write has failed.
    bool flush();
    // Bytes kept and not written yet.
    size_t pendingBytes() const;
    // False when a line could not be written.
    bool isWhole() const;

private:
    enum class State
    {
        idle,
        recording,
        ended
    };

    // Starts a line of the type at the present time; called under lock.
    void startLine (const char* type);
    void deviceLine (const char* event, int hidNo, int firmwareVersion);

    juce::File traceFile;
    bool existedBefore = false;

    // Guards state, pending and startedAt.
    mutable std::mutex lock;
    State state = State::idle;
    std::string pending;
    std::chrono::steady_clock::time_point startedAt;

    // Held across a whole flush, so that lines reach the file in order.
    mutable std::mutex fileLock;
    std::unique_ptr<juce::FileOutputStream> stream;
    bool whole = true;

    JUCE_DECLARE_NON_COPYABLE (TransferTrace)
};
