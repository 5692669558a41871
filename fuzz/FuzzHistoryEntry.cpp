// Feeds arbitrary bytes to the history's line reader as one line. What it
// reads must write out as a line it reads again to the same entry.
#include "record/UpdateHistory.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // An exact-size copy, so that any read past the line's end is caught.
    const std::string line (reinterpret_cast<const char*> (data), size);
    HistoryEntry entry;

    if (! parseHistoryEntry (line, entry))
        return 0;

    // Escapes may write longer than they read; a line past the limit is
    // refused by design.
    const auto written = historyEntryJson (entry);

    if (written.size() > MAX_HISTORY_LINE_BYTES)
        return 0;

    HistoryEntry again;

    if (! parseHistoryEntry (written, again) || historyEntryJson (again) != written)
        std::abort();

    return 0;
}
