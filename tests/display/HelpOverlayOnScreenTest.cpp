// The help overlay in a managed window, driven by the mouse and keys through the window system: the
// keys pressed after "?" reach the overlay, not the control clicked before it.

#include "EditorOnDesktop.h"
#include "RealInput.h"

#include "presets/HelpOverlay.h"

namespace
{
using quernfeld::presets::PresetBar;
using HelpOverlayOnScreen = EditorOnDesktop;
} // namespace

TEST_F (HelpOverlayOnScreen, KeysAfterAClickOnAKnobReachTheOverlay)
{
    RealInput input;
    ASSERT_TRUE (input.available()) << "no XTest on this display";
    show();
    auto& mix = EditorAccess::knob (*editor, "reverbMix");
    auto& bar = EditorAccess::presetBar (*editor);
    const auto help = juce::Point<float> ((float) bar.getWidth() - 32.0f, 27.0f);
    auto overlayOpen = [&bar] { return bar.tipsPanel != nullptr && bar.tipsPanel->isShowing(); };

    // The fault depends on when the window system's focus events arrive: several rounds of a plain
    // click on "?" and of one during which the window manager moves the focus away and back.
    for (int round = 0; round < 6; ++round)
    {
        const bool focusMoves = round % 2 == 1;
        SCOPED_TRACE ("round " + std::to_string (round) + (focusMoves ? ", the focus moves" : ""));
        set ("reverbMix", 50.0f);
        input.click (mix, mix.localCentre);
        ASSERT_TRUE (waitFor ([&] { return mix.hasKeyboardFocus (false); }));

        if (focusMoves)
            input.clickWhileTheFocusMoves (bar, help);
        else
            input.click (bar, help);
        ASSERT_TRUE (waitFor (overlayOpen));
        pumpMessages (100);
        EXPECT_TRUE (bar.tipsPanel->hasKeyboardFocus (true));

        input.pressKey (juce::KeyPress::upKey);
        input.pressKey (juce::KeyPress::upKey);
        input.pressKey (juce::KeyPress::escapeKey);
        waitFor ([&] { return ! overlayOpen(); });

        EXPECT_FLOAT_EQ (value ("reverbMix"), 50.0f) << "the arrows reached the knob";
        EXPECT_FALSE (overlayOpen()) << "Escape did not close the overlay";
        if (overlayOpen())
            bar.tipsPanel->close();
        pumpMessages (50);
    }
}
