#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

class QuernfeldEffectsAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit QuernfeldEffectsAudioProcessorEditor (QuernfeldEffectsAudioProcessor& owner);
    ~QuernfeldEffectsAudioProcessorEditor() override;

    void resized() override;

    class MixLock;
    struct DualScale;
    struct ModeKnob;

private:
    juce::GenericAudioProcessorEditor controls;
};
