#pragma once

#include "dsp/DspCore.h"
#include "dsp/HallReverb.h"
#include "dsp/PlateReverb.h"
#include "dsp/RoomReverb.h"
#include "dsp/SpringReverb.h"
#include "presets/PresetManager.h"
#include "update/Shared.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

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
    /** The table position whose decay is the given time, clamped to the table (tableSeconds inverted). */
    static float tablePosition (const float* table, int entries, float seconds);

    static constexpr int currentStateVersion = 13;
    static constexpr float reverbDecaysSeconds[] { 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f };
    static constexpr float roomDecaysSeconds[] { 0.1f, 0.18f, 0.25f, 0.4f, 0.6f, 1.0f };
    static constexpr float hallDecaysSeconds[] { 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f, 10.0f };

    /** The on and bypass switches as their coupling leaves them: opposite ones stay; when both are
        on or both off, the switch that moved last (lastChanged 2: the bypass, else the on switch)
        keeps its position and the other takes the opposite one. */
    struct Switches
    {
        bool on, bypass;
    };
    static Switches coupledSwitches (Switches now, int lastChanged) noexcept;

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

    quernfeld::LinearGlide reverbOnGain;     // 1 while "reverbOn" is on
    quernfeld::LinearGlide mixAmount;        // "reverbMix" as 0..1
    quernfeld::LinearGlide plateWeight, hallWeight, roomWeight; // crossfade shares; the spring takes the rest
    quernfeld::LinearGlide widthAmount;      // "reverbWidth" as 0..2
    float duckThreshold = 0.0f;              // dB; -0.01 or more means no ducking
    float duckEnvelope = 0.0f;               // input level follower, linear amplitude
    float duckAttack = 0.0f, duckRelease = 0.0f; // its coefficients (8 ms, 350 ms) at the prepared rate
    quernfeld::LinearGlide outputLevel;      // "outputGain" as a linear gain
    quernfeld::LinearGlide effectAmount;     // 0 while bypassed

    /** Turns the parameters into the targets of the engine and the models. With snap, every glide
        and every model's slow value jumps to its target at once. */
    void updateTargets (bool snap);

    /** Largest sub-block the engine works on. */
    static constexpr int subBlockSize = 32;

    /** The mix law for one sub-block: the wet rises to full at 50 % mix while the dry stays at full,
        then the dry falls to 0 at 100 % (only while the reverb is on). */
    struct MixGains
    {
        quernfeld::Ramp dry, wet;
    };
    static MixGains mixGains (quernfeld::Ramp on, quernfeld::Ramp mix) noexcept;

    /** Drive and make-up gains of a model for a dwell d in 0..1, with the model's drive range and
        offset in dB (spring 36/-18, plate and hall 30/-12, room 24/-12). At d = 0.5 the make-up is 0 dB. */
    struct DriveGains
    {
        float drive, makeUp;
    };
    static DriveGains driveGains (float d, float range, float offset) noexcept;

    /** Density of the plate (topExtra 0.12) or the hall (0.15) for the "reverbDensity" knob 0..10:
        0.25 to 1 up to 7, then up to 1 + topExtra at 10. */
    static float densityOf (float knob, float topExtra) noexcept;

    /** Ducking amount 0..1 for an envelope (linear) against a threshold in dB: 0 at the threshold,
        1 from 20 dB above it. */
    static float duckAmount (float envelope, float thresholdDb) noexcept;

    /** The stereo path's mixing of one sub-block: io (the cleaned input) scaled by the dry gain, plus
        the wet signal widened around its mid and, while thresholdDb is below -0.01 dB, ducked by the
        input's envelope (full ducking leaves an eighth). Moves the envelope; returns the duck amount
        of the last sample. */
    static float mixStereo (float* const* io, const float* const* input, const float* const* wet, int len,
                            quernfeld::Ramp dry, quernfeld::Ramp width, float thresholdDb, float attack,
                            float release, float& envelope) noexcept;

    /** The last stage of a sub-block, per sample: output gain, then the bypass fade toward the host's
        input in dry. A non-finite sample coming out of the models counts as 0 and makes the call
        return true; a non-finite result is written as 0. */
    static bool applyOutputStage (float* const* io, const float (*dry)[subBlockSize], int channels, int len,
                                  quernfeld::LinearGlide& level, quernfeld::LinearGlide& effect) noexcept;

private:
    /** The room decay that "roomDecay" asks for, in seconds (0.1 to 1). */
    float roomDecayTarget() const noexcept;
    /** Makes seconds the room's requested decay when it is more than 5 ms away from the last
        request; true when it did. */
    bool requestRoomDecay (float seconds) noexcept;

    /** The switches reported moved since the coupling last ran, as bits: 1 the on switch, 2 the bypass. */
    std::atomic<int> movedSwitches { 0 };

    /** The two switches, looked up once so that the audio thread can couple them too. */
    juce::RangedAudioParameter* onSwitch = nullptr;
    juce::RangedAudioParameter* bypassSwitch = nullptr;

    /** Set when the coupling came due on a message thread that the host does not own: the next
        process call couples instead, and the host hears of it from that call. */
    std::atomic<bool> couplingInNextBlock { false };

    /** Settles the switches and tells the host of what moved. Gestures only where the host may be
        called (its own message thread); elsewhere the writes reach it as changes of the process call. */
    void coupleSwitches (bool withGestures);

    /** Runs a coupling that is due before the state is taken: at once on the message thread, else
        waited for (200 ms at most). */
    void finishCoupling();
    std::mutex couplingMutex;
    std::condition_variable couplingRan;
    juce::uint64 couplingRuns = 0; // guarded by couplingMutex, as is:
    bool couplingBusy = false;

    /** Writes the on and bypass switches of a state document as their coupling will leave them. */
    void settleSwitches (juce::XmlElement& document) const;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuernfeldEffectsAudioProcessor)
};
