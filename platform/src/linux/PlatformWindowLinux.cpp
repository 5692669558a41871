// Hidden windows and posted messages on Linux.
//
// A window is only a number: its handle encodes an id that is never reused, so
// a message posted to a destroyed window can never reach a newer window that
// happens to live at the same address. Each thread that creates a window gets
// a message queue with an eventfd that stays readable while messages wait.
// Windows hold their owner's queue by shared ownership, so a post that races
// with the owner's exit lands in a queue nobody reads instead of in freed memory.
//
// The queues are kept in the registry by thread, not in thread-local storage:
// a thread-local object with a destructor pins the shared library that holds
// this code until the thread ends, so a library that carries its own copy of
// this layer could never be unloaded. A thread-specific key, deleted when the
// copy is released, drops a thread's queue when the thread ends.
#include "platform_window.h"
#include "platform_window_unload.h"

#include <sys/eventfd.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace
{

struct PostedMessage
{
    uintptr_t windowId;
    MessageCode message;
    uintptr_t wParam;
    intptr_t lParam;
};

class ThreadQueue final
{
public:
    ThreadQueue() : eventFd (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    ~ThreadQueue()
    {
        if (eventFd >= 0)
            close (eventFd);
    }

    ThreadQueue (const ThreadQueue&) = delete;
    ThreadQueue& operator= (const ThreadQueue&) = delete;

    // The eventfd is signalled after the lock is released, so that the woken
    // thread does not find the lock still held and sleep on it a second time;
    // and only by the post that finds the queue empty, since the signal of
    // the first message waiting stands for all that follow it. It is cleared
    // under the lock when the queue is emptied: it is readable while messages
    // wait, and at most spuriously for a moment after they were taken.
    void push (const PostedMessage& message)
    {
        bool wasEmpty = false;

        {
            std::lock_guard<std::mutex> guard (lock);
            wasEmpty = messages.empty();
            messages.push_back (message);
        }

        if (wasEmpty)
            signal();
    }

    // Takes everything queued so far; later posts wait for the next call.
    std::deque<PostedMessage> takeAll()
    {
        std::lock_guard<std::mutex> guard (lock);
        clearSignal();
        std::deque<PostedMessage> taken;
        taken.swap (messages);
        return taken;
    }

    // A wait that found the eventfd readable clears a spurious signal, so
    // that it does not spin on it.
    bool hasMessages (bool clearSpuriousSignal)
    {
        std::lock_guard<std::mutex> guard (lock);

        if (messages.empty() && clearSpuriousSignal)
            clearSignal();

        return ! messages.empty();
    }

    int fd() const { return eventFd; }

private:
    void signal()
    {
        const uint64_t one = 1;

        // EAGAIN means the counter is already far from zero: still readable.
        while (write (eventFd, &one, sizeof (one)) < 0 && errno == EINTR)
        {
        }
    }

    void clearSignal()
    {
        uint64_t count = 0;

        while (read (eventFd, &count, sizeof (count)) < 0 && errno == EINTR)
        {
        }
    }

    const int eventFd;
    std::mutex lock;
    std::deque<PostedMessage> messages;
};

struct WindowRecord
{
    WindowProcedure procedure;
    std::shared_ptr<ThreadQueue> queue;
    std::thread::id owner;
};

struct ClassKey
{
    std::string name;
    ModuleHandle module;

    bool operator<(const ClassKey& other) const
    {
        return std::tie (name, module) < std::tie (other.name, other.module);
    }
};

void ForgetThreadQueue (void*);

// Everything shared between threads, behind one lock. Never destroyed in a
// program, so that threads still posting while the process exits find it
// intact; a shared library releases its copy when it is unloaded.
struct Registry
{
    Registry() { threadEndKeyCreated = pthread_key_create (&threadEndKey, ForgetThreadQueue) == 0; }

    ~Registry()
    {
        if (threadEndKeyCreated)
            pthread_key_delete (threadEndKey);
    }

    std::mutex lock;
    std::map<ClassKey, WindowProcedure> classes;
    std::unordered_map<uintptr_t, WindowRecord> windows;
    uintptr_t nextWindowId = 1;
    std::unordered_map<std::thread::id, std::shared_ptr<ThreadQueue>> threadQueues;
    pthread_key_t threadEndKey {};
    bool threadEndKeyCreated = false;
};

std::mutex registryCreationLock;
Registry* registryInstance = nullptr;

Registry& registry()
{
    std::lock_guard<std::mutex> guard (registryCreationLock);

    if (registryInstance == nullptr)
        registryInstance = new Registry();

    return *registryInstance;
}

// Runs when a thread that had a queue ends; its windows keep the queue alive.
void ForgetThreadQueue (void*)
{
    auto& reg = registry();
    std::lock_guard<std::mutex> guard (reg.lock);
    reg.threadQueues.erase (std::this_thread::get_id());
}

std::shared_ptr<ThreadQueue> currentThreadQueue()
{
    auto& reg = registry();
    std::lock_guard<std::mutex> guard (reg.lock);
    auto& queue = reg.threadQueues[std::this_thread::get_id()];

    if (queue == nullptr)
    {
        queue = std::make_shared<ThreadQueue>();

        // Any non-null value makes the key's destructor run at the thread's end.
        if (reg.threadEndKeyCreated)
            pthread_setspecific (reg.threadEndKey, &reg);
    }

    return queue;
}

uintptr_t windowIdOf (WindowHandle window)
{
    return reinterpret_cast<uintptr_t> (window);
}

WindowHandle handleOf (uintptr_t windowId)
{
    return reinterpret_cast<WindowHandle> (windowId);
}

int programModuleMarker = 0;

} // namespace

//==============================================================================
bool platformRegisterClass (const char* className, ModuleHandle module, WindowProcedure procedure)
{
    if (className == nullptr || procedure == nullptr)
        return false;

    auto& reg = registry();
    std::lock_guard<std::mutex> guard (reg.lock);
    return reg.classes.emplace (ClassKey { className, module }, procedure).second;
}

bool platformUnregisterClass (const char* className, ModuleHandle module)
{
    if (className == nullptr)
        return false;

    auto& reg = registry();
    std::lock_guard<std::mutex> guard (reg.lock);
    return reg.classes.erase (ClassKey { className, module }) > 0;
}

WindowHandle platformCreateHiddenWindow (const char* className, const char* /*title*/, ModuleHandle module)
{
    if (className == nullptr)
        return nullptr;

    auto queue = currentThreadQueue();

    if (queue->fd() < 0)
        return nullptr;

    auto& reg = registry();
    std::lock_guard<std::mutex> guard (reg.lock);
    const auto found = reg.classes.find (ClassKey { className, module });

    if (found == reg.classes.end())
        return nullptr;

    const auto windowId = reg.nextWindowId++;
    reg.windows.emplace (windowId, WindowRecord { found->second, std::move (queue), std::this_thread::get_id() });
    return handleOf (windowId);
}

bool platformDestroyWindow (WindowHandle window)
{
    auto& reg = registry();
    std::lock_guard<std::mutex> guard (reg.lock);
    const auto found = reg.windows.find (windowIdOf (window));

    if (found == reg.windows.end() || found->second.owner != std::this_thread::get_id())
        return false;

    // Queued messages stay queued; dispatch drops them because the id is gone.
    reg.windows.erase (found);
    return true;
}

bool platformPostMessage (WindowHandle window, MessageCode message, uintptr_t wParam, intptr_t lParam)
{
    std::shared_ptr<ThreadQueue> queue;

    {
        auto& reg = registry();
        std::lock_guard<std::mutex> guard (reg.lock);
        const auto found = reg.windows.find (windowIdOf (window));

        if (found == reg.windows.end())
            return false;

        queue = found->second.queue;
    }

    queue->push ({ windowIdOf (window), message, wParam, lParam });
    return true;
}

intptr_t platformDefaultWindowProcedure (WindowHandle, MessageCode, uintptr_t, intptr_t)
{
    return 0;
}

ModuleHandle platformProgramModule()
{
    return &programModuleMarker;
}

//==============================================================================
int platformThreadMessageFd()
{
    return currentThreadQueue()->fd();
}

int platformDispatchMessages()
{
    const auto queue = currentThreadQueue();
    int dispatched = 0;

    for (const auto& posted : queue->takeAll())
    {
        WindowProcedure procedure = nullptr;

        {
            auto& reg = registry();
            std::lock_guard<std::mutex> guard (reg.lock);
            const auto found = reg.windows.find (posted.windowId);

            if (found != reg.windows.end())
                procedure = found->second.procedure;
        }

        // Called without the lock: procedures post, create and destroy windows.
        if (procedure != nullptr)
        {
            procedure (handleOf (posted.windowId), posted.message, posted.wParam, posted.lParam);
            ++dispatched;
        }
    }

    return dispatched;
}

bool platformWaitForMessage (int timeoutMs)
{
    const auto queue = currentThreadQueue();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (timeoutMs, 0));
    pollfd watched { queue->fd(), POLLIN, 0 };
    bool readable = false;

    for (;;)
    {
        if (queue->hasMessages (readable))
            return true;

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

        if (left <= 0)
            return false;

        const int ready = poll (&watched, 1, static_cast<int> (left));

        if (ready < 0 && errno != EINTR)
            return false;

        readable = ready > 0;
    }
}

void windowLayerReleaseAtUnload()
{
    Registry* released = nullptr;

    {
        std::lock_guard<std::mutex> guard (registryCreationLock);
        released = std::exchange (registryInstance, nullptr);
    }

    delete released;
}
