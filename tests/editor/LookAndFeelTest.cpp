// The faceplate's look and feel and its printed legend.

#include "FaceplateWidgets/FaceplateLookAndFeel.h"
#include "FaceplateWidgets/PrintedLegend.h"

#include <gtest/gtest.h>

TEST (FaceplateLookAndFeel, ValuePopupsAndTooltipsWearTheFaceplatesColours)
{
    FaceplateLookAndFeel lf;
    // The alpha is part of the comparison: 0xf0 is 240 of 255, so the popup lets a little of the
    // faceplate show through.
    EXPECT_EQ (lf.findColour (juce::BubbleComponent::backgroundColourId).getARGB(), 0xf01c262eu);
    EXPECT_EQ (lf.findColour (juce::BubbleComponent::outlineColourId).getARGB(), 0xffeba73au);
    EXPECT_EQ (lf.findColour (juce::TooltipWindow::textColourId).getARGB(), 0xffffd48au);

    ASSERT_NE (lf.typeface, nullptr);
    // Two unlike styles show that neither the font nor the placement depends on the kind of
    // slider.
    for (auto style : { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::LinearHorizontal })
    {
        juce::Slider slider (style, juce::Slider::NoTextBox);
        const auto font = lf.getSliderPopupFont (slider);
        EXPECT_FLOAT_EQ (font.getHeight(), 15.0f);
        // Comparing pointers shows that the popup reuses the look and feel's own typeface instead
        // of creating another.
        EXPECT_EQ (font.getTypefacePtr(), lf.typeface);
        EXPECT_EQ (lf.getSliderPopupPlacement (slider), juce::BubbleComponent::above);
    }

    // Everything else is LookAndFeel_V4's own.
    juce::LookAndFeel_V4 v4;
    EXPECT_EQ (lf.findColour (juce::Slider::thumbColourId), v4.findColour (juce::Slider::thumbColourId));
}

TEST (PrintedLegend, PrintsAmberTextLeftAlignedAndLetsClicksThrough)
{
    juce::Component faceplate;
    faceplate.setBounds (0, 0, 400, 40);
    // Components start invisible, and getComponentAt finds only visible ones, so without this the
    // hit test below would find nothing.
    faceplate.setVisible (true);
    PrintedLegend legend ("SERIAL KVT00027", createFaceplateTypeface());
    faceplate.addAndMakeVisible (legend);
    legend.setBounds (10, 10, 300, 20);

    bool interceptsSelf = true, interceptsChildren = true;
    legend.getInterceptsMouseClicks (interceptsSelf, interceptsChildren);
    EXPECT_FALSE (interceptsSelf);
    EXPECT_FALSE (interceptsChildren);
    // (100, 20) lies inside the legend, which covers x 10 to 310 and y 10 to 30, yet the faceplate
    // behind it is what gets hit.
    EXPECT_EQ (faceplate.getComponentAt (100, 20), &faceplate);

    // 12 points is not a height of 12.
    EXPECT_FLOAT_EQ (legend.font().getHeightInPoints(), 12.0f);
    EXPECT_GT (legend.font().getHeight(), 12.0f);
    EXPECT_FLOAT_EQ (legend.font().getExtraKerningFactor(), 0.28f);

    // Amber ink from the left edge, vertically centred, ending where the text ends.
    juce::Image image (juce::Image::ARGB, 300, 20, true);
    {
        juce::Graphics g (image);
        legend.paintEntireComponent (g, true);
    }
    // The limits start inside out, so the first ink pixel sets all four. With no ink "right" would
    // stay -1 and the width check would fail.
    int left = 300, right = -1, top = 20, bottom = -1;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 300; ++x)
            if (image.getPixelAt (x, y).getAlpha() > 128)
            {
                // Only pixels more than half opaque count as ink, which leaves out the soft edges
                // of the letters. The tolerance of 2 absorbs rounding in colours stored with their
                // alpha.
                EXPECT_NEAR (image.getPixelAt (x, y).withAlpha ((juce::uint8) 0xff).getRed(), 0xe8, 2);
                left = std::min (left, x), right = std::max (right, x);
                top = std::min (top, y), bottom = std::max (bottom, y);
            }
    EXPECT_LE (left, 2);
    // The spacing after the last letter is not ink.
    const auto font = legend.font();
    // Kerning adds 0.28 of the font height after each letter, the last included, so one such gap
    // is taken off the measured width.
    const auto inkWidth = font.getStringWidthFloat (legend.text) - font.getExtraKerningFactor() * font.getHeight();
    EXPECT_NEAR (right, inkWidth, 3.0f);
    EXPECT_NEAR ((top + bottom) / 2.0f, 10.0f, 2.0f);
}

namespace
{
// Prints on a transparent image of the legend's own size, so two prints can be compared pixel by
// pixel.
juce::Image paintLegend (const juce::String& text, int width)
{
    PrintedLegend legend (text, createFaceplateTypeface());
    legend.setBounds (0, 0, width, 20);
    juce::Image image (juce::Image::ARGB, width, 20, true);
    juce::Graphics g (image);
    legend.paintEntireComponent (g, true);
    return image;
}

// Compares the left "width" columns only, so a print 80 wide can be held against one 400 wide.
bool samePixels (const juce::Image& a, const juce::Image& b, int width)
{
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < width; ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

TEST (PrintedLegend, TextWiderThanItsBoundsIsCutWithoutAnEllipsis)
{
    // Cut to 80 pixels, the text shows exactly as one of its own beginnings printed with room to
    // spare: whole glyphs in their places, and no "..." in place of the rest.
    const juce::String text ("SERIAL KVT00027 SERIAL KVT00027");
    const auto cut = paintLegend (text, 80);

    int matches = 0;
    juce::String shown;
    // The loop stops before the full 31 characters, so a match is a real cut. An ellipsis would
    // match no beginning, as the text has no dots. Several beginnings may match, since a trailing
    // space adds no ink, and the longest is kept.
    for (int n = 1; n < text.length(); ++n)
        if (samePixels (cut, paintLegend (text.substring (0, n), 400), 80))
            ++matches, shown = text.substring (0, n);
    EXPECT_GT (matches, 0);
    EXPECT_TRUE (shown.isNotEmpty() && ! shown.endsWith ("."));
}
