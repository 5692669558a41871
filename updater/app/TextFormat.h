#pragma once

#include <juce_core/juce_core.h>

// Fills the placeholders of a table text printf-style, over UTF-8.
//
// A table text is checked before it is formatted: every placeholder must take
// the argument that is passed in its place (%s the model name; %d, %02d the
// two parts of a version). A text whose placeholders do not fit is shown
// unformatted rather than read arguments that are not there.

// pattern with one %s (or none), filled with name.
juce::String formatWithName (const juce::String& pattern, const juce::String& name);

// pattern with %d and %02d (or a prefix of them), filled with
// version / 100 and version % 100.
juce::String formatWithVersion (const juce::String& pattern, int version);

// The printf conversions of pattern in order, one letter each ('s' or 'd');
// false when it holds any other kind of conversion. "%%" is no conversion.
bool placeholderKinds (const char* pattern, juce::String& kinds);
