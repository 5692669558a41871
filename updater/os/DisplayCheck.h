#pragma once

#include <string>

// Whether the program can open a window at all. The framework asserts and
// crashes when it finds no display, so the entry point asks first.
// On systems without an X display server (Windows) this is always true.
// reason receives a sentence for the user when the answer is false.
bool displayIsUsable (std::string& reason);
