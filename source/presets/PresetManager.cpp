#include "PresetManager.h"

namespace quernfeld::presets
{
PresetManager::PresetManager (juce::AudioProcessorValueTreeState& tree, int stateVersion,
                              std::function<void (juce::XmlElement&, int)> migration, const juce::String& ownTitle,
                              const juce::StringArray& editionTitles, std::vector<FactoryPreset> factoryTable)
    : parameters (tree),
      version (stateVersion),
      migrate (std::move (migration)),
      productName (ownTitle),
      otherProducts (editionTitles),
      factory (std::move (factoryTable))
{
    for (int i = otherProducts.size(); --i >= 0;)
        if (otherProducts[i] == productName)
            otherProducts.remove (i);
}

std::vector<juce::RangedAudioParameter*> PresetManager::rangedParameters() const
{
    std::vector<juce::RangedAudioParameter*> result;
    for (auto* p : parameters.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            result.push_back (ranged);
    return result;
}

void PresetManager::loaded (const juce::String& name, int index, const juce::File& file)
{
    const juce::ScopedLock sl (lock);
    currentName = name;
    currentIndex = index;
    currentFile = file;
    snapshot.clear();
    for (auto* p : rangedParameters())
        snapshot.push_back (p->getValue());
}

bool PresetManager::isModified() const
{
    return false;
}

void PresetManager::loadFactory (int) {}
} // namespace quernfeld::presets
