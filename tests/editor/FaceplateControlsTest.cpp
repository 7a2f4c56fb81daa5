// The faceplate's controls inside the editor: knobs that change job with the reverb mode, the padlock
// over the MIX knob, the duck ring on the panel and the IN button's light.

#include "EditorAccess.h"
#include "PluginHarness.h"
#include "WidgetEvents.h"

#include "FaceplateWidgets/MixLock.h"
#include "FaceplateWidgets/ModeKnob.h"

#include <cmath>

namespace
{
using Access = EditorAccess;
using Kind = HostRecorder::Event::Kind;

class FaceplateControls : public EditorTest
{
protected:
    QuernfeldEffectsAudioProcessorEditor& openHeld()
    {
        auto& e = openEditor();
        Access::holdTimer (e);
        host.clear();
        return e;
    }

    FaceplateKnob& knob (const juce::String& layoutParam) { return Access::knob (*editor, layoutParam); }
    juce::Point<float> centreOf (const FaceplateKnob& k) { return k.layout.centre - k.origin; }

    /** The mode set as the host does, then one editor tick. */
    void setMode (int mode)
    {
        set ("reverbType", (float) mode);
        Access::tick (*editor);
    }
};
} // namespace

TEST_F (FaceplateControls, EveryLayoutControlIsBuiltInLayoutOrder)
{
    auto& e = openHeld();
    const auto& knobs = Access::knobs (e);
    ASSERT_EQ (knobs.size(), 14u);
    EXPECT_EQ (Access::sliderAttachments (e).size(), 14u);
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        EXPECT_EQ (knobs[i]->layout.param, Access::layout (e).knobs[i].param);
        EXPECT_EQ (knobs[i]->getParentComponent(), &Access::faceplate (e));
        EXPECT_TRUE (knobs[i]->getWantsKeyboardFocus());
    }
    ASSERT_EQ (Access::inButtons (e).size(), 1u);
    ASSERT_EQ (Access::switches (e).size(), 1u);
    EXPECT_EQ (Access::switches (e)[0]->getTitle(), "masterBypass");
    EXPECT_EQ (knob ("reverbMix").getTitle(), "Reverb Mix");

    // Children stack in the order knobs, buttons, switches, legend, padlock.
    auto& plate = Access::faceplate (e);
    auto* padlock = Access::mixLock (e);
    ASSERT_NE (padlock, nullptr);
    EXPECT_GT (plate.getIndexOfChildComponent (padlock), plate.getIndexOfChildComponent (&Access::legend (e)));
    EXPECT_GT (plate.getIndexOfChildComponent (Access::switches (e)[0].get()),
               plate.getIndexOfChildComponent (Access::inButtons (e)[0].get()));
    EXPECT_GT (plate.getIndexOfChildComponent (Access::inButtons (e)[0].get()),
               plate.getIndexOfChildComponent (knobs.back().get()));
}

TEST_F (FaceplateControls, KnobsThatChangeJobFollowTheMode)
{
    struct Row { int mode; const char* lowCut; const char* preDelay; const char* drip; int dripScale; const char* decay; int decayScale; };
    const Row table[] {
        { 0, "springLowCut", "springPreDelay", "reverbDrip", 0, "reverbDecay", 0 },
        { 1, "plateLowCut", "platePreDelay", "reverbDensity", 1, "reverbDecay", 0 },
        { 2, "hallLowCut", "platePreDelay", "reverbDensity", 1, "hallDecay", 1 },
        { 3, "roomLowCut", "platePreDelay", "roomSize", 2, "roomDecay", 2 },
        { 0, "springLowCut", "springPreDelay", "reverbDrip", 0, "reverbDecay", 0 },
        { 3, "roomLowCut", "platePreDelay", "roomSize", 2, "roomDecay", 2 },
        { 1, "plateLowCut", "platePreDelay", "reverbDensity", 1, "reverbDecay", 0 },
    };
    openHeld();
    for (const auto& row : table)
    {
        SCOPED_TRACE ("mode " + juce::String (row.mode));
        setMode (row.mode);
        EXPECT_EQ (knob ("springLowCut").parameter, &param (row.lowCut));
        EXPECT_EQ (knob ("springLowCut").activeAlternate, 0);
        EXPECT_EQ (knob ("platePreDelay").parameter, &param (row.preDelay));
        EXPECT_EQ (knob ("reverbDrip").parameter, &param (row.drip));
        EXPECT_EQ (knob ("reverbDrip").activeAlternate, row.dripScale);
        EXPECT_EQ (knob ("reverbDrip").getName(), row.drip);
        EXPECT_EQ (knob ("reverbDecay").parameter, &param (row.decay));
        EXPECT_EQ (knob ("reverbDecay").activeAlternate, row.decayScale);
        EXPECT_EQ (knob ("reverbDecay").getName(), row.decay);
        // The knob shows the value of the parameter now in charge.
        EXPECT_FLOAT_EQ ((float) knob ("reverbDecay").getValue(), value (row.decay));
        EXPECT_FLOAT_EQ ((float) knob ("springLowCut").getValue(), value (row.lowCut));
    }
}

