// The spring model rendered directly, its targets set the way the engine sets them.

#include "Measure.h"
#include "ModelHarness.h"

#include "PluginProcessor.h"
#include "dsp/SpringReverb.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using quernfeld::Ramp;
using quernfeld::SpringReverb;

constexpr double rate = 48000.0;

/** Parameter values in their own units: dwell, tone, drip 0..10; decay in seconds; cuts in Hz. */
struct Settings
{
    float dwell = 5.0f;
    float decaySeconds = 2.0f;
    float tone = 5.0f;
    float drip = 6.0f;
    float preDelayMs = 0.0f;
    float lowCut = 20.0f;
    float highCut = 20000.0f;
};

/** What the engine's updateTargets hands the spring, followed by its snap. */
void applySettings (SpringReverb& spring, const Settings& s)
{
    // The targets mirror what a parameter change would set in the engine, so a test can turn one
    // setting and hear only that. Drive and make-up come as a pair from the same dwell value.
    const auto gains = models::driveGains (s.dwell, 36.0f, -18.0f);
    spring.drive.setCurrentAndTargetValue (gains.drive);
    spring.makeUp.setCurrentAndTargetValue (gains.makeUp);
    spring.preDelaySamples.setCurrentAndTargetValue (models::preDelaySamples (s.preDelayMs, 0.25, rate));
    // Decay is held to 0.2..20 s, so the 0.5, 2 and 6 s used by the tests pass unchanged.
    spring.decayTarget = std::clamp (s.decaySeconds, 0.2f, 20.0f);
    spring.toneTarget = models::share (s.tone);
    spring.dripTarget = models::share (s.drip);
    models::setCuts (spring.wetCut, s.lowCut, s.highCut);
    // The snap comes last, because it can only take up targets already written. Called earlier,
    // the render would begin from the previous decay, tone, drip and cuts.
    spring.snapToTargets();
}

// Each call gives a fresh instance with no tail from an earlier render. The spring is prepared for
// the sample rate before any setting is applied, and the caller owns it.
std::unique_ptr<SpringReverb> makeSpring (const Settings& s = {})
{
    auto spring = std::make_unique<SpringReverb>();
    spring->prepare (rate);
    applySettings (*spring, s);
    return spring;
}

using models::Stereo;

// The fields are filled by position in the tests: block, input, dry, wet, then the flag. The
// defaults give a fully open input and wet signal only. Each ramp is handed whole to every block,
// so one with different ends starts again at each block: 1 to 0.5 over 64 samples in blocks of 32
// would run twice. Tests with such ramps therefore render a single block.
struct RenderOptions
{
    int block = 32;
    Ramp input { 1.0f, 1.0f };
    Ramp dry { 0.0f, 0.0f };
    Ramp wet { 1.0f, 1.0f };
    bool flushDenormals = true;
};

/** Runs the buffer through the model in place, in blocks, as the engine does. An empty right
    channel renders mono. */
Stereo render (SpringReverb& spring, Stereo io, RenderOptions options = {})
{
    const auto channels = io.right.empty() ? 1 : 2;
    const auto length = (int) io.left.size();
    // The guard sits on the heap so that it can be created on condition and still live until the
    // function returns, when it restores the caller's floating-point mode.
    std::unique_ptr<juce::ScopedNoDenormals> noDenormals;
    if (options.flushDenormals)
        noDenormals = std::make_unique<juce::ScopedNoDenormals>();

    for (int offset = 0; offset < length; offset += options.block)
    {
        // The last block may be short: 24000 samples in blocks of 7 leave one of 4. A block size
        // of 0 would never end the loop.
        const auto n = std::min (options.block, length - offset);
        float* channelPointers[2] { io.left.data() + offset, channels > 1 ? io.right.data() + offset : nullptr };
        spring.process (channelPointers, channels, n, options.input, options.dry, options.wet);
    }

    // The buffer was taken by value, so the caller's input stays as it was and can be rendered
    // again or compared with the result.
    return io;
}

Stereo both (const std::vector<float>& x) { return { x, x }; }

using measure::silence;

// Averages the half-open range [from, to), which must not be empty, or the division is by zero.
// The sum is kept in double so that a small offset isn't lost among many large samples.
double mean (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += x[i];
    return sum / (double) (to - from);
}

