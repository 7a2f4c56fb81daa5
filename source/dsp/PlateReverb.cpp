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
std::array<const PlateReverb::Line*, 6> PlateReverb::tapLines() const noexcept
{
    return { &delayA[0], &allPassB[0].line, &delayB[0], &delayA[1], &allPassB[1].line, &delayB[1] };
}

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

    // A run may not be longer than the path from the end of one tank half back to the start of the
    // other, nor than the first delay of a half, nor than the room a tap leaves behind it in its
    // line; at any usual rate that is far off.
    const auto tankLines = tapLines();
    runLength = std::min ({ maxRunLength, delayBLength[0] - 1, delayBLength[1], delayALength[0] - 1, delayALength[1] - 1 });
    for (size_t r = 0; r < 14; ++r)
        runLength = std::min (runLength, (int) tankLines[(size_t) taps[r].line]->buffer.size() - tapDistance[r]);
    runLength = std::max (runLength, 1);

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
namespace
{
constexpr int maxRun = PlateReverb::maxRunLength;

/** Position p moved by delta and wrapped into [0, size), for |delta| < size. */
inline int wrapped (int p, int delta, int size) noexcept
{
    p += delta;
    return p < 0 ? p + size : (p >= size ? p - size : p);
}

/** Copies n samples of a ring buffer from position `from` on, wrapping at the end. */
inline void readRing (const float* data, int size, int from, float* dest, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        dest[i] = data[from];
        if (++from == size)
            from = 0;
    }
}

/** Pushes n samples into a line, in order. */
inline void pushRun (PlateReverb::Line& line, const float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        line.push (x[i]);
}

/** Runs an all-pass over n samples in place, the same arithmetic as AllPass::process per sample.
    When the delay is at least n, every sample read is older than the run, so the run is read
    first, computed in one sweep and written back. */
void runAllPass (PlateReverb::AllPass& a, float* x, int n) noexcept
{
    const auto g = a.gain;

    if (a.delay < n)
    {
        for (int i = 0; i < n; ++i)
            x[i] = a.process (x[i]);
        return;
    }

    auto& line = a.line;
    const auto size = (int) line.buffer.size();
    const auto from = wrapped (line.index, -a.delay, size);

    if (from + n <= size && line.index + n <= size)
    {
        // Neither the samples read nor those written wrap, but they can overlap: in a line only a
        // little longer than its delay the samples read start just after those written. The read
        // runs ahead of the write (or lies wholly behind it), so a chunk read in full before any of
        // it is written never sees a sample this run wrote.
        const float* read = line.buffer.data() + from;
        float* write = line.buffer.data() + line.index;
        constexpr int chunk = 8;
        int i = 0;

        for (; i + chunk <= n; i += chunk)
        {
            float v[chunk], io[chunk], w[chunk];
            for (int k = 0; k < chunk; ++k)
                v[k] = read[i + k];
            for (int k = 0; k < chunk; ++k)
                io[k] = x[i + k];
            for (int k = 0; k < chunk; ++k)
            {
                const auto y = v[k] - g * io[k];
                w[k] = io[k] + g * y;
                io[k] = y;
            }
            for (int k = 0; k < chunk; ++k)
                write[i + k] = w[k];
            for (int k = 0; k < chunk; ++k)
                x[i + k] = io[k];
        }

        for (; i < n; ++i)
        {
            const auto y = read[i] - g * x[i];
            write[i] = x[i] + g * y;
            x[i] = y;
        }

        line.index = wrapped (line.index, n, size);
        return;
    }

    float v[maxRun], w[maxRun];
    readRing (line.buffer.data(), size, from, v, n);

    for (int i = 0; i < n; ++i)
    {
        const auto y = v[i] - g * x[i];
        w[i] = x[i] + g * y;
        x[i] = y;
    }

    pushRun (line, w, n);
}
} // namespace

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

    if (approachTarget (decaySeconds, decayTarget, n, sampleRate))
        updateDecay();

    if (approachTarget (toneAmount, toneTarget, n, sampleRate))
        updateTone();

    float peak = 0.0f;

    for (int start = 0; start < n; start += runLength)
        peak = std::max (peak, renderRun (in, out, channels, start, std::min (runLength, n - start), n, input, wet));

    if (countSilence (inputSilent, peak, n, sampleRate, silentSamples, idle))
        reset();
}

