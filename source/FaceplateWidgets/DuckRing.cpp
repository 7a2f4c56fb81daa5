/*
 * Draws nothing, the track alone, or the track and the arc, depending on the two values; each is a
 * wide, faint stroke under a narrower, stronger one on the same circle.
 */
#include "DuckRing.h"

void paintDuckRing (juce::Graphics& g, juce::Point<float> centre, float knobScale, float duckValue, float level)
{
    if (duckValue >= 0.9999f)
        return;

    const auto r = 46.5f * knobScale;
    const auto t = 2.2f * knobScale;
    const auto square = juce::Rectangle<float> (centre.x - r, centre.y - r, 2.0f * r, 2.0f * r);

    g.setColour (juce::Colour (0x1f4a90e2));
    g.drawEllipse (square, 2.6f * t);
    g.setColour (juce::Colour (0x994a90e2));
    g.drawEllipse (square, 0.6f * t);

    // Negated so that a NaN level draws no arc either.
    if (! (level > 0.002f))
        return;

    constexpr float end = 2.3561945f;   // 135 degrees, the top of the knob's sweep
    // Angles run clockwise from straight up: level 0.5 covers 135 degrees, so the arc starts at 0.
    const auto start = end - juce::jmin (level, 1.0f) * 270.0f * 0.017453292f;
    if (end - start <= 0.01f)
        return;

    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, r, r, 0.0f, start, end, true);
    g.setColour (juce::Colour (0x40a9d4ff));
    g.strokePath (arc, juce::PathStrokeType (3.2f * t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (juce::Colour (0xffa9d4ff));
    g.strokePath (arc, juce::PathStrokeType (1.5f * t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
