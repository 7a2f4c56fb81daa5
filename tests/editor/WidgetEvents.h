#pragma once

#include "PluginHarness.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <map>
#include <vector>

/** Mouse events synthesised for one component and handed to its own handlers (no window, no real
    mouse). Positions are in the component's own coordinates. */
class SyntheticMouse
{
public:
    explicit SyntheticMouse (juce::Component& c) : target (c) {}

    juce::MouseEvent event (juce::Point<float> at, juce::ModifierKeys mods, int clicks = 1) const
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &target, &target, now, down, now, clicks, moved);
    }

    void press (juce::Point<float> at, juce::ModifierKeys extra = {})
    {
        down = at;
        moved = false;
        mods = extra.withFlags (juce::ModifierKeys::leftButtonModifier);
        target.mouseDown (event (at, mods));
    }
    void dragTo (juce::Point<float> at)
    {
        moved = moved || at != down;
        target.mouseDrag (event (at, mods));
    }
    void release (juce::Point<float> at)
    {
        target.mouseUp (event (at, mods.withoutMouseButtons()));
    }
    void click (juce::Point<float> at, juce::ModifierKeys extra = {})
    {
        press (at, extra);
        release (at);
    }
    void doubleClick (juce::Point<float> at)
    {
        click (at);
        press (at);
        release (at);
        target.mouseDoubleClick (event (at, mods.withoutMouseButtons(), 2));   // JUCE sends it after the release
    }
    void wheel (float deltaY, float deltaX = 0.0f, bool reversed = false)
    {
        juce::MouseWheelDetails details { deltaX, deltaY, reversed, false, false };
        target.mouseWheelMove (event (target.getLocalBounds().getCentre().toFloat(), {}), details);
    }

private:
    juce::Component& target;
    juce::Point<float> down;
    juce::ModifierKeys mods;
    bool moved = false;
};

/** Every gesture the host saw was begun and ended on the same parameter, never nested, none left open. */
inline void expectBalancedGestures (const std::vector<HostRecorder::Event>& events)
{
    std::map<int, int> open;
    for (const auto& e : events)
    {
        if (e.kind == HostRecorder::Event::gestureBegin)
            EXPECT_EQ (open[e.index]++, 0) << "gesture begun twice on parameter " << e.index;
        if (e.kind == HostRecorder::Event::gestureEnd)
            EXPECT_EQ (open[e.index]--, 1) << "gesture ended without a begin on parameter " << e.index;
    }
    for (const auto& [index, depth] : open)
        EXPECT_EQ (depth, 0) << "gesture left open on parameter " << index;
}

/** Every value change the host saw arrived while a gesture was open on that parameter. */
inline void expectChangesInsideGestures (const std::vector<HostRecorder::Event>& events)
{
    std::map<int, int> open;
    for (const auto& e : events)
    {
        if (e.kind == HostRecorder::Event::gestureBegin)
            ++open[e.index];
        if (e.kind == HostRecorder::Event::gestureEnd)
            --open[e.index];
        if (e.kind == HostRecorder::Event::valueChanged)
            EXPECT_GT (open[e.index], 0) << "parameter " << e.index << " changed to " << e.value << " outside a gesture";
    }
}
