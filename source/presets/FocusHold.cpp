#include "FocusHold.h"

namespace quernfeld::presets
{
namespace
{
/** True when c lies inside something drawn in front of area in their window (a newer dialog over it). */
bool inFrontOf (const juce::Component& c, const juce::Component& area)
{
    for (auto* a = &area; a->getParentComponent() != nullptr; a = a->getParentComponent())
    {
        auto* parent = a->getParentComponent();
        if (! parent->isParentOf (&c))
            continue;
        auto* branch = &c;
        while (branch->getParentComponent() != parent)
            branch = branch->getParentComponent();
        return parent->getIndexOfChildComponent (branch) > parent->getIndexOfChildComponent (a);
    }
    return false;
}
} // namespace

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

    // A newer one in front has its turn: a menu (modal) or a dialog over the area.
    if (area.isCurrentlyBlockedByAnotherModalComponent() || inFrontOf (*focused, area))
        return;

    // Only a component of the same window: another window of the process (a menu) may have it.
    if (focused->getTopLevelComponent() == area.getTopLevelComponent())
        take();
}
} // namespace quernfeld::presets
