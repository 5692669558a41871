// Feeds arbitrary bytes to the trace reader as a whole trace. What it refuses
// it must say why; what it reads must replay: its commands, written back in
// order, are each matched and bring the replay to its end.
#include "TraceReplay.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // An exact-size copy, so that any read past the trace's end is caught.
    const std::string text (reinterpret_cast<const char*> (data), size);
    kvxsim::ReplayTrace trace;
    std::string reason;

    if (! kvxsim::readReplayTrace (text, trace, reason))
    {
        if (reason.empty())
            std::abort();

        return 0;
    }

    kvxsim::ReplayCursor cursor (trace);

    for (const auto& command : trace.commands)
        if (cursor.take (command.data.data(), command.data.size()) == nullptr)
            std::abort();

    if (cursor.state() != "replay-done" || cursor.take (nullptr, 0) != nullptr)
        std::abort();

    return 0;
}
