// The help overlay opened from the preset bar's "?", with the editor's content: where it lies over
// its parent, its two columns and headings, and what closes it.

#include "EditorAccess.h"
#include "PluginHarness.h"

#include "presets/HelpOverlay.h"

namespace
{
using quernfeld::presets::PresetBar;
using Panel = PresetBar::TipsPanel;

// The overlay attaches itself to the bar's parent, so this fixture gives the bar a plain component
// as its editor, 1600 x 774 at scale 1. Tests open the panel through the bar, then check its
// geometry, its blocks of text and how it closes. Closing has two stages: the panel hides at once
// and leaves its parent only after messages have run.
class HelpOverlayTest : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        bar = std::make_unique<PresetBar> (presets());
        editor.setSize (1600, 774);
        bar->setBounds (0, 0, 1600, 54);
        editor.addAndMakeVisible (*bar);
        EditorAccess::addBarContent (*bar);
    }

    void TearDown() override
    {
        // The bar was built on presets(), so it has to go before the base class tears down.
        bar.reset();
        PluginTest::TearDown();
    }

    // Opens the overlay through the same command a release on "?" runs. The reference is good only
    // until the next open(), which destroys the panel it refers to.
    Panel& open()
    {
        bar->click (PresetBar::helpZone);
        EXPECT_NE (bar->tipsPanel, nullptr);
        return *bar->tipsPanel;
    }

    /** Scales the bar as the editor does for a window of this size, and lays the overlay again. */
    void resizeEditor (int width, int height)
    {
        editor.setSize (width, height);
        // The two axes scale separately: 1200 x 580 gives 0.75 across and about 0.749 down.
        bar->setTransform (juce::AffineTransform::scale ((float) width / 1600.0f, (float) height / 774.0f));
        // The plain editor component does nothing when it is resized, so the test asks for the new
        // layout itself.
        bar->placeHelp();
    }

    juce::Component editor;
    std::unique_ptr<PresetBar> bar;
};

TEST_F (HelpOverlayTest, OpensOverTheWholeParentInFrontOfEverything)
{
    juce::Component other;
    editor.addAndMakeVisible (other);

    auto& panel = open();
    EXPECT_EQ (panel.getParentComponent(), &editor);
    // "other" joined the editor after the bar, so the last index shows that the panel went in
    // front of all the children and not just above the bar.
    EXPECT_EQ (editor.getIndexOfChildComponent (&panel), editor.getNumChildComponents() - 1);
    EXPECT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 1600, 774));
    EXPECT_EQ (panel.getTitle(), "Help");
    // The card is 1520 x 714 at (40, 30). The viewport stays 30 inside its left and right edges,
    // 56 below its top and 22 above its bottom.
    EXPECT_EQ (panel.viewport.getBounds(), juce::Rectangle<int> (70, 86, 1460, 636));
    EXPECT_EQ (panel.helpText.getWidth(), 1448);

    // A second "?" builds a fresh overlay and destroys the old one.
    const juce::Component::SafePointer<Panel> first (&panel);
    open();
    EXPECT_EQ (first, nullptr);
    editor.removeChildComponent (bar.get());

    // Without a parent nothing opens.
    PresetBar alone (presets());
    alone.click (PresetBar::helpZone);
    EXPECT_EQ (alone.tipsPanel, nullptr);
}

TEST_F (HelpOverlayTest, TipsAlternateColumnsAndSectionsTakeTheShorterOne)
{
    const auto& text = open().helpText;
    // Two columns with a gap of 36 share the width: (1448 - 36) / 2 = 706 each, so the right one
    // starts at 742.
    const auto colW = (1448.0f - 36.0f) * 0.5f;
    const auto right = colW + 36.0f;

    // Splitting the blocks keeps their stored order, so rows 0 to 7 are the tips and the section
    // rows follow from index 8.
    std::vector<PresetBar::HelpText::Block> headings, rows;
    for (const auto& b : text.blocks)
        (b.isHeading ? headings : rows).push_back (b);

    ASSERT_EQ (headings.size(), 4u);
    ASSERT_EQ (rows.size(), 8u + 14u);
    EXPECT_EQ (headings[0].heading, "SHORTCUTS");
    EXPECT_EQ (headings[0].area, juce::Rectangle<float> (0.0f, 0.0f, colW, 26.0f));

    // 1, 3, 5, 7 on the left and 2, 4, 6, 8 on the right, both starting under the heading.
    for (size_t i = 0; i < 8; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_FLOAT_EQ (rows[i].area.getX(), i % 2 == 0 ? 0.0f : right);
        EXPECT_FLOAT_EQ (rows[i].area.getWidth(), colW);
        EXPECT_TRUE (rows[i].text.getText().startsWith (bar->tips[i].title + "   "));
    }
    EXPECT_FLOAT_EQ (rows[0].area.getY(), 31.0f);
    EXPECT_FLOAT_EQ (rows[1].area.getY(), 31.0f);

    // Reverb on the left (a tie), Filters on the right, Output under Filters on the right.
    EXPECT_EQ (headings[1].heading, "REVERB");
    EXPECT_FLOAT_EQ (headings[1].area.getX(), 0.0f);
    EXPECT_EQ (headings[2].heading, "FILTERS");
    EXPECT_FLOAT_EQ (headings[2].area.getX(), right);
    // The Reverb rows lengthen the left column only, so Filters can start level with the Reverb
    // heading.
    EXPECT_FLOAT_EQ (headings[2].area.getY(), headings[1].area.getY());
    EXPECT_EQ (headings[3].heading, "OUTPUT");
    EXPECT_FLOAT_EQ (headings[3].area.getX(), right);
    // Filters ends with row 19 and still leaves the right column the shorter one, so Output goes
    // there too, 23 below that row.
    EXPECT_FLOAT_EQ (headings[3].area.getY(), rows[19].area.getBottom() + 9.0f + 14.0f);

    // Titles as stored, mixed case included.
    EXPECT_TRUE (rows[14].text.getText().startsWith ("MOD SPEED and MOD AMOUNT   "));
    EXPECT_TRUE (rows[21].text.getText().startsWith ("IN and POWER   "));

    // The text is as tall as its longer column.
    const auto bottom = std::max (rows[17].area.getBottom(), rows[21].area.getBottom()) + 9.0f + 14.0f;
    EXPECT_EQ (text.getHeight(), juce::roundToInt (bottom));
}

