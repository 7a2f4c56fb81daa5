#include "PlateReverb.h"

namespace quernfeld
{
namespace
{
// Lengths in samples at the 29,761 Hz reference rate of Dattorro's plate.
constexpr double referenceRate = 29761.0;

constexpr int diffuserDelays[] { 142, 107, 379, 277, 557, 801 };
constexpr float diffuserGains[] { 0.75f, 0.75f, 0.625f, 0.625f, 0.6f, 0.6f };
constexpr int tankAllPassADelays[] { 672, 908 };
constexpr int tankDelayADelays[] { 4453, 4217 };
constexpr int tankAllPassBDelays[] { 1800, 2656 };
constexpr int tankDelayBDelays[] { 3720, 3163 };
constexpr int dispersionDelays[] { 67, 113, 173, 79, 131, 191 };
constexpr int onsetDelays[] { 211, 331 };

constexpr float dispersionTableGain = 0.55f;
constexpr float maxDiffuserGain = 0.85f;
constexpr float maxDispersionGain = 0.7f;
constexpr float modulatedAllPassGain = 0.7f;

/** Output taps: line = 3 * half + kind (0 = delayA, 1 = the memory of allPassB, 2 = delayB).
    Rows 0 to 6 build output channel 0, rows 7 to 13 channel 1. */
struct Tap
{
    int line, delay;
    float sign;
};

constexpr Tap taps[14] {
    { 3, 266, 1.0f },  { 3, 2974, 1.0f }, { 4, 1913, -1.0f }, { 5, 1996, 1.0f },
    { 0, 1990, -1.0f }, { 1, 187, -1.0f },  { 2, 1066, -1.0f },
    { 0, 353, 1.0f },  { 0, 3627, 1.0f }, { 1, 1228, -1.0f }, { 2, 2673, 1.0f },
    { 3, 2111, -1.0f }, { 4, 335, -1.0f },  { 5, 121, -1.0f },
};

// 1.5 times the mean length of the two tank halves, in seconds at the reference rate.
constexpr double tankDecayConstant = 0.5630607170457982;
} // namespace

//==============================================================================
void PlateReverb::Line::setSize (int samples)
{
    buffer.assign ((size_t) std::max (samples, 1), 0.0f);
    index = 0;
}

void PlateReverb::Line::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    index = 0;
}

//==============================================================================
int PlateReverb::scaled (int length) const noexcept
{
    // nearbyint rounds ties to even under the default rounding mode.
    return std::max (1, (int) std::nearbyint ((double) length * sampleRate / referenceRate));
}

void PlateReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    const auto sizeAllPass = [] (AllPass& a, int delay, float gain)
    {
        a.delay = delay;
        a.gain = gain;
        a.line.setSize (std::max (delay, 2) + 2);
    };

    for (size_t s = 0; s < 2; ++s)
    {
        preDelay[s].setSize ((int) std::ceil (0.2 * sampleRate) + 4);

        for (size_t k = 0; k < 6; ++k)
            sizeAllPass (diffusers[s][k], scaled (diffuserDelays[k]), diffuserGains[k]);
    }

    modExcursion = 0.00045 * sampleRate;

    for (size_t h = 0; h < 2; ++h)
    {
        modDelay[h] = scaled (tankAllPassADelays[h]);
        modLines[h].setSize (std::max ((int) std::ceil (4.0 * modExcursion) + modDelay[h], 0) + 4);

        delayALength[h] = scaled (tankDelayADelays[h]);
        delayA[h].setSize (std::max (delayALength[h], 2) + 2);

        sizeAllPass (allPassB[h], scaled (tankAllPassBDelays[h]), 0.5f);

        delayBLength[h] = scaled (tankDelayBDelays[h]);
        delayB[h].setSize (std::max (delayBLength[h], 2) + 2);

        for (size_t k = 0; k < 3; ++k)
            sizeAllPass (dispersion[h][k], scaled (dispersionDelays[3 * h + k]), dispersionTableGain);

        sizeAllPass (onset[h], scaled (onsetDelays[h]), 0.6f);
    }

    for (size_t r = 0; r < 14; ++r)
        tapDistance[r] = scaled (taps[r].delay);

    const auto onePole = [this] (double hz) { return (float) (1.0 - std::exp (-juce::MathConstants<double>::twoPi * hz / sampleRate)); };
    dampCoef = onePole (5500.0);
    lowCoef = onePole (400.0);
    inputCoef = onePole (14000.0);

    wetCut.prepare (sampleRate);

    density = 1.0f;

    drive.reset (sampleRate, 0.05);
    makeUp.reset (sampleRate, 0.05);
    preDelaySamples.reset (sampleRate, 0.05);

    reset();

    updateTone();
    updateDecay();
}

