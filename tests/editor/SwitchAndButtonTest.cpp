// The POWER switch and the IN button: geometry, the lever's film strip, drag and click rules, and the
// two switches kept opposite through the processor.

#include "WidgetEvents.h"

#include "FaceplateWidgets/ChromeSwitch.h"
#include "FaceplateWidgets/InButton.h"

namespace
{
using Kind = HostRecorder::Event::Kind;

// Position and size in faceplate units. The widgets derive their own larger bounds from these, as
// the placement test works out.
const FaceplateLayout::Switch powerSlot { "masterBypass", { 1369.0f, 77.0f, 36.0f, 56.0f } };
const FaceplateLayout::Button inLamp { "reverbOn", { 624.28f, 635.0f, 40.0f, 40.0f } };

// Fixture with both widgets on a 1600 x 720 faceplate, each attached to its parameter, so a test
// can act on a widget and read the processor, or the reverse.
class SwitchTest : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        faceplate.setBounds (0, 0, 1600, 720);
        power = std::make_unique<ChromeSwitch> (powerSlot);
        faceplate.addAndMakeVisible (*power);
        powerAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor->parameters, "masterBypass", *power);
        // The attachment has just applied the parameter's state. Snapping leaves the lever at rest
        // there, which the eight-tick test needs to find it at -1.
        power->snapLever();
        in = std::make_unique<InButton> (inLamp);
        faceplate.addAndMakeVisible (*in);
        inAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor->parameters, "reverbOn", *in);
        // Drops events recorded during setup so that gesture counts start from zero.
        host.clear();
    }
    void TearDown() override
    {
        // The attachments go before their buttons because their destructors still unregister from
        // them, and before the base fixture takes the processor down.
        inAttachment.reset();
        powerAttachment.reset();
        in.reset();
        power.reset();
        PluginTest::TearDown();
    }

    // In the switch's own coordinates: the slot at (40, 40) sized 36 x 56 gives (58, 68).
    juce::Point<float> slotCentre() const { return power->slot.getCentre(); }

    juce::Component faceplate;
    std::unique_ptr<ChromeSwitch> power;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> powerAttachment;
    std::unique_ptr<InButton> in;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> inAttachment;
};
} // namespace

TEST (ChromeSwitchGeometry, FilmStripFrameAndLeverTicks)
{
    EXPECT_EQ (ChromeSwitch::frameFor (-1.0f, 25), 0);
    // The range -1 to 1 spreads over frames 0 to 24, so the middle is (0 + 1) / 2 * 24 = 12.
    // Values beyond the range clamp, and an empty strip gives 0 rather than a negative index.
    EXPECT_EQ (ChromeSwitch::frameFor (0.0f, 25), 12);
    EXPECT_EQ (ChromeSwitch::frameFor (1.0f, 25), 24);
    EXPECT_EQ (ChromeSwitch::frameFor (5.0f, 25), 24);
    EXPECT_EQ (ChromeSwitch::frameFor (0.0f, 0), 0);

    float lever = -1.0f;
    int ticks = 0;
    // Ends once a step changes nothing, so the lever has to land exactly on its target. A travel
    // of 2 in eight ticks averages a quarter per tick.
    while (ChromeSwitch::stepLever (lever, 1.0f) != lever)
    {
        lever = ChromeSwitch::stepLever (lever, 1.0f);
        ++ticks;
    }
    EXPECT_EQ (ticks, 8);
    EXPECT_EQ (lever, 1.0f);
    EXPECT_EQ (ChromeSwitch::stepLever (0.9f, 1.0f), 1.0f);   // never past the target

    EXPECT_EQ (ChromeSwitch::selectorSteps (13), 1);
    EXPECT_EQ (ChromeSwitch::selectorSteps (28), 2);
    // The sign carries the direction of the drag.
    EXPECT_EQ (ChromeSwitch::selectorSteps (-5), -1);
}