TEST_F (FaceplateControls, RebindsOnlyWhatChanges)
{
    auto& e = openHeld();   // Hall
    // A rebind forgets the wheel's target: a marker there shows whether the knob was rebound.
    const auto mark = [&] { for (auto& k : Access::knobs (e)) k->wheelPosition = 0.5; };
    const auto rebound = [&] (const char* layoutParam) { return knob (layoutParam).wheelPosition < 0.0; };

    mark();
    setMode (1);   // Hall to Plate
    EXPECT_FALSE (rebound ("reverbDrip"));      // stays on "reverbDensity"
    EXPECT_TRUE (rebound ("platePreDelay"));    // a mode knob follows every mode change
    EXPECT_TRUE (rebound ("reverbDecay"));
    EXPECT_TRUE (rebound ("springLowCut"));
    EXPECT_FALSE (rebound ("reverbMix"));

    mark();
    setMode (3);   // Plate to Room: PRE-DELAY is bound afresh to the same parameter
    EXPECT_TRUE (rebound ("reverbDrip"));
    EXPECT_TRUE (rebound ("platePreDelay"));
    EXPECT_EQ (knob ("platePreDelay").parameter, &param ("platePreDelay"));

    mark();
    Access::tick (e);   // nothing moved: nothing rebound
    for (auto& k : Access::knobs (e))
        EXPECT_FALSE (k->wheelPosition < 0.0) << k->layout.param;
}

TEST_F (FaceplateControls, AfterARebindDoubleClickAndWheelActOnTheParameterInCharge)
{
    openHeld();
    setMode (3);
    auto& decay = knob ("reverbDecay");
    set ("roomDecay", 5.0f);
    SyntheticMouse mouse (decay);
    mouse.doubleClick (centreOf (decay));
    EXPECT_FLOAT_EQ (value ("roomDecay"), 2.0f);   // "roomDecay"'s default
    EXPECT_FLOAT_EQ (value ("reverbDecay"), 3.0f);

    // The wheel starts from the new parameter's place on the scale.
    setMode (2);
    set ("hallDecay", 6.0f);
    mouse.wheel (0.01f);
    EXPECT_NEAR (param ("hallDecay").getValue(), 1.0f, 1e-6f);
    setMode (3);
    mouse.wheel (-0.05f);   // from "roomDecay" at 2 of 5, not from where the hall scale was
    EXPECT_NEAR (param ("roomDecay").getValue(), 0.4f - 0.03f, 1e-5f);
    expectBalancedGestures (host.events());
}

