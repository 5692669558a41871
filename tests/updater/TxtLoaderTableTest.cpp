/*
 * Feeds hand-written tables and single lines to the text table parser and checks exactly what
 * comes out, down to the byte. unquoteEntry is tested directly through unquote, while whole tables
 * go through read, which calls parseTable for one wanted section. withLineEnds builds the same
 * table with different line ends. The expectations fix which lines use up an entry number, what
 * ends a section or the table, and how overlong, malformed or absent input is handled.
 */
#include "ui/TextTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// The line is a std::string rather than a C string because one case holds a 0 byte in the middle,
// which a plain pointer would lose together with its length.
struct UnquoteCase
{
    const char* what;
    std::string line;
    std::string expected;
};

std::string unquote (const std::string& line)
{
    char text[TABLE_LINE_BUFFER_SIZE];
    const auto length = unquoteEntry (line.data(), line.size(), text, sizeof (text));
    // The returned length leaves out the terminator and has to agree with it, so a missing or
    // misplaced 0 byte shows up in each case that passes through here.
    EXPECT_EQ (length, std::strlen (text));
    return std::string (text, length);
}

// Reads the wanted section of a table written as a C++ string.
std::vector<juce::String> read (const std::string& table, TableSection wanted, int maxEntries, int* taken = nullptr)
{
    // Prefilling with "unset" separates an element the parser never wrote from one it set to an
    // empty text.
    std::vector<juce::String> entries (static_cast<size_t> (maxEntries), "unset");
    const auto count = parseTable (table.data(), table.size(), wanted, entries.data(), maxEntries);

    if (taken != nullptr)
        *taken = count;

    return entries;
}

std::string withLineEnds (const std::vector<std::string>& lines, const std::string& lineEnd)
{
    std::string table;

    for (const auto& line : lines)
        table += line + lineEnd;

    return table;
}
} // namespace

