#include "SpringReverb.h"

namespace quernfeld
{
namespace
{
constexpr double springDelaysMs[2][3] { { 31.0, 37.3, 43.9 }, { 33.4, 40.1, 46.7 } };
constexpr float springDetune[3] { 0.0f, 0.035f, -0.035f };

// The spread of the random modulation segments: 0.4 s plus up to this much more.
constexpr double lfoSpread = 0.7999999999999999;

/** Maps a chirp amount onto a first-order all-pass coefficient. */
double warp (double f) noexcept
{
    const auto x = (f + 1.0) * 1.4285714285714286 / (1.0 - f);
    return (x - 1.0) / (x + 1.0);
}

/** Group delay in samples of a first-order all-pass with coefficient a at angular frequency w. */
double groupDelay (double a, double w) noexcept
{
    return (1.0 - a * a) / (1.0 + 2.0 * a * std::cos (w) + a * a);
}

/** Four-point read right after a push, at distance tau behind the write index (the index after
    the push): tau - 1 samples behind the newest sample. */
inline float readCubic (const DelayLine& line, int index, double tau) noexcept
{
    const auto size = line.size();
    const auto q = (double) index - tau;
    auto i = (int) q;
    if ((double) i > q)
        --i; // floor, without a library call
    const auto f = (float) (q - (double) i);

    // Every read distance is shorter than the line, so one wrap in either direction suffices.
    if (i < 0)
        i += size;
    else if (i >= size)
        i -= size;

    const auto* b = line.buffer.data();
    const auto im1 = i == 0 ? size - 1 : i - 1;
    const auto i1 = i + 1 == size ? 0 : i + 1;
    const auto i2 = i1 + 1 == size ? 0 : i1 + 1;
    return catmullRom (b[im1], b[i], b[i1], b[i2], f);
}

inline float readCubic (const DelayLine& line, double tau) noexcept
{
    return readCubic (line, line.index, tau);
}

int lineLength (double samples) noexcept
{
    return std::max ((int) std::ceil (samples), 0) + 8;
}
} // namespace

SpringReverb::SpringReverb() = default;
SpringReverb::~SpringReverb() = default;

void SpringReverb::prepare (double newSampleRate)
{
    const auto rate = newSampleRate;

    for (auto& line : preDelay)
        line.setSize (lineLength (0.25 * rate));
    preDelaySamples.reset (rate, 0.05);
    sampleRate = rate;

    stretch = std::max ((int) std::nearbyint (rate / 8600.0), 1);
    modSpan = 0.00012 * rate;

    chirp.stages = chirpStages;
    chirp.stretch = stretch;
    chirp.index = 0;
    chirp.state.assign ((size_t) (chirpStages * stretch), Lanes {});
    chirp.coef.fill ((float) warp (0.3 + 0.5 * dripAmount));

    dripChirp.stages = dripStages;
    dripChirp.stretch = 1;
    dripChirp.index = 0;
    dripChirp.state.assign ((size_t) dripStages, Lanes {});
    dripChirp.coef.fill (-0.55f);

    attackCoef = (float) (1.0 - std::exp (-1.0 / (0.005 * rate)));
    releaseCoef = (float) (1.0 - std::exp (-1.0 / (0.4 * rate)));

    presenceFilter.designPeak (2400.0, rate, 1.0, 2.5);

    const auto bandLimit = 0.92 * rate / (2.0 * stretch);
    const auto dampingTau = 2.893726238034461e-05;
    const auto c = 2.0 * rate;
    const auto dripW = juce::MathConstants<double>::twoPi * 6000.0 / rate;
    auto shortest = std::numeric_limits<double>::max();

    for (int s = 0; s < 2; ++s)
    {
        for (int j = 0; j < springsPerSide; ++j)
        {
            auto& sp = springs[(size_t) s][(size_t) j];
            sp.detune = springDetune[j];

            sp.lowPassA.designLowPass (bandLimit, rate, 1.0824);
            sp.lowPassB.designLowPass (bandLimit, rate, 2.6132);
            sp.dripHighPass.designHighPass (rate / (2.0 * stretch), rate, 1.4142136);

            sp.damping.b0 = sp.damping.b1 = 1.0 / (1.0 + c * dampingTau);
            sp.damping.a1 = (1.0 - c * dampingTau) / (1.0 + c * dampingTau);

            sp.delay = springDelaysMs[s][j] * 0.001 * rate;
            sp.dripDelay = 0.55 * sp.delay;
            sp.line.setSize (lineLength (sp.delay + 3.0 * modSpan));
            sp.dripLine.setSize (lineLength (sp.dripDelay + 3.0 * modSpan));

            sp.dripLoopDelay = dripStages * groupDelay (-0.55, dripW) + sp.dripDelay;

            shortest = std::min (shortest, sp.dripDelay - 1.5 * modSpan);
        }
    }

    // The loops are run a chunk at a time: every read of a chunk must reach only samples pushed
    // before the chunk, which holds while the shortest read distance exceeds the chunk by a margin.
    chunkLimit = juce::jlimit (1, maxChunk, (int) shortest - 4);

    inputHighPass.designHighPass (150.0, rate, 1.4142136);

    // tanh of the bias exactly as the drive computes it, so silence drives to exactly 0.
    tanhBias = fastTanh (driveBias);

    // The drive's bias turns any signal into some DC, which the loops would pile up (they pass DC
    // nearly unchanged); a one-pole high-pass at 5 Hz right after the drive keeps it out.
    const auto wBlock = c * std::tan (juce::MathConstants<double>::pi * 5.0 / rate);
    dcBlocker.b0 = c / (c + wBlock);
    dcBlocker.b1 = -c / (c + wBlock);
    dcBlocker.a1 = (wBlock - c) / (wBlock + c);

    wetCut.prepare (rate);

    drive.reset (rate, 0.05);
    makeUp.reset (rate, 0.05);

    reset();
    updateDrip (dripAmount); // each spring's chirp coefficient, its loop delay and the feedback gains
    designTone();
}

void SpringReverb::reset()
{
    for (auto& line : preDelay)
        line.clear();

    for (auto* chain : { &chirp, &dripChirp })
    {
        std::fill (chain->state.begin(), chain->state.end(), Lanes {});
        chain->index = 0;
    }

    envelope = 0.0f;

    for (auto& side : springs)
    {
        for (auto& sp : side)
        {
            sp.lowPassA.clear();
            sp.lowPassB.clear();
            sp.dripHighPass.clear();
            sp.damping.clear();
            sp.line.clear();
            sp.dripLine.clear();
            sp.out = sp.dripOut = 0.0f;
            sp.lfoFrom = sp.lfoTo = sp.lfoPhase = 0.0;
            sp.lfoStep = 1.0 / ((0.4 + lfoSpread * lfoSeed.next()) * sampleRate);
        }
    }

    presenceFilter.clear();
    inputHighPass.clear();
    dripShelf.clear();
    dcBlocker.clear();
    toneFilter.clear();
    wetCut.reset();

    idle = true;
    silentSamples = 0;
}

void SpringReverb::snapToTargets()
{
    decaySeconds = decayTarget;
    toneAmount = toneTarget;
    dripAmount = dripTarget;
    updateDrip (dripAmount);
    designTone();
    wetCut.snap();
}

void SpringReverb::designTone()
{
    const auto fc = std::min (0.45 * sampleRate, 2500.0 * std::pow (4.0, (double) toneAmount));
    toneFilter.designLowPass (fc, sampleRate, 1.4142136);
}

void SpringReverb::updateDrip (float drip)
{
    dripAmount = drip;
    const auto w = stretch * juce::MathConstants<double>::twoPi * 1000.0 / sampleRate;

    for (int s = 0; s < 2; ++s)
    {
        for (int j = 0; j < springsPerSide; ++j)
        {
            auto& sp = springs[(size_t) s][(size_t) j];
            auto& a = chirp.coef[(size_t) (springsPerSide * s + j)];
            a = (float) warp (0.3 + 0.5 * (double) drip + sp.detune);
            sp.loopDelay = chirpStages * stretch * groupDelay (a, w) + sp.delay;
        }
    }

    dripLevel = 0.5f * drip;

    // High shelf from 1500 Hz: flat up to a drip of 0.5, then up to +10 dB at 1.
    const auto g = std::pow (10.0, std::max (2.0 * drip - 1.0, 0.0) * 10.0 / 20.0);
    const auto fc = std::min (0.49 * sampleRate, 1500.0);
    const auto c = 2.0 * sampleRate;
    const auto w0 = c * std::tan (juce::MathConstants<double>::pi * fc / sampleRate) * std::sqrt (g);
    dripShelf.b0 = (g * c + w0) / (c + w0);
    dripShelf.b1 = (w0 - g * c) / (c + w0);
    dripShelf.a1 = (w0 - c) / (w0 + c);

    updateDecay (decaySeconds);
}

void SpringReverb::updateDecay (float seconds)
{
    decaySeconds = seconds;
    const auto pi = juce::MathConstants<double>::pi;
    const auto ratio = std::tan (pi * 1000.0 / sampleRate) / std::tan (pi * 5500.0 / sampleRate);
    const auto k = 1.0 / std::sqrt (ratio * ratio + 1.0);
    const auto d = (double) seconds * sampleRate;

    for (auto& side : springs)
    {
        for (auto& sp : side)
        {
            sp.gain = (float) (std::pow (10.0, -3.0 * sp.loopDelay / d) / k);
            sp.dripGain = (float) std::pow (10.0, -3.0 * sp.dripLoopDelay / (0.5 * d));
        }
    }
}

void SpringReverb::process (float* const* io, int channels, int n, Ramp input, Ramp dry, Ramp wet)
{
    if (n <= 0 || channels <= 0)
        return;

    const auto stereo = channels >= 2;
    wetCut.update (n, false);

    if (idle && input.start <= 0.0f && input.end <= 0.0f)
    {
        drive.skip (n);
        makeUp.skip (n);

        if (decaySeconds != decayTarget || dripAmount != dripTarget)
        {
            decaySeconds = decayTarget;
            updateDrip (dripTarget);
        }

        if (toneAmount != toneTarget)
        {
            toneAmount = toneTarget;
            designTone();
        }

        for (int c = 0; c < (stereo ? 2 : 1); ++c)
            for (int i = 0; i < n; ++i)
                io[c][i] *= dry.at (i, n);

        return;
    }

    const auto decayMoved = approachTarget (decaySeconds, decayTarget, n, sampleRate);
    const auto dripMoved = approachTarget (dripAmount, dripTarget, n, sampleRate);
    const auto toneMoved = approachTarget (toneAmount, toneTarget, n, sampleRate);

    if (dripMoved)
        updateDrip (dripAmount);
    else if (decayMoved)
        updateDecay (decaySeconds);

    if (toneMoved)
        designTone();

    auto peak = 0.0f;

    for (int offset = 0; offset < n; offset += chunkLimit)
        runChunk (io, channels, offset, std::min (chunkLimit, n - offset), n, input, dry, wet, peak);

    if (countSilence (input.start <= 0.0f && input.end <= 0.0f, peak, n, sampleRate, silentSamples, idle))
        reset();
}

void SpringReverb::runChunk (float* const* io, int channels, int offset, int len, int n,
                             Ramp input, Ramp dry, Ramp wet, float& peak)
{
    // The chunk runs in phases rather than sample by sample: the loops read only samples pushed
    // before the chunk (every read distance exceeds the chunk), so all reads can come first, then
    // the cascades stage by stage over the whole chunk, then the filters and pushes.
    constexpr int numSprings = 2 * springsPerSide;
    const auto stereo = channels >= 2;
    const auto slope = 1.0f - tanhBias * tanhBias;

    float p[2][maxChunk], makeUpGains[maxChunk], dripMix[maxChunk];
    double depth[maxChunk], mods[numSprings][maxChunk];

    // 1. Input stage, level follower and modulation, sample by sample.
    for (int k = 0; k < len; ++k)
    {
        const auto i = offset + k;
        makeUpGains[k] = makeUp.getNextValue();
        const auto driveGain = drive.getNextValue();

        const auto left = io[0][i];
        const auto right = stereo ? io[1][i] : left;
        const auto mid = (left + right) / 2.0f, side = (left - right) / 4.0f;
        const float sideIn[2] { mid + side, mid - side };
        const auto gIn = input.at (i, n);

        // Pre-delay: the lines are always written, so a pre-delay raised from 0 reads recent input.
        auto usePreDelay = true;
        float distance;
        if (preDelaySamples.isSmoothing())
        {
            distance = std::max (preDelaySamples.getNextValue(), 2.0f);
        }
        else
        {
            const auto target = preDelaySamples.getTargetValue();
            usePreDelay = target > 0.0f;
            distance = std::max (target, 2.0f);
        }

        for (int s = 0; s < 2; ++s)
        {
            auto x = (float) inputHighPass.process (sideIn[s], s);
            x = (float) dripShelf.process (x, s);
            const auto driven = (fastTanh (x * driveGain + driveBias) - tanhBias) / slope;
            const auto e = (float) dcBlocker.process (driven, s) * gIn;
            preDelay[(size_t) s].push (e);
            p[s][k] = usePreDelay ? readCubic (preDelay[(size_t) s], distance) : e;
        }

        const auto level = std::max (std::abs (p[0][k]), std::abs (p[1][k]));
        envelope += (level - envelope) * (level > envelope ? attackCoef : releaseCoef);
        const auto lvl = std::min (2.0f * envelope, 1.0f);
        depth[k] = (1.0 + 2.0 * lvl) * modSpan;
        dripMix[k] = (1.0f + lvl) * dripLevel;

        for (int sp = 0; sp < numSprings; ++sp)
        {
            auto& spring = springs[(size_t) (sp / springsPerSide)][(size_t) (sp % springsPerSide)];
            spring.lfoPhase += spring.lfoStep;
            if (spring.lfoPhase >= 1.0)
            {
                spring.lfoPhase -= 1.0;
                spring.lfoFrom = spring.lfoTo;
                spring.lfoTo = 2.0 * lfoSeed.next() - 1.0;
                spring.lfoStep = 1.0 / ((0.4 + lfoSpread * lfoSeed.next()) * sampleRate);
            }
            mods[sp][k] = spring.lfoFrom + (spring.lfoTo - spring.lfoFrom) * raisedCosine (spring.lfoPhase);
        }
    }

    // 2. Every read of the chunk, each right after its (later) push, and the chain inputs, which
    //    feed back the previous sample's reads.
    float outs[numSprings][maxChunk], dripOuts[numSprings][maxChunk];
    alignas (32) Lanes chirpX[maxChunk], dripX[maxChunk];

    for (int sp = 0; sp < numSprings; ++sp)
    {
        const auto s = sp / springsPerSide;
        auto& spring = springs[(size_t) s][(size_t) (sp % springsPerSide)];
        auto index = spring.line.index, dripIndex = spring.dripLine.index;

        for (int k = 0; k < len; ++k)
        {
            if (++index == spring.line.size())
                index = 0;
            if (++dripIndex == spring.dripLine.size())
                dripIndex = 0;

            chirpX[k][(size_t) sp] = spring.gain * (k == 0 ? spring.out : outs[sp][k - 1]) + p[s][k];
            dripX[k][(size_t) sp] = spring.dripGain * (k == 0 ? spring.dripOut : dripOuts[sp][k - 1]) + p[s][k];

            outs[sp][k] = readCubic (spring.line, index, spring.delay + mods[sp][k] * depth[k]);
            dripOuts[sp][k] = readCubic (spring.dripLine, dripIndex, spring.dripDelay + 0.5 * mods[sp][k] * depth[k]);
        }
    }

    for (int k = 0; k < len; ++k)
        for (size_t lane = numSprings; lane < lanes; ++lane)
            chirpX[k][lane] = dripX[k][lane] = 0.0f;

    // 3. The two cascades, stage by stage over the chunk, all lanes at once.
    int slots[maxChunk];
    for (int k = 0, slot = chirp.index; k < len; ++k)
    {
        slots[k] = slot;
        if (++slot == stretch)
            slot = 0;
    }

    // One all-pass step on eight lanes: v = x - a s; s := v; x := a v + s.
    const auto step = [] (Lanes& x, Lanes& state, const Lanes& coef) noexcept
    {
        for (size_t l = 0; l < lanes; ++l)
        {
            const auto old = state[l];
            const auto v = x[l] - coef[l] * old;
            state[l] = v;
            x[l] = coef[l] * v + old;
        }
    };

    // Stages run in blocks, each sample passing through a whole block before the next sample
    // enters it: the lanes stay in registers, and the out-of-order core overlaps neighbouring
    // samples along the diagonal (each drip stage is one chain through the chunk).
    const auto chirpCoef = chirp.coef, dripCoef = dripChirp.coef;
    for (int first = 0; first < chirpStages; first += stageBlock)
    {
        auto* blockState = chirp.state.data() + first * stretch;
        for (int k = 0; k < len; ++k)
        {
            auto x = chirpX[k];
            for (int b = 0; b < stageBlock; ++b)
                step (x, blockState[b * stretch + slots[k]], chirpCoef);
            chirpX[k] = x;
        }

        if (first < dripStages)
        {
            auto* dripState = dripChirp.state.data() + first;
            for (int k = 0; k < len; ++k)
            {
                auto x = dripX[k];
                for (int b = 0; b < stageBlock; ++b)
                    step (x, dripState[b], dripCoef);
                dripX[k] = x;
            }
        }
    }
    chirp.index = (chirp.index + len) % stretch;

    // 4. Band limit, damping and the pushes; the sums per side.
    float acc[2][maxChunk] {};
    for (int sp = 0; sp < numSprings; ++sp)
    {
        const auto s = sp / springsPerSide;
        auto& spring = springs[(size_t) s][(size_t) (sp % springsPerSide)];

        for (int k = 0; k < len; ++k)
        {
            auto y = spring.lowPassA.process (chirpX[k][(size_t) sp], 0);
            y = spring.lowPassB.process (y, 0);
            y = spring.damping.process (y, 0);
            spring.line.push ((float) y);
            spring.dripLine.push ((float) spring.dripHighPass.process (dripX[k][(size_t) sp], 0));
            acc[s][k] += outs[sp][k] + dripMix[k] * dripOuts[sp][k];
        }

        spring.out = outs[sp][len - 1];
        spring.dripOut = dripOuts[sp][len - 1];
    }

    // 5. Output stage.
    for (int c = 0; c < (stereo ? 2 : 1); ++c)
    {
        for (int k = 0; k < len; ++k)
        {
            const auto i = offset + k;
            auto y = acc[c][k] * 0.8165f;
            y *= 0.23f;
            y = (float) toneFilter.process (presenceFilter.process (y, c), c);
            y = wetCut.process (y, c);
            y = gainAndSoftClip (y, 1.93f);
            io[c][i] = io[c][i] * dry.at (i, n) + wet.at (i, n) * makeUpGains[k] * y;
            peak = std::max (peak, std::abs (y));
        }
    }
}
} // namespace quernfeld
