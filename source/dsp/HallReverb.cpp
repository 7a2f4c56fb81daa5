/*
 * Computes a hall reverberation and adds it to the output buffers sample by sample: driven input,
 * pre-delay, early reflections from a mirror-image room, four all-pass diffusers per side, a
 * feedback loop of modulated delay lines, then the output filters. prepare sizes the lines and
 * derives what depends on the sample rate, so it has to run before process. The per-pass loop
 * gains follow decay and tone and are recomputed when either moves. Once the input gain is closed
 * and the output has stayed quiet for a second, reset empties the state and process idles until
 * the input opens again.
 */
#include "HallReverb.h"

namespace quernfeld
{
namespace
{
constexpr double lineMs[HallReverb::numLines] { 31.3, 34.7, 37.9, 41.3, 44.9, 48.7, 52.9, 57.1,
                                                61.7, 66.7, 72.1, 77.9, 84.1, 90.7, 98.3, 106.1 };
constexpr double loopAllPassMs[HallReverb::numLines] { 3.1, 3.7, 4.3, 4.9, 5.3, 5.9, 6.7, 7.3,
                                                       2.9, 3.3, 4.1, 4.7, 5.1, 5.7, 6.1, 6.9 };
constexpr double diffuserSeconds[4] { 0.00713, 0.00529, 0.01691, 0.01273 };
// Makes the right side's diffusers longer than the left's, so one signal on both sides is
// scattered differently: at 48 kHz the first is 342 samples on the left and 387 on the right.
constexpr double rightDiffuserScale = 1.13;

/** Listener positions (x, y, z) in metres: left, then right. */
constexpr double listeners[6] { 31.0, 6.5, 1.6, 30.2, 8.1, 1.7 };
/** Inclusive upper delay limit of each air group, ms, and the group's low-pass corner. */
constexpr double airGroupMs[HallReverb::numAirGroups] { 20.0, 40.0, 65.0, 1e9 };
constexpr double airGroupHz[HallReverb::numAirGroups] { 15000.0, 10000.0, 7000.0, 4800.0 };

// Used twice on purpose: prepare adds it to the length of each loop line and stepModulation limits
// the depth to it. Raising only the limit would let reads run past the buffer.
constexpr double maxModulationMs = 4.0;
constexpr double maxPreDelaySeconds = 0.2;

/** Nearest integer, ties to even (under the default rounding mode). */
int roundEven (double x) noexcept { return (int) std::nearbyint (x); }

/** cos(pi x) for x in [0, 1], to within 1e-11: the Taylor series of sin(pi t), t = 1/2 - x, up to
    t^15. A plain polynomial, so the sixteen modulation curves of a sample compute side by side
    instead of through sixteen calls into the maths library; the error moves a read position by
    less than 1e-8 samples. */
inline double cosPi (double x) noexcept
{
    const auto a = juce::MathConstants<double>::pi * (0.5 - x);
    const auto a2 = a * a;
    constexpr double c3 = -1.0 / 6.0, c5 = 1.0 / 120.0, c7 = -1.0 / 5040.0, c9 = 1.0 / 362880.0,
                     c11 = -1.0 / 39916800.0, c13 = 1.0 / 6227020800.0, c15 = -1.0 / 1307674368000.0;
    auto p = c15;
    p = p * a2 + c13;
    p = p * a2 + c11;
    p = p * a2 + c9;
    p = p * a2 + c7;
    p = p * a2 + c5;
    p = p * a2 + c3;
    return a + a * a2 * p;
}

// Reads between samples, where distance counts back from base, the line's write index: 1 is the
// newest sample. A distance of 2.25 gives y0 = the sample pushed 2 ago, y1 = the one pushed 3 ago,
// and a point a quarter of the way from y0 to y1. The distance must be at least 1, and its whole
// part plus 2 at most the buffer size, because the position is wrapped only once.
inline float cubicRead (const DelayLine& line, int base, double distance) noexcept
{
    const auto whole = (int) distance;
    const auto f = (float) (distance - whole);
    const auto size = line.size();
    const auto* b = line.buffer.data();

    // y[P - 2], y[P - 1], y[P], y[P + 1] with P = base - whole; the span lies less than one buffer
    // length behind base.
    auto p = base - whole - 2;
    if (p < 0)
        p += size;

    float y2, y1, y0, ym1;
    // When the four samples lie in one piece they are read directly; otherwise each step checks
    // for the end. With a size of 9604, p = 9600 still takes the short way, while p = 9601 reads
    // 9601, 9602, 9603 and then 0.
    if (p + 3 < size)
    {
        y2 = b[p];
        y1 = b[p + 1];
        y0 = b[p + 2];
        ym1 = b[p + 3];
    }
    else
    {
        y2 = b[p];
        if (++p == size) p = 0;
        y1 = b[p];
        if (++p == size) p = 0;
        y0 = b[p];
        if (++p == size) p = 0;
        ym1 = b[p];
    }

    // Below a distance of 2, y[P + 1] would be the slot past the newest sample (the oldest one in
    // the ring): the newest sample stands in for it.
    if (whole < 2)
        ym1 = y0;

    return catmullRom (ym1, y0, y1, y2, f);
}

// Rounds the delay to whole samples, at least 1, since a distance of 0 would address the slot
// about to be overwritten. The line is always longer than the delay. Allocates.
void sizeAllPass (HallReverb::AllPass& allPass, double seconds, double rate)
{
    const auto r = roundEven (seconds * rate);
    allPass.delay = std::max (r, 1);
    allPass.line.setSize (std::max (r, 6) + 2);
}
} // namespace

HallReverb::HallReverb() = default;
HallReverb::~HallReverb() = default;

float HallReverb::readCubic (const Line& line, int base, double distance) noexcept
{
    return cubicRead (line, base, distance);
}

// Allocates, so it belongs outside the audio thread. The order matters: buildEarlyReflections
// reads sampleRate, the loop lines need samplesPerMs, and updateDecayAndTone needs the final
// delays of the lines and their all-passes.
void HallReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const auto rate = sampleRate;

