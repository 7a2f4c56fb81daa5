// The faceplate's controls in a real window: keyboard focus shown only when it came by the Tab key,
// and the padlock's tooltip shown after the mouse rests on it.

#include "EditorOnDesktop.h"

#include "FaceplateWidgets/MixLock.h"

namespace
{
class FaceplateOnDesktop : public EditorOnDesktop
{
protected:
    /** The mouse as the window system reports it, at a point of a faceplate control. */
    void mouse (juce::ComponentPeer& peer, juce::Component& control, juce::Point<float> local, juce::ModifierKeys buttons)
    {
        const auto inWindow = editor->getLocalPoint (&control, local);
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inWindow, buttons,
                               juce::MouseInputSource::defaultPressure, 0.0f, juce::Time::currentTimeMillis());
        pumpMessages (20);
    }

    /** Whether the knob paints its focus ring (its amber on the ring's circle above the centre, where
        the cap's shadows do not reach). */
    static bool ringShown (FaceplateKnob& knob)
    {
        juce::Image image (juce::Image::ARGB, knob.getWidth(), knob.getHeight(), true);
        {
            juce::Graphics g (image);
            knob.paintEntireComponent (g, false);
        }
        const auto at = knob.localCentre - juce::Point<float> (0.0f, 1.055f * knob.layout.hitRadius);
        const auto c = image.getPixelAt (juce::roundToInt (at.x), juce::roundToInt (at.y));
        return c.getAlpha() > 0xc0 && c.getRed() > 0xd0 && c.getGreen() > 0x98 && c.getBlue() < 0x80;
    }
};
} // namespace

TEST_F (FaceplateOnDesktop, FocusRingOnlyAfterTab)
{
    auto& peer = show();
    auto& mix = EditorAccess::knob (*editor, "reverbMix");

    mouse (peer, mix, mix.localCentre, juce::ModifierKeys::leftButtonModifier);
    mouse (peer, mix, mix.localCentre, {});
    ASSERT_TRUE (waitFor ([&] { return mix.hasKeyboardFocus (false); }));
    EXPECT_FALSE (mix.keyboardFocus);
    EXPECT_FALSE (ringShown (mix));

    // Tab moves the focus on, until it reaches a knob, which then shows its ring.
    FaceplateKnob* focused = nullptr;
    for (int presses = 0; presses < 40 && focused == nullptr; ++presses)
    {
        auto* before = juce::Component::getCurrentlyFocusedComponent();
        peer.handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
        waitFor ([&] { return juce::Component::getCurrentlyFocusedComponent() != before; });
        focused = dynamic_cast<FaceplateKnob*> (juce::Component::getCurrentlyFocusedComponent());
    }
    ASSERT_NE (focused, nullptr);
    EXPECT_TRUE (focused->keyboardFocus);
    EXPECT_TRUE (ringShown (*focused));
}

TEST_F (FaceplateOnDesktop, PadlockShowsItsTooltip)
{
    auto& peer = show();
    auto* padlock = EditorAccess::mixLock (*editor);
    ASSERT_NE (padlock, nullptr);
    auto& tips = EditorAccess::tooltips (*editor);
    EXPECT_FALSE (tips.isVisible());

    mouse (peer, *padlock, { 8.0f, 10.0f }, {});
    mouse (peer, *padlock, { 9.0f, 11.0f }, {});
    ASSERT_TRUE (waitFor ([&] { return juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse() == padlock; }));
    for (int waited = 0; waited < 3000 && ! tips.isVisible(); waited += 50)
        pumpMessages (50);
    EXPECT_TRUE (tips.isVisible());
    EXPECT_EQ (tips.getTipFor (*padlock), "Lock MIX between presets");
}
