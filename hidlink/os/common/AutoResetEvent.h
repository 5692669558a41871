// An auto-reset event for the overlapped reads of the Linux flavours: set
// wakes one wait and is consumed by it; a set with nobody waiting is kept.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace hidos
{

class AutoResetEvent final
{
public:
    void set()
    {
        {
            std::lock_guard<std::mutex> guard (lock);
            signalled = true;
        }

        changed.notify_one();
    }

    void reset()
    {
        std::lock_guard<std::mutex> guard (lock);
        signalled = false;
    }

    bool wait (uint32_t timeoutMs)
    {
        std::unique_lock<std::mutex> guard (lock);

        if (! changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), [this] { return signalled; }))
            return false;

        signalled = false;
        return true;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool signalled = false;
};

} // namespace hidos