TEST_F (SwitchTest, PlacesOfTheSwitchAndTheButton)
{
    // The slot grown by 40 on every side: 1369 - 40 = 1329, 77 - 40 = 37, 36 + 80 = 116 and 56 +
    // 80 = 136.
    EXPECT_EQ (power->getBounds(), juce::Rectangle<int> (1329, 37, 116, 136));
    EXPECT_EQ (power->slot, juce::Rectangle<float> (40.0f, 40.0f, 36.0f, 56.0f));
    EXPECT_EQ (power->strip.getHeight(), 240);   // the vertical strip: 25 frames of 240
    EXPECT_EQ (power->strip.getWidth(), 6000);
    // Hit area 60 x 92 around the slot.
    EXPECT_TRUE (power->hitTest (28, 22));
    // The area runs from x = 28 to 88 and y = 22 to 114 around the centre (58, 68). Left and top
    // edges belong to it, right and bottom edges do not.
    EXPECT_FALSE (power->hitTest (27, 22));
    EXPECT_FALSE (power->hitTest (28, 21));
    EXPECT_TRUE (power->hitTest (87, 113));
    EXPECT_FALSE (power->hitTest (88, 113));
    EXPECT_FALSE (power->hitTest (87, 114));

    // A margin of 26 around the lamp, rounded outwards to whole pixels: x runs from 598.28 to
    // 690.28, so 598 to 691, which is 93 wide. The y values are whole, hence 92.
    EXPECT_EQ (in->getBounds(), juce::Rectangle<int> (598, 609, 93, 92));
    // The fraction lost by that rounding stays in the lamp's local position, 624.28 - 598 = 26.28,
    // so the lamp is not shifted on the faceplate.
    EXPECT_NEAR (in->lamp.getX(), 26.28f, 1e-4f);
    EXPECT_EQ (in->lamp.getY(), 26.0f);
    // Corner points hit as well, so the area is a square and not a disc. It reaches about 3 units
    // beyond the lamp, from x = 23.28 to 69.28.
    EXPECT_TRUE (in->hitTest (24, 23));
    EXPECT_FALSE (in->hitTest (23, 23));
    EXPECT_TRUE (in->hitTest (69, 68));
    EXPECT_FALSE (in->hitTest (70, 68));
}

