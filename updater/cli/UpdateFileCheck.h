#pragma once

#include "files/UpdateFileFormat.h"
#include "files/UpdateFiles.h"

#include <string>
#include <vector>

class UpdateFolder;

// One update file as the probe sees it, with the reason why it is not usable
// in words a person can act on.
struct UpdateFileCheck
{
    int model = MODEL_NONE;
    int fileIndex = FILE_INDEX_MAIN;
    std::string fileName;
    std::string path;
    const char* expectedTag = nullptr;
    UpdateFileFacts facts;     // what the window program's probe finds
    int recordsInFile = 0;     // the records its length holds, usable or not
    bool checksumGood = false; // meaningful when the tag matched
    std::string problem;       // empty when the file is usable

    bool usable() const { return facts.recordCount > 0; }
};

// The files of one model and whether they make the model one to serve.
struct ModelCheck
{
    int model = MODEL_NONE;
    UpdateFileCheck file[2];
    int version = -1;    // as the model choice takes it: MAIN header, else USB
    std::string problem; // empty when the model qualifies
};

// Checks the six update files of folder (whose path is folderPath, for the
// messages) in model order. The verdicts are the probe's own; the problems
// only explain them.
std::vector<ModelCheck> checkUpdateFiles (const UpdateFolder& folder, const std::string& folderPath);

// "MAIN" or "USB".
const char* filePartName (int fileIndex);
// "KVX-R5" ...; "none" for model 0.
const char* modelName (int model);
// "1.23" for 123.
// "1.02"; "unknown" for a negative version (a controller whose own version the system does not tell).
std::string versionText (int version);