int seconds (double s) { return (int) (s * rate); }

/** Index of the first sample where a[aFrom + i] and b[bFrom + i] differ, or -1. */
long firstDifference (const std::vector<float>& a, const std::vector<float>& b, size_t aFrom = 0, size_t bFrom = 0,
                      size_t count = SIZE_MAX)
{
    // Only the overlap is compared, so a difference in length alone is not reported. Both start
    // indices must lie within their vectors, since the unsigned subtraction would wrap. Equality
    // is exact, and a NaN counts as a difference even against another NaN.
    count = std::min ({ count, a.size() - aFrom, b.size() - bFrom });
    for (size_t i = 0; i < count; ++i)
        if (a[aFrom + i] != b[bFrom + i])
            return (long) i;
    return -1;
}

/** A short burst of seeded noise followed by silence. */
std::vector<float> burst (int length, uint64_t seed, float amplitude = 0.5f, int burstLength = 480)
{
    // Padding with zeros leaves room for the tail to ring. If length is below burstLength, the
    // resize cuts the noise instead. The default burst of 480 samples lasts 10 ms.
    auto x = measure::noise (burstLength, seed, amplitude);
    x.resize ((size_t) length, 0.0f);
    return x;
}

// ---------------------------------------------------------------------------------------------

TEST (SpringReverb, DecayAtOneKilohertzFollowsTheSetting)
{
    // "reverbDecay" positions 0, 3 and 6.
    for (auto decay : { 0.5f, 2.0f, 6.0f })
    {
        SCOPED_TRACE (decay);
        Settings settings;
        settings.decaySeconds = decay;
        auto spring = makeSpring (settings);
        // The render outlasts the decay by 1.5 s, so the tail can be followed well down: 2 s of
        // audio for a 0.5 s decay, 7.5 s for 6 s. Different seeds keep the two sides independent.
        const auto out = render (*spring, { burst (seconds (decay + 1.5), 1), burst (seconds (decay + 1.5), 2) });

        // The tolerance is a fifth of the setting, so 2 s may measure anywhere from 1.6 to 2.4 s.
        for (const auto* channel : { &out.left, &out.right })
            EXPECT_NEAR (measure::decayTime (*channel, rate, 1000.0), decay, 0.2 * decay);
    }
}

TEST (SpringReverb, SilenceGivesExactZerosAndIdlesAfterASecond)
{
    auto spring = makeSpring();
    const auto quiet = render (*spring, both (silence (seconds (0.5))), { 32, { 1.0f, 1.0f }, { 1.0f, 1.0f }, { 1.0f, 1.0f } });
    // The comparison is with exact zeros, so even a tiny residue from the filters or the biased
    // drive fails here.
    EXPECT_EQ (firstDifference (quiet.left, silence (seconds (0.5))), -1);
    EXPECT_EQ (firstDifference (quiet.right, silence (seconds (0.5))), -1);
    EXPECT_FALSE (spring->isIdle()) << "a running input ramp keeps the model awake";

    // With the input ramp at 0 the model counts silent samples and resets once there are more
    // than a second's worth.
    RenderOptions closed { 32, { 0.0f, 0.0f }, { 1.0f, 1.0f }, { 1.0f, 1.0f } };
    // These 48000 samples bring the count to one second exactly, which is not yet more than a
    // second. The 32 samples after them make 48032 and tip the model into idling.
    render (*spring, both (silence (48000)), closed);
    EXPECT_FALSE (spring->isIdle());
    render (*spring, both (silence (32)), closed);
    EXPECT_TRUE (spring->isIdle());

    // Idle, the dry ramp still applies, sample for sample.
    const Ramp dry { 1.0f, 0.5f };
    // With an input of 1 the output is the dry gain itself, so it can be compared exactly with the
    // ramp. The wet ramp is open too, which shows that an idle model adds nothing.
    const auto ones = std::vector<float> (32, 1.0f);
    const auto scaled = render (*spring, both (ones), { 32, { 0.0f, 0.0f }, dry, { 1.0f, 1.0f } });
    for (int i = 0; i < 32; ++i)
    {
        EXPECT_EQ (scaled.left[(size_t) i], dry.at (i, 32));
        EXPECT_EQ (scaled.right[(size_t) i], dry.at (i, 32));
    }
    EXPECT_TRUE (spring->isIdle());

    // The buffer is silent, so it must be the ramp and not the signal that wakes the model.
    render (*spring, both (silence (32)), { 32, { 0.0f, 1.0f }, { 1.0f, 1.0f }, { 1.0f, 1.0f } });
    EXPECT_FALSE (spring->isIdle()) << "a rising input ramp wakes the model";
}

