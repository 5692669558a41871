#pragma once

#include <juce_core/juce_core.h>

// The six update files beside the executable and the choice of the one model
// this copy of the updater serves.

constexpr int MODEL_NONE = 0;
constexpr int MODEL_COUNT = 3;      // model codes 1 to 3
constexpr int FILE_INDEX_MAIN = 0;
constexpr int FILE_INDEX_USB = 1;

struct ModelFiles
{
    const char* fileName[2];        // MAIN, USB
    const char* tag[2];
};

// Files and tags of model 1 to 3; nullptr for any other code.
const ModelFiles* filesForModel (int model);

// The folder that holds the running executable; update files are looked up
// there and nowhere else. Fixed at the first call.
juce::File updateFileFolder();

// Reads the named file from folder whole and probes it (see probeUpdateData).
// A missing file, a folder of that name or an unreadable file gives 0.
int probeUpdateFileIn (const juce::File& folder, const juce::String& name, const char* tag, int* versionOut);

struct ModelChoice
{
    int model = MODEL_NONE;
    int fileVersion = -1;
    int recordCount[2] = { 0, 0 };
};

// Probes the six files in model order and takes the first model with a version
// of at least 1 and at least one record; the MAIN header gives the version
// whenever its tag matches, the USB header otherwise.
ModelChoice chooseModel (const juce::File& folder);
