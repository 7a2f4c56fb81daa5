/*
 * Draws its text in a fixed style, building the font from the typeface at each paint, so changed
 * text or typeface shows at the next repaint.
 */
#include "PrintedLegend.h"

PrintedLegend::PrintedLegend (juce::String textToPrint, juce::Typeface::Ptr face)
    : text (std::move (textToPrint)), typeface (std::move (face))
{
    setInterceptsMouseClicks (false, false);
}

juce::Font PrintedLegend::font() const
{
    return juce::Font (typeface).withPointHeight (12.0f).withExtraKerningFactor (0.28f);
}

void PrintedLegend::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xffe8a83f));
    g.setFont (font());
    g.drawText (text, getLocalBounds().toFloat(), juce::Justification::centredLeft, false);
}
