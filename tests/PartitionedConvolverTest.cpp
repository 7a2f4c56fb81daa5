/*
 * Checks the partitioned convolver against a plain sum over the same responses and input. A test
 * builds noise responses, turns them into a spectra set laid out for the engine's levels, offers
 * that set and runs the input through in chunks of 1 to 32 samples. A callback ahead of each chunk
 * lets a test offer another set or switch the group off in the middle of a run. The later tests
 * move the start of the reference sum to describe a new set taking over or a group coming back.
 */
#include "Buffers.h"
#include "dsp/PartitionedConvolver.h"

#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>

using quernfeld::PartitionedConvolver;
using Spectra = PartitionedConvolver::ResponseSet;

namespace
{
using Chunks = std::function<int (int index)>;

/** Two inputs into one stereo group, response r fed by input r: the room's layout for one room. */
struct Convolver
{
    // The fade is counted in samples: 2400 of them last 50 ms at 48 kHz.
    explicit Convolver (int maxLength, int fade = 2400)
    {
        engine.prepare ({ 2, 1, { 0, 1 }, { 0, 0 } }, maxLength, fade);
    }

    // The set is laid out for this engine's levels, so prepare must have run first. The tests pass
    // offer only the bare pointer and hold the returned shared_ptr until their last run.
    std::shared_ptr<const Spectra> make (const std::vector<juce::AudioBuffer<float>>& responses) const
    {
        std::vector<const juce::AudioBuffer<float>*> pointers;
        for (const auto& r : responses)
            pointers.push_back (&r);
        return std::make_shared<const Spectra> (engine.levels(), pointers);
    }

    /** Processes input[from, to) in chunks, writing output; `before` runs ahead of each call with
        the sample index where it starts. */
    void run (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int from, int to, const Chunks& chunks,
              const std::function<void (int)>& before = {})
    {
        for (int t = from; t < to;)
        {
            // The last chunk is trimmed to end exactly at `to`: 4096 samples in chunks of 7 make
            // 585 full chunks and one of a single sample. A pattern must return at least 1, or t
            // would not advance.
            const auto n = std::min (chunks (calls++), to - t);
            if (before)
                before (t);
            const float* in[2] { input.getReadPointer (0, t), input.getReadPointer (1, t) };
            float* out[2] { output.getWritePointer (0, t), output.getWritePointer (1, t) };
            engine.process (in, out, &groupActive, n);
            t += n;
        }
    }

    PartitionedConvolver engine;
    bool groupActive = true;
    // Runs on across calls of run, so a second run continues the pattern where the first one
    // stopped unless a test sets this back to 0.
    int calls = 0;
};

/** A stereo response of decaying noise. */
juce::AudioBuffer<float> response (int length, int seed)
{
    auto b = measure::noiseBuffer (2, length, seed);
    // The envelope falls from 1 to about 0.05 at the end of the response, so the late partitions
    // still carry enough signal for an error there to show.
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < length; ++t)
            b.setSample (c, t, b.getSample (c, t) * (float) std::exp (-3.0 * t / std::max (length, 1)));
    return b;
}

/** Output channel c at time t of the responses convolved with the input from time `start` on, in
    double precision. */
double direct (const std::vector<juce::AudioBuffer<float>>& h, const juce::AudioBuffer<float>& x, int c, int t, int start = 0)
{
    auto sum = 0.0;
    for (int r = 0; r < 2; ++r)
    {
        const auto* taps = h[(size_t) r].getReadPointer (c);
        const auto* in = x.getReadPointer (r);
        // Input before `start` counts as silence. With t = 100 and start = 90, tau runs from 0 to
        // 10 and reads in[100] down to in[90]; with t before start, last is negative and the sum
        // stays 0.
        const auto last = std::min (h[(size_t) r].getNumSamples() - 1, t - start);
        for (int tau = 0; tau <= last; ++tau)
            sum += (double) taps[tau] * (double) in[t - tau];
    }
    return sum;
}

/** The times to compare: all of them for a short signal, windows spread over a long one. */
std::vector<int> checkedTimes (int length)
{
    std::vector<int> times;
    if (length <= 6000)
    {
        for (int t = 0; t < length; ++t)
            times.push_back (t);
        return times;
    }
    // Each checked time costs a pass over both responses, so a long signal gets 48 windows of 40
    // samples. Window 0 starts at 0 and window 47 at length - 40, which covers both ends.
    for (int w = 0; w < 48; ++w)
    {
        const auto start = (int) ((int64_t) w * (length - 40) / 47);
        for (int t = start; t < start + 40 && t < length; ++t)
            times.push_back (t);
    }
    return times;
}

struct ChunkPattern
{
    const char* name;
    Chunks chunks;
};

