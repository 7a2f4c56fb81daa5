// The editor window: what it builds, its scaling, its painting, the bypass light's fade and the duck
// ring's level.

#include "EditorAccess.h"
#include "PluginHarness.h"

#include <BinaryData.h>

#include <cmath>

namespace
{
using Access = EditorAccess;

class EditorWindow : public EditorTest
{
protected:
    /** The editor, ticked only by the test. */
    QuernfeldEffectsAudioProcessorEditor& openHeld()
    {
        auto& e = openEditor();
        Access::holdTimer (e);
        return e;
    }

    void setDuckMeter (float amount) { processor->duckMeters[1].store (amount); }

    /** Sets "masterBypass" the way the host does; the coupled switch follows on the message loop. */
    void setBypass (bool on)
    {
        set ("masterBypass", on ? 1.0f : 0.0f);
        pumpMessages (5);
    }

    int ticksUntil (float lit, int limit = 100)
    {
        for (int n = 1; n <= limit; ++n)
        {
            Access::tick (*editor);
            if (Access::lit (*editor) == lit)
                return n;
        }
        return -1;
    }
};

float fraction (float from, float to, float now)
{
    return (now - from) / (to - from);
}

bool isBackdrop (juce::Colour c)
{
    return c.getARGB() == 0xff140d10;
}
} // namespace

TEST_F (EditorWindow, BuildsTheFaceplateUnderTheBarArea)
{
    auto& e = openEditor();
    auto& plate = Access::faceplate (e);

    EXPECT_EQ (plate.getParentComponent(), &e);
    EXPECT_EQ (plate.getBounds(), juce::Rectangle<int> (0, 54, 1600, 720));
    EXPECT_TRUE (plate.isOpaque());
    EXPECT_TRUE (plate.isVisible());
    EXPECT_EQ (plate.panel.first, BinaryData::panel_bg_jpg);
    EXPECT_EQ (plate.panel.second, BinaryData::panel_bg_jpgSize);

    auto& legend = Access::legend (e);
    EXPECT_EQ (legend.getParentComponent(), &plate);
    EXPECT_EQ (legend.getBounds(), juce::Rectangle<int> (74, 71, 300, 20));
    EXPECT_EQ (legend.text, "SERIAL KVT00027");
    EXPECT_TRUE (legend.isVisible());

    EXPECT_EQ (&e.getLookAndFeel(), &Access::lookAndFeel (e));
    EXPECT_EQ (&plate.getLookAndFeel(), &Access::lookAndFeel (e));
    EXPECT_EQ (Access::tooltips (e).getParentComponent(), &e);

    EXPECT_TRUE (Access::timerRunning (e));
    EXPECT_EQ (Access::timerInterval (e), 33);

    // The DUCK knob is the layout's "reverbDuck", read from the reverb's own meter.
    ASSERT_NE (Access::duckKnob (e), nullptr);
    EXPECT_EQ (Access::duckKnob (e)->param, "reverbDuck");
    EXPECT_EQ (Access::duckKnob (e), &Access::layout (e).knobs[9]);
    EXPECT_EQ (Access::duckParameter (e), &param ("reverbDuck"));
    EXPECT_EQ (Access::duckMeter (e), 1);
    EXPECT_EQ (Access::duckLevel (e), 0.0f);
    EXPECT_EQ (Access::lit (e), 1.0f);
}

TEST_F (EditorWindow, OneScaleFitsFaceplateAndBarToTheWindow)
{
    struct Case
    {
        int width, height;
    };
    auto& e = openEditor();
    auto& plate = Access::faceplate (e);
    for (auto c : { Case { 1600, 774 }, Case { 1200, 580 }, Case { 1800, 871 }, Case { 1000, 484 } })
    {
        SCOPED_TRACE (testing::Message() << c.width << " x " << c.height);
        e.setSize (c.width, c.height);
        const auto t = plate.getTransform();
        EXPECT_FLOAT_EQ (t.mat00, (float) c.width / 1600.0f);
        EXPECT_FLOAT_EQ (t.mat11, (float) c.height / 774.0f);
        EXPECT_EQ (t.mat01, 0.0f);
        EXPECT_EQ (t.mat02, 0.0f);
        EXPECT_EQ (t.mat10, 0.0f);
        EXPECT_EQ (t.mat12, 0.0f);

        // The faceplate fills the window below the bar area, to within a pixel of rounding.
        const auto shown = e.getLocalArea (&plate, plate.getLocalBounds());
        EXPECT_EQ (shown.getX(), 0);
        EXPECT_NEAR (shown.getY(), 54.0 * c.height / 774.0, 1.0);
        EXPECT_NEAR (shown.getRight(), c.width, 1.0);
        EXPECT_NEAR (shown.getBottom(), c.height, 1.0);
    }
    e.setSize (1600, 774);
    EXPECT_TRUE (plate.getTransform().isIdentity());
}

