#pragma once

#include "DspCore.h"
#include "WetCut.h"

#include <array>
#include <cstdint>
#include <vector>

namespace quernfeld
{

/** The Plate model: a figure-eight plate tank after Dattorro (his input diffusers, two tank halves
    each with a modulated all-pass, a damped delay, a second all-pass and a second delay, and his
    fourteen output taps), with two more input diffusers, a stereo input feeding one half per side,
    three dispersion all-passes and a longer low-band decay in each half, an onset all-pass per side,
    smooth random modulation, input saturation, and an output chain of wet filters, tone low-pass,
    make-up gain and soft clip.

    prepare() allocates; reset(), process() and the target setters never do. */
class PlateReverb
{
public:
    /** The shared ring buffer; the plate reads it by distance (read (1) is the sample pushed last). */
    using Line = DelayLine;

    using AllPass = quernfeld::AllPass;

    /** Longest run of samples the model works through stage by stage. */
    static constexpr int maxRunLength = 32;

    PlateReverb() = default;

    /** Sizes every buffer for the rate, sets the coefficients and resets. Allocates: never call it
        from the audio thread. */
    void prepare (double newSampleRate);

    /** Clears every line and state and goes idle; keeps the generator, glides, targets and
        coefficients. */
    void reset() noexcept;

    /** Reads in * input (after the input saturation) and adds the wet signal * wet into out.
        channels is 1 or 2: with one channel both tank halves hear channel 0 and only channel 0 of
        out is written. */
    void process (const float* const* in, float* const* out, int channels, int n, Ramp input, Ramp wet) noexcept;

    /** Current decay and tone (and the gains and filter derived from them) jump to their targets;
        the wet filters jump to theirs. */
    void snapToTargets() noexcept;

    /** Stores the density and the all-pass gains derived from it, only when it changed. */
    void setDensity (float newDensity) noexcept;

    float getDensity() const noexcept { return density; }
    float diffuserGain (int side, int index) const noexcept { return diffusers[(size_t) side][(size_t) index].gain; }
    float dispersionGain (int half, int index) const noexcept { return dispersion[(size_t) half][(size_t) index].gain; }
    bool isIdle() const noexcept { return idle; }

    MultiplicativeGlide drive { 1.0f }, makeUp { 1.0f };
    LinearGlide preDelaySamples;
    float decayTarget = 2.0f, toneTarget = 0.5f;
    double modDepth = 1.0, modRate = 1.0;
    WetCut wetCut;

private:
    void updateDecay() noexcept;
    void updateTone() noexcept;
    int scaled (int length) const noexcept;
    /** The tank lines the output taps read, by the taps' line number 3 * half + kind. */
    std::array<const Line*, 6> tapLines() const noexcept;
    float renderRun (const float* const* in, float* const* out, int channels, int start, int m, int n,
                     Ramp input, Ramp wet) noexcept;

    double sampleRate = 48000.0;
    std::array<Line, 2> preDelay;
    std::array<std::array<AllPass, 6>, 2> diffusers;
    std::array<Line, 2> modLines;
    std::array<Line, 2> delayA;
    std::array<Line, 2> delayB;
    std::array<AllPass, 2> allPassB;
    std::array<AllPass, 2> onset;
    std::array<int, 2> modDelay {};
    std::array<int, 2> delayALength {}, delayBLength {};
    std::array<float, 2> damp {};
    std::array<float, 2> feedback {};
    std::array<float, 2> low {};
    std::array<std::array<AllPass, 3>, 2> dispersion;
    std::array<double, 2> lfoFrom {}, lfoTo {}, lfoPhase {}, lfoStep {};
    Random48 lfoSeed { 39550 }; // one generator for both halves; reset keeps its state
    double modExcursion = 0.00045 * 48000.0;
    float density = 1.0f;
    float decayGain = 0.0f;
    float lowDecayRatio = 1.0f;
    float lowCoef = 0.0f;
    float inputCoef = 0.0f;
    float dampCoef = 0.0f;
    std::array<float, 2> inputState {};
    Biquad toneFilter; // tone low-pass: coefficients and the state of both output channels
    std::array<int, 14> tapDistance {};
    int runLength = maxRunLength;
    float decaySeconds = 2.0f;
    float toneAmount = 0.5f;
    bool idle = true;
    int silentSamples = 0;
};

} // namespace quernfeld