    for (auto& line : preDelay)
        line.setSize (std::max ((int) std::ceil (maxPreDelaySeconds * rate), 4) + 4);

    // The latest reflection kept by buildEarlyReflections comes at 90 ms, which is 4320 samples at
    // 48 kHz, so the farthest tap stays inside the line.
    for (auto& line : earlyLines)
        line.setSize (std::max (roundEven (0.09 * rate), 1) + 8);

    buildEarlyReflections();
    // One-pole coefficient 1 - exp(-2 pi f / rate): at 48 kHz the 15 kHz corner gives about 0.86
    // and the 4.8 kHz corner about 0.47. The cap at 0.45 of the rate holds the corner below half
    // the rate when the rate is low.
    for (size_t g = 0; g < (size_t) numAirGroups; ++g)
        airCoef[g] = (float) (1.0 - std::exp (-juce::MathConstants<double>::twoPi
                                              * std::min (0.45 * rate, airGroupHz[g]) / rate));

    for (size_t d = 0; d < 4; ++d)
    {
        sizeAllPass (diffusers[0][d], diffuserSeconds[d], rate);
        sizeAllPass (diffusers[1][d], rightDiffuserScale * diffuserSeconds[d], rate);
    }

    samplesPerMs = 0.001 * rate;

    for (size_t k = 0; k < (size_t) numLines; ++k)
    {
        lineDelay[k] = lineMs[k] * 0.001 * rate;
        // Room for the longest modulated distance plus the two older samples cubicRead needs. At
        // 48 kHz the last line has 5092.8 + 192 samples, rounded up to 5285, plus 8.
        lines[k].setSize (std::max ((int) std::ceil (lineDelay[k] + maxModulationMs * samplesPerMs), 0) + 8);
        sizeAllPass (loopAllPasses[k], loopAllPassMs[k] * 0.001, rate);
    }