// Tests pick entries by position, [3] for uneven and [4] for random, so new patterns belong at the
// end. The uneven sizes add up to 227, 3 more than a multiple of 32, so each round meets the
// 32-sample grid at another offset. The random sizes start 18, 3, 20, 5 and take every value from
// 1 to 32 once in 32 calls.
const std::vector<ChunkPattern>& patterns()
{
    static const std::vector<ChunkPattern> all {
        { "1", [] (int) { return 1; } },
        { "7", [] (int) { return 7; } },
        { "32", [] (int) { return 32; } },
        { "uneven", [] (int i) { static const int sizes[] { 5, 32, 1, 17, 32, 3, 29, 11, 32, 32, 2, 31 }; return sizes[i % 12]; } },
        { "random 1..32", [] (int i) { return 1 + (int) ((uint64_t) (i + 1) * 2654435761u % 32); } },
    };
    return all;
}
} // namespace

//==============================================================================
TEST (PartitionedConvolver, EqualsDirectConvolutionForEveryLengthAndChunking)
{
    std::cout << "  response  chunks        largest error / output peak\n";
    for (const auto length : { 1, 31, 32, 33, 255, 256, 257, 48000, 96000 })
    {
        const std::vector<juce::AudioBuffer<float>> h { response (length, 10 + length), response (length, 20 + length) };
        // The input outlasts the response by at least 2048 samples, so the last taps are heard as
        // well.
        const auto total = std::max (4096, length + 2048);
        const auto input = measure::noiseBuffer (2, total, length);
        const auto times = checkedTimes (total);

        for (const auto& pattern : patterns())
        {
            if (length > 1000 && (pattern.name[0] == '1' || pattern.name[0] == '7'))
                continue; // the long responses with the chunkings that cross the most boundaries

            SCOPED_TRACE (std::to_string (length) + " samples, chunks " + pattern.name);
            Convolver convolver (length);
            const auto set = convolver.make (h);
            // The comparison starts at t = 0, so the first set offered to a new engine has to play
            // at full level at once, without a fade-in.
            convolver.engine.offer (set.get());
            juce::AudioBuffer<float> output (2, total);
            convolver.run (input, output, 0, total, pattern.chunks);

            auto peak = 0.0, error = 0.0;
            for (int c = 0; c < 2; ++c)
                for (const auto t : times)
                {
                    const auto expected = direct (h, input, c, t);
                    peak = std::max (peak, std::abs (expected));
                    error = std::max (error, std::abs (expected - (double) output.getSample (c, t)));
                }

            std::cout << "  " << std::setw (8) << length << "  " << std::setw (12) << std::left << pattern.name << std::right
                      << "  " << std::scientific << std::setprecision (2) << error / peak << std::defaultfloat << "\n";
            EXPECT_LT (error, 1e-5 * peak);
        }
    }
}

TEST (PartitionedConvolver, AnImpulseAtSampleZeroComesOutAtSampleZero)
{
    const std::vector<juce::AudioBuffer<float>> h { response (300, 1), response (300, 2) };
    Convolver convolver (300);
    const auto set = convolver.make (h);
    convolver.engine.offer (set.get());

    juce::AudioBuffer<float> input (2, 600), output (2, 600);
    input.clear();
    input.setSample (0, 0, 1.0f);
    convolver.run (input, output, 0, 600, [] (int) { return 32; });

    for (int c = 0; c < 2; ++c)
    {
        // The first sample must match bit for bit; the later ones may differ by rounding. Only
        // input 0 carries the impulse, so any trace of response 1 would fail here too.
        EXPECT_EQ (output.getSample (c, 0), h[0].getSample (c, 0));
        for (int t = 0; t < 600; ++t)
            ASSERT_NEAR (output.getSample (c, t), t < 300 ? h[0].getSample (c, t) : 0.0f, 1e-6f) << t;
    }
}

TEST (PartitionedConvolver, ResetGivesAFreshEnginesOutput)
{
    const std::vector<juce::AudioBuffer<float>> h { response (20000, 3), response (20000, 4) };
    const auto first = measure::noiseBuffer (2, 30000, 5), second = measure::noiseBuffer (2, 30000, 6);
    const auto uneven = patterns()[3].chunks;

    Convolver used (20000), fresh (20000);
    // One set serves both engines because both were prepared for the same length. It is not
    // offered again after the reset, so reset has to keep it.
    const auto set = used.make (h);
    used.engine.offer (set.get());
    fresh.engine.offer (set.get());

    juce::AudioBuffer<float> scrap (2, 30000), a (2, 30000), b (2, 30000);
    used.run (first, scrap, 0, 30000, uneven);
    used.engine.reset();
    // Both runs need the same chunk sizes from the start: the results are compared bit for bit,
    // and another split could round differently.
    used.calls = 0;
    used.run (second, a, 0, 30000, uneven);
    fresh.run (second, b, 0, 30000, uneven);
    EXPECT_TRUE (measure::identical (a, b));
}