TEST (SpringReverb, RingingTailKeepsTheModelAwakeUntilItFades)
{
    auto spring = makeSpring();
    render (*spring, both (measure::noise (seconds (0.2), 5, 0.5f)));

    const RenderOptions closed { 32, { 0.0f, 0.0f }, { 0.0f, 0.0f }, { 1.0f, 1.0f } };
    // The silence lasts longer than the one second needed to idle, yet the model must stay awake:
    // its own tail counts as sound, not just the input. Dry is 0, so the level measured next is
    // the springs alone.
    const auto tail = render (*spring, both (silence (seconds (1.2))), closed);
    EXPECT_GT (measure::rms (tail.left, (size_t) seconds (1.1)), 1.0e-5);
    EXPECT_FALSE (spring->isIdle());

    // Eight more seconds are four times the default decay of 2 s, enough for the tail to fade and
    // for the silent second to be counted after it.
    render (*spring, both (silence (seconds (8.0))), closed);
    EXPECT_TRUE (spring->isIdle());
}

TEST (SpringReverb, ExtremesGiveFiniteBoundedOutput)
{
    struct Case
    {
        const char* name;
        float tone, drip, lowCut, highCut;
    };
    const Case cases[] {
        { "dark dry, cuts off", 0.0f, 0.0f, 20.0f, 20000.0f },
        { "bright drip, cuts off", 10.0f, 10.0f, 20.0f, 20000.0f },
        { "dark drip, cuts at the far ends", 0.0f, 10.0f, 1000.0f, 1500.0f },
        { "bright dry, cuts at the far ends", 10.0f, 0.0f, 1000.0f, 1500.0f },
    };

    const auto length = seconds (1.0);
    const auto square = measure::square (length, 200.0, rate);

    struct Input
    {
        const char* name;
        Stereo signal;
        bool flushDenormals;
    };
    // These inputs stress different parts: sustained level, a constant offset, a single peak with
    // opposite signs left and right, and values near the smallest normal float, about 1.2e-38. The
    // last kind runs with flushing off and on, so that denormals are once carried through the
    // feedback and once cut to zero.
    const Input inputs[] {
        { "full-scale square", { square, square }, true },
        { "DC", both (std::vector<float> ((size_t) length, 1.0f)), true },
        { "impulse", { measure::impulse (length), measure::impulse (length, -1.0f) }, true },
        { "near-denormal noise", { measure::noise (length, 9, 2.0e-38f), measure::noise (length, 10, 2.0e-38f) }, false },
        { "near-denormal noise, flushed", { measure::noise (length, 9, 2.0e-38f), measure::noise (length, 10, 2.0e-38f) }, true },
    };

    for (const auto& c : cases)
    {
        // The shared settings are the longest decay and full dwell. The 200 ms pre-delay still
        // leaves 0.8 s of the one-second render for the springs to respond.
        Settings settings;
        settings.dwell = 10.0f;
        settings.decaySeconds = 6.0f;
        settings.preDelayMs = 200.0f;
        settings.tone = c.tone;
        settings.drip = c.drip;
        settings.lowCut = c.lowCut;
        settings.highCut = c.highCut;

        for (const auto& input : inputs)
        {
            SCOPED_TRACE (std::string (c.name) + ", " + input.name);
            // A new spring for each input keeps one signal's tail out of the next.
            auto spring = makeSpring (settings);
            const auto bound = 2.0f * spring->makeUp.getTargetValue();
            RenderOptions options;
            options.flushDenormals = input.flushDenormals;
            const auto out = render (*spring, input.signal, options);

            for (const auto* channel : { &out.left, &out.right })
            {
                EXPECT_TRUE (measure::allFinite (*channel));
                EXPECT_LT (*std::max_element (channel->begin(), channel->end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }),
                           bound);
            }
        }
    }
}

