#include "os/SingleInstance.h"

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
