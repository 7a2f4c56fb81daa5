// The shared DSP records: approximate equality, glides, ramps, the generator, soft clip, the
// interpolation and the delay line.

#include "dsp/DspCore.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

using namespace quernfeld;

namespace
{
constexpr auto infinity = std::numeric_limits<float>::infinity();
constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
} // namespace

// The tolerance is relative, with the smallest normal number as the floor near zero. Both orders
// are compared, because a tolerance scaled by one operand alone could give different answers.
TEST (ApproximatelyEqual, UsesAbsoluteAndRelativeTolerancesAndExactnessForNonFinite)
{
    struct Case
    {
        float a, b;
        bool equal;
        const char* what;
    };
    // At 1.0e6 neighbouring floats lie 0.0625 apart and FLT_EPSILON * 1.0e6 is about 0.12, so the
    // neighbour matches and a gap of 0.5 does not. Infinity needs exact equality: a tolerance
    // scaled by it would accept FLT_MAX.
    const Case cases[] {
        { 1.0f, 1.0f, true, "identical" },
        { 1.0f, 1.0f + FLT_EPSILON, true, "one epsilon apart" },
        { 1.0f, 1.0f + 2.0f * FLT_EPSILON, false, "two epsilons apart" },
        { 1.0e6f, std::nextafter (1.0e6f, 2.0e6f), true, "neighbours at a large magnitude" },
        { 1.0e6f, 1.0e6f + 0.5f, false, "half a unit apart at a large magnitude" },
        { 0.0f, FLT_MIN, true, "zero and the smallest normal" },
        { 0.0f, FLT_MIN * 0.5f, true, "zero and a denormal" },
        { 0.0f, 2.0f * FLT_MIN, false, "zero and twice the smallest normal" },
        { -0.0f, 0.0f, true, "signed zeros" },
        { infinity, infinity, true, "the same infinity" },
        { infinity, -infinity, false, "opposite infinities" },
        { infinity, FLT_MAX, false, "infinity and the largest number" },
        { notANumber, notANumber, false, "NaN never matches" },
        { notANumber, 1.0f, false, "NaN and a number" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (approximatelyEqual (c.a, c.b), c.equal);
        EXPECT_EQ (approximatelyEqual (c.b, c.a), c.equal);
    }
}

// Repeating a target must not restart the glide, or a caller that sets it every block would never
// arrive. 0.02 s at 48 kHz is 960 samples, 860 after the skip; 0.05 s is 2400.
TEST (Glide, ATargetApproximatelyEqualToTheCurrentOneLeavesTheCountdownAlone)
{
    LinearGlide linear;
    linear.reset (48000.0, 0.02);
    linear.setCurrentAndTargetValue (0.25f);
    linear.setTargetValue (1.0f);
    EXPECT_EQ (linear.samplesLeft(), 960);
    linear.skip (100);

    linear.setTargetValue (std::nextafter (1.0f, 2.0f));
    EXPECT_EQ (linear.samplesLeft(), 860);
    linear.setTargetValue (1.001f);
    EXPECT_EQ (linear.samplesLeft(), 960);

    MultiplicativeGlide gain;
    gain.reset (48000.0, 0.05);
    gain.setTargetValue (2.0f);
    gain.skip (10);
    gain.setTargetValue (2.0f * (1.0f + FLT_EPSILON * 0.5f));
    EXPECT_EQ (gain.samplesLeft(), 2390);
}

TEST (Glide, ALengthOfZeroJumpsAndTheMultiplicativeGlideIsGeometric)
{
    // Without a reset the length is zero, so the target is taken at once and no countdown runs.
    LinearGlide instant;
    instant.setTargetValue (0.7f);
    EXPECT_EQ (instant.getCurrentValue(), 0.7f);
    EXPECT_EQ (instant.samplesLeft(), 0);

    MultiplicativeGlide gain;
    gain.reset (48000.0, 0.05);
    gain.setTargetValue (4.0f);
    // Half of the 2400 samples on the way from 1 to 4: equal ratios give the square root of 4,
    // which is 2, where equal steps would give 2.5.
    gain.skip (1200);
    EXPECT_NEAR (gain.getCurrentValue(), 2.0f, 1.0e-4f);
    EXPECT_EQ (gain.skip (1200), 4.0f);
    EXPECT_FALSE (gain.isSmoothing());
}

TEST (Ramp, EndsExactlyOnItsEndWithEqualStepsAndSubBlocksChain)
{
    struct Case
    {
        float from, to;
        int length;
    };
    const Case cases[] { { 0.1f, 0.7f, 960 }, { 1.0f, 0.0f, 882 }, { 0.3f, 0.9f, 1323 }, { -0.2f, 0.45f, 70 } };
    const int splits[] { 32, 7, 1, 6 };

    for (const auto& c : cases)
    {
        for (const auto split : splits)
        {
            SCOPED_TRACE (testing::Message() << c.from << " -> " << c.to << " over " << c.length << ", sub-blocks of "
                                             << split);
            LinearGlide glide;
            glide.reset (c.length);
            glide.setCurrentAndTargetValue (c.from);
            glide.setTargetValue (c.to);

            float previousEnd = c.from;
            // Runs 40 samples past the glide's length, so any sub-block that straddles the end,
            // and the flat ones after it, are checked too.
            for (int done = 0; done < c.length + 40; done += split)
            {
                const auto ramp = glide.advance (split);
                // These comparisons are exact, since a gap between one ramp's end and the next
                // one's start would be a step in the signal. Index i stands for the value after i
                // + 1 samples, so the last index is already the end.
                ASSERT_EQ (ramp.start, previousEnd);
                ASSERT_EQ (ramp.at (split - 1, split), ramp.end);
                ASSERT_EQ (ramp.end, glide.getCurrentValue());

                const auto step = (ramp.end - ramp.start) / (float) split;
                for (int i = 0; i < split; ++i)
                    ASSERT_NEAR (ramp.at (i, split) - (i == 0 ? ramp.start : ramp.at (i - 1, split)), step, 1.0e-6f);

                previousEnd = ramp.end;
            }
            EXPECT_EQ (previousEnd, c.to);
        }
    }
}

TEST (Ramp, ProductIsTheRampOfTheProducts)
{
    // Only the ends are multiplied. Halfway the true product would be 0.75 * 1.125, about 0.84,
    // while the straight line from 1 to 0.25 passes through 0.625.
    const Ramp a { 0.5f, 1.0f }, b { 2.0f, 0.25f };
    const auto p = a * b;
    EXPECT_EQ (p.start, 1.0f);
    EXPECT_EQ (p.end, 0.25f);
}

TEST (Random48, DrawsAreReproducibleAndUniformInTheUnitInterval)
{
    Random48 a { 23314 }, b { 23314 };
    double sum = 0.0;
    constexpr int draws = 100000;
    for (int i = 0; i < draws; ++i)
    {
        const auto u = a.next();
        ASSERT_EQ (u, b.next());
        ASSERT_GE (u, 0.0);
        ASSERT_LT (u, 1.0);
        ASSERT_LT (a.state, uint64_t (1) << 48);
        sum += u;
    }
    // The mean of 100000 uniform draws has a standard deviation of about 0.0009, so 0.005 leaves
    // room for more than five of them.
    EXPECT_NEAR (sum / draws, 0.5, 0.005);
}

// Beyond 1 the curve is 1 + tanh (|x| - 1) with the sign of x, so 2 gives about 1.76. For huge
// input tanh rounds to exactly 1, hence a bound that includes 2.
TEST (SoftClip, PassesUpToOneThenBendsBelowTwoAndZeroesNonFinite)
{
    EXPECT_EQ (softClip (0.5f), 0.5f);
    EXPECT_EQ (softClip (-1.0f), -1.0f);
    EXPECT_FLOAT_EQ (softClip (2.0f), 1.0f + std::tanh (1.0f));
    EXPECT_FLOAT_EQ (softClip (-3.0f), -(1.0f + std::tanh (2.0f)));
    EXPECT_LE (softClip (1.0e30f), 2.0f);
    EXPECT_EQ (softClip (notANumber), 0.0f);
    EXPECT_EQ (softClip (-infinity), 0.0f);
}

TEST (CatmullRom, HitsTheInnerPointsAndFollowsAStraightLine)
{
    EXPECT_EQ (catmullRom (3.0f, -1.0f, 5.0f, 2.0f, 0.0f), -1.0f);
    EXPECT_FLOAT_EQ (catmullRom (3.0f, -1.0f, 5.0f, 2.0f, 1.0f), 5.0f);
    for (const auto f : { 0.1f, 0.5f, 0.77f })
        EXPECT_NEAR (catmullRom (1.0f, 3.0f, 5.0f, 7.0f, f), 3.0f + 2.0f * f, 1.0e-5f);
}

TEST (DelayLine, PushAdvancesAndReadsWrapBothWays)
{
    DelayLine line;
    line.setSize (4);
    // Six pushes into four slots overwrite 1 and 2, leaving 5, 6, 3, 4 in slots 0 to 3. The index
    // names the slot written next, which holds the oldest value; index - 4 is -2 and wraps to slot
    // 2.
    for (int i = 1; i <= 6; ++i)
        line.push ((float) i);

    EXPECT_EQ (line.index, 2);
    EXPECT_EQ (line.at (line.index - 1), 6.0f);
    EXPECT_EQ (line.at (line.index - 4), 3.0f);
    EXPECT_EQ (line.at (line.index + 4 - 1), 6.0f);
    line.clear();
    EXPECT_EQ (line.at (1), 0.0f);
    EXPECT_EQ (line.index, 0);
}