TEST (SpringReverb, LongestDecayStaysStableAndFades)
{
    Settings settings;
    settings.dwell = 10.0f;
    settings.decaySeconds = 6.0f; // the longest "reverbDecay" setting
    auto spring = makeSpring (settings);
    auto left = measure::noise (seconds (10.0), 11), right = measure::noise (seconds (10.0), 12);
    // Noise drives the springs for 3 s, then 7 s of silence let them ring out.
    std::fill (left.begin() + seconds (3.0), left.end(), 0.0f);
    std::fill (right.begin() + seconds (3.0), right.end(), 0.0f);
    const auto out = render (*spring, { left, right });

    for (const auto* channel : { &out.left, &out.right })
    {
        EXPECT_TRUE (measure::allFinite (*channel));
        // The first window is taken while noise still plays and after the level has had 2 s to
        // build up. The second starts 6 s after the input stops, a full decay time later, so a
        // fall of only 20 dB is a wide margin that a growing loop would still miss.
        const auto driven = measure::rms (*channel, (size_t) seconds (2.0), (size_t) seconds (3.0));
        const auto late = measure::rms (*channel, (size_t) seconds (9.0), (size_t) seconds (10.0));
        EXPECT_LT (measure::toDb (late) - measure::toDb (driven), -20.0);
    }
}

TEST (SpringReverb, RendersDeterministically)
{
    const Stereo input { measure::noise (seconds (1.0), 13, 0.5f), measure::noise (seconds (1.0), 14, 0.5f) };
    // No seed is passed in, so two fresh instances must start their modulation from the same
    // generator state.
    auto first = makeSpring(), second = makeSpring();
    const auto a = render (*first, input), b = render (*second, input);
    EXPECT_EQ (firstDifference (a.left, b.left), -1);
    EXPECT_EQ (firstDifference (a.right, b.right), -1);

    // A reset clears every state: until the first modulation segment ends (0.4 s at the
    // earliest) the output repeats the fresh one exactly. The generator runs on, so the
    // modulation then differs, but the same for both instances.
    first->reset();
    second->reset();
    // Both instances have rendered the same length before the reset, so their generators stand at
    // the same point and the full second can be compared. Against the first render only the
    // opening 0.39 s can match.
    const auto c = render (*first, input), d = render (*second, input);
    EXPECT_EQ (firstDifference (c.left, d.left), -1);
    EXPECT_EQ (firstDifference (c.right, d.right), -1);
    EXPECT_EQ (firstDifference (a.left, c.left, 0, 0, (size_t) seconds (0.39)), -1);
    EXPECT_EQ (firstDifference (a.right, c.right, 0, 0, (size_t) seconds (0.39)), -1);
}

TEST (SpringReverb, SameOutputWhateverTheBlockSize)
{
    Settings settings;
    // Pre-delay and both cuts are moved off their defaults so that their state, too, has to carry
    // over from block to block.
    settings.preDelayMs = 30.0f;
    settings.lowCut = 150.0f;
    settings.highCut = 7000.0f;
    const Stereo input { measure::noise (seconds (0.5), 15, 0.5f), measure::noise (seconds (0.5), 16, 0.5f) };

    auto reference = makeSpring (settings);
    const auto expected = render (*reference, input, { 32 });
    // The sizes cover single samples, blocks that don't divide evenly into 32 and blocks far
    // larger. Anything updated per call instead of at fixed sample positions would change the
    // output.
    for (auto block : { 1, 7, 100, 512 })
    {
        SCOPED_TRACE (block);
        auto spring = makeSpring (settings);
        const auto out = render (*spring, input, { block });
        EXPECT_EQ (firstDifference (out.left, expected.left), -1);
        EXPECT_EQ (firstDifference (out.right, expected.right), -1);
    }
}

