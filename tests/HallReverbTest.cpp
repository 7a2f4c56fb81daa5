// The hall model rendered directly: decay times measured on its impulse responses, the early
// reflection taps, silence and the idle rule, robustness at every extreme setting, determinism and
// channel handling.

#include "Measure.h"
#include "ModelHarness.h"
#include "Signals.h"

#include "PluginProcessor.h"
#include "dsp/HallReverb.h"

#include <gtest/gtest.h>

#include <array>

using quernfeld::HallReverb;
using namespace measure;

namespace
{
/** The hall's parameters in their own units, as the host sets them. */
struct HallSettings
{
    const char* name = "default";
    float dwell = 5.0f;         // 0..10
    float decayPosition = 4.0f; // "hallDecay" table position 0..6
    float tone = 5.0f;          // 0..10
    float density = 7.0f;       // 0..10
    float mod = 0.0f;           // %
    float modSpeed = 50.0f;     // %
    float preDelayMs = 20.0f;
    float lowCutHz = 20.0f;
    float highCutHz = 20000.0f;
    double sampleRate = 48000.0;
};

float decaySeconds (float position)
{
    return juce::jlimit (0.5f, 20.0f, QuernfeldEffectsAudioProcessor::tableSeconds (
                                          QuernfeldEffectsAudioProcessor::hallDecaysSeconds, 7, position));
}

float makeUpGain (float dwell) { return models::driveGains (dwell, 30.0f, -12.0f).makeUp; }

/** Writes the hall's targets the way the engine's target update does, then snaps. */
void apply (HallReverb& hall, const HallSettings& s)
{
    const auto gains = models::driveGains (s.dwell, 30.0f, -12.0f);
    hall.drive.setCurrentAndTargetValue (gains.drive);
    hall.makeUp.setCurrentAndTargetValue (gains.makeUp);
    hall.preDelaySamples.setCurrentAndTargetValue (models::preDelaySamples (s.preDelayMs, 0.2, s.sampleRate));
    hall.decayTarget = decaySeconds (s.decayPosition);
    hall.toneTarget = models::share (s.tone);
    hall.modDepth = models::modDepth (s.mod);
    hall.modRate = models::modRate (s.modSpeed);
    hall.setDensity (QuernfeldEffectsAudioProcessor::densityOf (s.density, 0.15f));
    models::setCuts (hall.wetCut, s.lowCutHz, s.highCutHz);
    hall.snapToTargets();
}

using models::render;

/** A fresh hall, prepared and set. */
std::unique_ptr<HallReverb> makeHall (const HallSettings& settings)
{
    auto hall = std::make_unique<HallReverb>();
    hall->prepare (settings.sampleRate);
    apply (*hall, settings);
    return hall;
}

int samples (double seconds, double sampleRate = 48000.0) { return (int) std::lround (seconds * sampleRate); }
} // namespace

// ---------------------------------------------------------------------------------------------
// Decay

namespace
{
struct BandDecays
{
    double low, mid, high;
};

/** Decay times (T30, both channels) of the low (25..70 Hz), middle (350..700 Hz) and high
    (6..9 kHz) bands of the impulse response. */
BandDecays measureDecays (const HallSettings& settings)
{
    juce::ScopedNoDenormals noDenormals;
    auto hall = makeHall (settings);
    const auto seconds = decaySeconds (settings.decayPosition);
    const auto sr = settings.sampleRate;
    const auto out = render (*hall, impulse (samples (1.4 * seconds + 0.3, sr), 0.5f));
    const auto band = [&] (double low, double high)
    {
        return decayTime60 ({ bandPass (out.left, low, high, sr, 4), bandPass (out.right, low, high, sr, 4) }, sr, -5.0, -35.0);
    };
    return { band (25.0, 70.0), band (350.0, 700.0), band (6000.0, 9000.0) };
}
} // namespace

TEST (HallReverbDecay, BandsFollowTheDecaySetting)
{
    struct Case
    {
        float position;
        double seconds;
    };
    const Case cases[] { { 0.0f, 1.0 }, { 2.0f, 2.0 }, { 4.0f, 4.0 }, { 6.0f, 10.0 } };

    std::array<double, std::size (cases)> mid {};
    for (size_t c = 0; c < std::size (cases); ++c)
    {
        SCOPED_TRACE (cases[c].seconds);
        HallSettings settings;
        settings.decayPosition = cases[c].position;
        const auto decays = measureDecays (settings);
        mid[c] = decays.mid;
        EXPECT_NEAR (decays.mid, cases[c].seconds, 0.2 * cases[c].seconds);
        // The low band rings 1.35 times as long (blended a little with the middle by the gentle
        // crossover).
        EXPECT_NEAR (decays.low / decays.mid, 1.35, 0.15);
        EXPECT_LT (decays.high, decays.mid);
    }

    // Ratios between settings hold more tightly than each absolute time.
    EXPECT_NEAR (mid[3] / mid[2], 10.0 / 4.0, 0.1 * 10.0 / 4.0);
    EXPECT_NEAR (mid[2] / mid[0], 4.0 / 1.0, 0.1 * 4.0 / 1.0);
}

