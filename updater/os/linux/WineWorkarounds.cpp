#include "os/WineWorkarounds.h"

// The Linux program runs natively: nothing to work around.
bool runningUnderWine()
{
    return false;
}

void startWineRepaintPump() {}
void stopWineRepaintPump() {}

juce::Component* wineMenuParentFor (const juce::PopupMenu::Options&)
{
    return nullptr;
}