void PlateReverb::reset() noexcept
{
    for (auto* group : { &preDelay, &modLines, &delayA, &delayB })
        for (auto& line : *group)
            line.clear();

    for (auto& side : diffusers)
        for (auto& a : side)
            a.line.clear();

    for (auto& half : dispersion)
        for (auto& a : half)
            a.line.clear();

    for (auto& a : allPassB)
        a.line.clear();

    for (auto& a : onset)
        a.line.clear();

    damp = {};
    feedback = {};
    low = {};
    inputState = {};
    toneFilter.clear();

    // The first segments are flat at 0 and end after 0.5 s (half 0) and 0.7 s (half 1).
    lfoFrom = {};
    lfoTo = {};
    lfoPhase = {};
    lfoStep = { 1.0 / (0.5 * sampleRate), 1.0 / (0.7 * sampleRate) };

    wetCut.reset();
    idle = true;
    silentSamples = 0;
}

void PlateReverb::snapToTargets() noexcept
{
    decaySeconds = decayTarget;
    toneAmount = toneTarget;
    updateDecay();
    updateTone();
    wetCut.snap();
}

void PlateReverb::setDensity (float newDensity) noexcept
{
    if (newDensity == density)
        return;

    density = newDensity;

    for (auto& side : diffusers)
        for (size_t k = 0; k < 6; ++k)
            side[k].gain = std::min (diffuserGains[k] * density, maxDiffuserGain);

    for (auto& half : dispersion)
        for (auto& a : half)
            a.gain = std::min (dispersionTableGain * density, maxDispersionGain);
}

void PlateReverb::updateDecay() noexcept
{
    // The mid and high band meet decayGain twice per half, so they fall by 60 dB in 0.91 T; the
    // low band meets decayGain * lowDecayRatio once per half and falls by 60 dB in 0.91 * 1.35 T.
    const auto t = (double) decaySeconds;
    const auto gain = std::pow (10.0, -tankDecayConstant / (0.91 * t));
    decayGain = (float) gain;
    lowDecayRatio = (float) (std::pow (10.0, -2.0 * tankDecayConstant / (0.91 * 1.35 * t)) / gain);
}

void PlateReverb::updateTone() noexcept
{
    const auto hz = std::min (0.45 * sampleRate, 3500.0 * std::pow (32.0 / 7.0, (double) toneAmount));
    toneFilter.designLowPass (hz, sampleRate, 1.4142136);
}