TEST (HallReverbDecay, HighBandFollowsTheTone)
{
    // The high band falls in 0.16 + 0.46 * tone of the middle band's time; the one-pole crossover
    // at 3 kHz blends in a little of the middle band, so the measured ratio sits somewhat closer
    // to 1 at the dark end.
    auto previous = 0.0;
    for (const auto tone : { 0.0f, 5.0f, 10.0f })
    {
        SCOPED_TRACE (tone);
        HallSettings settings;
        settings.tone = tone;
        const auto decays = measureDecays (settings);
        const auto ratio = decays.high / decays.mid;
        EXPECT_NEAR (ratio, 0.16 + 0.046 * tone, 0.15);
        EXPECT_GT (ratio, previous + 0.1);
        previous = ratio;
    }
}

// ---------------------------------------------------------------------------------------------
// Early reflections

TEST (HallReverbEarlyReflections, ThirtyTwoTapsPerSideFromTheImageRoom)
{
    struct Case
    {
        double sampleRate;
        int firstLeft, lastLeft, firstRight, lastRight; // 0 where not checked
    };
    const Case cases[] { { 48000.0, 554, 2180, 557, 2315 }, { 44100.0, 0, 0, 0, 0 }, { 96000.0, 0, 0, 0, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        HallReverb hall;
        hall.prepare (c.sampleRate);

        for (int side = 0; side < 2; ++side)
        {
            SCOPED_TRACE (side);
            const auto& taps = hall.getEarlyTaps (side);
            auto energy = 0.0;
            for (size_t t = 0; t < taps.size(); ++t)
            {
                const auto& tap = taps[t];
                EXPECT_GT (tap.gain, 0.0f) << "tap " << t;
                if (t > 0)
                    EXPECT_GE (tap.delay, taps[t - 1].delay) << "tap " << t;

                // Air group by arrival: up to 20, 40, 65 ms, later.
                const auto ms = tap.delay * 1000.0 / c.sampleRate;
                EXPECT_GE (ms, 5.0 - 1e3 / c.sampleRate);
                EXPECT_LE (ms, 90.0 + 1e3 / c.sampleRate);
                const auto group = ms <= 20.0 ? 0 : ms <= 40.0 ? 1 : ms <= 65.0 ? 2 : 3;
                if (std::abs (ms - 20.0) > 0.05 && std::abs (ms - 40.0) > 0.05 && std::abs (ms - 65.0) > 0.05)
                    EXPECT_EQ (tap.group, group) << "tap " << t;

                // Undo the arrival weighting: the bare image gains have unit energy.
                const auto bare = tap.gain / (0.4 + 0.6 * std::min (ms / 60.0, 1.0));
                energy += bare * bare;
            }
            EXPECT_NEAR (energy, 1.0, 2e-3);
            EXPECT_EQ (taps.front().group, 0);
            EXPECT_EQ (taps.back().group, 2);

            if (c.firstLeft > 0)
            {
                EXPECT_EQ (taps.front().delay, side == 0 ? c.firstLeft : c.firstRight);
                EXPECT_EQ (taps.back().delay, side == 0 ? c.lastLeft : c.lastRight);
            }
        }
    }
}

TEST (HallReverbEarlyReflections, CubicReadInterpolatesTowardTheOlderSample)
{
    HallReverb::Line line;
    line.setSize (16);
    line.buffer[0] = 1000.0f; // the oldest slot, next to be written after 16 pushes
    for (int k = 1; k <= 15; ++k)
        line.push ((float) k); // the newest sample (15) ends at slot 14, the write index at 15
    line.push (16.0f);         // slot 15; the write index wraps to the stale 1000 at slot 0

    const auto base = line.index;
    EXPECT_EQ (HallReverb::readCubic (line, base, 1.0), 16.0f);
    EXPECT_EQ (HallReverb::readCubic (line, base, 5.0), 12.0f);
    // Catmull-Rom reproduces a ramp exactly between its samples.
    EXPECT_NEAR (HallReverb::readCubic (line, base, 3.25), 13.75f, 1e-5f);
    EXPECT_NEAR (HallReverb::readCubic (line, base, 14.5), 2.5f, 1e-5f);
    // Between the two newest samples, nothing beyond the newest one (the stale slot) leaks in.
    const auto between = HallReverb::readCubic (line, base, 1.5);
    EXPECT_GT (between, 15.0f);
    EXPECT_LT (between, 16.0f);
}

// ---------------------------------------------------------------------------------------------
// Silence, pre-delay and the idle rule

TEST (HallReverbSilence, SilenceGivesExactZeros)
{
    auto hall = makeHall ({});
    const auto out = render (*hall, silence (samples (1.0)));
    EXPECT_TRUE (allZero (out.left));
    EXPECT_TRUE (allZero (out.right));
    EXPECT_FALSE (hall->isIdle()); // an open input keeps the model running
}

TEST (HallReverbSilence, PreDelayShiftsTheOnsetExactly)
{
    // The wet signal starts with the diffused direct sound, pre-delay - 1 samples after the input;
    // 0 and 1 sample both mean no delay.
    struct Case
    {
        double sampleRate;
        float preDelayMs;
        long onset;
    };
    const Case cases[] { { 48000.0, 0.0f, 0 }, { 48000.0, 1.0f, 47 }, { 48000.0, 20.0f, 959 },
                         { 48000.0, 200.0f, 9599 }, { 44100.0, 10.0f, 440 }, { 96000.0, 50.0f, 4799 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.preDelayMs);
        HallSettings settings;
        settings.sampleRate = c.sampleRate;
        settings.preDelayMs = c.preDelayMs;
        auto hall = makeHall (settings);
        const auto out = render (*hall, impulse (samples (0.25, c.sampleRate), 0.5f));
        EXPECT_EQ (firstAbove (out.left), c.onset);
        EXPECT_EQ (firstAbove (out.right), c.onset);
    }
}

TEST (HallReverbSilence, GoesIdleOneSecondAfterTheTailAndThenCostsNothing)
{
    juce::ScopedNoDenormals noDenormals;
    HallSettings settings;
    settings.decayPosition = 0.0f; // 1 s
    auto hall = makeHall (settings);
    constexpr int block = 32;
    const auto sr = settings.sampleRate;

    // An impulse with the input open, then the input closed as the engine does when the hall is
    // switched away: the tail rings out, then one second of silence is counted.
    const auto kick = impulse (block, 0.8f);
    std::vector<float> outL (block), outR (block), quiet (block, 0.0f);
    const float* in[] { kick.data(), kick.data() };
    float* out[] { outL.data(), outR.data() };
    hall->process (in, out, 2, block, { 1.0f, 1.0f }, { 1.0f, 1.0f });
    ASSERT_FALSE (hall->isIdle());

    in[0] = in[1] = quiet.data();
    int lastLoudBlock = 0, idleBlock = -1;
    for (int b = 1; b < samples (6.0) / block && idleBlock < 0; ++b)
    {
        std::fill (outL.begin(), outL.end(), 0.0f);
        std::fill (outR.begin(), outR.end(), 0.0f);
        hall->process (in, out, 2, block, { 0.0f, 0.0f }, { 1.0f, 1.0f });
        if (std::max (peak (outL), peak (outR)) >= 1e-6f)
            lastLoudBlock = b;
        if (hall->isIdle())
            idleBlock = b;
    }
    ASSERT_GT (idleBlock, 0);
    EXPECT_GT (lastLoudBlock * block, samples (1.0)); // the tail really rang
    // The count first exceeds one second of samples in the 1501st silent block of 32.
    EXPECT_EQ (idleBlock - lastLoudBlock, (int) (sr / block) + 1);

    // Idle: the output is left alone, whatever arrives on a closed input, and the targets keep
    // moving: drive and make-up glide on, a new decay is in place at once.
    const auto loud = constant (block, 1.0f);
    in[0] = in[1] = loud.data();
    std::fill (outL.begin(), outL.end(), 0.25f);
    std::fill (outR.begin(), outR.end(), -0.25f);
    hall->drive.setTargetValue (2.0f);
    hall->decayTarget = 6.0f;
    for (int b = 0; b < samples (0.06) / block; ++b)
        hall->process (in, out, 2, block, { 0.0f, 0.0f }, { 1.0f, 1.0f });
    EXPECT_TRUE (hall->isIdle());
    EXPECT_EQ (outL, constant (block, 0.25f));
    EXPECT_EQ (outR, constant (block, -0.25f));
    EXPECT_EQ (hall->drive.getCurrentValue(), 2.0f);
    EXPECT_EQ (hall->getDecaySeconds(), 6.0f);

    // Input returns: the model starts from cleared state, exactly as a fresh one with the same
    // targets does.
    settings.decayPosition = 5.0f; // 6 s
    auto fresh = makeHall (settings);
    fresh->drive.setCurrentAndTargetValue (2.0f);
    const auto burst = noise (samples (0.3), 7, 0.5f);
    const auto resumed = render (*hall, burst);
    const auto reference = render (*fresh, burst);
    EXPECT_FALSE (hall->isIdle());
    EXPECT_EQ (resumed.left, reference.left);
    EXPECT_EQ (resumed.right, reference.right);
}

// ---------------------------------------------------------------------------------------------
// Extremes

namespace
{
HallSettings named (const char* name, HallSettings s)
{
    s.name = name;
    return s;
}

std::vector<HallSettings> extremeSettings()
{
    HallSettings s;
    std::vector<HallSettings> table;
    table.push_back (named ("default", s));
    { auto t = s; t.dwell = 10.0f; table.push_back (named ("dwell 10", t)); }
    { auto t = s; t.dwell = 0.0f; table.push_back (named ("dwell 0", t)); }
    { auto t = s; t.decayPosition = 6.0f; table.push_back (named ("longest decay", t)); }
    { auto t = s; t.decayPosition = 0.0f; table.push_back (named ("shortest decay", t)); }
    { auto t = s; t.density = 0.0f; table.push_back (named ("density 0", t)); }
    { auto t = s; t.density = 10.0f; table.push_back (named ("density 10", t)); }
    { auto t = s; t.mod = 100.0f; t.modSpeed = 100.0f; table.push_back (named ("modulation 100/100", t)); }
    { auto t = s; t.preDelayMs = 200.0f; table.push_back (named ("pre-delay 200 ms", t)); }
    { auto t = s; t.preDelayMs = 0.0f; table.push_back (named ("pre-delay 0 ms", t)); }
    { auto t = s; t.lowCutHz = 2000.0f; t.highCutHz = 1000.0f; table.push_back (named ("cuts closed", t)); }
    { auto t = s; t.tone = 0.0f; table.push_back (named ("tone 0", t)); }
    { auto t = s; t.tone = 10.0f; table.push_back (named ("tone 10", t)); }
    { auto t = s; t.dwell = 10.0f; t.decayPosition = 6.0f; t.density = 10.0f; t.mod = 100.0f; t.modSpeed = 100.0f;
      t.tone = 10.0f; table.push_back (named ("all at the top", t)); }
    { auto t = s; t.sampleRate = 22050.0; table.push_back (named ("22.05 kHz", t)); }
    { auto t = s; t.sampleRate = 192000.0; t.mod = 100.0f; t.modSpeed = 0.0f; table.push_back (named ("192 kHz", t)); }
    return table;
}
} // namespace

TEST (HallReverbExtremes, FiniteBoundedAndAliveAtEveryExtreme)
{
    juce::ScopedNoDenormals noDenormals;

    struct Input
    {
        const char* name;
        std::vector<float> (*make) (int length, double sampleRate);
    };
    const Input inputs[] {
        { "full-scale square", [] (int n, double sr) { return square (n, 110.0, sr, 1.0f); } },
        { "DC", [] (int n, double) { return constant (n, 1.0f); } },
        { "impulse", [] (int n, double) { return impulse (n, 1.0f); } },
        { "near-denormal noise", [] (int n, double) { return noise (n, 3, 2e-38f); } },
    };

    for (const auto& settings : extremeSettings())
    {
        for (const auto& input : inputs)
        {
            SCOPED_TRACE (std::string (settings.name) + ", " + input.name);
            auto hall = makeHall (settings);
            const auto sr = settings.sampleRate;
            const auto drive = concat (input.make (samples (0.3, sr), sr), silence (samples (0.1, sr)));
            const auto out = render (*hall, drive, noise ((int) drive.size(), 5, 0.0f));

            ASSERT_TRUE (allFinite (out.left));
            ASSERT_TRUE (allFinite (out.right));
            // The soft clip holds every sample under 2 before the make-up gain.
            const auto limit = 2.0f * makeUpGain (settings.dwell);
            EXPECT_LE (peak (out.left), limit);
            EXPECT_LE (peak (out.right), limit);

            // Nothing non-finite got into the network: a fresh impulse still rings.
            const auto after = render (*hall, impulse (samples (0.25, sr), 0.5f));
            EXPECT_GT (rms (after.left, (size_t) samples (0.22, sr)), 1e-6);
            EXPECT_GT (rms (after.right, (size_t) samples (0.22, sr)), 1e-6);
        }
    }
}

TEST (HallReverbExtremes, StaysStableUnderLongNoiseAtTheLongestDecay)
{
    juce::ScopedNoDenormals noDenormals;
    HallSettings settings;
    settings.decayPosition = 6.0f;
    settings.density = 10.0f;
    settings.mod = 100.0f;
    settings.modSpeed = 100.0f;
    auto hall = makeHall (settings);

    const auto noiseLength = samples (30.0), tailLength = samples (4.0);
    const auto left = concat (noise (noiseLength, 11, 0.5f), silence (tailLength));
    const auto right = concat (noise (noiseLength, 12, 0.5f), silence (tailLength));
    const auto out = render (*hall, left, right);

    ASSERT_TRUE (allFinite (out.left));
    ASSERT_TRUE (allFinite (out.right));

    // Steady state: the level after 10 s and at the end of the noise agree (no slow build-up).
    const auto second = (size_t) samples (1.0);
    const auto early = rms (out.left, 10 * second, 11 * second);
    const auto late = rms (out.left, (size_t) noiseLength - second, (size_t) noiseLength);
    EXPECT_NEAR (toDb (late), toDb (early), 2.0);
    EXPECT_LT (peak (out.left), 2.0f);

    // And the tail decays at its 10 s rate once the noise stops: about 24 dB in 4 s.
    const auto end = (size_t) (noiseLength + tailLength);
    const auto tail = rms (out.left, end - second / 2, end);
    EXPECT_LT (toDb (tail), toDb (late) - 15.0);
}

// ---------------------------------------------------------------------------------------------
// Determinism and channels

TEST (HallReverbDeterminism, FreshInstancesAndResetRenderTheSame)
{
    HallSettings settings;
    settings.mod = 100.0f;
    settings.modSpeed = 100.0f; // the random modulation turns over many segments
    const auto left = noise (samples (1.5), 21, 0.5f), right = noise (samples (1.5), 22, 0.5f);

    auto first = makeHall (settings);
    auto second = makeHall (settings);
    const auto a = render (*first, left, right);
    const auto b = render (*second, left, right);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);

    first->reset();
    const auto again = render (*first, left, right);
    EXPECT_EQ (again.left, a.left);
    EXPECT_EQ (again.right, a.right);

    // Held targets: the way the host cuts its blocks changes nothing.
    for (const auto block : { 1, 7, 31 })
    {
        SCOPED_TRACE (block);
        auto split = makeHall (settings);
        const auto c = render (*split, left, right, 2, block);
        EXPECT_EQ (c.left, a.left);
        EXPECT_EQ (c.right, a.right);
    }
}