    // The two corners, 180 Hz and 3 kHz, divide the signal into low, middle and high bands, both
    // inside the loop and again at the output.
    lowCoef = (float) (1.0 - std::exp (-juce::MathConstants<double>::twoPi * 180.0 / rate));
    highCoef = (float) (1.0 - std::exp (-juce::MathConstants<double>::twoPi * std::min (0.4 * rate, 3000.0) / rate));

    wetCut.prepare (rate);

    {
        // Peaking cut, 280 Hz, Q 0.9, -2.8 dB.
        const auto w0 = juce::MathConstants<double>::twoPi * 280.0 / rate;
        const auto alpha = std::sin (w0) / 1.8;
        // This is 10^(-2.8 / 40), the square root of the cut as a plain factor; it has to change
        // together with the gain named above.
        const auto A = 0.8511380382023764;
        const auto a0 = 1.0 + alpha / A;
        dipFilter.b0 = (1.0 + alpha * A) / a0;
        dipFilter.b1 = dipFilter.a1 = -2.0 * std::cos (w0) / a0;
        dipFilter.b2 = (1.0 - alpha * A) / a0;
        dipFilter.a2 = (1.0 - alpha / A) / a0;
    }

    {
        // High shelf, -3.5 dB above about 1.4 kHz: (G s + w) / (s + w), prewarped.
        const auto G = 0.6683439175686147;
        const auto fc = std::min (0.49 * rate, 1400.0);
        const auto c = 2.0 * rate;
        // The last factor is the square root of G. It puts half of the cut, -1.75 dB, at fc
        // itself, while the gain is 1 at zero frequency and G at the top.
        const auto w = c * std::tan (juce::MathConstants<double>::pi * fc / rate) * 0.81752303794365;
        highShelf.b0 = (G * c + w) / (c + w);
        highShelf.b1 = (w - G * c) / (c + w);
        highShelf.a1 = (w - c) / (w + c);
    }

    {
        // Eighth-order Butterworth low-pass as four sections (alpha divisors are 2Q).
        constexpr double divisors[4] { 1.0196, 1.2026, 1.8, 5.1258 };
        const auto fc = std::min (0.45 * rate, 9800.0);
        for (size_t s = 0; s < lowPass.size(); ++s)
            lowPass[s].designLowPass (fc, rate, divisors[s]);
    }

    // The drive's bias as the sample loop's own tanh computes it (a value folded by the compiler
    // can differ in the last place, and silence must stay exactly silent).
    volatile float bias = 0.05f;
    driveOffset = std::tanh ((float) bias);
    // The slope of tanh at the bias. Dividing by it in process gives small signals just the drive
    // gain, whatever the bias takes away.
    driveNorm = 1.0f - driveOffset * driveOffset;

    drive.reset (rate, 0.05);
    makeUp.reset (rate, 0.05);
    preDelaySamples.reset (rate, 0.05);

    // Density and the all-pass gains are set by hand because setDensity returns early when the
    // value is unchanged. The gains must equal what setDensity would compute for 1.
    density = 1.0f;
    for (auto& side : diffusers)
    {
        side[0].gain = side[1].gain = 0.7f;
        side[2].gain = side[3].gain = 0.6f;
    }
    for (auto& allPass : loopAllPasses)
        allPass.gain = 0.5f;

    reset();
    updateDecayAndTone();
}

