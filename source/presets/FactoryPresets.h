#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace quernfeld::presets
{
/** One factory row: a name and (parameter id, value) pairs in the parameters' own units. */
struct FactoryPreset
{
    juce::String name;
    std::vector<std::pair<juce::String, float>> values;
    juce::String alias;
};
} // namespace quernfeld::presets

namespace quernfeld::effects
{
std::vector<presets::FactoryPreset> reverbPresets();
}
