#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The widget palette, shared by the look and feel and the faceplate's controls. */
namespace palette
{
inline const juce::Colour popupBackground { 0xff1c262e };      // value popup, drawn at alpha 0xf0
inline const juce::Colour legendColour { 0xffeba73a };         // value popup outline
inline const juce::Colour selectedLegendColour { 0xffffd48a }; // tooltip and value popup text
inline const juce::Colour buttonBorder { 0xffaeb4bd };         // border of the on button
} // namespace palette

/** The faceplate's typeface (Archivo Narrow Bold), built from the plug-in's own copy of it. */
juce::Typeface::Ptr createFaceplateTypeface();

/** The editor's look and feel: LookAndFeel_V4 with knob value popups above the knob in the faceplate
    typeface, and popups and tooltips in the faceplate's colours. */
class FaceplateLookAndFeel : public juce::LookAndFeel_V4
{
public:
    FaceplateLookAndFeel();
    ~FaceplateLookAndFeel() override;

    juce::Font getSliderPopupFont (juce::Slider&) override;
    int getSliderPopupPlacement (juce::Slider&) override;

    juce::Typeface::Ptr typeface;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FaceplateLookAndFeel)
};