TEST (SpringReverb, PreDelayShiftsTheOutputExactly)
{
    // The read at distance D delays by D - 1 samples, at least one: a target of P samples shifts
    // the output by max(P, 2) - 1. Compared while the modulation is still flat (before 0.4 s).
    struct Case
    {
        float milliseconds;
        int shift;
    };
    // At 48 kHz, 1/48 ms is one sample, so P = 1 and P = 2 both give a shift of 1. 10 ms is 480
    // samples and shifts by 479; 200 ms is 9600 and shifts by 9599.
    const Case cases[] { { 1.0f / 48.0f, 1 }, { 2.0f / 48.0f, 1 }, { 10.0f, 479 }, { 200.0f, 9599 } };
    const auto length = seconds (0.395);
    const Stereo input { burst (length, 17), burst (length, 18) };

    // Pre-delay 0 gives the undelayed reference, to which the shift rule for positive targets does
    // not apply.
    auto plain = makeSpring();
    const auto expected = render (*plain, input);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.milliseconds);
        Settings settings;
        settings.preDelayMs = c.milliseconds;
        auto spring = makeSpring (settings);
        const auto out = render (*spring, input);

        // The opening samples must be exactly zero. The next two checks then line up sample shift
        // of the delayed output with sample 0 of the reference, over the part both have: 18960 -
        // 9599 = 9361 samples in the longest case.
        EXPECT_EQ (firstDifference (out.left, silence (c.shift)), -1);
        EXPECT_EQ (firstDifference (out.left, expected.left, (size_t) c.shift), -1);
        EXPECT_EQ (firstDifference (out.right, expected.right, (size_t) c.shift), -1);
    }
}

TEST (SpringReverb, RaisedPreDelayReplaysNoStaleAudio)
{
    // A burst enters the pre-delay lines; the pre-delay drops to 0 before the burst comes out,
    // and the input ramp closes. The lines keep running, so when the pre-delay rises again they
    // hold only the silence since then.
    Settings settings;
    settings.preDelayMs = 200.0f;
    auto spring = makeSpring (settings);
    // The noise fills all 4800 samples, half the 9600-sample pre-delay, so none of it can have
    // come out yet.
    const auto first = render (*spring, both (burst (seconds (0.1), 19, 0.5f, seconds (0.1))));
    EXPECT_EQ (firstDifference (first.left, silence (seconds (0.1))), -1) << "the burst is still in the lines";

    const RenderOptions closed { 32, { 0.0f, 0.0f }, { 0.0f, 0.0f }, { 1.0f, 1.0f } };
    spring->preDelaySamples.setCurrentAndTargetValue (0.0f);
    // 0.3 s is 14400 samples, more than the longest distance read later, so the burst is
    // overwritten or out of reach, provided the lines are still written while the pre-delay is 0.
    // All closed renders here total 0.7 s, under the second after which an idle reset would clear
    // the lines and hide a fault.
    const auto quiet = render (*spring, both (silence (seconds (0.3))), closed);
    EXPECT_EQ (firstDifference (quiet.left, silence (seconds (0.3))), -1);

    for (auto rise : { 0, 1 })
    {
        SCOPED_TRACE (rise == 0 ? "glide" : "jump");
        // A glide sweeps the read position through the line towards 4800 samples, while the jump
        // lands at 9600 at once. Neither may meet old audio.
        if (rise == 0)
            spring->preDelaySamples.setTargetValue ((float) (0.1 * rate));
        else
            spring->preDelaySamples.setCurrentAndTargetValue ((float) (0.2 * rate));

        const auto raised = render (*spring, both (silence (seconds (0.2))), closed);
        EXPECT_EQ (firstDifference (raised.left, silence (seconds (0.2))), -1);
        EXPECT_EQ (firstDifference (raised.right, silence (seconds (0.2))), -1);
    }
}

TEST (SpringReverb, DripBrightensTheTail)
{
    const auto highShare = [] (float drip)
    {
        Settings settings;
        settings.drip = drip;
        auto spring = makeSpring (settings);
        const auto out = render (*spring, { burst (seconds (1.5), 20), burst (seconds (1.5), 21) });
        // Taking the high band relative to the low one cancels any change in overall level. The
        // seeds are the same for both drip values, so only drip can move the result, and 6 dB
        // means about twice the amplitude ratio.
        const auto high = measure::rms (measure::bandPass (out.left, 4000.0, 0.0, rate));
        const auto low = measure::rms (measure::bandPass (out.left, 400.0, 1000.0, rate));
        return measure::toDb (high) - measure::toDb (low);
    };

    EXPECT_GT (highShare (10.0f) - highShare (0.0f), 6.0);
}