TEST_F (EditorWindow, PaintsTheFaceplateAtEverySize)
{
    for (const int percent : { 100, 125, 150 })
    {
        SCOPED_TRACE (percent);
        auto& e = openEditor();
        Access::chooseWindowSize (e, percent);
        const auto image = paintEditor();
        ASSERT_EQ (image.getWidth(), e.getWidth());
        const auto s = (float) e.getWidth() / 1600.0f;

        // The panel shows across the faceplate (corners and middle), not the backdrop behind it.
        const juce::Point<float> spots[] { { 20, 74 }, { 1580, 74 }, { 800, 400 }, { 20, 764 }, { 1580, 764 } };
        for (auto spot : spots)
        {
            const auto pixel = image.getPixelAt ((int) (spot.x * s), (int) (spot.y * s));
            EXPECT_FALSE (isBackdrop (pixel)) << spot.toString();
            EXPECT_TRUE (pixel.isOpaque());
        }

        // Above it, the preset bar covers the bar's area with its own dark background.
        EXPECT_EQ (image.getPixelAt ((int) (200 * s), (int) (20 * s)), juce::Colour (0xff0e0a0c));

        // The serial plate is printed: amber pixels inside its bounds.
        const auto plate = e.getLocalArea (&Access::faceplate (e), Access::legend (e).getBounds());
        int amber = 0;
        for (int y = plate.getY(); y < plate.getBottom(); ++y)
            for (int x = plate.getX(); x < plate.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                amber += c.getRed() > 150 && c.getGreen() > 90 && c.getBlue() < 110 ? 1 : 0;
            }
        EXPECT_GT (amber, 20);
    }
}

TEST_F (EditorWindow, TheLightFadesWithTheBypassInThirteenTicks)
{
    auto& e = openHeld();
    EXPECT_EQ (Access::lit (e), 1.0f);

    setBypass (true);
    EXPECT_EQ (ticksUntil (0.0f), 13);

    setBypass (false);
    Access::tick (e);
    EXPECT_FLOAT_EQ (Access::lit (e), 0.3f); // 0.3 of the gap per tick
    EXPECT_EQ (ticksUntil (1.0f), 12);

    // Once at its end the light stays there.
    Access::tick (e);
    EXPECT_EQ (Access::lit (e), 1.0f);
}

TEST_F (EditorWindow, OpenedWhileBypassedTheLightStartsDark)
{
    set ("masterBypass", 1.0f);
    pumpMessages (5);
    auto& e = openHeld();
    EXPECT_EQ (Access::lit (e), 0.0f);
    Access::tick (e);
    EXPECT_EQ (Access::lit (e), 0.0f);

    setBypass (false);
    EXPECT_EQ (ticksUntil (1.0f), 13);
}

TEST_F (EditorWindow, TheDuckRingRisesFastFallsSlowlyAndIgnoresNaN)
{
    auto& e = openHeld();
    const auto rise = 1.0f - std::exp (-10.0f / 3.0f);
    const auto keep = std::exp (-2.0f / 9.0f);

    setDuckMeter (1.0f);
    Access::tick (e);
    EXPECT_NEAR (Access::duckLevel (e), rise, 1e-6);
    for (int i = 0; i < 20; ++i)
        Access::tick (e);
    EXPECT_NEAR (Access::duckLevel (e), 1.0f, 1e-5);

    setDuckMeter (0.0f);
    auto before = Access::duckLevel (e);
    Access::tick (e);
    EXPECT_NEAR (Access::duckLevel (e) / before, keep, 1e-5);

    // A NaN or infinite meter counts as 0: the level keeps falling.
    for (float bad : { std::nanf (""), INFINITY })
    {
        setDuckMeter (bad);
        before = Access::duckLevel (e);
        Access::tick (e);
        EXPECT_TRUE (std::isfinite (Access::duckLevel (e)));
        EXPECT_NEAR (Access::duckLevel (e) / before, keep, 1e-5);
    }

    // Half ducking settles on half.
    setDuckMeter (0.5f);
    for (int i = 0; i < 200; ++i)
        Access::tick (e);
    EXPECT_NEAR (Access::duckLevel (e), 0.5f, 1e-4);

    // Bypassed, the ring's target is 0 whatever the meter says (the light takes it there).
    setDuckMeter (1.0f);
    setBypass (true);
    for (int i = 0; i < 200; ++i)
        Access::tick (e);
    EXPECT_LT (Access::duckLevel (e), 1e-6f);
    EXPECT_EQ (Access::lit (e), 0.0f);
}

