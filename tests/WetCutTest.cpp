// The wet low cut and high cut: settled response, corner glides, enable fades, passthrough when off,
// and a reset that never leaves a cut at a corner it left.

#include "dsp/WetCut.h"

#include "Measure.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using quernfeld::WetCut;

namespace
{
WetCut preparedCut (double sampleRate, float lowHz, float highHz)
{
    WetCut cut;
    cut.prepare (sampleRate);
    cut.lowTarget = lowHz;
    cut.highTarget = highHz;
    cut.snap();
    return cut;
}

/** Gain in dB of a settled cut for a sine at hz (the first half second lets the filters settle). */
double gainDb (WetCut cut, double sampleRate, double hz)
{
    const auto total = (int) sampleRate;
    const auto in = measure::sine (total, hz, sampleRate);
    auto out = in;
    for (auto& s : out)
        s = cut.process (s, 0);
    return measure::toDb (measure::rms (out, (size_t) total / 2) / measure::rms (in, (size_t) total / 2));
}

/** Runs update over n samples in sub-blocks of 32, as the models do. */
void advance (WetCut& cut, int samples)
{
    for (int done = 0; done < samples; done += 32)
        cut.update (std::min (32, samples - done), false);
}

/** Either cut, addressed the same way. */
struct Side
{
    const char* name;
    float WetCut::*target;
    float WetCut::*corner;
    float WetCut::*enable;
    float offHz, onHz;
};
const Side sides[] {
    { "low cut", &WetCut::lowTarget, &WetCut::lowCorner, &WetCut::lowEnable, 20.0f, 500.0f },
    { "high cut", &WetCut::highTarget, &WetCut::highCorner, &WetCut::highEnable, 20000.0f, 2000.0f },
};
} // namespace

TEST (WetCut, SettledCutsHaveTheirButterworthResponse)
{
    struct Case
    {
        double rate;
        float low, high;
        double probe, expectedDb, tolerance;
    };
    const Case cases[] {
        { 48000.0, 500.0f, 20000.0f, 500.0, -3.01, 0.05 },
        { 44100.0, 120.0f, 20000.0f, 120.0, -3.01, 0.05 },
        { 96000.0, 1500.0f, 20000.0f, 1500.0, -3.01, 0.05 },
        { 48000.0, 20.0f, 5000.0f, 5000.0, -3.01, 0.05 },
        { 44100.0, 20.0f, 1000.0f, 1000.0, -3.01, 0.05 },
        { 96000.0, 20.0f, 12000.0f, 12000.0, -3.01, 0.05 },
        { 48000.0, 100.0f, 8000.0f, 1000.0, 0.0, 0.1 },
        // Outside the corner: 12 dB per octave, bent by the bilinear transform's frequency warping.
        { 48000.0, 1000.0f, 20000.0f, 250.0, -24.12, 0.05 },
        { 48000.0, 20.0f, 2000.0f, 4000.0, -12.59, 0.05 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, cuts " << c.low << " / " << c.high << ", probe "
                                         << c.probe);
        EXPECT_NEAR (gainDb (preparedCut (c.rate, c.low, c.high), c.rate, c.probe), c.expectedDb, c.tolerance);
    }
}

TEST (WetCut, BothCutsOffPassTheSignalUntouched)
{
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto cut = preparedCut (rate, 20.0f, 20000.0f);
        EXPECT_EQ (cut.lowEnable, 0.0f);
        EXPECT_EQ (cut.highEnable, 0.0f);

        juce::Random random (7);
        for (int i = 0; i < 4096; ++i)
        {
            const auto x = random.nextFloat() * 2.0f - 1.0f;
            ASSERT_EQ (cut.process (x, i % 2), x);
            if (i % 32 == 0)
                cut.update (32, false);
        }
    }
}

