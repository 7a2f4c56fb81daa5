// The preset bar inside the editor window: what the window hands it, its place and scale, its Size
// menu, and the help overlay following the window through a resize.

#include "EditorAccess.h"
#include "PluginHarness.h"

#include "presets/HelpOverlay.h"

namespace
{
using quernfeld::presets::PresetBar;

class EditorPresetBar : public EditorTest
{
protected:
    PresetBar& bar() { return EditorAccess::presetBar (*editor); }
};

TEST_F (EditorPresetBar, TheWindowHandsTheBarItsContent)
{
    openEditor();
    auto& b = bar();

    EXPECT_EQ (b.getParentComponent(), editor.get());
    EXPECT_TRUE (b.isVisible());
    EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (0, 0, 1600, 54));
    EXPECT_EQ (b.getTransform(), EditorAccess::faceplate (*editor).getTransform());
    EXPECT_EQ (b.getTitle(), "Presets");

    EXPECT_EQ (b.versionText, "Version 1.2.0 (KVT00027)");
    ASSERT_EQ (b.tips.size(), 8u);
    EXPECT_EQ (b.tips[0].title, "Drag up or right");
    EXPECT_EQ (b.tips[5].text, "Lists every preset; the arrows step through them");
    EXPECT_EQ (b.tips[6].title, "Click IN or POWER");
    EXPECT_EQ (b.tips[6].text, "Switches both together");
    EXPECT_EQ (b.tips[7].title, "Click the padlock by MIX");
    EXPECT_EQ (b.tips[7].text, "Presets leave MIX as it is (keep 100% on a send)");

    ASSERT_EQ (b.sections.size(), 3u);
    const struct
    {
        juce::String title;
        size_t count;
        juce::String firstTitle, lastText;
    } expected[] = {
        { "Reverb", 10, "MODE", "Dry against reverb." },
        { "Filters", 2, "LOW CUT", "Darkens the top of the effect only." },
        { "Output", 2, "LEVEL", "Switch the effect in or out (they move together)." },
    };
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (expected[i].title.toStdString());
        EXPECT_EQ (b.sections[i].title, expected[i].title);
        ASSERT_EQ (b.sections[i].tips.size(), expected[i].count);
        EXPECT_EQ (b.sections[i].tips.front().title, expected[i].firstTitle);
        EXPECT_EQ (b.sections[i].tips.back().text, expected[i].lastText);
    }

    // Without a display the window opens at 100 %, and the Size menu ticks it.
    EXPECT_EQ (b.windowPercent, 100);
    EXPECT_TRUE ((bool) b.onWindowSize);
}

TEST_F (EditorPresetBar, TheSizeMenuStoresTheSizeAndResizesTheWindow)
{
    openEditor();
    ASSERT_EQ (editor->getWidth(), 1200);

    bar().menuChosen (250, std::nullopt);
    EXPECT_EQ (bar().windowPercent, 150);
    EXPECT_EQ (editor->getWidth(), 1800);
    EXPECT_EQ (editor->getHeight(), 871);
    EXPECT_EQ (quernfeld::window::settings().getIntValue ("windowSize"), 150);

    // The bar is scaled with the faceplate, so it spans the new width.
    EXPECT_EQ (bar().getBoundsInParent(), juce::Rectangle<int> (0, 0, 1800, 61));
}

TEST_F (EditorPresetBar, TheHelpOverlayFollowsTheWindowToAnotherSize)
{
    openEditor();
    bar().click (PresetBar::helpZone);
    ASSERT_NE (bar().tipsPanel, nullptr);
    auto& panel = *bar().tipsPanel;
    EXPECT_EQ (panel.getParentComponent(), editor.get());
    // In front of the faceplate and the bar (JUCE keeps its corner resizer and the tooltip window,
    // which stay on top of everything, above it).
    EXPECT_GT (editor->getIndexOfChildComponent (&panel), editor->getIndexOfChildComponent (&bar()));
    EXPECT_GT (editor->getIndexOfChildComponent (&panel), editor->getIndexOfChildComponent (&EditorAccess::faceplate (*editor)));

    for (const int percent : { 150, 100, 125 })
    {
        SCOPED_TRACE (percent);
        bar().menuChosen (percent + 100, std::nullopt);
        EXPECT_EQ (panel.getTransform(), bar().getTransform());
        const auto shown = panel.getBoundsInParent();
        EXPECT_TRUE (shown.contains (editor->getLocalBounds())) << shown.toString();
        EXPECT_LE (shown.getRight(), editor->getWidth() + 2);
        EXPECT_LE (shown.getBottom(), editor->getHeight() + 2);
        EXPECT_EQ (panel.viewport.getWidth(), panel.getWidth() - 140);
    }
}
} // namespace