// Fills the tap tables of both sides by the mirror-image method: each reflection is a copy of the
// source behind the walls, heard straight from there. Reflections of one to three bounces arriving
// 5 to 90 ms after the direct sound are kept, sorted, and the earliest numTaps used. Allocates a
// temporary list.
void HallReverb::buildEarlyReflections()
{
    struct Image
    {
        double delayMs;
        double gain;
    };

    constexpr double roomX = 34.0, roomY = 22.0, roomZ = 14.0;
    constexpr double sourceX = 2.0, sourceY = 11.0, sourceZ = 1.8;
    constexpr double speedOfSound = 343.0;
    constexpr int signPairs[4][2] { { 1, 1 }, { 1, -1 }, { -1, 1 }, { -1, -1 } };

    // A mirror coordinate: the offset from the listener and the reflections along that axis.
    struct Axis
    {
        double offset;
        int order;
    };
    // In x, with the source at 2 and the left listener at 31, cell 0 with sign -1 gives -33 after
    // one bounce off the wall at 0, and cell 1 with sign -1 gives 68 - 2 - 31 = 35 after one
    // bounce off the wall at 34. Cells -2 to 2 therefore cover every path of up to three bounces.
    const auto mirror = [] (int cell, double size, double source, double listener, int sign)
    {
        return sign > 0 ? Axis { 2 * cell * size + source - listener, std::abs (2 * cell) }
                        : Axis { 2 * cell * size - source - listener, std::abs (2 * cell - 1) };
    };

    std::vector<Image> images;
    images.reserve (128);

    for (size_t side = 0; side < 2; ++side)
    {
        const auto lx = listeners[3 * side], ly = listeners[3 * side + 1], lz = listeners[3 * side + 2];
        const auto direct = std::hypot (std::hypot (sourceX - lx, sourceY - ly), sourceZ - lz);

        images.clear();
        for (int i = -2; i <= 2; ++i)
            for (int j = -2; j <= 2; ++j)
                for (int k = -2; k <= 2; ++k)
                    for (int xSign : { 1, -1 })
                        for (const auto& yz : signPairs)
                        {
                            const auto x = mirror (i, roomX, sourceX, lx, xSign);
                            const auto y = mirror (j, roomY, sourceY, ly, yz[0]);
                            const auto z = mirror (k, roomZ, sourceZ, lz, yz[1]);
                            const auto order = x.order + y.order + z.order;
                            if (order < 1 || order > 3)
                                continue;

                            const auto d = std::sqrt (x.offset * x.offset + y.offset * y.offset + z.offset * z.offset);
                            // Delay is counted from the arrival of the direct sound. For the left
                            // listener the floor bounce comes about 0.57 ms later and is dropped;
                            // the bounce off the wall at x = 0 comes about 11.5 ms later and is
                            // kept.
                            const auto ms = (d - direct) / speedOfSound * 1000.0;
                            if (ms >= 5.0 && ms <= 90.0)
                                images.push_back ({ ms, std::pow (0.8, order) / d });
                        }

        // Sorting serves two later steps: taking the earliest images first, and finding each air
        // group as one unbroken run.
        std::stable_sort (images.begin(), images.end(),
                          [] (const Image& a, const Image& b) { return a.delayMs < b.delayMs; });

        const auto taken = std::min ((int) images.size(), numTaps);
        double energy = 0.0;
        for (int t = 0; t < taken; ++t)
            energy += images[(size_t) t].gain * images[(size_t) t].gain;
        // Scales the taps to a total energy of 1 before the weighting below. With no image at all
        // the norm is 0, which avoids dividing by zero.
        const auto norm = taken > 0 ? 1.0 / std::sqrt (energy) : 0.0;

        auto& taps = earlyTaps[side];
        for (int t = 0; t < numTaps; ++t)
        {
            auto& tap = taps[(size_t) t];
            if (t >= taken)
            {
                tap = {};
                continue;
            }

            const auto& image = images[(size_t) t];
            tap.delay = roundEven (image.delayMs * 0.001 * sampleRate);
            tap.group = 0;
            while (tap.group < numAirGroups - 1 && image.delayMs > airGroupMs[tap.group])
                ++tap.group;
            // Earlier taps are held back: the weight climbs from 0.4 at 0 ms through 0.7 at 30 ms
            // to 1 from 60 ms on.
            tap.gain = (float) (image.gain * norm * (0.4 + 0.6 * std::min (image.delayMs / 60.0, 1.0)));
        }

        // The taps are in order of delay and the groups rise with the delay, so each group is one
        // run of taps; empty taps belong to none.
        auto& starts = groupStart[side];
        starts[0] = 0;
        for (int g = 0; g < numAirGroups; ++g)
        {
            auto end = starts[(size_t) g];
            while (end < taken && taps[(size_t) end].group == g)
                ++end;
            // The end of one group is the start of the next, so groupStart needs one entry more
            // than there are groups. A group without taps gets equal bounds and its loop does not
            // run.
            starts[(size_t) g + 1] = end;
        }
    }
}

