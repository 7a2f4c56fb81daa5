#pragma once

#include "DspCore.h"
#include "WetCut.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace quernfeld
{
/** The Room model: true-stereo convolution with the recorded responses of three small rooms (a
    closet, a booth and a small room), blended by a room position from 0 to 2.

    Each room has two response halves of two channels each, at index 2r + h of every six-slot array:
    half 0 is what the left input excites (channel 0 reaching the left output, channel 1 the right),
    half 1 what the right input excites. Engine 2r + h convolves with half 2r + h.

    The room decay does not filter the output: the background thread (Shaper) rebuilds the six
    halves so that they decay faster or slower than recorded, and process() installs each finished
    set into the engines at the start of a later call, by move. */
class RoomReverb
{
public:
    /** A WAV file in memory. */
    struct Recording
    {
        const void* data = nullptr;
        size_t size = 0;
    };

    using HalfSet = std::array<juce::AudioBuffer<float>, 6>;

    /** Reads, analyses and loads the three built-in rooms and starts the shaping thread. */
    RoomReverb();

    /** The same with other recordings (closet, booth, small room), e.g. made by a test. */
    explicit RoomReverb (const std::array<Recording, 3>& recordings);

    /** Stops the shaping thread before anything it reads goes. */
    ~RoomReverb();

    /** Sizes every buffer for the rate and resets. When the requested decay differs from the shaped
        one (a restored project), the set is shaped here and loaded before the engines are prepared,
        so a render never starts on the wrong responses. Allocates: never call it from the audio
        thread. */
    void prepare (double newSampleRate);
    void reset();

    /** Reads in * input and adds the wet signal * wet into out. At most 32 samples, 1 or 2 channels. */
    void process (const float* const* in, float* const* out, int channels, int n, Ramp input, Ramp wet);

    /** Current tone jumps to its target (tone low-pass designed) and the wet filters snap. */
    void snapToTargets();

    /** Wakes the background shaping after a new requestedDecay (nothing when there is no Shaper). */
    void requestShape();

    /** Fills out[i] with recorded[i] reshaped for a room decay in seconds (0.25 s: exact copies).
        Allocates. When cancel is given and returns true the work stops early, leaving out unfinished. */
    void shape (float decay, HalfSet& out, const juce::Thread* cancel = nullptr) const;

    //==============================================================================
    /** The background thread that reshapes the responses for the requested decay. */
    class Shaper : public juce::Thread
    {
    public:
        explicit Shaper (RoomReverb& ownerToUse);
        /** Asks the thread to stop, wakes it and waits for it (2 s at most). */
        ~Shaper() override;

        void run() override;

        float lastShaped = 0.25f;
        RoomReverb& owner;
        juce::WaitableEvent wake; // automatic reset

    private:
        JUCE_DECLARE_NON_COPYABLE (Shaper)
    };

    //==============================================================================
    /** Octave band centres of the analysis and of the shaping. */
    static constexpr std::array<double, 7> bandHz { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 };
    /** Recorded decay of the closet, the booth and the small room: the analysis' fallback and the
        base of shortening. */
    static constexpr std::array<double, 3> naturalDecaysSeconds { 0.18, 0.25, 0.34 };
    /** Microphone spacing per room in metres: sets the channels' coherence in a lengthened tail. */
    static constexpr std::array<double, 3> micSpacing { 0.72, 1.08, 1.62 };

    /** The band analysis of one room's two halves: T60 per band (the natural decay where it cannot
        be measured) and the RMS of each half, channel and band between 30 and 50 ms. */
    static void analyseRoom (const juce::AudioBuffer<float>& half0, const juce::AudioBuffer<float>& half1,
                             double rate, double fallbackDecay, std::array<double, 7>& decays,
                             std::array<std::array<double, 7>, 2>& levels0,
                             std::array<std::array<double, 7>, 2>& levels1);

    //==============================================================================
    // Members in the order the model builds them. Everything the Shaper reads (recorded, bandDecays,
    // bandLevels, irSampleRate) is written during construction, before the thread starts.
    std::array<juce::AudioBuffer<float>, 6> recorded;
    std::array<std::array<double, 7>, 3> bandDecays {};
    std::array<std::array<std::array<double, 7>, 2>, 6> bandLevels {};
    double irSampleRate = 48000.0;
    std::array<std::unique_ptr<juce::dsp::Convolution>, 6> engines;
    std::array<juce::AudioBuffer<float>, 6> scratch;
    std::array<bool, 6> engineActive {};
    juce::AudioBuffer<float> silence; // one chunk of zeros that sets a restarted engine's phase
    /** Left reach and not yet reset: reset before it runs again, or sooner, one engine per chunk. */
    std::array<bool, 6> engineStale {};
    /** Samples the engines have been fed, modulo their cycle of long partitions. */
    int engineClock = 0;
    /** Held by the Shaper while it shapes and by prepare while it shapes in its place. */
    juce::CriticalSection shapeLock;
    std::unique_ptr<Shaper> shaper;
    HalfSet pending;
    std::atomic<bool> irsReady { false };
    std::atomic<float> requestedDecay { 0.25f };
    float decayInUse = 0.25f;
    double sampleRate = 48000.0;
    int maxBlock = 512;
    std::array<std::vector<float>, 2> preDelay;
    int preDelayIndex = 0;
    Biquad tone; // coefficients and the per-channel state of the tone low-pass
    WetCut wetCut;
    MultiplicativeGlide drive { 1.0f }, makeUp { 1.0f };
    LinearGlide preDelaySamples;
    LinearGlide position;
    float decayTarget = 0.25f;
    float toneAmount = 0.5f, toneTarget = 0.5f;
    bool idle = true;
    int silentSamples = 0;

private:
    void install();
    void restartEngine (size_t e);
    void loadSet (HalfSet& set);
    void designTone() noexcept;

    JUCE_DECLARE_NON_COPYABLE (RoomReverb)
};
} // namespace quernfeld
