// A recorded session (docs/trace-format.md) as a simulated controller replays
// it: the commands in the order they were written, each with what followed it
// on the wire, and the progress of one replay through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvxsim
{

// What the controller did after a command, timed from the command's write.
struct ReplayAction
{
    enum class Kind
    {
        answer,  // an input report: data
        removal, // it left the bus for good
        restart  // it left and came back with revision
    };

    Kind kind = Kind::answer;
    uint64_t delayMicros = 0;
    std::vector<uint8_t> data; // the answer's data bytes, without the report id
    uint16_t revision = 0;
};

struct ReplayCommand
{
    std::vector<uint8_t> data; // the command's data bytes, without the report id
    std::vector<ReplayAction> after;
};

struct ReplayTrace
{
    std::vector<ReplayCommand> commands;
};

// Reads a trace's text. False, with the reason ("line 3: ..."), for anything
// that is not a whole trace of a format this build reads: another file, a line
// cut short or changed, times that go back, bytes that are not hex. Input
// before the first command answers nothing and is left out, as are device
// events then; a command whose write failed never reached the controller and
// is left out too.
bool readReplayTrace (const std::string& text, ReplayTrace& trace, std::string& reason);

// Device options name a trace by a plain file name (letters, digits, '_', '.',
// '-'; not starting with '.'), found in the folder KVX_SIM_REPLAY_DIR names.
constexpr const char* REPLAY_DIRECTORY_VARIABLE = "KVX_SIM_REPLAY_DIR";
bool isReplayName (const std::string& name);
// Reads and checks the trace of that name; false with the reason.
bool loadReplayTrace (const std::string& name, ReplayTrace& trace, std::string& reason);

// One replay's way through a trace. Each command written is compared with the
// next recorded one, byte for byte; from the first that differs on, nothing
// more is matched.
class ReplayCursor final
{
public:
    explicit ReplayCursor (ReplayTrace trace);

    // What follows the command in the trace; null when it differs from the
    // recorded one (or the trace has no more), and for every command after.
    const std::vector<ReplayAction>* take (const uint8_t* data, size_t length);

    // "replaying N/M" (N of the M recorded commands matched), "replay-done",
    // "replay-mismatch N byte B" (the N-th command, counted from 1, first
    // differs at its data byte B, counted from 0) or "replay-mismatch N
    // past-end" (the trace holds fewer commands).
    std::string state() const;

private:
    const ReplayTrace trace;
    size_t matched = 0;
    bool mismatched = false;
    size_t mismatchByte = 0;
    bool pastEnd = false;
};

} // namespace kvxsim