// Turns the decay time into a gain per trip round the loop: 10^(-3 T / D) loses 60 dB in D seconds
// when a trip takes T. At 48 kHz the first line's trip is (149 + 1502.4) / 48000 = 0.0344 s, so D
// = 2 gives a middle gain of about 0.888. The low band lasts 1.35 times as long, the high band
// 0.16 to 0.62 times as tone goes from 0 to 1. decaySeconds must be above zero.
void HallReverb::updateDecayAndTone()
{
    const auto D = (double) decaySeconds;
    const auto t = (double) toneAmount;
    const auto highShare = 0.16 + 0.46 * t;

    for (size_t k = 0; k < (size_t) numLines; ++k)
    {
        const auto loopSeconds = (loopAllPasses[k].delay + lineDelay[k]) / sampleRate;
        const auto x = -3.0 * loopSeconds;
        lowGain[k] = (float) std::pow (10.0, x / (1.35 * D));
        midGain[k] = (float) std::pow (10.0, x / D);
        highGain[k] = (float) std::pow (10.0, x / (D * highShare));
    }

    lowCompensation = (float) std::sqrt (D / (1.35 * D));
    // A band that rings longer gathers more energy, in proportion to its decay time, so its level
    // is corrected by the square root: about 0.86 for the low band. The high band would need 1.6
    // at tone 0.5 and is held to 1.3; at tone 1 it gets 1.27.
    highCompensation = (float) std::min (std::sqrt (D / (D * highShare)), 1.3);

    // The corner rises from 2.5 kHz at tone 0 to 12 kHz at tone 1. Only coefficients change here;
    // the filter state carries on.
    toneFilter.designLowPass (std::min (0.45 * sampleRate, 2500.0 * std::pow (4.8, t)), sampleRate, 1.4142136);
}

// Scales the all-pass gains, with caps below 1 because a feedback gain of 1 would never die away.
// The 0.7 pair reaches its cap at a density of about 1.21. The decay gains depend on the delays
// alone and need no update.
void HallReverb::setDensity (float newDensity)
{
    if (newDensity == density)
        return;

    density = newDensity;
    for (auto& side : diffusers)
    {
        side[0].gain = side[1].gain = std::min (0.7f * density, 0.85f);
        side[2].gain = side[3].gain = std::min (0.6f * density, 0.85f);
    }
    for (auto& allPass : loopAllPasses)
        allPass.gain = std::min (0.5f * density, 0.7f);
}

// Jumps decay and tone to their targets instead of approaching them over several process calls.
// The drive, make-up and pre-delay glides are not touched.
void HallReverb::snapToTargets()
{
    decaySeconds = decayTarget;
    toneAmount = toneTarget;
    updateDecayAndTone();
    wetCut.snap();
}

// Empties the signal memory and restarts the modulation, but keeps buffer sizes, coefficients,
// decay and tone. process calls it too, so it must not allocate.
void HallReverb::reset()
{
    for (auto& line : preDelay)
        line.clear();
    for (auto& line : earlyLines)
        line.clear();
    for (auto& side : diffusers)
        for (auto& allPass : side)
            allPass.line.clear();
    for (auto& line : lines)
        line.clear();
    for (auto& allPass : loopAllPasses)
        allPass.line.clear();

    for (auto& side : airState)
        side.fill (0.0f);
    lowState.fill (0.0f);
    splitState.fill (0.0f);
    outLowState.fill (0.0f);
    outSplitState.fill (0.0f);

    // The modulation restarts the same sequence after every reset.
    lfoSeed.state = 18961;
    for (size_t k = 0; k < (size_t) numLines; ++k)
    {
        lfoFrom[k] = 0.0;
        lfoTo[k] = 2.0 * lfoSeed.next() - 1.0;
        // Each line starts at a random point of its segment, so the lines do not all turn at once.
        // The order of the draws, target, phase, then speed, is part of the repeatable sequence.
        lfoPhase[k] = lfoSeed.next();
        // A segment lasts 0.5 to 1.3 seconds at a modRate of 1; a draw of 0.5 gives 0.9 s, or
        // 43200 samples at 48 kHz.
        lfoStep[k] = 1.0 / ((0.5 + 0.8 * lfoSeed.next()) * sampleRate);
    }

    wetCut.reset();

    toneFilter.clear();
    dipFilter.clear();
    for (auto& section : lowPass)
        section.clear();
    highShelf.clear();

    idle = true;
    silentSamples = 0;
}