TEST (SpringReverb, MonoLeavesChannelOneAloneAndMatchesTheStereoLeft)
{
    const auto x = measure::noise (seconds (0.5), 22, 0.5f);

    auto mono = makeSpring();
    // The second buffer is passed in although the channel count is 1. Its constant 0.25 would show
    // any write to it.
    std::vector<float> monoBuffer = x, untouched ((size_t) x.size(), 0.25f);
    // The 24000 samples make exactly 750 blocks of 32, so no short last block is needed.
    for (int offset = 0; offset < (int) x.size(); offset += 32)
    {
        float* io[2] { monoBuffer.data() + offset, untouched.data() + offset };
        mono->process (io, 1, 32, { 1.0f, 1.0f }, { 0.0f, 0.0f }, { 1.0f, 1.0f });
    }
    EXPECT_TRUE (std::all_of (untouched.begin(), untouched.end(), [] (float s) { return s == 0.25f; }));

    // With equal sides the cross-mix has to give the left springs the very signal mono gives them,
    // bit for bit.
    auto stereo = makeSpring();
    const auto out = render (*stereo, both (x));
    EXPECT_EQ (firstDifference (monoBuffer, out.left), -1);
}

TEST (SpringReverb, StereoCrossMixesBothSidesAndRampsApply)
{
    const auto x = measure::noise (seconds (0.5), 23, 0.5f);

    auto spring = makeSpring();
    const auto leftOnly = render (*spring, { x, silence ((int) x.size()) });
    EXPECT_GT (measure::rms (leftOnly.left), 1.0e-3);
    EXPECT_GT (measure::rms (leftOnly.right), 1.0e-3) << "the right springs hear a quarter of the left input";
    // Both sides sound, but they must not be copies of each other.
    EXPECT_NE (firstDifference (leftOnly.left, leftOnly.right), -1);

    // Dry at 1 and wet at 0: the buffer passes unchanged while the springs run.
    auto passing = makeSpring();
    const Stereo input { x, measure::noise (seconds (0.5), 24, 0.5f) };
    // The match is exact, so the wet path must add nothing at all at gain 0. The input ramp is
    // open, which keeps the springs running behind the dry signal.
    const auto out = render (*passing, input, { 32, { 1.0f, 1.0f }, { 1.0f, 1.0f }, { 0.0f, 0.0f } });
    EXPECT_EQ (firstDifference (out.left, input.left), -1);
    EXPECT_EQ (firstDifference (out.right, input.right), -1);
    EXPECT_FALSE (passing->isIdle());
}

TEST (SpringReverb, DriveLeavesLittleDcAtTheOutput)
{
    // The biased drive makes DC of any tone, and the loops pass DC, so without the blocker after
    // the drive it builds up to about -6 dBFS here. Measured once the onset has rung out.
    for (auto dwell : { 5.0f, 10.0f })
    {
        for (auto frequency : { 440.0, 1000.0 })
        {
            SCOPED_TRACE (std::to_string (dwell) + " / " + std::to_string (frequency));
            Settings settings;
            settings.dwell = dwell;
            // A long decay raises the loop gain, which makes any offset entering the loops build
            // up the most.
            settings.decaySeconds = 6.0f;
            settings.lowCut = 20.0f;
            auto spring = makeSpring (settings);
            const auto out = render (*spring, both (measure::sine (seconds (8.0), frequency, rate, 0.5f)));
            for (const auto* channel : { &out.left, &out.right })
            {
                // The window of 3 s holds whole cycles of both tones, 1320 at 440 Hz and 3000 at 1
                // kHz, so the tone itself averages to zero and only the offset remains. The limit
                // of -50 dB is about 0.003.
                const auto dc = mean (*channel, (size_t) seconds (5.0), (size_t) seconds (8.0));
                EXPECT_LT (measure::toDb (std::abs (dc)), -50.0);
            }
        }
    }
}

} // namespace
