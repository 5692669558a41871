#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Wine runs the Windows program in tests, with two faults that real Windows
// does not have: its vertical-blank wait is a stub, so the framework, which
// flushes repaints on the blank, paints a window once and never again; and a
// popup menu opened as a window of its own stays black. Both fixes apply only
// when the program runs under Wine.

// True when the Windows program runs under Wine (ntdll has wine_get_version);
// always false elsewhere.
bool runningUnderWine();

// Under Wine, flushes every window's pending repaints from a timer, in place
// of the blank the framework waits for. Does nothing elsewhere.
void startWineRepaintPump();
void stopWineRepaintPump();

// The component a popup menu should open inside: under Wine the target's
// top-level window, elsewhere null (a window of its own).
juce::Component* wineMenuParentFor (const juce::PopupMenu::Options& options);
