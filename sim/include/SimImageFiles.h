// Writes what a simulated controller received, for `kvx-sim image`: main.bin
// holds file 1 (MAIN), usb.bin file 2 (USB), each the records in order.
#pragma once

#include "SimPeer.h"

#include <string>

namespace kvxsim
{

// directory must exist; existing image files are replaced, a symbolic link
// in their place is refused. False when either file cannot be written.
bool writeImageFiles (const SimPeer& peer, const std::string& directory);

} // namespace kvxsim