// Advances the modulation by one sample and writes each line's read distance. The random draws sit
// in a loop of their own, which leaves the loops around it plain arithmetic.
void HallReverb::stepModulation (std::array<double, numLines>& distance) noexcept
{
    for (size_t k = 0; k < (size_t) numLines; ++k)
        lfoPhase[k] += lfoStep[k] * modRate;

    for (size_t k = 0; k < (size_t) numLines; ++k)
    {
        if (lfoPhase[k] >= 1.0)
        {
            // A new random segment: from where the last one ended to a fresh target, at a fresh speed.
            lfoPhase[k] -= 1.0;
            // Starting from the old target keeps the read position from jumping, and the curve is
            // flat at both ends, so the pitch bends smoothly too. One subtraction of 1 is enough
            // only while a step stays below 1.
            lfoFrom[k] = lfoTo[k];
            lfoTo[k] = 2.0 * lfoSeed.next() - 1.0;
            lfoStep[k] = 1.0 / ((0.5 + 0.8 * lfoSeed.next()) * sampleRate);
        }
    }

    const auto depth = samplesPerMs * juce::jlimit (0.0, maxModulationMs, modDepth);
    for (size_t k = 0; k < (size_t) numLines; ++k)
    {
        const auto mod = lfoFrom[k] + (lfoTo[k] - lfoFrom[k]) * (0.5 - 0.5 * cosPi (lfoPhase[k]));
        distance[k] = lineDelay[k] + depth * mod;
    }
}

#if defined(__GNUC__) && ! defined(__clang__)
// GCC vectorises the tap loop into scattered loads through the stack, several times slower than
// plain scalar code.
__attribute__ ((optimize ("no-tree-vectorize")))
#endif
void HallReverb::earlyReflections (float& left, float& right) noexcept
{
    // Both lines have the same length and move in step: one read position serves both.
    const auto size = earlyLines[0].size();
    // process has already pushed the current sample, so base lies one past the newest one and the
    // two lines must be pushed together before this call.
    const auto base = earlyLines[0].index;
    float result[2];

    for (size_t side = 0; side < 2; ++side)
    {
        const auto* mix = earlyLines[side].buffer.data();
        const auto& taps = earlyTaps[side];
        const auto& starts = groupStart[side];
        auto& state = airState[side];

        for (size_t g = 0; g < (size_t) numAirGroups; ++g)
        {
            auto acc = 0.0f;
            for (auto t = starts[g]; t < starts[g + 1]; ++t)
            {
                const auto& tap = taps[(size_t) t];
                auto p = base - tap.delay;
                if (p < 0)
                    p += size;
                acc += tap.gain * mix[p];
            }
            // One low-pass per group stands for the air's damping of all its taps, so later groups
            // sound duller without a filter for each tap.
            state[g] += (acc - state[g]) * airCoef[g];
        }

        // Names four groups outright, so it has to change along with numAirGroups.
        result[side] = state[0] + state[1] + state[2] + state[3];
    }

    left = result[0];
    right = result[1];
}