TEST (HallReverbChannels, MonoLeavesNoTraceInASecondChannel)
{
    const auto in = noise (samples (0.5), 31, 0.5f);
    auto stereo = makeHall ({});
    const auto both = render (*stereo, in, in, 2);
    EXPECT_GT (rms (both.left), 1e-3);
    EXPECT_GT (rms (both.right), 1e-3);
    EXPECT_NE (both.left, both.right); // even and odd lines: a decorrelated pair

    // One channel: the right side of the network is fed from the same input, only out[0] is
    // written, and it matches the stereo left output exactly.
    auto mono = makeHall ({});
    std::vector<float> outL (in.size(), 0.0f), marker (in.size(), 0.5f);
    for (size_t offset = 0; offset < in.size(); offset += 32)
    {
        const auto n = (int) std::min<size_t> (32, in.size() - offset);
        const float* ins[] { in.data() + offset };
        float* outs[] { outL.data() + offset, marker.data() + offset };
        mono->process (ins, outs, 1, n, { 1.0f, 1.0f }, { 1.0f, 1.0f });
    }
    EXPECT_EQ (outL, both.left);
    EXPECT_EQ (marker, constant ((int) in.size(), 0.5f));

    // More than two channels: only the first two are written.
    auto wide = makeHall ({});
    std::vector<float> l (in.size(), 0.0f), r (in.size(), 0.0f), third (in.size(), 0.5f);
    for (size_t offset = 0; offset < in.size(); offset += 32)
    {
        const auto n = (int) std::min<size_t> (32, in.size() - offset);
        const float* ins[] { in.data() + offset, in.data() + offset, in.data() + offset };
        float* outs[] { l.data() + offset, r.data() + offset, third.data() + offset };
        wide->process (ins, outs, 3, n, { 1.0f, 1.0f }, { 1.0f, 1.0f });
    }
    EXPECT_EQ (l, both.left);
    EXPECT_EQ (r, both.right);
    EXPECT_EQ (third, constant ((int) in.size(), 0.5f));
}
