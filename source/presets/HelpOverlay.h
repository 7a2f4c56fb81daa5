#pragma once

#include "FocusHold.h"
#include "PresetBar.h"

namespace quernfeld::presets
{
/** The help text in two columns: "SHORTCUTS" with the general tips alternating left and right,
    then each section under its heading in the shorter column. */
class PresetBar::HelpText : public juce::Component
{
public:
    struct Block
    {
        juce::Rectangle<float> area;
        juce::String heading;
        juce::AttributedString text;
        bool isHeading = false;
    };

    HelpText (std::vector<Tip> tips, std::vector<Section> sections, juce::Typeface::Ptr typeface);
    ~HelpText() override;

    void paint (juce::Graphics& g) override;

    /** Lays the text out for this width and takes the height it needs. */
    void layOut (int width);
    juce::Font font (float height, float kerning) const;

    std::vector<Tip> tips;
    std::vector<Section> sections;
    juce::Typeface::Ptr typeface;
    std::vector<Block> blocks;
};

/** The help overlay: dims the whole editor and shows the help text on a card with a "HELP" title
    and a close mark. Escape, a click outside the card or on the close mark closes it. */
class PresetBar::TipsPanel : public juce::Component
{
public:
    TipsPanel (std::vector<Tip> tips, std::vector<Section> sections, juce::Typeface::Ptr typeface);
    ~TipsPanel() override;

    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    /** Hides the panel now and takes it off its parent at the next message. */
    void close();

    /** The card, in panel units. */
    juce::Rectangle<float> card() const;
    /** The 28 by 28 area of the close mark, in panel units. */
    juce::Rectangle<float> closeArea() const;

    HelpText helpText;
    juce::Viewport viewport;
    juce::Typeface::Ptr typeface;
    /** The overlay keeps the keys while it is open, whatever the window system's focus events do. */
    FocusHold focusHold { *this, [this]() -> juce::Component& { return *this; } };
};
} // namespace quernfeld::presets
