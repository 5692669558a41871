/*
 * Detects Wine once per process and, only there, forces pending repaints from a timer and picks a
 * parent component for popup menus. On real Windows the start call does nothing and the menu
 * parent is null, so callers need no check of their own.
 */
#include "os/WineWorkarounds.h"

#include <windows.h>

#include <memory>

namespace
{
// Often enough for a smooth progress bar, rarely enough to cost nothing.
constexpr int REPAINT_INTERVAL_MS = 30;

class RepaintPump final : private juce::Timer
{
public:
    RepaintPump() { startTimer (REPAINT_INTERVAL_MS); }
    ~RepaintPump() override { stopTimer(); }

private:
    void timerCallback() override
    {
        // Counting down keeps the remaining indices valid if a repaint makes a window go away.
        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
            if (auto* peer = juce::ComponentPeer::getPeer (i))
                peer->performAnyPendingRepaintsNow();
    }
};

// Only the message thread touches this.
std::unique_ptr<RepaintPump> repaintPump;
} // namespace

bool runningUnderWine()
{
    static const bool underWine = [] {
        const HMODULE ntdll = GetModuleHandleA ("ntdll.dll");
        return ntdll != nullptr && GetProcAddress (ntdll, "wine_get_version") != nullptr;
    }();
    return underWine;
}

void startWineRepaintPump()
{
    // A second start keeps the pump that is already running.
    if (runningUnderWine() && repaintPump == nullptr)
        repaintPump = std::make_unique<RepaintPump>();
}

void stopWineRepaintPump()
{
    repaintPump = nullptr;
}

juce::Component* wineMenuParentFor (const juce::PopupMenu::Options& options)
{
    if (! runningUnderWine())
        return nullptr;

    auto* target = options.getTargetComponent();
    return target != nullptr ? target->getTopLevelComponent() : nullptr;
}