TEST_F (EditorWindow, TicksRepaintOnlyTheRingsSquareAndOnlyWhenItChanges)
{
    auto& e = openHeld();
    e.setVisible (true);
    Access::chooseWindowSize (e, 100);
    const auto* duck = Access::duckKnob (e);
    const auto half = 52.0f * duck->scale;
    const auto square = juce::Rectangle<float> (duck->centre.x - half, duck->centre.y - half, 2 * half, 2 * half)
                            .getSmallestIntegerContainer();

    {
        // The first tick shows the DUCK knob's value.
        RepaintCounter counter (Access::faceplate (e));
        Access::tick (e);
        EXPECT_EQ (counter.count, 1);
        EXPECT_EQ (counter.areas.getBounds(), square);
    }
    {
        // Idle: nothing moves, nothing is repainted.
        RepaintCounter counter (e);
        for (int i = 0; i < 5; ++i)
            Access::tick (e);
        EXPECT_EQ (counter.count, 0);
    }
    {
        // The level moving, or the knob turning, repaints the square again.
        RepaintCounter counter (Access::faceplate (e));
        setDuckMeter (1.0f);
        Access::tick (e);
        EXPECT_EQ (counter.count, 1);
        setDuckMeter (0.0f);
        for (int i = 0; i < 60; ++i)
            Access::tick (e);
        const auto whileFalling = counter.count;
        for (int i = 0; i < 5; ++i)
            Access::tick (e);
        EXPECT_EQ (counter.count, whileFalling); // moving by 0.002 or less is not shown
    }
    {
        set ("reverbDuck", -20.0f);   // the knob repaints itself at once; the tick adds the ring
        RepaintCounter counter (Access::faceplate (e));
        Access::tick (e);
        EXPECT_EQ (counter.count, 1);
        EXPECT_EQ (counter.areas.getBounds(), square);
    }
}

TEST_F (EditorWindow, ClosingAndReopeningLeavesTheProcessorAsItWas)
{
    for (int i = 0; i < 3; ++i)
    {
        auto& e = openEditor();
        EXPECT_EQ (processor->getActiveEditor(), &e);
        closeEditor();
        EXPECT_EQ (processor->getActiveEditor(), nullptr);
    }
}

TEST (FaceplateLight, OneKeptLayerGivesWhatTheThreeFillsGive)
{
    // The faceplate keeps its light as one transparent layer; laid over any panel it must match the
    // glow, vignette and shade filled over that panel one after another.
    constexpr int w = 400, h = 180;
    juce::Image direct (juce::Image::RGB, w, h, false);
    {
        juce::Graphics g (direct);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff202020), 0, 0, juce::Colour (0xffe0c090), w, h, false));
        g.fillAll();
    }
    auto layered = direct.createCopy();

    {
        juce::Graphics g (direct);
        QuernfeldEffectsAudioProcessorEditor::Faceplate::paintLight (g, w, h);
    }
    {
        juce::Image light (juce::Image::ARGB, w, h, true);
        {
            juce::Graphics lg (light);
            QuernfeldEffectsAudioProcessorEditor::Faceplate::paintLight (lg, w, h);
        }
        juce::Graphics g (layered);
        g.drawImageAt (light, 0, 0);
    }

    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto a = direct.getPixelAt (x, y), b = layered.getPixelAt (x, y);
            worst = std::max ({ worst, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                std::abs (a.getBlue() - b.getBlue()) });
        }
    EXPECT_LE (worst, 3); // 8-bit rounding of the premultiplied layers
}
