#pragma once

#include "DspCore.h"
#include "WetCut.h"

#include <array>

namespace quernfeld
{
/** The hall model: soft drive, pre-delay, image-source early reflections, two chains of input
    diffusers and a 16-line feedback network with randomly modulated reads, a loop all-pass and
    three-band decay on every line, and an orthogonal mixing matrix. The output runs through the
    wet filters, a fixed voicing (peaking cut, high shelf, eighth-order low-pass), the gliding tone
    low-pass, and a soft clip.

    After a second of silence with no input gain the model resets itself and skips all work until
    input returns. */
class HallReverb
{
public:
    using Line = DelayLine;

    using AllPass = quernfeld::AllPass;

    /** One early-reflection tap: a delayed copy of the pre-delayed input into one air group. */
    struct Tap
    {
        int delay = 1;
        float gain = 0.0f;
        int group = 0;
    };

    static constexpr int numLines = 16;
    static constexpr int numTaps = 32;
    static constexpr int numAirGroups = 4;

    HallReverb();
    ~HallReverb();

    /** Sizes every buffer for the rate and resets. Allocates: never call it from the audio thread. */
    void prepare (double newSampleRate);

    /** Clears every line and filter, restarts the modulation from its seed and goes idle. */
    void reset();

    /** Reads in * input and adds the wet signal * wet into out (one or two channels, at most 32
        samples is what the engine passes; any n works). */
    void process (const float* const* in, float* const* out, int channels, int n, Ramp input, Ramp wet);

    /** Current decay and tone (and everything derived from them) jump to their targets, and the
        wet filters jump to theirs. */
    void snapToTargets();

    /** Stores the density and the all-pass gains derived from it when it changed. */
    void setDensity (float newDensity);

    /** Decay gains, band compensation and the tone low-pass from decaySeconds and toneAmount. */
    void updateDecayAndTone();

    /** The 32 taps per side of the fixed image-source room, for the current rate. */
    void buildEarlyReflections();

    /** Four-point cubic read of a line behind base, the slot the next push writes: distance 1 is
        the newest sample, distance d the one pushed d - 1 pushes before it, and a fraction
        interpolates toward the older neighbour. */
    static float readCubic (const Line& line, int base, double distance) noexcept;

    // Queries, for the engine's meters and for tests.
    bool isIdle() const noexcept { return idle; }
    int getSilentSamples() const noexcept { return silentSamples; }
    float getDensity() const noexcept { return density; }
    float getDecaySeconds() const noexcept { return decaySeconds; }
    float getToneAmount() const noexcept { return toneAmount; }
    const std::array<Tap, numTaps>& getEarlyTaps (int side) const noexcept { return earlyTaps[(size_t) side]; }

    MultiplicativeGlide drive { 1.0f }, makeUp { 1.0f };
    LinearGlide preDelaySamples;
    float decayTarget = 4.0f, toneTarget = 0.5f;
    double modDepth = 1.0, modRate = 1.0;
    WetCut wetCut;

private:
    void stepModulation (std::array<double, numLines>& distance) noexcept;
    void earlyReflections (float& left, float& right) noexcept;

    double sampleRate = 48000.0;

    /** tanh(0.05) and 1 - tanh(0.05)^2: the drive's bias, removed again, and its slope. */
    float driveOffset = 0.05f, driveNorm = 1.0f;

    std::array<Line, 2> preDelay;

    /** The pre-delayed signal as each listener hears it, left (own side + 0.2 * the other) and right. */
    std::array<Line, 2> earlyLines;
    std::array<std::array<Tap, numTaps>, 2> earlyTaps {};
    std::array<std::array<float, numAirGroups>, 2> airState {};
    std::array<float, numAirGroups> airCoef {};
    /** Taps are sorted by delay and the groups rise with the delay: each group is a run of taps
        [groupStart[g], groupStart[g + 1]). */
    std::array<std::array<int, numAirGroups + 1>, 2> groupStart {};

    std::array<std::array<AllPass, 4>, 2> diffusers;

    std::array<Line, numLines> lines;
    std::array<AllPass, numLines> loopAllPasses;
    std::array<double, numLines> lineDelay {};
    std::array<float, numLines> lowGain {}, midGain {}, highGain {};
    std::array<float, numLines> lowState {}, splitState {};
    float lowCoef = 0.03f, highCoef = 0.4f;
    std::array<float, 2> outLowState {}, outSplitState {};
    float lowCompensation = 1.0f, highCompensation = 1.0f;

    std::array<double, numLines> lfoFrom {}, lfoTo {}, lfoPhase {}, lfoStep {};
    Random48 lfoSeed { 18961 };
    double samplesPerMs = 0.0;

    float density = 1.0f;

    Biquad toneFilter;
    Biquad dipFilter;
    std::array<Biquad, 4> lowPass;
    FirstOrder highShelf;

    float decaySeconds = 4.0f;
    float toneAmount = 0.5f;

    bool idle = true;
    int silentSamples = 0;
};
} // namespace quernfeld
