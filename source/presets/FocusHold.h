#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quernfeld::presets
{
/** Keeps the keyboard focus inside a component while it shows (an overlay or a dialog over the
    editor). The window system can tell the window it lost the focus while a click is being handled
    and that it has it again after the component took it; JUCE then hands the focus back to the
    component that had it before the click, and keys go to a control hidden behind. Whenever the
    focus lands anywhere outside the held component while it shows, the hold takes it back. */
class FocusHold : private juce::FocusChangeListener
{
public:
    /** Holds the focus inside `area`; `target` gives the component inside it that takes the focus. */
    FocusHold (juce::Component& area, std::function<juce::Component&()> target);
    ~FocusHold() override;

    /** Gives the target the focus now (when the area shows). */
    void take();

private:
    void globalFocusChanged (juce::Component* focused) override;

    juce::Component& area;
    std::function<juce::Component&()> target;

    JUCE_DECLARE_NON_COPYABLE (FocusHold)
};
} // namespace quernfeld::presets
