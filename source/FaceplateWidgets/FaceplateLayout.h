#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

/** The faceplate as the built-in layout description gives it (stand-in until the reader lands). */
struct FaceplateLayout
{
    struct Knob
    {
        struct Alternate
        {
            juce::String param;
            juce::String switchParam;
            std::vector<juce::Rectangle<float>> labels;
            std::vector<juce::Rectangle<float>> patches;
            bool reversed = false;
            float showFrom = 0.5f;
        };

        juce::String param;
        juce::String colour;
        juce::Point<float> centre;
        float scale = 0.0f;
        float hitRadius = 0.0f;
        bool reversed = false;
        std::vector<juce::Rectangle<float>> labels;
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
        juce::Rectangle<float> slot;
    };

    float width = 1600.0f;
    float height = 720.0f;
    float assetScale = 2.0f;
    std::vector<Knob> knobs;
    std::vector<Button> buttons;
    std::vector<Switch> switches;

    static FaceplateLayout parse (const juce::String& json);
};
