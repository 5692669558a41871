#pragma once

#include <cstdint>
#include <string>

// A lock that at most one holder on the machine has at a time under a name,
// taken without waiting, released by release(), by destruction or by the
// holder's process ending in any way (a crash included), and never handed to
// a child process.
//
// On Linux it is a lock (flock) on a file of that name in the machine's run
// folder (/run/lock, shared by every user, network name space and container
// that shares /run); the holder writes its process into the file, so that one
// who is refused learns it, and unlinks the file at release. A symbolic link
// planted at its place is not followed. On Windows it is a mutex in the Global\ namespace (every
// session); a holder that died leaves it abandoned, which counts as free.
// Windows tells nothing of the holder.
//
// Two locks of one name in one process exclude each other too. On Windows a
// lock must be released on the thread that took it.
class NamedLock final
{
public:
    enum class Outcome
    {
        taken,
        busy,  // someone else holds it; holder() may say who
        failed // the system would not make the lock; problem() says why
    };

    NamedLock() = default;
    ~NamedLock();

    // name: ASCII letters, digits, '.', '-' and '_', at most MAX_NAME_LENGTH.
    // A lock that is held is released first.
    Outcome take (const std::string& name);
    void release();
    bool isHeld() const noexcept;

    // After busy: the holding process as the system tells it, such as
    // "kvx-update (pid 1234)"; empty when it does not tell.
    const std::string& holder() const noexcept { return holderText; }
    // After failed: why.
    const std::string& problem() const noexcept { return problemText; }

    static constexpr size_t MAX_NAME_LENGTH = 100;

private:
    // The system's step of take(), after the common prologue (NamedLock.cpp):
    // nothing is held and name is valid.
    Outcome takeValidName (const std::string& name);

    // The file's descriptor on Linux, the mutex's handle on Windows.
    intptr_t handle = -1;
    // The lock file's path on Linux, the mutex's name on Windows.
    std::string heldName;
    std::string holderText;
    std::string problemText;

    NamedLock (const NamedLock&) = delete;
    NamedLock& operator= (const NamedLock&) = delete;
};
