/*
 * Fills the placeholders of a text by first scanning which conversions it holds and formatting
 * only when they fit the arguments. Both public formatters go through formatChecked, which also
 * hands the pattern back unchanged when snprintf reports an error.
 */
#include "TextFormat.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
constexpr int VERSION_DIVISOR = 100;

bool isFlag (char c)
{
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

// Only patterns whose conversions are a prefix of what is passed reach
// vsnprintf; the arguments after the used ones are ignored by printf.
template <typename... Args>
juce::String formatChecked (const juce::String& pattern, const char* argumentKinds, Args... arguments)
{
    const std::string utf8 = pattern.toStdString();
    juce::String kinds;

    // For a version the accepted kinds are "dd", so patterns that yield "", "d" or "dd" are
    // formatted, while "s" or "ddd" come back as they are.
    if (! placeholderKinds (utf8.c_str(), kinds) || ! juce::String (argumentKinds).startsWith (kinds))
        return pattern;

    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wformat-nonliteral", "-Wformat-security")
    const int length = std::snprintf (nullptr, 0, utf8.c_str(), arguments...);

    if (length < 0)
        return pattern;

    // The first call only measured; the extra byte takes the terminating zero that snprintf
    // writes.
    std::vector<char> buffer (static_cast<size_t> (length) + 1);
    std::snprintf (buffer.data(), buffer.size(), utf8.c_str(), arguments...);
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    return juce::String::fromUTF8 (buffer.data(), length);
}
} // namespace

bool placeholderKinds (const char* pattern, juce::String& kinds)
{
    kinds.clear();

    for (const char* p = pattern; *p != '\0'; ++p)
    {
        if (*p != '%')
            continue;

        // A pattern that ends in a lone % puts p on the terminator here. No conversion matches
        // that, so the function returns before the loop could step past the end.
        ++p;

        if (*p == '%')
            continue;

        while (isFlag (*p))
            ++p;

        while (isDigit (*p))
            ++p;

        if (*p == '.')
        {
            ++p;

            while (isDigit (*p))
                ++p;
        }

        if (*p == 's' || *p == 'd')
            kinds += juce::String::charToString (*p);
        else
            return false; // '*', length modifiers, other conversions, or the end
    }

    return true;
}

juce::String formatWithName (const juce::String& pattern, const juce::String& name)
{
    const std::string nameUtf8 = name.toStdString();
    return formatChecked (pattern, "s", nameUtf8.c_str());
}

juce::String formatWithVersion (const juce::String& pattern, int version)
{
    // Version 205 gives 2 and 5, which "%d.%02d" shows as 2.05.
    return formatChecked (pattern, "dd", version / VERSION_DIVISOR, version % VERSION_DIVISOR);
}