TEST (PartitionedConvolver, ANewSetCrossfadesOver50MsThenPlaysAlone)
{
    constexpr int length = 20000, total = 60000, fade = 2400, offered = 10000;
    const std::vector<juce::AudioBuffer<float>> before { response (length, 7), response (length, 8) };
    const std::vector<juce::AudioBuffer<float>> after { response (length / 2, 9), response (length / 2, 10) };
    const auto input = measure::noiseBuffer (2, total, 11);

    Convolver convolver (length, fade);
    const auto setBefore = convolver.make (before), setAfter = convolver.make (after);
    convolver.engine.offer (setBefore.get());

    juce::AudioBuffer<float> output (2, total);
    std::vector<const Spectra*> retired;
    convolver.run (input, output, 0, total, patterns()[4].chunks, [&] (int t)
    {
        // Holds first at the call that starts at or just after sample 10000. Once the new set is
        // waiting or current, it no longer does, so the set is offered one time.
        if (t >= offered && convolver.engine.current() == setBefore.get() && convolver.engine.waiting() == nullptr)
        {
            ASSERT_TRUE (convolver.engine.canOffer());
            convolver.engine.offer (setAfter.get());
        }
        if (const auto* set = convolver.engine.retired())
            retired.push_back (set);
    });
    EXPECT_EQ (convolver.engine.current(), setAfter.get());
    EXPECT_EQ (retired, std::vector<const Spectra*> { setBefore.get() }); // once, after the fade

    // Taken up at the start of the next period of the largest level; from then on the new set
    // convolves the input that follows, as a new engine would.
    const auto largest = convolver.engine.levels().back().block;
    // Rounds up to a multiple of the largest block: a block of 4096 would give 14095 / 4096 * 4096
    // = 12288. This needs the offering call to start before that boundary.
    const auto takeUp = (offered + largest - 1) / largest * largest;
    auto peak = 0.0, error = 0.0;
    // Every sample is checked through the fade and 200 samples beyond it, then every 37th.
    for (int c = 0; c < 2; ++c)
        for (int t = offered; t < total; t += t < takeUp + fade + 200 ? 1 : 37)
        {
            const auto old = direct (before, input, c, t), fresh = direct (after, input, c, t, takeUp);
            // The new set already has a share of 1/2400 at takeUp, and the old one reaches 0 at
            // takeUp + 2399.
            const auto fall = t < takeUp ? 1.0 : std::max (0.0, 1.0 - (double) (t - takeUp + 1) / fade);
            const auto expected = fall * old + (1.0 - fall) * fresh;
            peak = std::max (peak, std::abs (expected));
            error = std::max (error, std::abs (expected - (double) output.getSample (c, t)));
        }
    EXPECT_LT (error, 1e-5 * peak);
}

TEST (PartitionedConvolver, AGroupThatComesBackStartsFromSilence)
{
    constexpr int length = 20000, total = 50000, off = 3001, on = 7770;
    const std::vector<juce::AudioBuffer<float>> h { response (length, 12), response (length, 13) };
    const auto input = measure::noiseBuffer (2, total, 14);

    Convolver convolver (length);
    const auto set = convolver.make (h);
    convolver.engine.offer (set.get());

    juce::AudioBuffer<float> output (2, total);
    output.clear();
    auto back = -1; // the start of the first call after the group came back
    convolver.run (input, output, 0, total, patterns()[3].chunks, [&] (int t)
    {
        // The flag is set per call, by the call's first sample, so the group switches at the first
        // chunk border at or after off and on. The input runs on during the pause.
        convolver.groupActive = t < off || t >= on;
        if (t >= on && back < 0)
            back = t;
    });
    ASSERT_GT (back, on - 1);
    // The uneven pattern puts a border at 34 * 227 + 55 = 7773, which is 29 samples into a block
    // of 32.
    ASSERT_NE (back % 32, 0); // inside a block of every level

    auto peak = 0.0, error = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int t = back; t < total; t += t < back + 5000 ? 1 : 13)
        {
            // Starting the sum at `back` leaves out the input from before the pause and from the
            // pause itself; a leftover tail of either would show as an error.
            const auto expected = direct (h, input, c, t, back);
            peak = std::max (peak, std::abs (expected));
            error = std::max (error, std::abs (expected - (double) output.getSample (c, t)));
        }
    EXPECT_LT (error, 1e-5 * peak);
}
