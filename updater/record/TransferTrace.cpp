/*
 * Records a session as JSON lines in two stages: callers append to pending under lock, and flush
 * moves the batch to the stream under fileLock. The calls go open, begin, reports and device
 * events, end; state moves from idle to recording to ended and never back, so one object holds one
 * recording. Lines outside the recording state are dropped. Where both mutexes are needed,
 * fileLock is taken first.
 */
#include "TransferTrace.h"

#include "JsonLine.h"

#include "protocol/TraceFormat.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace
{
constexpr char HEX_DIGITS[] = "0123456789abcdef";
} // namespace

TransferTrace::TransferTrace()
{
}

TransferTrace::~TransferTrace()
{
    // Must come before the guard below: flush takes fileLock itself, and std::mutex can't be
    // locked twice by one thread.
    flush();

    const std::lock_guard<std::mutex> fileGuard (fileLock);
    // Closes the file before the delete, since Windows may refuse to delete a file that is still
    // open.
    stream = nullptr;
    const std::lock_guard<std::mutex> guard (lock);

    if (state == State::idle && ! existedBefore && traceFile != juce::File())
        traceFile.deleteFile();
}

//==============================================================================
bool TransferTrace::open (const juce::File& file, std::string& reason)
{
    const std::lock_guard<std::mutex> guard (fileLock);

    if (stream != nullptr)
    {
        reason = "a trace is open already";
        return false;
    }

    if (file.isDirectory())
    {
        reason = "it is a folder";
        return false;
    }

    if (! file.getParentDirectory().isDirectory())
    {
        reason = "its folder does not exist";
        return false;
    }

    // Asked before the stream is made, because making it creates a missing file. The destructor
    // relies on the answer to delete only a file that this trace created.
    const bool existed = file.existsAsFile();
    auto opened = std::make_unique<juce::FileOutputStream> (file);

    if (! opened->openedOk())
    {
        reason = opened->getStatus().getErrorMessage().toStdString();

        if (reason.empty())
            reason = "it cannot be opened for writing";

        return false;
    }

    // Members change only once everything has succeeded, so a failed open can be tried again with
    // another file.
    stream = std::move (opened);
    traceFile = file;
    existedBefore = existed;
    return true;
}

bool TransferTrace::isOpen() const
{
    const std::lock_guard<std::mutex> guard (fileLock);
    return stream != nullptr;
}

void TransferTrace::begin (const HistoryEntry& entry)
{
    JsonLine header (TRACE_TYPE_HEADER);
    header.number ("format", TRACE_FORMAT_VERSION).text ("time", entry.timeUtc.empty() ? nowUtcIso8601() : entry.timeUtc);
    header.text ("program", entry.program).text ("programVersion", entry.programVersion);

    JsonLine controller;
    controller.text ("model", entry.model);
    controller.numberOrNull ("versionBefore", entry.versionBefore);

    // Where it is plugged tells one controller from another of its model.
    if (! entry.port.empty())
        controller.text ("port", entry.port);

    if (! entry.serial.empty())
        controller.text ("serial", entry.serial);
    header.object ("controller", controller);

    std::vector<JsonLine> files;

    for (const auto& file : entry.files)
    {
        JsonLine fileLine;
        fileLine.text ("name", file.name).text ("tag", file.tag);
        fileLine.numberOrNull ("version", file.version);
        fileLine.numberOrNull ("records", file.records);
        fileLine.numberOrNull ("checksum", file.checksum);
        files.push_back (fileLine);
    }

    header.array ("files", files);

    // The header is complete by now, so neither lock is held while it is built. Keep this order,
    // the same as in flush; the reverse could deadlock the two.
    const std::lock_guard<std::mutex> fileGuard (fileLock);
    const std::lock_guard<std::mutex> guard (lock);

    if (stream == nullptr || state != State::idle)
        return;

    // The file's earlier contents go only now: a run that ends before its
    // update begins leaves an existing file alone.
    const std::string line = header.str() + "\n";
    // truncate cuts at the current position, so the move to 0 has to come first. If a step fails,
    // the later ones are skipped and whole turns false for good, yet recording still starts.
    whole = stream->setPosition (0) && stream->truncate().wasOk() && stream->write (line.data(), line.size());
    stream->flush();
    whole = whole && stream->getStatus().wasOk();
    startedAt = std::chrono::steady_clock::now();
    state = State::recording;
}

//==============================================================================
void TransferTrace::startLine (const char* type)
{
    // The time is taken under the lock, so that lines from the transfer's
    // thread and the message thread go in the order of their times.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now() - startedAt).count();
    char start[96];
    // Leaves the object open for the caller to finish: 1.5 ms after begin, the line ends in
    // "t":1500 with no brace. The type goes in unescaped, so it must need no escaping.
    std::snprintf (start, sizeof (start), "{\"type\":\"%s\",\"t\":%lld", type, static_cast<long long> (std::max<int64_t> (micros, 0)));
    pending += start;
}

