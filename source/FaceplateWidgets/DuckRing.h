#pragma once

#include <juce_graphics/juce_graphics.h>

/** The blue ring around the DUCK knob (centre and scale from its layout entry): a faint track, and a
    bright arc that ends at the top of the knob's sweep (+135 degrees) and grows counter-clockwise with
    the ducking level (0..1, full sweep at 1). Nothing at all while the DUCK knob stands at the top of
    its range (normalised duckValue 0.9999 or more), where the reverb is not ducked. */
void paintDuckRing (juce::Graphics& g, juce::Point<float> centre, float knobScale, float duckValue, float level);
