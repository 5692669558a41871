// Feeds arbitrary bytes to the update-file probe. The first byte picks the
// expected tag, so that inputs reach the version and checksum paths.
#include "files/UpdateFileFormat.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
const char* const tags[] = {
    "KVX-R5 MAIN     Ver",
    "KVX-R5 USB      Ver",
    "KVX-M2 MAIN     Ver",
    "KVX-M2 USB      Ver",
    "KVX-ZETA MAIN   Ver",
    "KVX-ZETA USB    Ver",
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const char* tag = tags[data[0] % 6];
    // An exact-size copy, so that any read past the file's end is caught.
    std::vector<uint8_t> file (data + 1, data + size);
    int version = 0;
    const int records = probeUpdateData (file.data(), file.size(), tag, &version);

    if (records < 0 || records > UPD_MAX_RECORDS)
        std::abort();

    // The version digits are not checked for being digits, so any version is
    // possible; the record count must still agree with the length.
    if (records > 0 && records != recordCountForFileLength (file.size()))
        std::abort();

    return 0;
}
