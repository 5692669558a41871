// Entry point of the updater program on Windows: the framework's own, whose
// named lock keeps to one instance.
#include "../Application.h"

START_JUCE_APPLICATION (Application)