//==============================================================================
void PlateReverb::process (const float* const* in, float* const* out, int channels, int n, Ramp input, Ramp wet) noexcept
{
    wetCut.update (n, false);

    const auto inputSilent = input.start <= 0.0f && input.end <= 0.0f;

    if (idle && inputSilent)
    {
        drive.skip (n);
        makeUp.skip (n);
        preDelaySamples.skip (n);

        if (decaySeconds != decayTarget)
        {
            decaySeconds = decayTarget;
            updateDecay();
        }

        if (toneAmount != toneTarget)
        {
            toneAmount = toneTarget;
            updateTone();
        }

        return;
    }

    // Decay and tone move once per call, over about 50 ms.
    const auto q = (float) std::min ((double) n / (0.05 * sampleRate), 1.0);

    if (decaySeconds != decayTarget)
    {
        decaySeconds += (decayTarget - decaySeconds) * q;
        if (std::abs (decayTarget - decaySeconds) < 1.0e-4f)
            decaySeconds = decayTarget;
        updateDecay();
    }

    if (toneAmount != toneTarget)
    {
        toneAmount += (toneTarget - toneAmount) * q;
        if (std::abs (toneTarget - toneAmount) < 1.0e-4f)
            toneAmount = toneTarget;
        updateTone();
    }

    float peak = 0.0f;

    if (n > 0)
    {
        // The input saturation: tanh around a small offset, scaled so small signals keep gain 1.
        const auto c0 = std::tanh (0.08f);
        const auto c1 = 1.0f - c0 * c0;
        const auto outputs = std::min (channels, 2);
        // The glide never asks for more than 0.2 s; the bound only keeps a stray target inside the line.
        const auto longestPreDelay = (float) (preDelay[0].buffer.size() - 2);
        const Line* tankLines[6] { &delayA[0], &allPassB[0].line, &delayB[0],
                                   &delayA[1], &allPassB[1].line, &delayB[1] };

        for (int i = 0; i < n; ++i)
        {
            const auto gainOut = wet.at (i, n) * makeUp.getNextValue();
            const auto driveGain = drive.getNextValue();
            const auto distance = std::clamp (preDelaySamples.getNextValue(), 1.0f, longestPreDelay);
            const auto gainIn = input.at (i, n);
            const auto k = (int) distance;
            const auto fraction = distance - (float) k;

            float d[2], o[2];

            for (size_t s = 0; s < 2; ++s)
            {
                const auto* source = in[channels >= 2 ? s : 0];
                const auto x = (std::tanh (source[i] * driveGain + 0.08f) - c0) / c1 * gainIn;

                auto& line = preDelay[s];
                line.push (x);
                const auto near = line.read (k);
                const auto v = near + (line.read (k + 1) - near) * fraction;

                inputState[s] += (v - inputState[s]) * inputCoef;

                auto diffused = inputState[s];
                for (auto& a : diffusers[s])
                    diffused = a.process (diffused);

                d[s] = diffused;
            }

            for (size_t s = 0; s < 2; ++s)
                o[s] = onset[s].process (d[s]);

            for (size_t h = 0; h < 2; ++h)
            {
                lfoPhase[h] += lfoStep[h] * modRate;
                if (lfoPhase[h] >= 1.0)
                {
                    lfoPhase[h] -= 1.0;
                    lfoFrom[h] = lfoTo[h];
                    lfoTo[h] = 2.0 * lfoSeed.next() - 1.0;
                    lfoStep[h] = 1.0 / ((0.3 + 0.5 * lfoSeed.next()) * sampleRate);
                }

                const auto m = lfoFrom[h] + (lfoTo[h] - lfoFrom[h])
                                                * (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * lfoPhase[h]));
                const auto delay = m * modExcursion * modDepth + (double) modDelay[h];

                const auto u = decayGain * feedback[1 - h] + d[h];

                // Modulated all-pass, read before the write. Catmull-Rom between the samples
                // delayed by j and j + 1.
                auto& mod = modLines[h];
                const auto j = (int) delay;
                const auto f = (float) (delay - (double) j);
                const auto size = (int) mod.buffer.size();
                const auto p = mod.index - j;
                const auto wrap = [size] (int q) { return q < 0 ? q + size : q; };
                const auto* b = mod.buffer.data();
                const auto r = catmullRom (b[wrap (p + 1)], b[wrap (p)], b[wrap (p - 1)], b[wrap (p - 2)], f);
                const auto a = r + modulatedAllPassGain * u;
                mod.push (u - modulatedAllPassGain * a);

                delayA[h].push (a);
                const auto w = delayA[h].read (delayALength[h]);

                damp[h] += (w - damp[h]) * dampCoef;
                low[h] += (damp[h] - low[h]) * lowCoef;
                auto z = (damp[h] - low[h]) * decayGain + low[h] * lowDecayRatio;

                for (auto& a2 : dispersion[h])
                    z = a2.process (z);

                delayB[h].push (allPassB[h].process (z));
                feedback[h] = delayB[h].read (delayBLength[h]);
            }

            for (int c = 0; c < outputs; ++c)
            {
                const auto set = channels >= 2 ? c : 0;
                auto y = 0.5f * o[set];

                for (int row = 7 * set; row < 7 * set + 7; ++row)
                    y += taps[row].sign * tankLines[taps[row].line]->read (tapDistance[(size_t) row]);

                y = wetCut.process (0.164f * y, c);
                const auto filtered = (float) toneFilter.process (y, c);
                y = std::isfinite (filtered) ? softClip (2.06f * filtered) : 0.0f;

                out[c][i] += gainOut * y;
                peak = std::max (peak, std::abs (y));
            }
        }
    }

    if (inputSilent && (n <= 0 || peak < 1.0e-6f))
    {
        silentSamples += n;
        if (silentSamples > (int) std::lround (sampleRate))
            reset();
    }
    else
    {
        silentSamples = 0;
        idle = false;
    }
}

} // namespace quernfeld
