#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

class QuernfeldEffectsAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit QuernfeldEffectsAudioProcessorEditor (QuernfeldEffectsAudioProcessor& owner);
    ~QuernfeldEffectsAudioProcessorEditor() override;

    void resized() override;

private:
    void timerCallback() override {}

    QuernfeldEffectsAudioProcessor& processor;
    juce::GenericAudioProcessorEditor controls;
};
