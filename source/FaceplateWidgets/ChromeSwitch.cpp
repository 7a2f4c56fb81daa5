/*
 * Turns clicks and drags into a switch position and animates the lever toward it. The mouse
 * handlers set the button's toggle state or, in selector mode, a position from 0 to 2 that goes
 * out through the attachment. A timer steps the lever toward the target read from that state, and
 * painting picks the strip frame for wherever the lever is, so neither input nor a parameter
 * change moves the lever directly.
 */
#include "ChromeSwitch.h"

#include "dsp/DspCore.h"

#include <BinaryData.h>

#include <cmath>

ChromeSwitch::ChromeSwitch (const FaceplateLayout::Switch& layoutSwitch)
{
    const auto bounds = layoutSwitch.slot.expanded (40.0f).getSmallestIntegerContainer();
    setBounds (bounds);
    // From here on the slot is in the switch's own coordinates. horizontal() reads it, so it must
    // be set before the strip is chosen.
    slot = layoutSwitch.slot - bounds.getTopLeft().toFloat();
    strip = art->whole (horizontal() ? FaceplateArt::Resource { BinaryData::toggle_horizontal_png, BinaryData::toggle_horizontal_pngSize }
                                     : FaceplateArt::Resource { BinaryData::toggle_vertical_png, BinaryData::toggle_vertical_pngSize });
    setTitle (layoutSwitch.param);
    startTimer (8);
}

ChromeSwitch::~ChromeSwitch()
{
    stopTimer();
}

void ChromeSwitch::attachSelector (juce::RangedAudioParameter& parameter)
{
    selectorParameter = &parameter;
    attachment = std::make_unique<juce::ParameterAttachment> (parameter, [this] (float value)
    {
        // Rounding a NaN gives no usable position, so a value that is not finite selects 0; 2.4
        // selects 2.
        selected = std::isfinite (value) ? juce::jlimit (0, 2, juce::roundToInt (value)) : 0;
        repaint();
    });
    attachment->sendInitialUpdate();
}

float ChromeSwitch::leverTarget() const noexcept
{
    if (isSelector())
        return (float) (selected - 1);
    return getToggleState() ? 1.0f : -1.0f;
}

int ChromeSwitch::frameFor (float leverPosition, int frames) noexcept
{
    const auto last = juce::jmax (frames, 1) - 1;
    // With 9 frames, lever -1 gives 0, 0 gives 4 and +1 gives 8; a frame count of 0 still gives
    // frame 0.
    return juce::jlimit (0, last, juce::roundToInt ((float) last * (leverPosition + 1.0f) / 2.0f));
}

float ChromeSwitch::stepLever (float leverPosition, float target) noexcept
{
    if (quernfeld::approximatelyEqual (leverPosition, target))
        return leverPosition;
    // The clamp lands the lever exactly on the target, so timerCallback() then sees no change and
    // stops repainting. A throw from -1 to +1 takes 8 ticks.
    return leverPosition < target ? juce::jmin (leverPosition + 0.25f, target) : juce::jmax (leverPosition - 0.25f, target);
}

int ChromeSwitch::selectorSteps (int d) noexcept
{
    const auto steps = juce::jmax ((std::abs (d) / 2) / 7, 1);
    return d < 0 ? -steps : steps;
}

void ChromeSwitch::timerCallback()
{
    const auto next = stepLever (lever, leverTarget());
    if (next != lever)
    {
        lever = next;
        repaint();
    }
}

void ChromeSwitch::select (int position)
{
    if (position == selected || attachment == nullptr)
        return;
    selected = position;
    attachment->setValueAsCompleteGesture ((float) position);
}

void ChromeSwitch::mouseDown (const juce::MouseEvent&)
{
    dragged = false;
    dragStart = selected;
}

void ChromeSwitch::mouseDrag (const juce::MouseEvent& e)
{
    const auto along = horizontal() ? e.position.x - e.mouseDownPosition.x : e.position.y - e.mouseDownPosition.y;
    const auto d = juce::roundToInt (along);
    if (std::abs (d) < 4)
        return;

    dragged = true;
    if (isSelector())
    {
        // Counted from the position at the press, not the current one, so repeated drag events do
        // not add up.
        select (juce::jlimit (0, 2, dragStart + selectorSteps (d)));
        return;
    }

    const bool want = d > 0;
    if (getToggleState() != want)
        setToggleState (want, juce::sendNotificationSync);
}

void ChromeSwitch::mouseUp (const juce::MouseEvent& e)
{
    // Inside the switch: its bounds and its hit area (the same with or without a window).
    const bool inside = getLocalBounds().toFloat().contains (e.position) && hitTest (e.x, e.y);
    if (! dragged && inside)
    {
        if (isSelector())
        {
            const auto c = horizontal() ? e.position.x : e.position.y;
            const auto mid = (horizontal() ? slot.getX() : slot.getY()) + juce::jmax (slot.getWidth(), slot.getHeight()) / 2.0f;
            const auto dir = c > mid ? 1 : -1;
            auto p = selected + dir;
            // A click beyond an end position turns back: from 2, a click past the middle tries 3
            // and selects 1.
            if (p < 0 || p > 2)
                p = selected - dir;
            select (juce::jlimit (0, 2, p));
        }
        else
        {
            setToggleState (! getToggleState(), juce::sendNotificationSync);
        }
    }
    dragged = false;
}

bool ChromeSwitch::hitTest (int x, int y)
{
    // The bounds reach 40 units past the slot, but only 18 along it and 12 across it take the
    // mouse.
    const auto mx = horizontal() ? 18.0f : 12.0f;
    const auto my = horizontal() ? 12.0f : 18.0f;
    const auto fx = (float) x, fy = (float) y;
    return fx >= slot.getX() - mx && fy >= slot.getY() - my
        && fx < slot.getX() - mx + juce::jmax (slot.getWidth() + 2.0f * mx, 0.0f)
        && fy < slot.getY() - my + juce::jmax (slot.getHeight() + 2.0f * my, 0.0f);
}

void ChromeSwitch::paintButton (juce::Graphics& g, bool, bool down)
{
    if (! strip.isValid())
        return;

    // Frames are square and lie side by side, so the strip's height is also a frame's width.
    const auto side = strip.getHeight();
    const auto frame = frameFor (lever, strip.getWidth() / side);
    const auto size = 0.45f * (float) side;
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.setOpacity (down ? 0.92f : 1.0f);
    g.drawImageTransformed (strip.getClippedImage ({ frame * side, 0, side, side }),
                            juce::AffineTransform::scale (0.45f)
                                .translated (slot.getCentreX() - size / 2.0f, slot.getCentreY() - size / 2.0f));
}
