#include "UpdateFiles.h"

#include "UpdateFileFormat.h"

#include <new>
#include <vector>

namespace
{
const ModelFiles modelFileTable[MODEL_COUNT] = {
    { { "KXR5MAIN.UPD", "KXR5USB.UPD" }, { "KVX-R5 MAIN     Ver", "KVX-R5 USB      Ver" } },
    { { "KXM2MAIN.UPD", "KXM2USB.UPD" }, { "KVX-M2 MAIN     Ver", "KVX-M2 USB      Ver" } },
    { { "KVX-ZETA_MAIN.UPD", "KVX-ZETA_USB.UPD" }, { "KVX-ZETA MAIN   Ver", "KVX-ZETA USB    Ver" } },
};
} // namespace

const ModelFiles* filesForModel (int model)
{
    if (model < 1 || model > MODEL_COUNT)
        return nullptr;

    return &modelFileTable[model - 1];
}

juce::File updateFileFolder()
{
    // JUCE resolves a relatively started executable against the working
    // directory of the moment, so the folder is taken once, at first use.
    static const juce::File folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    return folder;
}

int probeUpdateFileIn (const juce::File& folder, const juce::String& name, const char* tag, int* versionOut)
{
    if (versionOut != nullptr)
        *versionOut = -1;

    const auto file = folder.getChildFile (name);
    std::unique_ptr<juce::FileInputStream> stream (file.createInputStream());

    if (stream == nullptr || ! stream->openedOk())
        return 0;

    const auto totalLength = stream->getTotalLength();

    // Anything outside these bounds is unusable whatever it holds; checking
    // first keeps a huge file from being read into memory for nothing.
    if (totalLength < static_cast<juce::int64> (UPD_MIN_FILE_SIZE)
        || totalLength > static_cast<juce::int64> (UPD_MAX_FILE_SIZE))
    {
        return 0;
    }

    std::vector<uint8_t> buffer;

    try
    {
        buffer.resize (static_cast<size_t> (totalLength));
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }

    const auto bytesRead = stream->read (buffer.data(), static_cast<int> (totalLength));
    stream.reset();

    if (bytesRead != static_cast<int> (totalLength))
        return 0;

    return probeUpdateData (buffer.data(), static_cast<size_t> (totalLength), tag, versionOut);
}

ModelChoice chooseModel (const juce::File& folder)
{
    int version[MODEL_COUNT] = { -1, -1, -1 };
    int counts[MODEL_COUNT][2] = {};

    for (int model = 1; model <= MODEL_COUNT; ++model)
    {
        const auto& files = modelFileTable[model - 1];
        auto& modelVersion = version[model - 1];

        counts[model - 1][FILE_INDEX_MAIN] = probeUpdateFileIn (folder, files.fileName[FILE_INDEX_MAIN],
                                                                files.tag[FILE_INDEX_MAIN], &modelVersion);
        counts[model - 1][FILE_INDEX_USB] = probeUpdateFileIn (folder, files.fileName[FILE_INDEX_USB],
                                                               files.tag[FILE_INDEX_USB],
                                                               modelVersion < 0 ? &modelVersion : nullptr);
    }

    ModelChoice choice;

    for (int model = 1; model <= MODEL_COUNT; ++model)
    {
        const auto* modelCounts = counts[model - 1];

        if (version[model - 1] >= 1 && modelCounts[FILE_INDEX_MAIN] + modelCounts[FILE_INDEX_USB] >= 1)
        {
            choice.model = model;
            choice.fileVersion = version[model - 1];
            choice.recordCount[FILE_INDEX_MAIN] = modelCounts[FILE_INDEX_MAIN];
            choice.recordCount[FILE_INDEX_USB] = modelCounts[FILE_INDEX_USB];
            break;
        }
    }

    return choice;
}
