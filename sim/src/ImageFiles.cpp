/*
 * Writes a peer's images of files 1 and 2 to main.bin and usb.bin in an existing folder; a failed
 * first write does not stop the second.
 */
#include "SimImageFiles.h"

#include "FileWrites.h"

namespace kvxsim
{

bool writeImageFiles (const SimPeer& peer, const std::string& directory)
{
    if (directory.empty() || ! isFolder (directory))
        return false;

    const std::string base = directory.back() == '/' ? directory : directory + "/";
    const bool mainWritten = writeWholeFile (base + "main.bin", peer.receivedImage (1));
    const bool usbWritten = writeWholeFile (base + "usb.bin", peer.receivedImage (2));
    return mainWritten && usbWritten;
}

} // namespace kvxsim
