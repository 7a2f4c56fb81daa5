// The Plate model rendered directly, its targets set as the engine's updateTargets sets them.

#include "Measure.h"
#include "ModelHarness.h"

#include "PluginProcessor.h"
#include "dsp/PlateReverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using models::render;
using quernfeld::PlateReverb;

constexpr double rate = 48000.0;

/** Parameter values in their own units, as the faceplate shows them. */
struct Settings
{
    float dwell = 5.0f;           // 0..10
    float decaySeconds = 2.0f;    // the model accepts 0.2..20
    float tone = 5.0f;            // 0..10
    float density = 7.0f;         // 0..10
    float mod = 0.0f;             // %
    float modSpeed = 50.0f;       // %
    float preDelayMs = 0.0f;      // 0..200
    float lowCut = 20.0f;         // Hz, 20 = off
    float highCut = 20000.0f;     // Hz, 20000 = off
};

/** "reverbDecay" table position to seconds, as the engine looks it up. */
float reverbDecaySeconds (float position)
{
    return QuernfeldEffectsAudioProcessor::tableSeconds (QuernfeldEffectsAudioProcessor::reverbDecaysSeconds, 7, position);
}

float plateDensity (float knob) { return QuernfeldEffectsAudioProcessor::densityOf (knob, 0.12f); }

/** What a snapping updateTargets writes into the plate. */
void apply (PlateReverb& plate, const Settings& s)
{
    const auto gains = models::driveGains (s.dwell, 30.0f, -12.0f);
    plate.drive.setCurrentAndTargetValue (gains.drive);
    plate.makeUp.setCurrentAndTargetValue (gains.makeUp);
    plate.preDelaySamples.setCurrentAndTargetValue (models::preDelaySamples (s.preDelayMs, 0.2, rate));
    plate.decayTarget = std::clamp (s.decaySeconds, 0.2f, 20.0f);
    plate.toneTarget = models::share (s.tone);
    plate.modDepth = models::modDepth (s.mod);
    plate.modRate = models::modRate (s.modSpeed);
    plate.setDensity (plateDensity (s.density));
    models::setCuts (plate.wetCut, s.lowCut, s.highCut);
    plate.snapToTargets();
}

std::unique_ptr<PlateReverb> makePlate (const Settings& s = {})
{
    auto plate = std::make_unique<PlateReverb>();
    plate->prepare (rate);
    apply (*plate, s);
    return plate;
}

int samples (double seconds) { return (int) std::lround (seconds * rate); }

//==============================================================================
TEST (PlateReverb, DecayAtOneKilohertzFollowsTheDecaySetting)
{
    // From 1 s up. At the shortest setting (0.5 s) 1 kHz rings about 1.4 times longer: the low band,
    // split off by a gentle 400 Hz one-pole, keeps a good share of 1 kHz and decays 1.35 times slower,
    // and at short decays its gain outweighs the mid band's by far.
    for (const auto position : { 1.0f, 3.0f, 6.0f })
    {
        const auto seconds = reverbDecaySeconds (position);
        SCOPED_TRACE ("reverbDecay " + std::to_string (seconds) + " s");

        Settings s;
        s.decaySeconds = seconds;
        auto plate = makePlate (s);
        const auto out = render (*plate, measure::impulse (samples (0.8 * seconds + 0.6), 0.5f));

        for (const auto* channel : { &out.left, &out.right })
            EXPECT_NEAR (measure::decayTime (*channel, rate, 1000.0), seconds, 0.2 * seconds);
    }
}

TEST (PlateReverb, SilenceGivesExactZerosAndTheModelGoesIdle)
{
    auto plate = makePlate();
    EXPECT_TRUE (plate->isIdle());

    const auto second = samples (1.0);
    const std::vector<float> block (32);
    const auto callsUntilIdle = [&]
    {
        int calls = 0;
        while (! plate->isIdle() && calls < 20 * second / 32)
        {
            render (*plate, block, block, 2, 32, { 0.0f, 0.0f });
            ++calls;
        }
        return calls;
    };

    // A silent input with the input ramp open adds exact zeros and wakes the model.
    const auto out = render (*plate, std::vector<float> ((size_t) second));
    EXPECT_EQ (measure::peak (out.left) + measure::peak (out.right), 0.0);
    EXPECT_FALSE (plate->isIdle());

    // With the input ramp at zero it goes idle once more than a second of samples stayed silent.
    EXPECT_EQ (callsUntilIdle(), second / 32 + 1);

    // After a tail, the second is counted from the moment the tail falls below 1e-6.
    Settings s;
    s.decaySeconds = 0.5f;
    apply (*plate, s);
    render (*plate, measure::impulse (samples (0.1)));
    const auto calls = callsUntilIdle();
    EXPECT_TRUE (plate->isIdle());
    EXPECT_GT (calls, second / 32 + 1);

    // Idle with a zero input ramp: nothing is added, whatever the input.
    const auto loud = measure::noise (second / 4, 7);
    const auto idleOut = render (*plate, loud, loud, 2, 32, { 0.0f, 0.0f });
    EXPECT_EQ (measure::peak (idleOut.left) + measure::peak (idleOut.right), 0.0);
    EXPECT_TRUE (plate->isIdle());
}