TEST (WetCut, CornerGlidesInLogFrequencyAndEnableFadesAroundIt)
{
    for (const auto& side : sides)
    {
        SCOPED_TRACE (side.name);
        auto cut = preparedCut (48000.0, 20.0f, 20000.0f);

        // Turning the cut on: it fades in over 20 ms while its corner leaves the end stop.
        cut.*side.target = side.onHz;
        advance (cut, 928);
        EXPECT_LT (cut.*side.enable, 1.0f);
        advance (cut, 32);
        EXPECT_EQ (cut.*side.enable, 1.0f);

        // After one time constant (30 ms) 63 % of the way in log frequency is covered.
        advance (cut, 480);
        const auto expected = side.offHz * std::pow (side.onHz / side.offHz, 1.0f - std::exp (-1.0f));
        EXPECT_NEAR (std::log (cut.*side.corner / expected), 0.0f, 0.01f);

        // It lands exactly once within 0.1 % of the target: ln(|ln ratio| / 0.001) time constants.
        const auto landing = 1440.0 * std::log (std::abs (std::log (side.onHz / side.offHz)) / 0.001);
        const auto samplesToLand = [&cut, &side] (int done)
        {
            while (cut.*side.corner != cut.*side.target && done < 96000)
            {
                advance (cut, 32);
                done += 32;
            }
            return done;
        };
        EXPECT_NEAR (samplesToLand (1440), landing, 48.0);

        // Turning it off: the enable holds while the corner travels back, then fades over 20 ms.
        cut.*side.target = side.offHz;
        int samples = 0;
        while (cut.*side.corner != side.offHz && samples < 48000)
        {
            ASSERT_EQ (cut.*side.enable, 1.0f);
            advance (cut, 32);
            samples += 32;
        }
        EXPECT_NEAR (samples, landing, 48.0);
        EXPECT_LT (cut.*side.enable, 1.0f); // the fade starts with the update in which the corner lands
        advance (cut, 896);
        EXPECT_GT (cut.*side.enable, 0.0f);
        advance (cut, 32);
        EXPECT_EQ (cut.*side.enable, 0.0f);
    }
}

TEST (WetCut, AFilterAtRestIsNeitherMovedNorRedesigned)
{
    auto cut = preparedCut (48000.0, 300.0f, 6000.0f);
    cut.highPass.b0 = 42.0;
    cut.lowPass.b0 = 43.0;

    cut.update (0, false);
    cut.update (32, false);
    EXPECT_EQ (cut.lowCorner, 300.0f);
    EXPECT_EQ (cut.highCorner, 6000.0f);
    EXPECT_EQ (cut.highPass.b0, 42.0);
    EXPECT_EQ (cut.lowPass.b0, 43.0);

    cut.update (0, true);
    EXPECT_NE (cut.highPass.b0, 42.0);
    EXPECT_NE (cut.lowPass.b0, 43.0);
}

TEST (WetCut, ResetLandsOnTheTargetsWithMatchingCoefficients)
{
    auto cut = preparedCut (48000.0, 20.0f, 20000.0f);
    cut.lowTarget = 800.0f;
    cut.highTarget = 3000.0f;
    advance (cut, 640);
    for (int i = 0; i < 100; ++i)
        cut.process (0.5f, i % 2);
    ASSERT_NE (cut.lowCorner, 800.0f);

    cut.reset();

    const auto settled = preparedCut (48000.0, 800.0f, 3000.0f);
    EXPECT_EQ (cut.lowCorner, 800.0f);
    EXPECT_EQ (cut.highCorner, 3000.0f);
    EXPECT_EQ (cut.lowEnable, 1.0f);
    EXPECT_EQ (cut.highEnable, 1.0f);
    for (const auto& [mine, reference] : { std::pair { &cut.highPass, &settled.highPass },
                                           std::pair { &cut.lowPass, &settled.lowPass } })
    {
        EXPECT_EQ (mine->b0, reference->b0);
        EXPECT_EQ (mine->b1, reference->b1);
        EXPECT_EQ (mine->b2, reference->b2);
        EXPECT_EQ (mine->a1, reference->a1);
        EXPECT_EQ (mine->a2, reference->a2);
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ (mine->z1[c], 0.0);
            EXPECT_EQ (mine->z2[c], 0.0);
        }
    }

    // With nothing left to glide, the cut must now sit at its corner: -3 dB there.
    EXPECT_NEAR (gainDb (cut, 48000.0, 800.0), -3.03, 0.05);
}

TEST (WetCut, HighCutAtItsEndStopIsFadedOutAtAnyRate)
{
    auto cut = preparedCut (44100.0, 20.0f, 20000.0f);
    cut.highTarget = 19800.0f;
    cut.snap();
    EXPECT_EQ (cut.highEnable, 0.0f);
    cut.highTarget = 19799.0f;
    cut.snap();
    EXPECT_EQ (cut.highEnable, 1.0f);
    cut.lowTarget = 20.2f;
    cut.snap();
    EXPECT_EQ (cut.lowEnable, 0.0f);
}

TEST (WetCut, AMonoModelUsesChannelZeroStateOnly)
{
    auto cut = preparedCut (48000.0, 200.0f, 5000.0f);
    for (int i = 0; i < 256; ++i)
        cut.process (std::sin ((float) i * 0.1f), 0);

    EXPECT_NE (cut.highPass.z1[0], 0.0);
    EXPECT_NE (cut.lowPass.z1[0], 0.0);
    for (const auto* f : { &cut.highPass, &cut.lowPass })
    {
        EXPECT_EQ (f->z1[1], 0.0);
        EXPECT_EQ (f->z2[1], 0.0);
    }
}
