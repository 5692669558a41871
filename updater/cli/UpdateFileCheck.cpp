/*
 * Explains for each model from 1 to MODEL_COUNT whether its MAIN and USB files can be used, and if
 * not, why. checkFile reads one file, takes its facts from inspectUpdateData and then tests from
 * coarse to fine, so the first failing test supplies the problem text. checkUpdateFiles pairs the
 * results and judges the model. The verdict comes from usable(), which looks at the facts and not
 * at the text. No result is kept, so each call reads the files again.
 */
#include "UpdateFileCheck.h"

#include "files/Crc16.h"
#include "os/UpdateFolder.h"

#include <juce_core/juce_core.h>

#include <cstdio>

namespace
{
// Indexed by model number, with modelName bounding the index by MODEL_COUNT alone: a new model
// needs its name here, in number order, or the lookup runs past the end.
const char* const MODEL_NAMES[] = { "none", "KVX-R5", "KVX-M2", "KVX-ZETA" };

std::string hex4 (int value)
{
    // The mask leaves at most four digits, so the text always fits: 255 becomes "00FF".
    char text[8];
    std::snprintf (text, sizeof (text), "%04X", value & 0xFFFF);
    return text;
}

// The tag as it stands in the file, with anything but printable ASCII shown as '?'.
std::string shownTag (const std::vector<uint8_t>& contents)
{
    std::string tag;

    for (size_t i = 0; i < contents.size() && i < static_cast<size_t> (UPD_TAG_LENGTH); ++i)
        tag += (contents[i] >= 0x20 && contents[i] < 0x7F) ? static_cast<char> (contents[i]) : '?';

    return tag;
}

// Why a file that cannot be read whole is not read.
std::string unreadableReason (const juce::File& file)
{
    // Looks at the path afresh after the read has failed. The order matters: a missing path or a
    // folder is also no regular file, so those narrower answers come first.
    if (! file.exists())
        return "not found";

    if (file.isDirectory())
        return "is a folder, not a file";

    if (! file.existsAsFile())
        return "is not a regular file";

    if (static_cast<size_t> (file.getSize()) > UPD_MAX_FILE_SIZE)
        return "too long for an update file (" + std::to_string (file.getSize()) + " bytes, at most "
            + std::to_string (UPD_MAX_FILE_SIZE) + ")";

    return "cannot be read (check its permissions)";
}

// The model must be one that filesForModel knows, since its result is used without a null test.
UpdateFileCheck checkFile (const UpdateFolder& folder, const juce::File& folderFile, int model, int fileIndex)
{
    const auto* files = filesForModel (model);
    UpdateFileCheck check;
    check.model = model;
    check.fileIndex = fileIndex;
    check.fileName = files->fileName[fileIndex];
    check.expectedTag = files->tag[fileIndex];
    const auto file = folderFile.getChildFile (check.fileName);
    check.path = file.getFullPathName().toStdString();

    std::vector<uint8_t> contents;

    if (! readUpdateFile (folder, check.fileName.c_str(), contents))
    {
        check.problem = unreadableReason (file);
        return check;
    }

    check.facts = inspectUpdateData (contents.data(), contents.size(), check.expectedTag);

    // Must precede the checksum arithmetic: the subtraction below would wrap round to a huge index
    // for a file shorter than its checksum.
    if (contents.size() < UPD_MIN_FILE_SIZE)
    {
        check.problem = "too short for an update file (" + std::to_string (contents.size()) + " bytes, at least "
            + std::to_string (UPD_MIN_FILE_SIZE) + ")";
        return check;
    }

    // A negative version is how the facts show that the tag did not match.
    if (check.facts.version < 0)
    {
        check.problem = "has the tag \"" + shownTag (contents) + "\", not \"" + check.expectedTag + "\"";
        return check;
    }

    check.recordsInFile = recordCountForFileLength (contents.size());
    const size_t covered = contents.size() - UPD_CHECKSUM_SIZE;
    const int computed = crc16 (contents.data(), static_cast<int> (covered));
    // The low byte comes first: 0x34 then 0x12 reads as 52 + 256 * 18 = 4660, which is 0x1234.
    const int stored = contents[covered] + 256 * contents[covered + 1];
    check.checksumGood = computed == stored;

    if (! check.checksumGood)
        check.problem = "checksum wrong (the file says " + hex4 (stored) + ", its bytes give " + hex4 (computed)
            + "): damaged or cut short";
    else if (check.facts.recordCount == 0)
        check.problem = "holds no records";

    return check;
}
} // namespace

std::vector<ModelCheck> checkUpdateFiles (const UpdateFolder& folder, const std::string& folderPath)
{
    // getChildFile returns an absolute path unchanged, so only a relative folderPath is resolved
    // against the working directory.
    const juce::File folderFile = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (folderPath.c_str()));
    std::vector<ModelCheck> models;

    for (int model = 1; model <= MODEL_COUNT; ++model)
    {
        ModelCheck check;
        check.model = model;

        for (int fileIndex : { FILE_INDEX_MAIN, FILE_INDEX_USB })
            check.file[fileIndex] = checkFile (folder, folderFile, model, fileIndex);

        // As the model choice: the MAIN header's version whenever its tag matches.
        check.version = check.file[FILE_INDEX_MAIN].facts.version >= 0 ? check.file[FILE_INDEX_MAIN].facts.version
                                                                       : check.file[FILE_INDEX_USB].facts.version;

        // One usable file is enough. A MAIN version of 0 still wins over a USB version of 120, and
        // the model is then refused as "0.00".
        if (! check.file[FILE_INDEX_MAIN].usable() && ! check.file[FILE_INDEX_USB].usable())
            check.problem = "no usable file";
        else if (check.version < 1)
            check.problem = "the files' version " + versionText (check.version < 0 ? 0 : check.version) + " is not one to send";

        models.push_back (check);
    }

    return models;
}

const char* filePartName (int fileIndex)
{
    return fileIndex == FILE_INDEX_USB ? "USB" : "MAIN";
}

const char* modelName (int model)
{
    return (model >= 0 && model <= MODEL_COUNT) ? MODEL_NAMES[model] : "unknown";
}

std::string versionText (int version)
{
    // A controller whose own version the system does not tell.
    if (version < 0)
        return "unknown";

    // Two digits after the point keep 102 ("1.02") apart from 120 ("1.20").
    char text[32];
    std::snprintf (text, sizeof (text), "%d.%02d", version / 100, version % 100);
    return text;
}
