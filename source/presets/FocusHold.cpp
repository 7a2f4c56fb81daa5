#include "FocusHold.h"

namespace quernfeld::presets
{
FocusHold::FocusHold (juce::Component& a, std::function<juce::Component&()> t) : area (a), target (std::move (t))
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

FocusHold::~FocusHold()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void FocusHold::take()
{
    if (area.isShowing())
        target().grabKeyboardFocus();
}

void FocusHold::globalFocusChanged (juce::Component* focused)
{
    // No focus at all: the window itself lost it (another program's window is in front); the
    // window gets it back when the user returns, and this is called again then.
    if (focused == nullptr || focused == &area || area.isParentOf (focused))
        return;

    // A newer modal component in front (another dialog, a menu) has its turn.
    if (area.isCurrentlyBlockedByAnotherModalComponent())
        return;

    // Only a component of the same window: another window of the process (a menu) may have it.
    if (focused->getTopLevelComponent() == area.getTopLevelComponent())
        take();
}
} // namespace quernfeld::presets
