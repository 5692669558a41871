// A stand-in for the simulated bus: records what a peer sends and lets a test
// wait for it.
#pragma once

#include "SimPeer.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kvxsim::test
{

class FakeDeviceLink final : public SimDeviceLink
{
public:
    // What happened on the link, in order.
    struct Event
    {
        enum class Kind
        {
            input,
            unplug,
            restart
        };

        Kind kind;
        std::vector<uint8_t> report; // input: the report, id first
        uint16_t revision = 0;       // restart: the new revision
        std::thread::id thread {};   // the thread the peer made the call on
    };

    void sendInputReport (const uint8_t* report, size_t length) override
    {
        std::vector<uint8_t> input (report, report + length);

        if (beforeInput)
            beforeInput (input);

        record ({ Event::Kind::input, std::move (input), 0, std::this_thread::get_id() });
    }

    void unplugSelf() override
    {
        record ({ Event::Kind::unplug, {}, 0, std::this_thread::get_id() });
    }

    void restartWithRevision (uint16_t revision) override
    {
        record ({ Event::Kind::restart, {}, revision, std::this_thread::get_id() });

        if (onRestart)
            onRestart();
    }

    // Waits for event number index (0-based); empty if it does not come in
    // time, which only a broken peer causes.
    std::optional<Event> waitForEvent (size_t index)
    {
        std::unique_lock<std::mutex> held (lock);

        if (! changed.wait_for (held, patience, [&] { return events.size() > index; }))
            return std::nullopt;

        return events[index];
    }

    std::vector<Event> eventsSoFar()
    {
        std::lock_guard<std::mutex> held (lock);
        return events;
    }

    // Called from inside restartWithRevision, on the peer's thread.
    std::function<void()> onRestart;
    // Called from inside sendInputReport before the input is recorded, on
    // the thread the peer answers on.
    std::function<void (const std::vector<uint8_t>& report)> beforeInput;

private:
    void record (Event event)
    {
        {
            std::lock_guard<std::mutex> held (lock);
            events.push_back (std::move (event));
        }

        changed.notify_all();
    }

    static constexpr std::chrono::seconds patience { 10 };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Event> events;
};

} // namespace kvxsim::test
