#include "app/TextFormat.h"

#include <gtest/gtest.h>

namespace
{
struct NameCase
{
    const char* pattern;
    const char* expected;
};

// Table texts that take the model name, as the language tables hold them.
TEST (TextFormat, FillsTheModelName)
{
    const NameCase cases[] = {
        { "Your %s is not connected.", "Your KVX-R5 is not connected." },
        { "Atualizando o firmware do seu% s.", "Atualizando o firmware do seuKVX-R5." }, // space flag
        { "A versão foi actualizada.", "A versão foi actualizada." },                    // no placeholder
        { "%sは接続されていません。", "KVX-R5は接続されていません。" },
        { "100%% %s", "100% KVX-R5" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (formatWithName (juce::String::fromUTF8 (c.pattern), "KVX-R5"), juce::String::fromUTF8 (c.expected))
            << c.pattern;
}

TEST (TextFormat, FillsTheVersionAsMajorAndTwoDigitMinor)
{
    EXPECT_EQ (formatWithVersion ("Current Version: Ver. %d.%02d", 123), "Current Version: Ver. 1.23");
    EXPECT_EQ (formatWithVersion ("Current Version: Ver. %d.%02d", 5), "Current Version: Ver. 0.05");
    EXPECT_EQ (formatWithVersion (juce::String::fromUTF8 ("目前版本： %d.%02d版"), 102),
               juce::String::fromUTF8 ("目前版本： 1.02版"));
}

// A text whose placeholders ask for arguments that are not passed is shown as
// it stands instead of reading what is not there.
TEST (TextFormat, LeavesMismatchedPlaceholdersUnformatted)
{
    const char* const patterns[] = { "Your %d is not connected.", "%s %s", "%n", "%ls", "%*d", "%", "%.*s" };

    for (auto* pattern : patterns)
        EXPECT_EQ (formatWithName (pattern, "KVX-R5"), juce::String (pattern)) << pattern;

    EXPECT_EQ (formatWithVersion ("Ver. %s", 123), "Ver. %s");
    EXPECT_EQ (formatWithVersion ("%d.%02d.%d", 123), "%d.%02d.%d");
}
} // namespace