// Adds the wet signal to out rather than replacing it, on the first two channels at most. With one
// channel, in[0] feeds both sides and only the left result is used. The input ramp scales what
// enters the reverb, the wet ramp what leaves it.
void HallReverb::process (const float* const* in, float* const* out, int channels, int n, Ramp input, Ramp wet)
{
    if (channels < 1 || n < 0)
        return;

    wetCut.update (n, false);

    // Judged by the gain ramp, not by the samples: silence arriving through an open input keeps
    // the reverb running.
    const auto inputOff = input.start <= 0.0f && input.end <= 0.0f;

    if (idle && inputOff)
    {
        // Nothing to hear and nothing coming: keep the targets current, skip the work.
        drive.skip (n);
        makeUp.skip (n);
        preDelaySamples.skip (n);
        // While idle nothing rings, so decay and tone can jump. The comparison saves the power
        // functions when nothing has changed.
        if (decaySeconds != decayTarget || toneAmount != toneTarget)
        {
            decaySeconds = decayTarget;
            toneAmount = toneTarget;
            updateDecayAndTone();
        }
        return;
    }

    // Both calls stand outside the condition because || would skip the second whenever the first
    // returns true, and tone would wait for decay to finish.
    const auto decayMoved = approachTarget (decaySeconds, decayTarget, n, sampleRate);
    const auto toneMoved = approachTarget (toneAmount, toneTarget, n, sampleRate);
    if (decayMoved || toneMoved)
        updateDecayAndTone();

    const auto outChannels = std::min (channels, 2);
    const auto maxPreDelay = (float) (preDelay[0].size() - 4);
    float peak = 0.0f;

    std::array<double, numLines> distance;
    std::array<float, numLines> y, f;

    for (int i = 0; i < n; ++i)
    {
        const auto makeUpGain = makeUp.getNextValue();
        const auto driveGain = drive.getNextValue();
        const auto preDelayNow = preDelaySamples.getNextValue();

        const auto gIn = input.at (i, n);
        const auto gWet = wet.at (i, n) * makeUpGain;
        // The line is read after the push, so a distance of 1 means no delay. The upper limit
        // leaves the two older samples cubicRead needs inside the buffer.
        const auto D = (double) juce::jlimit (1.0f, maxPreDelay, preDelayNow);

        float p[2];
        for (size_t side = 0; side < 2; ++side)
        {
            const auto x = in[side == 1 && channels >= 2 ? 1 : 0][i];
            // The bias bends the two halves of the wave differently, and subtracting the offset
            // brings zero input back to zero. The 0.05 must match the bias in prepare. gIn comes
            // after the tanh, so a fade changes the level and not the amount of distortion.
            const auto e = (std::tanh (x * driveGain + 0.05f) - driveOffset) / driveNorm * gIn;
            auto& line = preDelay[side];
            line.push (e);
            p[side] = cubicRead (line, line.index, D);
        }

        // Each early line holds its listener's mix of the two sides (own + 0.2 * other), which
        // every tap of that side reads: the same sums as mixing at each tap, once per sample.
        earlyLines[0].push (p[0] + 0.2f * p[1]);
        earlyLines[1].push (p[1] + 0.2f * p[0]);

        float er[2];
        earlyReflections (er[0], er[1]);

        float diff[2];
        for (size_t side = 0; side < 2; ++side)
        {
            auto u = 1.2f * er[side] + 0.32f * p[side];
            for (auto& diffuser : diffusers[side])
                u = diffuser.process (u);
            diff[side] = u;
        }

        stepModulation (distance);

        // The loop lines are read before this sample's push, so distance is the exact delay in
        // samples, as updateDecayAndTone assumes.
        std::array<float, numLines> w;
        for (size_t k = 0; k < (size_t) numLines; ++k)
            w[k] = cubicRead (lines[k], lines[k].index, distance[k]);

        for (size_t k = 0; k < (size_t) numLines; ++k)
            w[k] = loopAllPasses[k].process (w[k]);

        for (size_t k = 0; k < (size_t) numLines; ++k)
        {
            // The bands are the low-pass at 180 Hz, the difference of the two low-passes, and the
            // rest above 3 kHz. They add up to w again, so equal gains would leave the signal's
            // shape alone.
            lowState[k] += (w[k] - lowState[k]) * lowCoef;
            splitState[k] += (w[k] - splitState[k]) * highCoef;
            y[k] = lowState[k] * lowGain[k] + (splitState[k] - lowState[k]) * midGain[k]
                 + (w[k] - splitState[k]) * highGain[k];
        }

        // Orthogonal 16 x 16 mix: sums and differences inside each group of four, a 4-point
        // Hadamard across the groups, then a small rotation of each pair.
        {
            float a[4][4];
            for (size_t g = 0; g < 4; ++g)
            {
                const auto* q = &y[4 * g];
                a[g][0] = q[0] + q[2];
                a[g][1] = q[1] + q[3];
                a[g][2] = q[0] - q[2];
                a[g][3] = q[1] - q[3];
            }

            float b[4][4];
            for (size_t e = 0; e < 4; ++e)
            {
                b[0][e] = a[0][e] + a[1][e] + a[2][e] + a[3][e];
                b[1][e] = a[0][e] - a[1][e] + a[2][e] - a[3][e];
                b[2][e] = a[0][e] + a[1][e] - a[2][e] - a[3][e];
                b[3][e] = a[0][e] - a[1][e] - a[2][e] + a[3][e];
            }

            // c * c + s * s is 1/8, which undoes the factor 2 of the first stage and the 4 of the
            // second in energy. The mix thus neither adds nor removes energy, and the band gains
            // alone set the decay; other values must keep that sum.
            constexpr float c = 0.32282567f, s = 0.14416508f;
            for (size_t m = 0; m < 4; ++m)
                for (size_t pair = 0; pair < 2; ++pair)
                {
                    const auto even = b[m][2 * pair], odd = b[m][2 * pair + 1];
                    f[4 * m + 2 * pair] = c * even + s * odd;
                    f[4 * m + 2 * pair + 1] = c * odd - s * even;
                }
        }

        // Even lines take the left diffuser's signal and odd lines the right one's, matching the
        // outputs below, which sum even lines for the left and odd lines for the right.
        for (size_t k = 0; k < (size_t) numLines; ++k)
            lines[k].push (f[k] + diff[k & 1]);

        for (int c = 0; c < outChannels; ++c)
        {
            const auto s = (size_t) (channels >= 2 ? c : 0);
            // The factor is 1 / sqrt(8), which keeps the power of eight unrelated lines equal to
            // that of one.
            const auto sum = 0.3535534f * (y[s] + y[s + 2] + y[s + 4] + y[s + 6] + y[s + 8] + y[s + 10]
                                           + y[s + 12] + y[s + 14]);
            auto& outLow = outLowState[(size_t) c];
            auto& outSplit = outSplitState[(size_t) c];
            outLow += (sum - outLow) * lowCoef;
            outSplit += (sum - outSplit) * highCoef;
            // Same as low band times lowCompensation, plus the middle, plus high band times
            // highCompensation, written as corrections to the full sum.
            const auto comp = sum + (lowCompensation - 1.0f) * outLow + (highCompensation - 1.0f) * (sum - outSplit);

            const auto v = 0.2f * (0.5f * er[s] + 0.22f * diff[s] + comp);

            const auto cut = wetCut.process (v, c);
            const auto dipped = (float) dipFilter.process (cut, c);
            auto z = highShelf.process (dipped, c);
            z = toneFilter.process (z, c);
            for (auto& section : lowPass)
                z = section.process (z, c);
            const auto result = gainAndSoftClip ((float) z, 1.82f);

            out[c][i] += gWet * result;
            // Measured before the wet gain, so a tail faded out by the wet ramp still counts as
            // sounding and is there when the ramp opens again.
            peak = std::max (peak, std::abs (result));
        }
    }

    // The pre-delay, early lines and longest loop line together hold about 0.4 s, well inside the
    // second of quiet required, so sound still under way is not cut off.
    if (countSilence (inputOff, peak, n, sampleRate, silentSamples, idle))
        reset();
}
} // namespace quernfeld