/*  One run of m samples, stage by stage: every stage sees each sample in order and does the same
    arithmetic as a pass per sample would, and values only flow from earlier stages to later ones.
    The one path back, from the end of one half to the start of the other, reads samples of delayB
    that are older than the run (runLength keeps it so), and the output taps read the tank lines
    after the run at positions moved back by the samples that followed. */
float PlateReverb::renderRun (const float* const* in, float* const* out, int channels, int start, int m, int n,
                              Ramp input, Ramp wet) noexcept
{
    float gainIn[maxRun], gainOut[maxRun], driveGain[maxRun], distance[maxRun];
    // The glide never asks for more than 0.2 s; the bound only keeps a stray target inside the line.
    const auto longestPreDelay = (float) (preDelay[0].buffer.size() - 2);

    for (int i = 0; i < m; ++i)
    {
        gainOut[i] = wet.at (start + i, n) * makeUp.getNextValue();
        driveGain[i] = drive.getNextValue();
        distance[i] = std::clamp (preDelaySamples.getNextValue(), 1.0f, longestPreDelay);
        gainIn[i] = input.at (start + i, n);
    }

    // Input chain of each side: saturation (small signals keep gain 1, large ones saturate
    // asymmetrically), pre-delay, 14 kHz smoothing, six diffusers; the onset all-pass on a copy.
    float d[2][maxRun], o[2][maxRun];
    const auto c0 = fastTanh (0.08f);
    const auto c1 = 1.0f - c0 * c0;

    for (size_t s = 0; s < 2; ++s)
    {
        const auto* source = in[channels >= 2 ? s : 0] + start;
        float x[maxRun];

        for (int i = 0; i < m; ++i)
            x[i] = (fastTanh (source[i] * driveGain[i] + 0.08f) - c0) / c1 * gainIn[i];

        auto& line = preDelay[s];
        auto smooth = inputState[s];

        for (int i = 0; i < m; ++i)
        {
            line.push (x[i]);
            const auto k = (int) distance[i];
            const auto near = line.read (k);
            const auto v = near + (line.read (k + 1) - near) * (distance[i] - (float) k);
            smooth += (v - smooth) * inputCoef;
            d[s][i] = smooth;
        }

        inputState[s] = smooth;

        for (auto& a : diffusers[s])
            runAllPass (a, d[s], m);

        std::copy (d[s], d[s] + m, o[s]);
        runAllPass (onset[s], o[s], m);
    }

    // Modulation of both halves, sample by sample and half 0 first, as the shared generator is drawn.
    double modulated[2][maxRun];

    for (int i = 0; i < m; ++i)
    {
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

            const auto mod = lfoFrom[h] + (lfoTo[h] - lfoFrom[h]) * raisedCosine (lfoPhase[h]);
            modulated[h][i] = mod * modExcursion * modDepth + (double) modDelay[h];
        }
    }

    // Tank input: half 0 takes what half 1 read from its second delay in the sample before, half 1
    // what half 0 read in the same sample. Both are older than the run; take them before the run's
    // pushes overwrite them.
    float u[2][maxRun];
    {
        const auto& b1 = delayB[1];
        const auto& b0 = delayB[0];
        readRing (b1.buffer.data(), (int) b1.buffer.size(), wrapped (b1.index, -delayBLength[1], (int) b1.buffer.size()), u[0], m);
        readRing (b0.buffer.data(), (int) b0.buffer.size(), wrapped (b0.index, 1 - delayBLength[0], (int) b0.buffer.size()), u[1], m);

        for (size_t h = 0; h < 2; ++h)
            for (int i = 0; i < m; ++i)
                u[h][i] = decayGain * u[h][i] + d[h][i];
    }

    float t[2][maxRun], w[2][maxRun];

    for (size_t h = 0; h < 2; ++h)
    {
        // Modulated all-pass, read before the write: Catmull-Rom between the samples delayed by
        // j and j + 1.
        auto& ml = modLines[h];
        const auto* data = ml.buffer.data();
        const auto size = (int) ml.buffer.size();

        for (int i = 0; i < m; ++i)
        {
            const auto delay = modulated[h][i];
            const auto j = (int) delay;
            const auto f = (float) (delay - (double) j);
            const auto p = ml.index - j;
            const auto r = p >= 2 && p + 1 < size
                               ? catmullRom (data[p + 1], data[p], data[p - 1], data[p - 2], f)
                               : catmullRom (ml.read (j - 1), ml.read (j), ml.read (j + 1), ml.read (j + 2), f);
            const auto a = r + modulatedAllPassGain * u[h][i];
            ml.push (u[h][i] - modulatedAllPassGain * a);
            t[h][i] = a;
        }

        // The first delay: what it gives in this run was pushed before the run began.
        auto& lineA = delayA[h];
        const auto sizeA = (int) lineA.buffer.size();
        readRing (lineA.buffer.data(), sizeA, wrapped (lineA.index, 1 - delayALength[h], sizeA), w[h], m);
        pushRun (lineA, t[h], m);
    }

    // Damping and the low-band split, both halves side by side.
    {
        auto damp0 = damp[0], low0 = low[0], damp1 = damp[1], low1 = low[1];

        for (int i = 0; i < m; ++i)
        {
            damp0 += (w[0][i] - damp0) * dampCoef;
            low0 += (damp0 - low0) * lowCoef;
            t[0][i] = (damp0 - low0) * decayGain + low0 * lowDecayRatio;
            damp1 += (w[1][i] - damp1) * dampCoef;
            low1 += (damp1 - low1) * lowCoef;
            t[1][i] = (damp1 - low1) * decayGain + low1 * lowDecayRatio;
        }

        damp = { damp0, damp1 };
        low = { low0, low1 };
    }

    for (size_t h = 0; h < 2; ++h)
    {
        for (auto& a : dispersion[h])
            runAllPass (a, t[h], m);

        runAllPass (allPassB[h], t[h], m);
        pushRun (delayB[h], t[h], m);
        feedback[h] = delayB[h].read (delayBLength[h]);
    }

    // Output taps as the lines stood after each sample, the onset, then the output stage.
    const auto outputs = std::min (channels, 2);
    const auto tankLines = tapLines();
    float y[2][maxRun];

    for (int c = 0; c < outputs; ++c)
    {
        const auto set = channels >= 2 ? c : 0;

        for (int i = 0; i < m; ++i)
            y[c][i] = 0.5f * o[set][i];

        for (int row = 7 * set; row < 7 * set + 7; ++row)
        {
            const auto& line = *tankLines[(size_t) taps[row].line];
            const auto size = (int) line.buffer.size();
            const auto* data = line.buffer.data();
            const auto sign = taps[row].sign;
            const auto from = wrapped (line.index, -(m - 1) - tapDistance[(size_t) row], size);
            const auto first = std::min (m, size - from);

            for (int i = 0; i < first; ++i)
                y[c][i] += sign * data[from + i];
            for (int i = first; i < m; ++i)
                y[c][i] += sign * data[i - first];
        }
    }

    float peak = 0.0f;

    for (int i = 0; i < m; ++i)
    {
        for (int c = 0; c < outputs; ++c)
        {
            const auto cut = wetCut.process (0.164f * y[c][i], c);
            const auto filtered = (float) toneFilter.process (cut, c);
            const auto clipped = gainAndSoftClip (filtered, 2.06f);
            out[c][start + i] += gainOut[i] * clipped;
            peak = std::max (peak, std::abs (clipped));
        }
    }

    return peak;
}

} // namespace quernfeld