size_t TransferTrace::report (Direction direction, int hidNo, const uint8_t* data, int length)
{
    // The line but its time is made before the lock: the transfer's thread
    // holds it no longer than an append takes.
    const size_t bytes = data == nullptr ? 0 : static_cast<size_t> (std::clamp (length, 0, static_cast<int> (TRACE_MAX_REPORT_BYTES)));
    // 64 bytes for the fixed start and two hex digits for each data byte. A longer report is cut
    // to TRACE_MAX_REPORT_BYTES, and null data gives an empty text.
    char rest[64 + 2 * TRACE_MAX_REPORT_BYTES];
    const int start = std::snprintf (rest, 64, ",\"dir\":\"%s\",\"hid\":%d,\"data\":\"",
                                     direction == Direction::out ? TRACE_DIRECTION_OUT : TRACE_DIRECTION_IN, hidNo);
    // snprintf returns the length it wanted, not what it stored, so this is held to the 63
    // characters that fit before the terminator. The digits then overwrite that terminator.
    size_t used = static_cast<size_t> (std::clamp (start, 0, 63));

    for (size_t i = 0; i < bytes; ++i)
    {
        // High half first: 0x3F becomes 3f.
        rest[used++] = HEX_DIGITS[data[i] >> 4];
        rest[used++] = HEX_DIGITS[data[i] & 0x0F];
    }

    const std::lock_guard<std::mutex> guard (lock);

    if (state != State::recording)
        return pending.size();

    startLine (TRACE_TYPE_REPORT);
    pending.append (rest, used);
    pending += "\"}\n";
    return pending.size();
}

void TransferTrace::deviceLine (const char* event, int hidNo, int firmwareVersion)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (state != State::recording)
        return;

    startLine (TRACE_TYPE_DEVICE);
    char rest[96];

    // A negative version means there is none to tell, and the field is left out.
    if (firmwareVersion >= 0)
        std::snprintf (rest, sizeof (rest), ",\"event\":\"%s\",\"hid\":%d,\"version\":%d}\n", event, hidNo, firmwareVersion);
    else
        std::snprintf (rest, sizeof (rest), ",\"event\":\"%s\",\"hid\":%d}\n", event, hidNo);

    pending += rest;
}

void TransferTrace::deviceRemoved (int hidNo)
{
    deviceLine (TRACE_EVENT_REMOVED, hidNo, -1);
}

void TransferTrace::deviceArrived (int hidNo, int firmwareVersion)
{
    // An arrival always carries a version: an unknown, negative one is raised to 0, or deviceLine
    // would leave the field out.
    deviceLine (TRACE_EVENT_ARRIVED, hidNo, std::max (firmwareVersion, 0));
}

void TransferTrace::writeFailed (int hidNo)
{
    deviceLine (TRACE_EVENT_WRITE_FAILED, hidNo, -1);
}

void TransferTrace::end (const HistoryEntry& entry)
{
    {
        // The block releases lock before flush, which locks it again. The outcome and the ended
        // state are set under the same hold, so no report can slip in behind the last line.
        const std::lock_guard<std::mutex> guard (lock);

        if (state != State::recording)
            return;

        startLine (TRACE_TYPE_OUTCOME);
        JsonLine rest;
        rest.text ("outcome", entry.outcome);

        if (entry.cause.empty())
            rest.null ("cause");
        else
            rest.text ("cause", entry.cause);

        rest.numberOrNull ("answerCode", entry.answerCode);
        rest.number ("reachedFile", entry.reachedFile).number ("reachedRecord", entry.reachedRecord);
        rest.numberOrNull ("versionAfter", entry.versionAfter);
        rest.real ("durationSeconds", entry.durationSeconds);

        // The object's fields after the type and time: drop its opening brace.
        pending += ',';
        // The closing brace that str adds also closes the object startLine opened.
        pending += rest.str().substr (1);
        pending += '\n';
        state = State::ended;
    }

    flush();
}

//==============================================================================
bool TransferTrace::flush()
{
    // Taken before the swap: otherwise two threads could each take a batch and write them in the
    // wrong order. lock is held for the swap alone, so recording threads don't wait for the disk.
    const std::lock_guard<std::mutex> fileGuard (fileLock);
    std::string lines;

    {
        const std::lock_guard<std::mutex> guard (lock);
        lines.swap (pending);
        // Room for as much again, so that lines are appended without a copy.
        pending.reserve (lines.capacity());
    }

    // With nothing to write, an earlier failure is still reported.
    if (stream == nullptr || lines.empty())
        return whole;

    // The write stands left of && so that it runs even after a failure; later lines still get
    // their chance to reach the file.
    whole = stream->write (lines.data(), lines.size()) && whole;
    stream->flush();
    whole = whole && stream->getStatus().wasOk();
    return whole;
}

size_t TransferTrace::pendingBytes() const
{
    // Needs only lock, so it doesn't wait for a write in progress, whereas isWhole does.
    const std::lock_guard<std::mutex> guard (lock);
    return pending.size();
}

bool TransferTrace::isWhole() const
{
    const std::lock_guard<std::mutex> guard (fileLock);
    return whole;
}
