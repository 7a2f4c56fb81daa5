#pragma once

#include "FaceplateLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The illuminated IN button: a blue lamp in a chrome rim that glows while the button is on and the
    editor's light level `lit` is up. Clicks toggle it (standard toggle behaviour) inside the lamp. */
class InButton : public juce::ToggleButton
{
public:
    /** The button for a layout rectangle: bounds = the rectangle grown by 26, lamp at its exact place. */
    explicit InButton (const FaceplateLayout::Button& layoutButton);
    ~InButton() override;

    bool hitTest (int x, int y) override;
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    juce::Rectangle<float> lamp;
    float lit = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InButton)
};