TEST (PlateReverb, OutputStaysFiniteAndBoundedAtExtremes)
{
    struct Extreme
    {
        const char* name;
        Settings settings;
    };

    const auto with = [] (auto change)
    {
        Settings s;
        change (s);
        return s;
    };

    const Extreme extremes[] {
        { "dwell 10, decay 6 s", with ([] (Settings& s) { s.dwell = 10.0f; s.decaySeconds = 6.0f; }) },
        { "dwell 0, decay 0.2 s", with ([] (Settings& s) { s.dwell = 0.0f; s.decaySeconds = 0.2f; }) },
        { "density 0, tone 0", with ([] (Settings& s) { s.density = 0.0f; s.tone = 0.0f; }) },
        { "density 10, tone 10", with ([] (Settings& s) { s.density = 10.0f; s.tone = 10.0f; }) },
        { "modulation 100/100", with ([] (Settings& s) { s.mod = 100.0f; s.modSpeed = 100.0f; s.decaySeconds = 6.0f; }) },
        { "pre-delay 200 ms", with ([] (Settings& s) { s.preDelayMs = 200.0f; }) },
        { "cuts closed", with ([] (Settings& s) { s.lowCut = 2000.0f; s.highCut = 1000.0f; }) },
        { "cuts open", with ([] (Settings& s) { s.lowCut = 20.0f; s.highCut = 20000.0f; }) },
        { "all at maximum", with ([] (Settings& s) {
              s = { 10.0f, 6.0f, 10.0f, 10.0f, 100.0f, 100.0f, 200.0f, 2000.0f, 20000.0f }; }) },
    };

    const auto length = samples (0.4);
    std::vector<float> square ((size_t) length);
    for (int i = 0; i < length; ++i)
        square[(size_t) i] = (i / 120) % 2 == 0 ? 1.0f : -1.0f;

    std::vector<float> tiny = measure::noise (length, 3, 1.0e-37f);
    tiny[0] = std::numeric_limits<float>::denorm_min();

    const struct
    {
        const char* name;
        std::vector<float> samples;
    } inputs[] {
        { "full-scale square", square },
        { "DC", std::vector<float> ((size_t) length, 1.0f) },
        { "impulse", measure::impulse (length) },
        { "near-denormal", tiny },
    };

    for (const auto& extreme : extremes)
    {
        for (const auto& input : inputs)
        {
            SCOPED_TRACE (std::string (extreme.name) + ", " + input.name);
            auto plate = makePlate (extreme.settings);
            const auto bound = 2.0 * plate->makeUp.getTargetValue() + 1.0e-6;
            const auto out = render (*plate, input.samples, input.samples, 2);

            EXPECT_TRUE (measure::allFinite (out.left) && measure::allFinite (out.right));
            EXPECT_LE (std::max (measure::peak (out.left), measure::peak (out.right)), bound);
        }
    }
}

TEST (PlateReverb, LongestDecayStaysStable)
{
    Settings s;
    s.decaySeconds = 20.0f;
    s.density = 10.0f;
    s.mod = 100.0f;
    s.modSpeed = 100.0f;
    auto plate = makePlate (s);

    auto input = measure::noise (samples (6.0), 11, 0.5f);
    std::fill (input.begin() + samples (1.0), input.end(), 0.0f);
    const auto out = render (*plate, input);

    ASSERT_TRUE (measure::allFinite (out.left) && measure::allFinite (out.right));
    const auto early = measure::rms (out.left, (size_t) samples (1.5), (size_t) samples (2.5));
    const auto late = measure::rms (out.left, (size_t) samples (5.0), (size_t) samples (6.0));
    // 60 dB in about 18 s: 3.5 s take about 11.5 dB off (13 dB measured, the highs going faster).
    EXPECT_GT (early, 0.01);
    EXPECT_LT (20.0 * std::log10 (late / early), -8.0);
    EXPECT_GT (20.0 * std::log10 (late / early), -17.0);
}

