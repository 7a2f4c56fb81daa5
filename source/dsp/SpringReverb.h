#pragma once

#include "DspCore.h"
#include "WetCut.h"

#include <array>
#include <vector>

namespace quernfeld
{

/** Six springs, three per side. Each spring is a feedback loop around a chirp (a cascade of
    stretched first-order all-passes), a band limit with damping and a randomly modulated delay
    line, with a shorter drip loop beside it. The two all-pass cascades run for all six springs at
    once in eight lanes (lanes 6 and 7 carry nothing).

    Works in place: every sample becomes sample * dry + spring(sample * input) * wet. After a second
    of silence with a zero input ramp the model resets itself and idles, only applying the dry ramp,
    until input returns. */
class SpringReverb
{
public:
    static constexpr int lanes = 8;
    using Lanes = std::array<float, lanes>;

    /** A cascade of first-order all-passes H(z) = (a + z^-stretch) / (1 + a z^-stretch), one
        coefficient per lane. */
    struct AllPassChain
    {
        int stages = 0;
        int stretch = 1;
        int index = 0;
        Lanes coef {};
        std::vector<Lanes> state;
    };

    struct Spring
    {
        Biquad lowPassA, lowPassB, dripHighPass;
        FirstOrder damping;
        DelayLine line, dripLine;
        double delay = 0.0, dripDelay = 0.0;
        double loopDelay = 0.0, dripLoopDelay = 0.0;
        float gain = 0.0f, dripGain = 0.0f;
        float out = 0.0f, dripOut = 0.0f;
        double lfoFrom = 0.0, lfoTo = 0.0, lfoPhase = 0.0, lfoStep = 0.0;
        float detune = 0.0f;
    };

    SpringReverb();
    ~SpringReverb();

    /** Sizes every buffer for the rate, designs the fixed filters and resets. Allocates: never call
        it from the audio thread. */
    void prepare (double newSampleRate);

    /** Clears every line, filter and envelope and draws new modulation rates; the model is idle. */
    void reset();

    /** In place on io[0] (and io[1] with two or more channels): each sample becomes
        sample * dry + spring(sample * input) * wet. */
    void process (float* const* io, int channels, int n, Ramp input, Ramp dry, Ramp wet);

    /** Current decay, tone and drip (and everything derived from them) jump to their targets;
        the wet filters jump to theirs. The glides are left to their owner. */
    void snapToTargets();

    /** Recomputes what depends on the drip amount, then the decay. */
    void updateDrip (float drip);
    /** Recomputes the feedback gains for a decay time in seconds (60 dB at 1 kHz). */
    void updateDecay (float seconds);

    bool isIdle() const noexcept { return idle; }

    MultiplicativeGlide drive { 1.0f }, makeUp { 1.0f };
    LinearGlide preDelaySamples;
    float decayTarget = 2.0f, toneTarget = 0.5f;
    float dripTarget = 0.6f;
    WetCut wetCut;

private:
    static constexpr int springsPerSide = 3;
    static constexpr int chirpStages = 70;
    static constexpr int dripStages = 40;
    static constexpr int maxChunk = 32;
    static constexpr int stageBlock = 2;
    static_assert (chirpStages % stageBlock == 0 && dripStages % stageBlock == 0);

    void designTone();
    void runChunk (float* const* io, int channels, int offset, int len, int n,
                   Ramp input, Ramp dry, Ramp wet, float& peak);

    double sampleRate = 48000.0;
    std::array<std::array<Spring, springsPerSide>, 2> springs;
    AllPassChain chirp, dripChirp;
    Random48 lfoSeed { 23314 };
    float envelope = 0.0f, attackCoef = 0.0f, releaseCoef = 0.0f;
    Biquad presenceFilter, inputHighPass;
    FirstOrder dripShelf;
    FirstOrder dcBlocker;
    static constexpr float driveBias = 0.12f;
    float tanhBias = 0.0f;
    Biquad toneFilter;
    double modSpan = 0.0;
    float decaySeconds = 2.0f;
    float toneAmount = 0.5f;
    float dripAmount = 0.6f;
    float dripLevel = 0.3f;
    bool idle = true;
    int silentSamples = 0;
    std::array<DelayLine, 2> preDelay;

    int stretch = 1;
    int chunkLimit = maxChunk;
};

} // namespace quernfeld
