#pragma once

#include "PluginEditor.h"
#include "FaceplateWidgets/FaceplateLayout.h"

#include <memory>

/** The padlock beside the MIX knob's last printed value. A click puts the MIX parameter into the preset
    manager's locked list, or takes it out, so preset loads leave the mix alone; the padlock shows the
    list's state (closed and cream while locked). */
class QuernfeldEffectsAudioProcessorEditor::MixLock : public juce::Component, public juce::SettableTooltipClient
{
public:
    /** `host` is told of every change to the list: it is part of the saved state, but no parameter. */
    MixLock (quernfeld::presets::PresetManager& presetManager, juce::String id, juce::AudioProcessor& host);

    /** The padlock for the last "delayMix" or "reverbMix" knob of the layout that has printed values,
        placed beside its last value; none when there is no such knob. */
    static std::unique_ptr<MixLock> forLayout (const FaceplateLayout& layout, quernfeld::presets::PresetManager& presetManager,
                                               juce::AudioProcessor& host);
    /** Bounds beside a printed value: 4 units to its right, 18 x 20, centred on it. */
    static juce::Rectangle<int> boundsBeside (juce::Rectangle<float> label) noexcept;

    bool isLocked() const;

    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    quernfeld::presets::PresetManager& manager;
    juce::String parameterId;

private:
    juce::AudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixLock)
};
