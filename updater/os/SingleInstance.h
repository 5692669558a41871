#pragma once

#include <string>

// One updater per user, and a second start brings the running one to the front.
//
// On Windows the framework's own inter-process lock does this. Elsewhere that
// lock is a file in a machine-wide folder (so one user's updater, or a test,
// blocks everybody's) and the running instance is never told about the second
// start. This guard keeps a lock file and a notice socket in a folder only the
// user can enter: $XDG_RUNTIME_DIR, else /tmp/KVXUpdateProgram-<uid>.
// The framework asks this at start: false on Windows, where its lock is the
// guard; true elsewhere, where InstanceGuard has already admitted this process.
bool allowMoreThanOneFrameworkInstance();

class InstanceGuard final
{
public:
    enum class Role
    {
        first,    // we hold the lock and run
        second,   // another instance of this user runs
        unguarded // no private folder or lock file could be had
    };

    InstanceGuard() = default;
    ~InstanceGuard();

    // Takes the lock without waiting. reason explains an unguarded result.
    Role acquire (std::string& reason);

    // For the second instance: tells the running one, waiting up to timeoutMs
    // for it to listen (it may still be starting). True when it was told.
    bool notifyRunningInstance (int timeoutMs);

    // For the first instance: starts listening for notices; the descriptor to
    // watch for reading, -1 when there is none.
    int startListening();

    // Takes one pending connection off the socket without blocking; true when
    // it came from a process of the same user.
    bool acceptNotice();

    void stopListening();

    // The guard of this process, alive until the process ends.
    static InstanceGuard& forProcess();

private:
    bool findPrivateFolder (std::string& reason);

    std::string lockPath, socketPath;
    int lockFd = -1;
    int listenFd = -1;

    InstanceGuard (const InstanceGuard&) = delete;
    InstanceGuard& operator= (const InstanceGuard&) = delete;
};
