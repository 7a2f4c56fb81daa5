#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** One line of amber lettering printed on the faceplate (the serial plate). It takes no clicks:
    they go to whatever lies beneath. */
class PrintedLegend : public juce::Component
{
public:
    PrintedLegend (juce::String textToPrint, juce::Typeface::Ptr face);

    void paint (juce::Graphics& g) override;

    /** The font the text is printed in: 12 points, letters spaced by 0.28. */
    juce::Font font() const;

    juce::String text;
    juce::Typeface::Ptr typeface;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PrintedLegend)
};
