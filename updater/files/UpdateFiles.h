#pragma once

#include "UpdateFileFormat.h"

#include <cstdint>
#include <vector>

class UpdateFolder;

// The six update files beside the executable and the choice of the one model
// this copy of the updater serves.

constexpr int MODEL_NONE = 0;
constexpr int MODEL_COUNT = 3; // model codes 1 to 3
constexpr int FILE_INDEX_MAIN = 0;
constexpr int FILE_INDEX_USB = 1;

struct ModelFiles
{
    const char* fileName[2]; // MAIN, USB
    const char* tag[2];
};

// Files and tags of model 1 to 3; nullptr for any other code.
const ModelFiles* filesForModel (int model);

// Reads the named update file from folder whole. False for a missing file,
// anything that is not a regular file, a file too long to be an update file,
// and a file that cannot be read whole.
bool readUpdateFile (const UpdateFolder& folder, const char* name, std::vector<uint8_t>& contents);

// Reads the named file from folder whole and probes it (see inspectUpdateData).
// A file that cannot be read has no records and no version.
UpdateFileFacts inspectUpdateFileIn (const UpdateFolder& folder, const char* name, const char* tag);

// The same as a record count, with the version stored in versionOut when given.
int probeUpdateFileIn (const UpdateFolder& folder, const char* name, const char* tag, int* versionOut);

struct ModelChoice
{
    int model = MODEL_NONE;
    int fileVersion = -1;
    int recordCount[2] = { 0, 0 };
    // What the probe found in the chosen model's MAIN and USB files.
    UpdateFileFacts file[2];
};

// Probes the six files in model order and takes the first model with a version
// of at least 1 and at least one record; the MAIN header gives the version
// whenever its tag matches, the USB header otherwise.
ModelChoice chooseModel (const UpdateFolder& folder);