TEST_F (FaceplateControls, ModeChangeDuringADragLeavesNoGestureOpen)
{
    // A knob that changes job is dragged while automation, the host or a preset changes the mode.
    struct Case { const char* knob; int from, to; const char* before; const char* after; };
    const Case cases[] {
        { "reverbDecay", 2, 3, "hallDecay", "roomDecay" },
        { "springLowCut", 0, 1, "springLowCut", "plateLowCut" },
        { "reverbDrip", 3, 0, "roomSize", "reverbDrip" },
        { "platePreDelay", 2, 3, "platePreDelay", "platePreDelay" },   // same id, new attachment
    };
    openHeld();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.knob);
        setMode (c.from);
        host.clear();
        auto& k = knob (c.knob);
        SyntheticMouse mouse (k);
        const auto start = centreOf (k);
        mouse.press (start);
        mouse.dragTo (start + juce::Point<float> (10.0f, 0.0f));
        setMode (c.to);
        mouse.dragTo (start + juce::Point<float> (20.0f, 0.0f));
        mouse.release (start + juce::Point<float> (20.0f, 0.0f));

        const auto events = host.events();
        expectBalancedGestures (events);
        EXPECT_EQ (host.count (Kind::gestureBegin, indexOf (c.before)), juce::String (c.before) == c.after ? 2 : 1);
        EXPECT_EQ (host.count (Kind::gestureEnd, indexOf (c.after)), juce::String (c.before) == c.after ? 2 : 1);
    }
}

TEST_F (FaceplateControls, PadlockOverTheMixKnobTakesTheClick)
{
    auto& e = openHeld();
    auto* padlock = Access::mixLock (e);
    ASSERT_NE (padlock, nullptr);
    EXPECT_EQ (padlock->getBounds(), juce::Rectangle<int> (1145, 560, 19, 21));
    auto& plate = Access::faceplate (e);
    const juce::Point<int> inside (1150, 565);
    ASSERT_TRUE (knob ("reverbMix").getBounds().contains (inside));
    EXPECT_EQ (plate.getComponentAt (inside), padlock);

    SyntheticMouse mouse (*padlock);
    mouse.click ((inside - padlock->getPosition()).toFloat());
    EXPECT_TRUE (padlock->isLocked());
    EXPECT_EQ (value ("reverbMix"), 30.0f);
    EXPECT_EQ (host.count (Kind::otherChange), 1);
}

TEST_F (FaceplateControls, DuckRingIsDrawnOnlyWhileDucking)
{
    auto& e = openHeld();
    const auto* duck = Access::duckKnob (e);
    ASSERT_NE (duck, nullptr);
    const auto ringPixel = [&] (float degrees)
    {
        auto image = Access::faceplate (e).createComponentSnapshot (Access::faceplate (e).getLocalBounds(), true, 1.0f);
        const auto a = juce::degreesToRadians (degrees);
        const auto r = 46.5f * duck->scale;
        return image.getPixelAt (juce::roundToInt (duck->centre.x + r * std::sin (a)), juce::roundToInt (duck->centre.y - r * std::cos (a)));
    };
    const auto quiet = ringPixel (90.0f);

    set ("reverbDuck", -20.0f);
    processor->duckMeters[1].store (1.0f);
    for (int i = 0; i < 20; ++i)
        Access::tick (e);
    const auto ducking = ringPixel (90.0f);
    EXPECT_GT (ducking.getBlue(), quiet.getBlue() + 60);
    EXPECT_GT (ducking.getBrightness(), quiet.getBrightness() + 0.2f);

    // At the knob's end stop (0 dB) nothing is drawn, whatever the meter says.
    set ("reverbDuck", 0.0f);
    Access::tick (e);
    EXPECT_EQ (ringPixel (90.0f), quiet);
}

TEST_F (FaceplateControls, InButtonLightFollowsTheBypass)
{
    auto& e = openHeld();
    auto& in = *Access::inButtons (e)[0];
    EXPECT_EQ (in.lit, 1.0f);
    set ("masterBypass", 1.0f);
    pumpMessages (5);
    for (int i = 0; i < 13; ++i)
        Access::tick (e);
    EXPECT_EQ (in.lit, 0.0f);
    EXPECT_FALSE (in.getToggleState());   // the coupled "reverbOn" went off too

    closeEditor();
    auto& reopened = openHeld();   // opened while bypassed: dark at once
    EXPECT_EQ (Access::inButtons (reopened)[0]->lit, 0.0f);
}
