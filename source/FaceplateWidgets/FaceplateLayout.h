#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

/** What the faceplate shows and where, read once from the built-in layout description (layout.json).
    Everything is in layout units: the faceplate's own coordinates, width x height, origin top left,
    y down. The editor and the widgets read this record and never the JSON; it is not changed after
    parsing, so pointers into its vectors stay valid for the editor's life. */
struct FaceplateLayout
{
    struct Knob
    {
        /** Another printed scale of the knob, with its own parameter, shown while the switch
            parameter is at showFrom or above. */
        struct Alternate
        {
            juce::String param;
            juce::String switchParam;
            std::vector<juce::Rectangle<float>> labels;
            std::vector<juce::Rectangle<float>> patches; // faceplate areas this scale repaints
            bool reversed = false;
            float showFrom = 0.5f;
        };

        juce::String param;
        juce::String colour;                        // cap colour name: "red", "dark", "blue"
        juce::Point<float> centre;
        float scale = 0.0f;
        float hitRadius = 0.0f;
        bool reversed = false;
        std::vector<juce::Rectangle<float>> labels; // printed values, from the scale's start to its end
        std::optional<Alternate> alternate, alternate2, alternate3, alternate4;
    };

    struct Button
    {
        juce::String param;
        juce::Rectangle<float> rect;
    };

    struct Switch
    {
        juce::String param;
        juce::Rectangle<float> slot; // the panel's slot the lever sits in
    };

    /** A needle meter's description. Kept as read; nothing draws a meter in this product. */
    struct Meter
    {
        juce::Rectangle<float> rect;
        juce::Rectangle<float> face;
        juce::Point<float> pivot;
        float needleLength = 0.0f;
        float needleWidth = 2.0f;
        float hubRadius = 5.0f;
        float cornerRadius = 5.0f;
        juce::Colour needleColour;
        juce::Colour hubColour;
        float sweepStart = 0.0f;
        float sweepEnd = 0.0f;
        std::vector<float> tickValues;
        bool hasVuRange = false;
        float vuLow = -20.0f;
        float vuHigh = 3.0f;
        float referenceDbfs = -18.0f;
    };

    float width = 1600.0f;
    float height = 720.0f;
    float assetScale = 2.0f; // artwork pixels per layout unit
    std::vector<Knob> knobs;
    std::vector<Button> buttons;
    std::vector<Switch> switches;
    Meter meter;
    Meter outputMeter;

    /** Reads a layout description. Never fails: absent keys and keys of the wrong kind read as 0,
        an empty text or false. A document whose size or asset scale is not a positive finite number,
        or with a control at a position or size that is not finite, cannot be drawn: it gives the
        empty 1600 x 720 faceplate at asset scale 2 instead. */
    static FaceplateLayout parse (const juce::String& json);
};
