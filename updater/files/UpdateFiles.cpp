/*
 * Maps each model to its MAIN and USB files, reads them from the update folder and probes them in
 * memory. chooseModel walks the table through inspectUpdateFileIn, which reads a file and hands
 * its bytes to inspectUpdateData; probeUpdateFileIn takes the same path. No result is kept here
 * between calls.
 */
#include "UpdateFiles.h"

#include "os/UpdateFolder.h"

namespace
{
// A row's position is the model code minus one, and also its priority when several models' files
// are present.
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

bool readUpdateFile (const UpdateFolder& folder, const char* name, std::vector<uint8_t>& contents)
{
    // Anything longer is unusable whatever it holds; refusing it before it is
    // read keeps a huge file out of memory.
    return folder.readFile (name, UPD_MAX_FILE_SIZE, contents);
}

UpdateFileFacts inspectUpdateFileIn (const UpdateFolder& folder, const char* name, const char* tag)
{
    std::vector<uint8_t> contents;

    if (! readUpdateFile (folder, name, contents))
        return {};

    return inspectUpdateData (contents.data(), contents.size(), tag);
}

int probeUpdateFileIn (const UpdateFolder& folder, const char* name, const char* tag, int* versionOut)
{
    const auto facts = inspectUpdateFileIn (folder, name, tag);

    if (versionOut != nullptr)
        *versionOut = facts.version;

    return facts.recordCount;
}

ModelChoice chooseModel (const UpdateFolder& folder)
{
    ModelChoice choice;

    // All six files are probed, in model order, whichever model is chosen.
    for (int model = 1; model <= MODEL_COUNT; ++model)
    {
        const auto& files = modelFileTable[model - 1];
        const auto main = inspectUpdateFileIn (folder, files.fileName[FILE_INDEX_MAIN], files.tag[FILE_INDEX_MAIN]);
        const auto usb = inspectUpdateFileIn (folder, files.fileName[FILE_INDEX_USB], files.tag[FILE_INDEX_USB]);

        // The MAIN header gives the version whenever its tag matches.
        const int version = main.version >= 0 ? main.version : usb.version;

        // The first match wins, since choice.model is no longer MODEL_NONE afterwards. One usable
        // file is enough: MAIN with 0 records and USB with 40 still qualifies, under MAIN's
        // version if its tag matched. A MAIN version of 0 rules the model out, because USB's
        // version is then not consulted.
        if (choice.model == MODEL_NONE && version >= 1 && main.recordCount + usb.recordCount >= 1)
        {
            choice.model = model;
            choice.fileVersion = version;
            choice.recordCount[FILE_INDEX_MAIN] = main.recordCount;
            choice.recordCount[FILE_INDEX_USB] = usb.recordCount;
            choice.file[FILE_INDEX_MAIN] = main;
            choice.file[FILE_INDEX_USB] = usb;
        }
    }

    // Without a match the defaults remain: MODEL_NONE, version -1 and no records.
    return choice;
}