TEST_F (SwitchTest, SmallDragIsAClickAndALongerOneThrowsByDirection)
{
    // Positive dy is downwards, and down means on, that is, bypassed.
    struct Case { const char* what; float dy; bool startOn, endOn; int gestures; };
    const Case cases[] {
        { "3 units down counts as a click", 3.0f, false, true, 1 },
        { "3 units up counts as a click", -3.0f, true, false, 1 },
        { "4 units down throws down", 4.0f, false, true, 1 },
        { "4 units up throws up", -4.0f, true, false, 1 },
        { "down when already down", 20.0f, true, true, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The notification carries the start state to the parameter too. Whatever the host records
        // from it is cleared before the mouse acts.
        power->setToggleState (c.startOn, juce::sendNotificationSync);
        host.clear();
        SyntheticMouse mouse (*power);
        mouse.press (slotCentre());
        mouse.dragTo (slotCentre() + juce::Point<float> (0.0f, c.dy));
        mouse.release (slotCentre() + juce::Point<float> (0.0f, c.dy));
        EXPECT_EQ (power->getToggleState(), c.endOn);
        EXPECT_EQ (value ("masterBypass") >= 0.5f, c.endOn);
        // A change makes one gesture, and throwing the lever where it already lies makes none.
        EXPECT_EQ (host.count (Kind::gestureBegin, indexOf ("masterBypass")), c.gestures);
        expectBalancedGestures (host.events());
    }

    // A release outside the hit area after no drag does nothing.
    power->setToggleState (false, juce::sendNotificationSync);
    SyntheticMouse mouse (*power);
    // Inside the component's bounds but above and left of the hit area, which begins at (28, 22).
    mouse.press ({ 2.0f, 2.0f });
    mouse.release ({ 2.0f, 2.0f });
    EXPECT_FALSE (power->getToggleState());
}

TEST_F (SwitchTest, LeverFollowsTheStateInEightTicks)
{
    EXPECT_EQ (power->lever, -1.0f);
    processor->parameters.getParameter ("masterBypass")->setValueNotifyingHost (1.0f);
    // The attachment updates the button at once on the message thread, so the state and the
    // lever's target are right before messages are pumped. Only the drawn position lags.
    EXPECT_TRUE (power->getToggleState());
    EXPECT_EQ (power->leverTarget(), 1.0f);
    // Eight ticks of 8 ms take about 64 ms, so 200 leaves room for a late timer.
    pumpMessages (200);   // the 8 ms animation
    EXPECT_EQ (power->lever, 1.0f);
}

TEST_F (SwitchTest, InButtonAndPowerSwitchStayOppositeThroughTheProcessor)
{
    // The IN button off: the processor throws the bypass on, and the switch follows.
    in->triggerClick();
    // The click is posted rather than run at once, so the messages must be pumped before either
    // parameter is read.
    pumpMessages (100);
    EXPECT_EQ (value ("reverbOn"), 0.0f);
    EXPECT_EQ (value ("masterBypass"), 1.0f);
    EXPECT_TRUE (power->getToggleState());
    EXPECT_FALSE (in->getToggleState());

    // The switch clicked back up: the bypass goes off and the IN button lights again.
    SyntheticMouse mouse (*power);
    mouse.click (slotCentre());
    pumpMessages (100);
    EXPECT_EQ (value ("masterBypass"), 0.0f);
    EXPECT_EQ (value ("reverbOn"), 1.0f);
    EXPECT_TRUE (in->getToggleState());
    expectBalancedGestures (host.events());
}

TEST_F (SwitchTest, SelectorDragsAndClicksStepThroughThreePositions)
{
    // This edition has no three-way switch: one is added to the processor for the test.
    auto* added = new juce::AudioParameterChoice ({ "selector", 1 }, "Selector", { "A", "B", "C" }, 0);
    // The processor takes ownership, so the test does not delete the parameter, and the reference
    // stays valid until teardown.
    processor->addParameter (added);
    auto& choice = *added;
    ChromeSwitch selector ({ "selector", { 100.0f, 100.0f, 56.0f, 36.0f } });   // horizontal
    selector.attachSelector (choice);
    ASSERT_TRUE (selector.isSelector());
    SyntheticMouse mouse (selector);
    const auto centre = selector.slot.getCentre();

    mouse.press (centre);
    mouse.dragTo (centre + juce::Point<float> (13.0f, 0.0f));
    // The value follows during the drag, before release. Offsets count from the press point: 13 is
    // one step and 28 is two, as selectorSteps gives, taking the index from 0 to 1 to 2.
    EXPECT_EQ (choice.getIndex(), 1);
    mouse.dragTo (centre + juce::Point<float> (28.0f, 0.0f));
    EXPECT_EQ (choice.getIndex(), 2);
    mouse.release (centre + juce::Point<float> (28.0f, 0.0f));
    // The release after a drag is not taken as a click as well.
    EXPECT_EQ (choice.getIndex(), 2);

    // At the end of travel a click on the far half bounces back one step.
    mouse.click (centre + juce::Point<float> (10.0f, 0.0f));
    EXPECT_EQ (choice.getIndex(), 1);
    mouse.click (centre - juce::Point<float> (10.0f, 0.0f));
    EXPECT_EQ (choice.getIndex(), 0);
    mouse.click (centre - juce::Point<float> (10.0f, 0.0f));
    // The same bounce at the other end: from 0 a click on the near half cannot go lower, so it
    // moves up to 1.
    EXPECT_EQ (choice.getIndex(), 1);
    // Three positions map to lever values -1, 0 and 1, so index 1 rests in the middle.
    EXPECT_EQ (selector.leverTarget(), 0.0f);
    // Two steps within the drag and three clicks: a drag opens a gesture per step, not one for the
    // whole movement.
    EXPECT_EQ (host.count (Kind::gestureBegin, choice.getParameterIndex()), 5);
    expectBalancedGestures (host.events());
}

TEST_F (SwitchTest, InButtonGlowsOnlyWhenOnAndLit)
{
    // Paints the button off screen in a given state. The image starts fully transparent, so an
    // alpha above 0 shows that something was drawn there. Without a notification the parameter
    // stays untouched.
    const auto render = [&] (bool on, float lit)
    {
        in->setToggleState (on, juce::dontSendNotification);
        in->lit = lit;
        juce::Image image (juce::Image::ARGB, in->getWidth(), in->getHeight(), true);
        juce::Graphics g (image);
        in->paintEntireComponent (g, false);
        return image;
    };
    const auto centre = in->lamp.getCentre().toInt();
    const auto lit = render (true, 1.0f);
    // Off but with lit at full, so the toggle state alone must keep the lamp dark.
    const auto dark = render (false, 1.0f);
    const auto onButDark = render (true, 0.0f);
    EXPECT_GT (lit.getPixelAt (centre.x, centre.y).getBrightness(), dark.getPixelAt (centre.x, centre.y).getBrightness() + 0.2f);
    // Row 17 is 9 pixels above the lamp's top edge at 26.
    EXPECT_GT (lit.getPixelAt (centre.x, 17).getAlpha(), 0);   // halo above the rim
    EXPECT_EQ (dark.getPixelAt (centre.x, 17).getAlpha(), 0);
    // An on button with lit at 0 must match the off one. Every third pixel is enough, and the
    // assertion stops at the first difference instead of reporting hundreds.
    for (int y = 0; y < dark.getHeight(); y += 3)
        for (int x = 0; x < dark.getWidth(); x += 3)
            ASSERT_EQ (onButDark.getPixelAt (x, y), dark.getPixelAt (x, y)) << x << "," << y;
}
