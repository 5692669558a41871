#include "os/SingleInstance.h"

#include <windows.h>

bool allowMoreThanOneFrameworkInstance()
{
    // The running instance can only take the foreground when the starting one
    // allows it, and the starting one does not know yet which it is.
    AllowSetForegroundWindow (ASFW_ANY);
    return false;
}

// Windows: the framework's named lock and its notice to the running instance do the job.
InstanceGuard::~InstanceGuard() = default;
InstanceGuard& InstanceGuard::forProcess()
{
    static InstanceGuard guard;
    return guard;
}
bool InstanceGuard::findPrivateFolder (std::string&) { return false; }
InstanceGuard::Role InstanceGuard::acquire (std::string&) { return Role::first; }
bool InstanceGuard::notifyRunningInstance (int) { return false; }
int InstanceGuard::startListening() { return -1; }
bool InstanceGuard::acceptNotice() { return false; }
void InstanceGuard::stopListening() {}