TEST_F (HelpOverlayTest, ReleasesOutsideTheCardOrOnTheCloseMarkClose)
{
    // The card spans x 40 to 1560 and y 30 to 744, and the close area is 28 x 28 from (1510, 46).
    // Left and top edges belong to an area, right and bottom edges do not, so 1537.9 closes and
    // 1538 does not.
    const struct
    {
        float x, y;
        bool closes;
    } cases[] = {
        { 20.0f, 400.0f, true },     // the dimmed surround
        { 800.0f, 29.0f, true },
        { 800.0f, 744.0f, true },    // card bottom 30 + 714
        { 1560.0f, 400.0f, true },   // card right 40 + 1520
        { 800.0f, 400.0f, false },   // inside the card
        { 1510.0f, 46.0f, true },    // close area's top-left corner (cardRight - 50)
        { 1537.9f, 73.9f, true },
        { 1538.0f, 60.0f, false },
        { 1520.0f, 74.0f, false },
        { 1509.9f, 60.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.x) + ", " + juce::String (c.y));
        auto& panel = open();
        const juce::Component::SafePointer<Panel> safe (&panel);
        const auto now = juce::Time::getCurrentTime();
        const juce::Point<float> at (c.x, c.y);
        // The event goes straight to the panel; the final false says that the mouse was not
        // dragged.
        panel.mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                         0.0f, &panel, &panel, now, at, now, 1, false));
        EXPECT_EQ (panel.isVisible(), ! c.closes);
        // Hiding is immediate, but leaving the parent waits for the message loop, so the parent is
        // checked only after this.
        pumpMessages (20);
        ASSERT_NE (safe, nullptr) << "the bar keeps the closed panel";
        EXPECT_EQ (panel.getParentComponent() == &editor, ! c.closes);
    }
}

TEST_F (HelpOverlayTest, EscapeAloneCloses)
{
    auto& panel = open();
    const juce::KeyPress escape (juce::KeyPress::escapeKey);

    for (const auto modifier : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier,
                                 juce::ModifierKeys::commandModifier, juce::ModifierKeys::altModifier })
    {
        // False leaves the key free for other components. A key press compares its modifiers too,
        // so Escape with a modifier is a different key.
        EXPECT_FALSE (panel.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys (modifier), 0)));
        EXPECT_TRUE (panel.isVisible());
    }
    EXPECT_FALSE (panel.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (panel.isVisible());

    EXPECT_TRUE (panel.keyPressed (escape));
    EXPECT_FALSE (panel.isVisible());
    pumpMessages (20);
    EXPECT_EQ (panel.getParentComponent(), nullptr);
}

TEST_F (HelpOverlayTest, FollowsTheWindowThroughAResize)
{
    resizeEditor (1200, 580);
    auto& panel = open();
    // Sharing the bar's transform lets the panel keep its 1600 x 774 layout units at any window
    // size.
    EXPECT_EQ (panel.getTransform(), bar->getTransform());

    for (const auto& size : { juce::Point<int> (1800, 871), juce::Point<int> (1000, 484), juce::Point<int> (2400, 1161) })
    {
        SCOPED_TRACE (size.toString());
        resizeEditor (size.x, size.y);
        EXPECT_EQ (panel.getTransform(), bar->getTransform());

        // It covers the whole window, and no more than a pixel beyond it.
        const auto shown = panel.getBoundsInParent();
        EXPECT_TRUE (shown.contains (editor.getLocalBounds())) << shown.toString();
        // The panel's size is in whole units, and at 2400 wide one unit is 1.5 pixels, so covering
        // the window can overrun its edge slightly.
        EXPECT_LE (shown.getRight(), size.x + 2);
        EXPECT_LE (shown.getBottom(), size.y + 2);
        EXPECT_NEAR (panel.getWidth(), 1600, 1);
        EXPECT_NEAR (panel.getHeight(), 774, 1);
    }
}

TEST_F (HelpOverlayTest, ColumnsNeverGoNegativeInATinyWindow)
{
    // With no scale the panel is really 30 x 20, less than the card's margin of 40 on each side,
    // so an unclamped width would be 30 - 80 = -50.
    bar->setTransform ({});
    editor.setSize (30, 20);
    auto& panel = open();

    EXPECT_EQ (panel.card().getWidth(), 0.0f);
    EXPECT_GE (panel.viewport.getWidth(), 0);
    EXPECT_GE (panel.viewport.getHeight(), 0);
    EXPECT_EQ (panel.helpText.getWidth(), 0);
    for (const auto& b : panel.helpText.blocks)
        EXPECT_GE (b.area.getWidth(), 0.0f);

    juce::Image image (juce::Image::ARGB, 30, 20, true);
    juce::Graphics g (image);
    // Nothing is compared here: painting with empty areas only has to run to its end.
    panel.paintEntireComponent (g, false);
}
} // namespace
