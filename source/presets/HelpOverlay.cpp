/*
 * Lays out and draws the help text, and runs the overlay that carries it. When the panel is
 * resized it sizes the viewport and has the text lay itself out for that width; the layout stores
 * positioned blocks, and painting walks through them without placing anything anew. The panel
 * draws the dimmed backdrop, card, title and close mark around the scrolling text. A click or
 * Escape ends in close(), which hides the panel first and detaches it later.
 */
#include "HelpOverlay.h"

#include <algorithm>

namespace quernfeld::presets
{
namespace
{
using namespace barColours;

constexpr float headingHeight = 26.0f;
// Distance from a heading's top to the next block, which leaves 5 units below its 26 unit height.
constexpr float headingAdvance = 31.0f;
constexpr float columnGap = 36.0f;
} // namespace

//==============================================================================
PresetBar::HelpText::HelpText (std::vector<Tip> t, std::vector<Section> s, juce::Typeface::Ptr face)
    : tips (std::move (t)), sections (std::move (s)), typeface (std::move (face))
{
}

PresetBar::HelpText::~HelpText() = default;

juce::Font PresetBar::HelpText::font (float height, float kerning) const
{
    return fontOf (typeface, height, kerning);
}

// A width of 636 gives two columns of (636 - 36) / 2 = 300, with the right one starting at 336.
// Each call rebuilds the blocks from the tips and sections, so it can be repeated at any width.
void PresetBar::HelpText::layOut (int width)
{
    blocks.clear();
    // Never negative, however narrow the panel gets.
    const auto colW = std::max (0.0f, ((float) width - columnGap) * 0.5f);

    auto addHeading = [this, colW] (const juce::String& text, float x, float& y)
    {
        blocks.push_back ({ { x, y, colW, headingHeight }, text, {}, true });
        y += headingAdvance;
    };

    auto addTip = [this, colW] (const Tip& tip, float x, float& y)
    {
        juce::AttributedString text;
        text.append (tip.title + "   ", font (15.5f, 0.04f), amber);
        text.append (tip.text, font (15.5f, 0.0f), name);
        text.setLineSpacing (3.0f);

        // This layout is made just to measure the wrapped height; the block keeps the attributed
        // text, which is drawn later in an area of the same width.
        juce::TextLayout layout;
        layout.createLayout (text, colW);
        const auto height = layout.getHeight();

        blocks.push_back ({ { x, y, colW, height }, {}, text, false });
        y += height + 9.0f;
    };

    const auto rightX = colW + columnGap;
    float yLeft = 0.0f;
    addHeading ("SHORTCUTS", 0.0f, yLeft);
    // Both columns start below the heading, although it stands over the left one only.
    float yRight = yLeft;

    for (size_t i = 0; i < tips.size(); ++i)
    {
        if (i % 2 == 0)
            addTip (tips[i], 0.0f, yLeft);
        else
            addTip (tips[i], rightX, yRight);
    }

    // The sections start level, below the longer of the two tip columns.
    yLeft = yRight = std::max (yLeft, yRight) + 18.0f;

    for (const auto& section : sections)
    {
        // A tie goes left, so the first section does too. A section is never split: the column is
        // chosen once, before its heading is placed.
        const bool left = yRight >= yLeft;
        auto& y = left ? yLeft : yRight;
        const auto x = left ? 0.0f : rightX;

        addHeading (section.title.toUpperCase(), x, y);
        for (const auto& tip : section.tips)
            addTip (tip, x, y);
        y += 14.0f;
    }

    // The position stays as it is, since the viewport moves this component to scroll. The height
    // is that of the longer column.
    setBounds (getX(), getY(), width, juce::roundToInt (std::max (yLeft, yRight)));
}

void PresetBar::HelpText::paint (juce::Graphics& g)
{
    for (const auto& block : blocks)
    {
        if (block.isHeading)
        {
            g.setFont (font (14.0f, 0.3f));
            g.setColour (label);
            g.drawText (block.heading, block.area, juce::Justification::centredLeft, true);
            g.setColour (rule);
            // The rule takes the bottom unit of the heading's own area, so it adds no height.
            g.fillRect (block.area.getX(), block.area.getBottom() - 1.0f, block.area.getWidth(), 1.0f);
        }
        else if (block.text.getText().isNotEmpty())
        {
            block.text.draw (g, block.area);
        }
    }
}

//==============================================================================
PresetBar::TipsPanel::TipsPanel (std::vector<Tip> tips, std::vector<Section> sections, juce::Typeface::Ptr face)
    : helpText (std::move (tips), std::move (sections), face), typeface (face)
{
    setTitle ("Help");
    // Needed for the focus hold, whose target is this panel: without it, grabbing the focus would
    // not give the panel the keys.
    setWantsKeyboardFocus (true);

    // The false keeps ownership here: helpText is a member, so the viewport must not delete it.
    viewport.setViewedComponent (&helpText, false);
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (8);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, label);
    addAndMakeVisible (viewport);
}

