// The MIX padlock against the preset manager's locked list, and the duck ring's drawing.

#include "WidgetEvents.h"

#include "FaceplateWidgets/DuckRing.h"
#include "FaceplateWidgets/MixLock.h"
#include "FaceplateWidgets/ModeKnob.h"

#include <BinaryData.h>

namespace
{
using Kind = HostRecorder::Event::Kind;
using MixLock = QuernfeldEffectsAudioProcessorEditor::MixLock;

// The padlock is built from the plug-in's embedded layout and tied to a live preset manager. Tests
// click it with a synthetic mouse, then look at the results separately: the manager's locked list,
// the host's record of changes and the painted pixels.
class MixLockTest : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        const auto layout = FaceplateLayout::parse (juce::String::fromUTF8 (BinaryData::layout_json, BinaryData::layout_jsonSize));
        padlock = MixLock::forLayout (layout, presets(), *processor);
        // forLayout can return null. A fatal failure in SetUp keeps the test body from running, so
        // tests may use the padlock unchecked.
        ASSERT_NE (padlock, nullptr);
    }
    void TearDown() override
    {
        padlock.reset();
        PluginTest::TearDown();
    }

    // The list is copied while the lock is held, so the caller compares a stable copy.
    juce::StringArray locked() const
    {
        const juce::ScopedLock hold (presets().lock);
        return presets().lockedParameters;
    }

    // Paints afresh on each call, so the colour follows the current state. At 19 x 21 the sampled
    // pixel is (9, 15), in the lock's body.
    juce::Colour pixelOfBody()
    {
        juce::Image image (juce::Image::ARGB, padlock->getWidth(), padlock->getHeight(), true);
        juce::Graphics g (image);
        padlock->paintEntireComponent (g, false);
        return image.getPixelAt (padlock->getWidth() / 2, padlock->getHeight() - 6);
    }

    std::unique_ptr<MixLock> padlock;
};
} // namespace

TEST_F (MixLockTest, SitsBesideTheLastPrintedMixValue)
{
    EXPECT_EQ (padlock->parameterId, "reverbMix");
    EXPECT_EQ (padlock->getBounds(), juce::Rectangle<int> (1145, 560, 19, 21));
    EXPECT_EQ (padlock->getTooltip(), "Lock MIX between presets");
    EXPECT_EQ (padlock->getTitle(), "Lock MIX");

    FaceplateLayout noMix;
    noMix.knobs.push_back ({});
    noMix.knobs.back().param = "reverbMix";   // without printed values: no padlock
    EXPECT_EQ (MixLock::forLayout (noMix, presets(), *processor), nullptr);
}

TEST_F (MixLockTest, ClickTogglesTheLockedListAndTellsTheHostOnce)
{
    SyntheticMouse mouse (*padlock);
    const auto unlockedBody = pixelOfBody();
    // 0.7 of 255 is 178.5, which ends up as 178, or 0xb2.
    EXPECT_EQ (unlockedBody.getAlpha(), 0xb2);   // amber at 0.7 while the mouse is elsewhere
    EXPECT_NEAR (unlockedBody.getRed(), 0xeb, 2);

    mouse.click ({ 9.0f, 14.0f });
    EXPECT_EQ (locked(), juce::StringArray ("reverbMix"));
    EXPECT_TRUE (padlock->isLocked());
    EXPECT_EQ (host.count (Kind::otherChange), 1);
    EXPECT_EQ (pixelOfBody(), juce::Colour (0xfffff3cf));

    mouse.click ({ 9.0f, 14.0f });
    EXPECT_TRUE (locked().isEmpty());
    EXPECT_EQ (host.count (Kind::otherChange), 2);
    EXPECT_EQ (host.count (Kind::gestureBegin), 0);   // no parameter changed

    // A press dragged before its release changes nothing.
    mouse.press ({ 9.0f, 14.0f });
    // (15, 20) is still inside the 19 x 21 bounds, so it is the drag itself that cancels the
    // click, not leaving the padlock.
    mouse.dragTo ({ 15.0f, 20.0f });
    mouse.release ({ 15.0f, 20.0f });
    EXPECT_TRUE (locked().isEmpty());
    EXPECT_EQ (host.count (Kind::otherChange), 2);

    // A list holding the id twice (from a restored state) is cleared by one click.
    lock ("reverbMix");
    // Another id between the two copies means that the click has to search the whole list, and
    // must leave this one alone.
    lock ("reverbDwell");
    lock ("reverbMix");
    mouse.click ({ 9.0f, 14.0f });
    EXPECT_EQ (locked(), juce::StringArray ("reverbDwell"));
}

TEST_F (MixLockTest, LockedMixSurvivesAFactoryPresetLoad)
{
    SyntheticMouse mouse (*padlock);
    set ("reverbMix", 63.0f);
    mouse.click ({ 9.0f, 14.0f });
    presets().loadFactory (1);
    EXPECT_EQ (value ("reverbMix"), 63.0f);

    mouse.click ({ 9.0f, 14.0f });
    presets().loadFactory (1);
    // The same preset sets another mix once unlocked, which proves that the 63 above was kept by
    // the lock and was not the preset's own value.
    EXPECT_NE (value ("reverbMix"), 63.0f);
}

