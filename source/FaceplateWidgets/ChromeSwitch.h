#pragma once

#include "FaceplateArt.h"
#include "FaceplateLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The bat-handle switch: a chrome lever drawn from a film strip, thrown by a click or a drag. Bound to
    an on/off parameter (through a button attachment the editor owns) or, in selector mode, to a
    three-choice parameter (through its own attachment). The lever animates toward its position. */
class ChromeSwitch : public juce::ToggleButton, private juce::Timer
{
public:
    /** The switch for a layout slot (bounds, slot, film strip, title, animation timer), with the lever up. */
    explicit ChromeSwitch (const FaceplateLayout::Switch& layoutSwitch);
    ~ChromeSwitch() override;

    /** Selector mode: binds the three-choice parameter; `selected` follows it from now on. */
    void attachSelector (juce::RangedAudioParameter& parameter);
    /** The lever's position for the current state: -1 (frame 0) to +1 (last frame). */
    float leverTarget() const noexcept;
    /** Puts the lever at its target without animation. */
    void snapLever() { lever = leverTarget(); repaint(); }
    bool isSelector() const noexcept { return selectorParameter != nullptr; }

    /** Film-strip frame for a lever position, with `frames` frames in the strip. */
    static int frameFor (float leverPosition, int frames) noexcept;
    /** The lever one animation tick later: 0.25 toward the target, never past it. */
    static float stepLever (float leverPosition, float target) noexcept;
    /** Selector steps for a drag of d units along the switch (signed; one per 14 units, at least one). */
    static int selectorSteps (int d) noexcept;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool hitTest (int x, int y) override;
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    juce::Rectangle<float> slot;
    juce::SharedResourcePointer<FaceplateArt> art; // holds the strip, shared by every switch of every window
    juce::Image strip;
    float lever = -1.0f;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    juce::RangedAudioParameter* selectorParameter = nullptr;
    int selected = 0;
    int dragStart = 0;
    bool dragged = false;

private:
    void timerCallback() override;
    bool horizontal() const noexcept { return slot.getWidth() > slot.getHeight(); }
    void select (int position);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChromeSwitch)
};
