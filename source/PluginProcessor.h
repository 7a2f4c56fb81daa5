#pragma once

#include "dsp/HallReverb.h"
#include "dsp/PlateReverb.h"
#include "dsp/RoomReverb.h"
#include "dsp/SpringReverb.h"
#include "presets/PresetManager.h"
#include "update/Shared.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>

/** The parameters the engine reads, in the order of the pointer table. */
enum class Param
{
    reverbOn, reverbDwell, reverbDecay, reverbTone, reverbMix, reverbDrip, reverbType, platePreDelay,
    hallDecay, springLowCut, plateLowCut, hallLowCut, roomLowCut, roomDecay, roomSize, reverbHighCut,
    reverbDuck, reverbMod, reverbModSpeed, reverbWidth, reverbDensity, springPreDelay, outputGain,
    masterBypass, count
};

class QuernfeldEffectsAudioProcessor : public juce::AudioProcessor,
                                       private juce::AudioProcessorValueTreeState::Listener,
                                       private juce::AsyncUpdater
{
public:
    QuernfeldEffectsAudioProcessor();
    ~QuernfeldEffectsAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    static void migrateSettings (juce::XmlElement& document, int fromVersion);

    /** Decay text of a table position: geometric interpolation between neighbouring entries. */
    static float tableSeconds (const float* table, int entries, float position);

    static constexpr int currentStateVersion = 13;
    static constexpr float reverbDecaysSeconds[] { 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f };
    static constexpr float roomDecaysSeconds[] { 0.1f, 0.18f, 0.25f, 0.4f, 0.6f, 1.0f };
    static constexpr float hallDecaysSeconds[] { 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f, 10.0f };

    /** A constant stand-in for a parameter the tree lacks (the same one on every lookup). */
    std::atomic<float>* rawValueOrFallback (const juce::String& id, float fallback);

    float raw (Param p) const noexcept { return rawParams[(size_t) p]->load (std::memory_order_relaxed); }

    juce::AudioProcessorValueTreeState parameters;
    quernfeld::presets::PresetManager presetManager;
    juce::SharedResourcePointer<quernfeld::Shared> shared;
    std::atomic<int> lastChangedSwitch { 0 };
    std::array<std::atomic<float>, 2> duckMeters {};
    std::map<juce::String, std::unique_ptr<std::atomic<float>>> fallbackValues;
    std::array<std::atomic<float>*, (size_t) Param::count> rawParams {};

    double sampleRate = 48000.0;
    int numChannels = 2;
    bool prepared = false;
    quernfeld::SpringReverb spring;
    quernfeld::PlateReverb plate;
    quernfeld::HallReverb hall;
    quernfeld::RoomReverb room;

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuernfeldEffectsAudioProcessor)
};