TEST (PlateReverb, RendersAreDeterministic)
{
    Settings s;
    s.mod = 100.0f;
    s.lowCut = 100.0f;
    const auto input = measure::noise (samples (1.5), 5, 0.7f);
    const auto flat = (size_t) samples (0.5) - 2; // the first modulation segment, flat, ends at 0.5 s

    // Two fresh instances agree sample for sample, whatever the block split.
    auto a = makePlate (s);
    auto b = makePlate (s);
    const auto first = render (*a, input, 32);
    EXPECT_EQ (first.left, render (*b, input, 7).left);

    // Reset clears every state but keeps the modulation generator running: the same history
    // gives the same output, and a reset instance repeats a fresh one while the modulation is flat.
    a->reset();
    b->reset();
    const auto again = render (*a, input, 32);
    EXPECT_EQ (again.left, render (*b, input, 128).left);
    EXPECT_TRUE (std::equal (first.left.begin(), first.left.begin() + (long) flat, again.left.begin()));
    EXPECT_TRUE (std::equal (first.right.begin(), first.right.begin() + (long) flat, again.right.begin()));
}

TEST (PlateReverb, PreDelayShiftsTheOutputExactly)
{
    // The read at distance P takes the sample pushed P - 1 samples before the newest, so a pre-delay
    // of 0 or 1 sample leaves the signal where it is.
    Settings s;
    s.dwell = 8.0f; // the input saturates: the shift must be exact all the same
    s.lowCut = 200.0f;
    s.highCut = 8000.0f;
    const auto end = (size_t) samples (0.5) - 2; // the modulation is flat until 0.5 s
    const auto input = measure::noise (samples (0.5), 9, 0.9f);

    auto reference = makePlate (s);
    const auto direct = render (*reference, input, measure::noise (samples (0.5), 10, 0.9f), 2);

    for (const auto samplesOfDelay : { 0, 1, 2, 37, 480, 9600 })
    {
        SCOPED_TRACE ("pre-delay " + std::to_string (samplesOfDelay) + " samples");
        s.preDelayMs = (float) (samplesOfDelay * 1000.0 / rate);
        auto plate = makePlate (s);
        plate->preDelaySamples.setCurrentAndTargetValue ((float) samplesOfDelay);
        const auto delayed = render (*plate, input, measure::noise (samples (0.5), 10, 0.9f), 2);
        const auto shift = (size_t) std::max (samplesOfDelay - 1, 0);

        EXPECT_EQ (measure::peak ({ delayed.left.begin(), delayed.left.begin() + (long) shift }), 0.0);
        EXPECT_TRUE (std::equal (delayed.left.begin() + (long) shift, delayed.left.begin() + (long) end, direct.left.begin()));
        EXPECT_TRUE (std::equal (delayed.right.begin() + (long) shift, delayed.right.begin() + (long) end, direct.right.begin()));
    }
}

TEST (PlateReverb, MonoWritesOnlyChannelZero)
{
    Settings s;
    s.mod = 50.0f;
    auto mono = makePlate (s);
    auto stereo = makePlate (s);
    const auto input = measure::noise (samples (1.0), 13, 0.5f);

    const auto m = render (*mono, input, {}, 1);
    EXPECT_EQ (measure::peak (m.right), 0.0);
    EXPECT_GT (measure::rms (m.left), 1.0e-3);

    // Both tank halves hear channel 0: the same as stereo with channel 0 on both inputs.
    EXPECT_EQ (m.left, render (*stereo, input, input, 2).left);
}

TEST (PlateReverb, DensitySetsTheAllPassGainsWithinTheirLimits)
{
    const float tableGains[] { 0.75f, 0.75f, 0.625f, 0.625f, 0.6f, 0.6f };

    const struct
    {
        const char* name;
        float density;
    } cases[] {
        { "knob 0", plateDensity (0.0f) },
        { "knob 7", plateDensity (7.0f) },
        { "knob 10", plateDensity (10.0f) },
        { "past both limits", 2.0f },
        { "past the dispersion limit only", 1.3f },
    };

    auto plate = makePlate();
    EXPECT_EQ (plate->getDensity(), 1.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        plate->setDensity (c.density);
        EXPECT_EQ (plate->getDensity(), c.density);

        for (int side = 0; side < 2; ++side)
            for (int k = 0; k < 6; ++k)
                EXPECT_FLOAT_EQ (plate->diffuserGain (side, k), std::min (tableGains[k] * c.density, 0.85f));

        for (int half = 0; half < 2; ++half)
            for (int k = 0; k < 3; ++k)
                EXPECT_FLOAT_EQ (plate->dispersionGain (half, k), std::min (0.55f * c.density, 0.7f));
    }

    // prepare restores density 1 and the table gains.
    plate->prepare (rate);
    EXPECT_EQ (plate->getDensity(), 1.0f);
    EXPECT_EQ (plate->diffuserGain (1, 2), 0.625f);
    EXPECT_EQ (plate->dispersionGain (1, 2), 0.55f);
}

} // namespace