namespace
{
/** The ring of a knob at (100, 100) with scale 1 into a 200 x 200 image. */
juce::Image ring (float duckValue, float level)
{
    // The image starts transparent, so an alpha of 0 means that nothing was drawn there.
    juce::Image image (juce::Image::ARGB, 200, 200, true);
    juce::Graphics g (image);
    paintDuckRing (g, { 100.0f, 100.0f }, 1.0f, duckValue, level);
    return image;
}

/** The pixel on the ring (radius 46.5) at an angle clockwise from 12 o'clock. */
juce::Colour onRing (const juce::Image& image, float degrees)
{
    // Image y grows downwards, hence the minus before the cosine: 0 degrees is straight up and 90
    // is to the right.
    const auto a = juce::degreesToRadians (degrees);
    return image.getPixelAt (juce::roundToInt (100.0f + 46.5f * std::sin (a)), juce::roundToInt (100.0f - 46.5f * std::cos (a)));
}

// The arc is nearly opaque and high in blue; the track under it fails this test although its alpha
// is above 0.
bool bright (juce::Colour c) { return c.getAlpha() > 0xc0 && c.getBlue() > 0xe0; }
} // namespace

TEST (DuckRing, ArcShowsTheDuckingOnlyWhileDucking)
{
    // The sweep runs 270 degrees, from -135 to 135. The arc is fixed at the 135 end and grows back
    // anticlockwise: 0.5 x 270 = 135 degrees, so it reaches 12 o'clock.
    const auto half = ring (0.5f, 0.5f);   // 135 degrees of arc, from 12 o'clock to half past four
    EXPECT_TRUE (bright (onRing (half, 10.0f)));
    EXPECT_TRUE (bright (onRing (half, 90.0f)));
    EXPECT_TRUE (bright (onRing (half, 125.0f)));
    EXPECT_FALSE (bright (onRing (half, -20.0f)));
    EXPECT_FALSE (bright (onRing (half, -90.0f)));
    EXPECT_GT (onRing (half, -90.0f).getAlpha(), 0);   // the track

    // Unlimited, 1.5 x 270 = 405 degrees would run over the gap at the bottom. Limited to 1, the
    // arc begins at -135, so -120 is lit and 180 is not.
    const auto full = ring (0.5f, 1.5f);   // as much as 1: the whole sweep
    EXPECT_TRUE (bright (onRing (full, -120.0f)));
    EXPECT_FALSE (bright (onRing (full, 180.0f)));

    const auto quiet = ring (0.5f, 0.0015f);   // only the track
    // 130 degrees is close to the end the arc grows from, where a short arc would show first.
    EXPECT_FALSE (bright (onRing (quiet, 130.0f)));
    EXPECT_GT (onRing (quiet, 0.0f).getAlpha(), 0);

    const auto atTheTop = ring (1.0f, 0.8f);   // "reverbDuck" at 0 dB: nothing at all
    for (int degrees = 0; degrees < 360; degrees += 15)
        EXPECT_EQ (onRing (atTheTop, (float) degrees).getAlpha(), 0) << degrees;
}

TEST (ModeKnobRecord, ModeIndexRoundsHalvesToEvenAndTakesNonFiniteAsTheFirstMode)
{
    using ModeKnob = QuernfeldEffectsAudioProcessorEditor::ModeKnob;
    EXPECT_EQ (ModeKnob::indexOf (0.0f), 0);
    EXPECT_EQ (ModeKnob::indexOf (2.5f), 2);
    EXPECT_EQ (ModeKnob::indexOf (3.5f), 4);
    EXPECT_EQ (ModeKnob::indexOf (2.6f), 3);
    EXPECT_EQ (ModeKnob::indexOf (-3.0f), 0);
    // Finite values are limited to the modes 0 to 6, so 1e30 gives the last one, while infinity is
    // not finite and gives the first.
    EXPECT_EQ (ModeKnob::indexOf (1e30f), 6);
    EXPECT_EQ (ModeKnob::indexOf (std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ (ModeKnob::indexOf (std::numeric_limits<float>::infinity()), 0);

    QuernfeldEffectsAudioProcessorEditor::DualScale dual;
    dual.params = { "reverbDecay", "hallDecay", "roomDecay", "", "" };
    // The result is the number of the highest threshold reached: 1.5 gives 1 and 2.5 gives 2. The
    // third threshold is far above the values tried, so scale 3 is not reached.
    dual.showFrom = { 1.5f, 2.5f, 1e9f };
    EXPECT_EQ (dual.scaleFor (1.0f), 0);
    EXPECT_EQ (dual.scaleFor (1.5f), 1);   // exactly at a threshold: the alternate
    EXPECT_EQ (dual.scaleFor (2.5f), 2);
    EXPECT_EQ (dual.scaleFor (std::numeric_limits<float>::quiet_NaN()), 0);
}
