/*
 * Builds the faceplate typeface from font data compiled into the plug-in and gives JUCE's slider
 * value popups that typeface, the palette's colours and a place above the knob.
 */
#include "FaceplateLookAndFeel.h"

#include <BinaryData.h>

juce::Typeface::Ptr createFaceplateTypeface()
{
    return juce::Typeface::createSystemTypefaceFor (BinaryData::ArchivoNarrowBold_ttf,
                                                    (size_t) BinaryData::ArchivoNarrowBold_ttfSize);
}

FaceplateLookAndFeel::FaceplateLookAndFeel()
    : typeface (createFaceplateTypeface())
{
    // Alpha 0xf0 is 240 of 255, so about 6 % of the panel shows through.
    setColour (juce::BubbleComponent::backgroundColourId, palette::popupBackground.withAlpha ((juce::uint8) 0xf0));
    setColour (juce::BubbleComponent::outlineColourId, palette::legendColour);
    // JUCE's slider popup takes its text colour from this tooltip id too.
    setColour (juce::TooltipWindow::textColourId, palette::selectedLegendColour);
}

FaceplateLookAndFeel::~FaceplateLookAndFeel()
{
    typeface = nullptr;
}

juce::Font FaceplateLookAndFeel::getSliderPopupFont (juce::Slider&)
{
    return juce::Font (typeface).withHeight (15.0f);
}

int FaceplateLookAndFeel::getSliderPopupPlacement (juce::Slider&)
{
    return juce::BubbleComponent::above;
}
