/*
 * Reports on the update files in a folder, model by model, and ends with an exit status that tells
 * whether one model can be served from it. checkUpdateFiles supplies the findings to print, while
 * chooseModel separately decides which model wins; the loop joins the two by model number. With
 * JSON asked for, each file gets a line of its own, followed by a summary line for its model;
 * otherwise the model's heading comes first and its files are indented below.
 */
#include "Commands.h"

#include "ExitCodes.h"
#include "UpdateFileCheck.h"

#include "record/JsonLine.h"
#include "os/UpdateFolder.h"

#include <juce_core/juce_core.h>

namespace
{
std::string checksumWord (const UpdateFileCheck& file)
{
    if (file.facts.version < 0)
        return "-";

    return file.checksumGood ? "good" : "bad";
}

void printFile (ConsoleStreams& streams, const UpdateFileCheck& file)
{
    // The padding after the part name differs by one space so that the paths of both files line
    // up.
    streams.out << "  " << filePartName (file.fileIndex) << (file.fileIndex == FILE_INDEX_MAIN ? "  " : "   ") << file.path;

    // A negative version means there are no facts to show. A file can pass this test and still be
    // listed as unusable below, because the two conditions are independent.
    if (file.facts.version >= 0)
        streams.out << "\n        tag \"" << file.expectedTag << "\", Ver. " << versionText (file.facts.version) << ", "
                    << file.recordsInFile << " records, checksum " << checksumWord (file);

    if (! file.problem.empty())
        streams.out << "\n        unusable: " << file.problem;

    streams.out << '\n';
}

void printFileJson (ConsoleStreams& streams, const UpdateFileCheck& file)
{
    JsonLine line ("file");
    line.text ("model", modelName (file.model)).text ("part", filePartName (file.fileIndex)).text ("path", file.path);
    line.text ("tag", file.expectedTag);

    // Both keys are written as null rather than left out, so every file object carries the same
    // keys.
    if (file.facts.version >= 0)
        line.text ("version", versionText (file.facts.version)).flag ("checksumGood", file.checksumGood);
    else
        line.null ("version").null ("checksumGood");

    line.number ("records", file.recordsInFile).flag ("usable", file.usable());

    if (file.problem.empty())
        line.null ("problem");
    else
        line.text ("problem", file.problem);

    streams.out << line.str() << '\n';
}
} // namespace

int checkCommand (const CommandLine& line, ConsoleStreams& streams)
{
    // getChildFile resolves a relative name against the working directory and takes an absolute
    // path as it is. Messages keep using line.folder, the name as it was typed.
    const juce::File folderFile = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (line.folder.c_str()));

    if (! folderFile.isDirectory())
        return finishCommand (streams, line.json, "check", EXIT_NO_UPDATE_FILE, "no folder " + line.folder);

    const UpdateFolder folder (folderFile);
    const auto models = checkUpdateFiles (folder, line.folder);
    const auto choice = chooseModel (folder);

    for (const auto& model : models)
    {
        // At most the one model that chooseModel named is marked. A model without a problem can
        // therefore still go unchosen, which the text output explains by naming the model that
        // comes first.
        const bool chosen = model.model == choice.model;

        if (line.json)
        {
            for (const auto& file : model.file)
                printFileJson (streams, file);

            JsonLine summary ("model");
            summary.text ("model", modelName (model.model)).flag ("chosen", chosen);

            if (model.version >= 0)
                summary.text ("version", versionText (model.version));
            else
                summary.null ("version");

            if (model.problem.empty())
                summary.null ("problem");
            else
                summary.text ("problem", model.problem);

            streams.out << summary.str() << '\n';
            continue;
        }

        streams.out << modelName (model.model);

        if (chosen)
            streams.out << ": the files to send, Ver. " << versionText (model.version);
        else if (model.problem.empty())
            streams.out << ": usable, but " << modelName (choice.model) << " comes first";
        else
            streams.out << ": " << model.problem;

        streams.out << '\n';

        for (const auto& file : model.file)
            printFile (streams, file);
    }

    // Tested only after the loop, so the reasons for each model are already printed when the
    // command ends with this status.
    if (choice.model == MODEL_NONE)
        return finishCommand (streams, line.json, "check", EXIT_NO_UPDATE_FILE, "no usable update file in " + line.folder);

    return finishCommand (streams, line.json, "check", EXIT_DONE, {});
}
