#pragma once

#include "DspCore.h"
#include "PartitionedConvolver.h"
#include "WetCut.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace quernfeld
{
/** The Room model: true-stereo convolution with the recorded responses of three small rooms (a
    closet, a booth and a small room), blended by a room position from 0 to 2.

    Each room has two response halves of two channels each, at index 2r + h of every six-slot array:
    half 0 is what the left input excites (channel 0 reaching the left output, channel 1 the right),
    half 1 what the right input excites. One partitioned convolver runs all six halves: both input
    sides are transformed once for every room, and each room's two halves are summed before their
    inverse transform.

    The room decay does not filter the output: the background thread (Shaper) rebuilds the six
    halves so that they decay faster or slower than recorded and makes their spectra, and process()
    hands each finished set to the convolver at the start of a later call, by pointer.

    The recordings, their analysis and the spectra of the recorded (0.25 s) set are made once per
    process and shared by every instance built on the built-in rooms. */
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
    using Spectra = PartitionedConvolver::ResponseSet;

    /** Takes the three built-in rooms (read and analysed once per process) and starts the shaping
        thread. */
    RoomReverb();

    /** The same with other recordings (closet, booth, small room), e.g. made by a test. */
    explicit RoomReverb (const std::array<Recording, 3>& recordings);

    /** Stops the shaping thread before anything it reads goes. */
    ~RoomReverb();

    /** Sizes every buffer for the rate and resets. When the requested decay differs from the shaped
        one (a restored project), the set is shaped here and taken up before anything runs,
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

    /** The recordings read and analysed, never changed afterwards, and the spectra of the recorded
        set per processing rate, made on first use. */
    struct Recorded
    {
        explicit Recorded (const std::array<Recording, 3>& recordings);

        /** The recorded set's spectra at a processing rate, made once. */
        std::shared_ptr<const Spectra> unshaped (double rate);

        HalfSet halves;
        std::array<std::array<double, 7>, 3> bandDecays {};
        std::array<std::array<std::array<double, 7>, 2>, 6> bandLevels {};
        double irSampleRate = 48000.0;

    private:
        std::mutex lock;
        std::map<double, std::shared_ptr<const Spectra>> spectraByRate;
    };

    /** The spectra of six halves for the convolver at a processing rate: resampled from the
        responses' rate first, as JUCE's convolution did. Allocates. */
    static std::shared_ptr<const Spectra> makeSpectra (const HalfSet& halves, double responseRate, double rate);
    /** The longest response any decay can give, in samples at a processing rate. */
    static int longestResponse (const HalfSet& halves, double responseRate, double rate);

    /** One response half as the convolver runs it. */
    struct Engine
    {
        const PartitionedConvolver& convolver;
        int half;
        /** Length of the half in use, in samples at the processing rate. */
        int getCurrentIRSize() const noexcept;
    };

    /** One half of the set waiting to be installed (its spectra are pendingSet): its length at the
        processing rate, 0 when no set waits. */
    struct PendingHalf
    {
        int length = 0;
        int getNumSamples() const noexcept { return length; }
    };

    //==============================================================================
    // Members in the order the model builds them. Everything the Shaper reads (recorded, bandDecays,
    // bandLevels, irSampleRate) is written before the thread starts and never changes.
    std::shared_ptr<Recorded> data;
    const HalfSet& recorded;
    const std::array<std::array<double, 7>, 3>& bandDecays;
    const std::array<std::array<std::array<double, 7>, 2>, 6>& bandLevels;
    const double irSampleRate;
    PartitionedConvolver convolver;
    std::array<std::unique_ptr<Engine>, 6> engines;
    /** The pre-delayed left and right input of a chunk. */
    juce::AudioBuffer<float> sides;
    /** One 2-channel output per room: both of its halves summed. */
    std::array<juce::AudioBuffer<float>, 3> scratch;
    std::array<bool, 6> engineActive {};
    /** Held by the Shaper while it shapes and by prepare while it shapes in its place. */
    juce::CriticalSection shapeLock;
    /** Every set the convolver may read (in use, faded from, waiting), kept by the shaping side;
        a set leaves when the audio thread reports it retired. Guarded by shapeLock. */
    std::vector<std::shared_ptr<const Spectra>> keptSets;
    /** Sets the audio thread no longer reads, for the shaping side to let go. */
    std::array<std::atomic<const Spectra*>, 4> retiredSets {};
    /** The rate the shaping side makes sets for; guarded by shapeLock. */
    double setRate = 48000.0;
    std::unique_ptr<Shaper> shaper;
    std::array<PendingHalf, 6> pending;
    const Spectra* pendingSet = nullptr;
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
    explicit RoomReverb (std::shared_ptr<Recorded> recordedRooms);
    void install();
    /** The set for a decay at setRate: the shared recorded set at 0.25 s, else shaped. Holds
        shapeLock. */
    std::shared_ptr<const Spectra> setFor (float decay, const juce::Thread* cancel = nullptr);
    void releaseRetired();
    void designTone() noexcept;

    JUCE_DECLARE_NON_COPYABLE (RoomReverb)
};
} // namespace quernfeld
