#pragma once

#include "FactoryPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace quernfeld::presets
{
/** The preset model: factory rows, the current preset with its snapshot, the locked parameters. */
class PresetManager
{
public:
    struct Entry
    {
        juce::String name;
        int factoryIndex = -1;
        juce::File file;
        juce::String section;
    };

    PresetManager (juce::AudioProcessorValueTreeState& tree, int stateVersion,
                   std::function<void (juce::XmlElement&, int)> migration, const juce::String& ownTitle,
                   const juce::StringArray& editionTitles, std::vector<FactoryPreset> factoryTable);

    std::vector<juce::RangedAudioParameter*> rangedParameters() const;

    void loaded (const juce::String& name, int index, const juce::File& file);
    bool isModified() const;
    void loadFactory (int index);

    std::function<void()> onChange;
    juce::AudioProcessorValueTreeState& parameters;
    int version;
    std::function<void (juce::XmlElement&, int)> migrate;
    juce::String productName;
    juce::StringArray otherProducts;
    std::vector<FactoryPreset> factory;

    juce::CriticalSection lock;
    juce::String currentName;
    int currentIndex = -1;
    juce::File currentFile;
    juce::StringArray lockedParameters;
    std::vector<float> snapshot;
};
} // namespace quernfeld::presets