PresetBar::TipsPanel::~TipsPanel() = default;

juce::Rectangle<float> PresetBar::TipsPanel::card() const
{
    // A panel of 900 by 600 gives a card of 820 by 540, with its right edge at 860 and its bottom
    // at 570. The size stops at zero in a tiny panel.
    return { 40.0f, 30.0f, std::max (0.0f, (float) getWidth() - 80.0f), std::max (0.0f, (float) getHeight() - 60.0f) };
}

juce::Rectangle<float> PresetBar::TipsPanel::closeArea() const
{
    return { card().getRight() - 50.0f, 46.0f, 28.0f, 28.0f };
}

void PresetBar::TipsPanel::paint (juce::Graphics& g)
{
    const auto c = card();

    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x99));

    g.setColour (background);
    g.fillRoundedRectangle (c, 8.0f);

    g.setColour (label);
    // The outline is inset by 0.7, half its thickness of 1.4, so the stroke stays within the card.
    g.drawRoundedRectangle ({ 40.7f, 30.7f, std::max (0.0f, c.getWidth() - 1.4f), std::max (0.0f, c.getHeight() - 1.4f) },
                            8.0f, 1.4f);

    g.setFont (fontOf (typeface, 17.0f, 0.32f));
    g.setColour (amber);
    g.drawText ("HELP", juce::Rectangle<float> (70.0f, 46.0f, std::max (0.0f, c.getWidth() - 60.0f), 28.0f),
                juce::Justification::centredLeft, true);

    // The cross is centred in closeArea(): with the card's right edge at 860 it spans 818 to 830
    // inside an area from 810 to 838. Move the two together.
    const auto x0 = c.getRight() - 42.0f;
    g.drawLine (x0, 54.0f, x0 + 12.0f, 66.0f, 1.6f);
    g.drawLine (x0 + 12.0f, 54.0f, x0, 66.0f, 1.6f);
}

void PresetBar::TipsPanel::mouseUp (const juce::MouseEvent& e)
{
    const auto c = card();
    const auto p = e.position;
    // The right and bottom edges count as outside, the left and top ones as inside.
    const bool outside = p.x < c.getX() || p.y < c.getY() || p.x >= c.getRight() || p.y >= c.getBottom();

    if (outside || closeArea().contains (p))
        close();
}

bool PresetBar::TipsPanel::keyPressed (const juce::KeyPress& key)
{
    // Escape alone: with Shift, Ctrl (the command key here), Alt or Cmd it is left to others.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! key.getModifiers().isAnyModifierKeyDown())
    {
        close();
        return true;
    }
    return false;
}

void PresetBar::TipsPanel::resized()
{
    const auto c = card();
    // The text is inset 30 units from both card sides and ends 22 above its bottom edge.
    viewport.setBounds (juce::roundToInt (70.0f), juce::roundToInt (86.0f),
                        juce::roundToInt (std::max (0.0f, c.getWidth() - 60.0f)),
                        juce::roundToInt (std::max (0.0f, c.getBottom() - 108.0f)));
    // The 12 units leave room for the scroll bar, 8 thick, and a gap of 4. The viewport must have
    // its new width before this is read.
    helpText.layOut (std::max (0, viewport.getWidth() - 12));
}

void PresetBar::TipsPanel::close()
{
    // Detaching waits until the mouse or key callback that called close() has returned. The safe
    // pointer turns null if the panel is deleted first, and a second queued call finds no parent
    // and does nothing.
    juce::MessageManager::callAsync ([panel = juce::Component::SafePointer<TipsPanel> (this)]
    {
        if (panel != nullptr)
            if (auto* parent = panel->getParentComponent())
                parent->removeChildComponent (panel.getComponent());
    });
    // Hiding at once also stops the focus hold, which takes the focus only while the panel is
    // showing.
    setVisible (false);
}
} // namespace quernfeld::presets
