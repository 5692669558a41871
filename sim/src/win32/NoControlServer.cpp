// Where the system has no Unix sockets (Windows), the simulated bus runs
// without a control socket: its devices come from KVX_SIM_DEVICES alone.
#include "SimPeer.h"

#include <cstdlib>

namespace kvxsim
{

std::string defaultControlSocketPath()
{
    return {};
}

std::string controlSocketPath()
{
    const char* configured = std::getenv ("KVX_SIM_SOCKET");
    return configured != nullptr ? configured : "";
}

std::unique_ptr<ControlServer> startControlServer (SimBusControl&, const std::string&)
{
    return nullptr;
}

} // namespace kvxsim