//==============================================================================
TEST (TxtLoaderTableTest, UnquoteEntryDecodesEscapesAndBoundsTheText)
{
    const UnquoteCase cases[] = {
        { "plain", "\"Start\"", "Start" },
        { "escaped quote does not end the text", "\"a\\\"b\"", "a\"b" },
        { "backslash before q is kept with the q", "\"a\\qb\"", "a\\qb" },
        { "two backslashes then n", "\"a\\\\nb\"", "a\\nb" },
        { "n r t escapes", "\"\\n\\r\\t\"", "\n\r\t" },
        { "no closing quote takes the rest", "\"open end", "open end" },
        { "text after the closing quote is ignored", "x \"inside\" after\"more", "inside" },
        { "trailing backslash is copied", "\"end\\", "end\\" },
        { "empty entry", "\"\"", "" },
        { "line without a quote", "no quote here", "" },
        { "0 byte ends the line", std::string ("\"ab\0cd\"", 7), "ab" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (unquote (c.line), c.expected) << c.what;
}

TEST (TxtLoaderTableTest, UnquoteEntryNeverWritesPastTheCapacity)
{
    const std::string line = "\"abcdef\"";
    char text[8];
    std::memset (text, '#', sizeof (text));

    // A capacity of 4 holds three characters and the terminator, so "abcdef" is cut to "abc" and
    // text[4] must still be the filler.
    EXPECT_EQ (unquoteEntry (line.data(), line.size(), text, 4), 3u);
    EXPECT_STREQ (text, "abc");
    EXPECT_EQ (text[4], '#');

    // With room for one byte only the terminator fits, which gives a length of 0 and an empty
    // text.
    EXPECT_EQ (unquoteEntry (line.data(), line.size(), text, 1), 0u);
    EXPECT_EQ (text[0], 0);

    EXPECT_EQ (unquoteEntry (line.data(), line.size(), nullptr, 8), 0u);
    EXPECT_EQ (unquoteEntry (nullptr, 5, text, sizeof (text)), 0u);
    EXPECT_EQ (text[0], 0);
}

//==============================================================================
TEST (TxtLoaderTableTest, CommentsEmptyLinesAndRepeatedSectionsKeepTheNumbering)
{
    // Only entries under :STR are numbered: the blank lines, the # line and "mac" use up no
    // number, and the second :STR goes on counting. That makes "zero" 0, "one" 1 and "two" 2,
    // while :EOF keeps "after eof" from becoming 3.
    const auto table = withLineEnds ({ "\xEF\xBB\xBF", "\"before any marker\"", ":STR", "", "\"zero\"", "# comment \"x\"",
                                       "\"one\"", "", ":FONT_MAC", "\"mac\"", ":STR", "\"two\"", ":EOF", "\"after eof\"" },
                                     "\r\n");
    int taken = 0;
    const auto entries = read (table, TableSection::str, 5, &taken);

    EXPECT_EQ (taken, 3);
    EXPECT_EQ (entries[0], "zero");
    EXPECT_EQ (entries[1], "one");
    EXPECT_EQ (entries[2], "two");
    EXPECT_EQ (entries[3], "unset") << "an element without an entry keeps its value";
}

TEST (TxtLoaderTableTest, TakesAtMostTheMaximumNumberOfEntries)
{
    // 23 entries are offered for 22 places, so the last one, "entry 22", must be neither stored
    // nor counted.
    std::vector<std::string> lines = { ":STR" };

    for (int i = 0; i < 23; ++i)
        lines.push_back ("\"entry " + std::to_string (i) + "\"");

    int taken = 0;
    const auto entries = read (withLineEnds (lines, "\r\n"), TableSection::str, 22, &taken);

    EXPECT_EQ (taken, 22);
    EXPECT_EQ (entries[21], "entry 21");
}

TEST (TxtLoaderTableTest, MarkersAreRecognisedByTheWordsTheyContainInOrder)
{
    // Two markers hold two section words each. ":FONT_WIN and LANG" must count as the Windows font
    // section and ":LANG STR" as the language section, so testing for the words in another order
    // would change which entries are read.
    const auto table = withLineEnds ({ ":FONT_WIN and LANG", "\"win\"", ":FONT_MAC", "\"mac\"", ":LANG STR", "\"lang\"",
                                       ":STR", "\"str\"", ":xEOFx", ":STR", "\"late\"" },
                                     "\r\n");

    EXPECT_EQ (read (table, TableSection::fontWin, 2)[0], "win");
    EXPECT_EQ (read (table, TableSection::fontWin, 2)[1], "unset") << "FONT_MAC is not the Windows section";
    EXPECT_EQ (read (table, TableSection::lang, 1)[0], "lang");

    int taken = 0;
    EXPECT_EQ (read (table, TableSection::str, 2, &taken)[0], "str");
    EXPECT_EQ (taken, 1) << "any marker holding EOF ends the table";

    // Neither the lines before the first marker nor an unnamed section is ever read.
    EXPECT_EQ (read (":FONT_MAC\r\n\"mac\"\r\n", TableSection::unread, 1, &taken)[0], "unset");
    EXPECT_EQ (read ("\"lead\"\r\n:STR\r\n", TableSection::none, 1, &taken)[0], "unset");
}

TEST (TxtLoaderTableTest, LoneLfAndLoneCrTablesReadLikeCrLf)
{
    // The blank lines matter here: a lone LF or CR must separate lines without shifting the
    // numbering, so "KVX" stays entry 1 after the empty entry 0.
    const std::vector<std::string> lines = { "\xEF\xBB\xBF", ":STR", "", "\"\"", "", "\"KVX\"", "\"a\\tb\"", "", ":EOF" };
    const auto reference = read (withLineEnds (lines, "\r\n"), TableSection::str, 4);

    EXPECT_EQ (reference[1], "KVX");
    EXPECT_EQ (reference[2], "a\tb");

    for (const auto* lineEnd : { "\n", "\r" })
        EXPECT_EQ (read (withLineEnds (lines, lineEnd), TableSection::str, 4), reference) << "line end " << int (lineEnd[0]);

    // The last line needs no line end.
    EXPECT_EQ (read (":STR\r\n\"x\"\r\n\"last\"", TableSection::str, 2)[1], "last");
}

TEST (TxtLoaderTableTest, EntryWithoutQuoteCountsAsEmptyText)
{
    // Unlike a blank line, a line with text but no quote takes a number. Skipping it would move
    // "second" to index 0 and shift each later text.
    const auto entries = read (":STR\r\nno quote\r\n\"second\"\r\n", TableSection::str, 2);

    EXPECT_EQ (entries[0], "");
    EXPECT_EQ (entries[1], "second");
}

TEST (TxtLoaderTableTest, OverlongLineIsCutAndTheNextLineStillReads)
{
    // The entry is 3002 bytes with its quotes. The 955 bytes beyond the limit, closing quote
    // included, must be dropped and not read as a further entry, or "next" would not be entry 1.
    const std::string longEntry = "\"" + std::string (3000, 'a') + "\"";
    const auto entries = read (":STR\r\n" + longEntry + "\r\n\"next\"\r\n", TableSection::str, 2);

    // The line keeps 2047 bytes: the opening quote and 2046 bytes of text.
    EXPECT_EQ (entries[0].length(), 2046);
    EXPECT_EQ (entries[1], "next");
}

TEST (TxtLoaderTableTest, DecodesUtf8AndReplacesMalformedBytes)
{
    const auto table = std::string (":STR\r\n")
        + "\"\xE7\xB9\x81\xE9\xAB\x94\"\r\n" // 繁體
        + "\"a\xC3\"\r\n"                    // lead byte without its continuation
        + "\"\xED\xA0\x80z\"\r\n"            // encoded surrogate
        + "\"\xF0\x9F\x98\x80\"\r\n";        // U+1F600, four bytes
    const auto entries = read (table, TableSection::str, 4);

    EXPECT_EQ (entries[0], juce::String (juce::CharPointer_UTF8 ("\xE7\xB9\x81\xE9\xAB\x94")));
    EXPECT_EQ (entries[1], juce::String ("a") + juce::String::charToString (0xFFFD));
    // Each of the three surrogate bytes gives its own replacement character, and decoding picks up
    // again at the "z".
    EXPECT_EQ (entries[2], juce::String::repeatedString (juce::String::charToString (0xFFFD), 3) + "z");
    // Four bytes must become one character. The assertion stops the test before the index below is
    // used on a text of another length.
    ASSERT_EQ (entries[3].length(), 1);
    EXPECT_EQ (entries[3][0], (juce::juce_wchar) 0x1F600);
}

TEST (TxtLoaderTableTest, RejectsMissingArguments)
{
    const std::string table = ":STR\r\n\"x\"\r\n";
    juce::String entry ("unset");

    // Each call leaves out one thing: the table, the destination, room for entries, or table
    // bytes. All four must return 0 and leave the entry as it was.
    EXPECT_EQ (parseTable (nullptr, 10, TableSection::str, &entry, 1), 0);
    EXPECT_EQ (parseTable (table.data(), table.size(), TableSection::str, nullptr, 1), 0);
    EXPECT_EQ (parseTable (table.data(), table.size(), TableSection::str, &entry, 0), 0);
    EXPECT_EQ (parseTable (table.data(), 0, TableSection::str, &entry, 1), 0);
    EXPECT_EQ (entry, "unset");
}
