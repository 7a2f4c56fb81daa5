// The engine's frame: preparation, glides and targets, sub-blocks, mix law, width, ducking, output
// gain, bypass fade and non-finite samples. Where the wet signal matters, the tests either watch a
// window in which the wet path is provably silent (inside a long pre-delay, or with the reverb off)
// or compare runs whose wet signals are identical, so they hold for any model that follows the
// interface.

#include "Buffers.h"
#include "PluginHarness.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<float>::infinity();

using measure::identical;
using measure::noiseBuffer;

juce::AudioBuffer<float> constant (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, samples);
    return b;
}

// Largest absolute difference over the channels and samples of a, starting at sample from. The
// sizes come from a alone, so b must be at least as large.
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
{
    float worst = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = from; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}

// The glide is taken by value, so the probe retargets a copy and the processor's own glide keeps
// running. A target 1 away is far enough from the old one to restart the countdown at its full
// length.
float glideLength (quernfeld::LinearGlide glide)
{
    glide.setTargetValue (glide.getTargetValue() + 1.0f);
    return (float) glide.samplesLeft();
}

// Doubling keeps the target non-zero and of the same sign, which a glide by equal ratios needs.
float glideLength (quernfeld::MultiplicativeGlide glide)
{
    glide.setTargetValue (glide.getTargetValue() * 2.0f);
    return (float) glide.samplesLeft();
}
} // namespace

// Fixture for tests that run the whole processor. Parameters set before prepare() are in force
// from the first sample; those set afterwards are picked up by the next block and glide. State
// carries over from one feed, render or processed call to the next, so consecutive calls act as
// one continuous stream.
class EngineTest : public PluginTest
{
protected:
    // The 512 is only the announced block size: tests below also feed single blocks of up to 4096
    // samples.
    void prepare (double rate = 48000.0) { processor->prepareToPlay (rate, 512); }

    /** A new processor in place of the current one. Runs that are compared with each other each start
        from a fresh instance: a model may keep its generator running across preparations. */
    void freshProcessor()
    {
        // The listener is detached while the old processor still exists, then attached to its
        // successor. Settings made on the old instance are lost with it, so each caller sets its
        // parameters and prepares again after this call.
        processor->removeListener (&host);
        processor = std::make_unique<QuernfeldEffectsAudioProcessor>();
        processor->addListener (&host);
    }

    /** Processes a copy of input in host blocks, so the same input can be fed again. */
    void feed (const juce::AudioBuffer<float>& input, int blockSize)
    {
        auto io = input;
        render (io, blockSize);
    }

    /** Processes io in place in host blocks of blockSize (the last one may be shorter). */
    void render (juce::AudioBuffer<float>& io, int blockSize, const std::function<void (int)>& beforeBlock = {})
    {
        for (int offset = 0; offset < io.getNumSamples(); offset += blockSize)
        {
            // The callback receives the block's first sample position and runs before processing,
            // so a parameter it changes already counts for this block.
            if (beforeBlock)
                beforeBlock (offset);
            const auto n = std::min (blockSize, io.getNumSamples() - offset);
            // Room for two channels, so io must not have more.
            float* channels[2] {};
            for (int c = 0; c < io.getNumChannels(); ++c)
                channels[c] = io.getWritePointer (c, offset);
            // The view points into io's own memory without copying, which is why the result ends
            // up in io.
            juce::AudioBuffer<float> view (channels, io.getNumChannels(), n);
            processor->processBlock (view, midi);
        }
    }

    // Returns the output and leaves the input as it was, so the two can be compared afterwards.
    juce::AudioBuffer<float> processed (const juce::AudioBuffer<float>& input, int blockSize = 512)
    {
        auto io = input;
        render (io, blockSize);
        return io;
    }

    /** Settings under which the wet path stays silent for the first 200 ms after preparation: the
        spring alone, behind its longest pre-delay. */
    void silenceTheWetPathForAWhile()
    {
        // Call this before prepare(), which snaps the pre-delay to its target; set later, it would
        // only glide there. At 48 kHz 200 ms are 9600 samples, so tests that rely on the silence
        // use shorter buffers.
        set ("reverbType", 0.0f);
        set ("springPreDelay", 200.0f);
    }

    juce::MidiBuffer midi;
};

TEST_F (EngineTest, PassesAudioThroughUntouchedBeforePreparation)
{
    const auto in = noiseBuffer (2, 2048, 1);
    // Either setting would change the signal audibly if the engine ran, so bit-identical output
    // shows that the block was left alone.
    set ("outputGain", 12.0f);
    set ("reverbMix", 100.0f);
    EXPECT_TRUE (identical (processed (in, 100), in));
}

TEST_F (EngineTest, ABlockOfNoSamplesStillTakesTheNewTargets)
{
    prepare();
    set ("reverbMix", 80.0f);
    // With no samples to process the glide is started but not moved: all 1440 samples (0.03 s at
    // 48 kHz) are still to come.
    juce::AudioBuffer<float> empty (2, 0);
    processor->processBlock (empty, midi);
    EXPECT_FLOAT_EQ (processor->mixAmount.getTargetValue(), 0.8f);
    EXPECT_EQ (processor->mixAmount.samplesLeft(), 1440);
}

TEST_F (EngineTest, GlidesHaveTheirLengthsAtEveryRate)
{
    struct Case
    {
        const char* name;
        std::function<float (const QuernfeldEffectsAudioProcessor&)> length;
        double seconds;
    };
    // Each entry measures a copy of one glide, so the order of the entries does not matter and no
    // glide is disturbed for the later rates.
    const std::vector<Case> cases {
        { "reverbOnGain", [] (auto& p) { return glideLength (p.reverbOnGain); }, 0.02 },
        { "plateWeight", [] (auto& p) { return glideLength (p.plateWeight); }, 0.02 },
        { "hallWeight", [] (auto& p) { return glideLength (p.hallWeight); }, 0.02 },
        { "roomWeight", [] (auto& p) { return glideLength (p.roomWeight); }, 0.02 },
        { "effectAmount", [] (auto& p) { return glideLength (p.effectAmount); }, 0.02 },
        { "mixAmount", [] (auto& p) { return glideLength (p.mixAmount); }, 0.03 },
        { "widthAmount", [] (auto& p) { return glideLength (p.widthAmount); }, 0.03 },
        { "outputLevel", [] (auto& p) { return glideLength (p.outputLevel); }, 0.03 },
        { "spring drive", [] (auto& p) { return glideLength (p.spring.drive); }, 0.05 },
        { "spring makeUp", [] (auto& p) { return glideLength (p.spring.makeUp); }, 0.05 },
        { "spring preDelay", [] (auto& p) { return glideLength (p.spring.preDelaySamples); }, 0.05 },
        { "plate drive", [] (auto& p) { return glideLength (p.plate.drive); }, 0.05 },
        { "plate makeUp", [] (auto& p) { return glideLength (p.plate.makeUp); }, 0.05 },
        { "plate preDelay", [] (auto& p) { return glideLength (p.plate.preDelaySamples); }, 0.05 },
        { "hall drive", [] (auto& p) { return glideLength (p.hall.drive); }, 0.05 },
        { "hall makeUp", [] (auto& p) { return glideLength (p.hall.makeUp); }, 0.05 },
        { "hall preDelay", [] (auto& p) { return glideLength (p.hall.preDelaySamples); }, 0.05 },
        { "room drive", [] (auto& p) { return glideLength (p.room.drive); }, 0.05 },
        { "room makeUp", [] (auto& p) { return glideLength (p.room.makeUp); }, 0.05 },
        { "room preDelay", [] (auto& p) { return glideLength (p.room.preDelaySamples); }, 0.05 },
        { "room position", [] (auto& p) { return glideLength (p.room.position); }, 0.08 },
    };

    for (const auto rate : { 48000.0, 44100.0, 96000.0 })
    {
        prepare (rate);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << " at " << rate << " Hz");
            // A length is a whole number of samples, rounded down: 0.08 s at 44.1 kHz gives 3528.
            EXPECT_EQ (c.length (*processor), std::floor (c.seconds * rate));
        }
    }

    // The same lengths as plain sample counts, independent of the formula used in the loop.
    prepare (48000.0);
    EXPECT_EQ (glideLength (processor->reverbOnGain), 960.0f);
    EXPECT_EQ (glideLength (processor->mixAmount), 1440.0f);
    EXPECT_EQ (glideLength (processor->hall.drive), 2400.0f);
    EXPECT_EQ (glideLength (processor->room.position), 3840.0f);
}

// Preparation must leave no glide running, or playback would start with a sweep from stale values.
// The settings are chosen away from neutral so that a target that was not snapped would show.
TEST_F (EngineTest, PreparationSnapsEveryTargetAtOnce)
{
    set ("reverbMix", 64.0f);
    set ("reverbType", 3.0f);
    set ("outputGain", -6.0f);
    set ("reverbWidth", 150.0f);
    set ("roomLowCut", 500.0f);
    set ("reverbHighCut", 3000.0f);
    set ("reverbDwell", 8.0f);
    set ("roomSize", 3.0f);
    prepare();

    auto& p = *processor;
    for (const auto* glide : { &p.reverbOnGain, &p.mixAmount, &p.plateWeight, &p.hallWeight, &p.roomWeight,
                               &p.widthAmount, &p.outputLevel, &p.effectAmount, &p.spring.preDelaySamples,
                               &p.plate.preDelaySamples, &p.hall.preDelaySamples, &p.room.preDelaySamples,
                               &p.room.position })
    {
        EXPECT_EQ (glide->samplesLeft(), 0);
        EXPECT_EQ (glide->getCurrentValue(), glide->getTargetValue());
    }
    // The gains in this list glide by ratios and have another type than those above, hence the
    // second loop.
    for (const auto* glide : { &p.spring.drive, &p.spring.makeUp, &p.plate.drive, &p.plate.makeUp, &p.hall.drive,
                               &p.hall.makeUp, &p.room.drive, &p.room.makeUp })
    {
        EXPECT_EQ (glide->samplesLeft(), 0);
        EXPECT_EQ (glide->getCurrentValue(), glide->getTargetValue());
    }
    EXPECT_FLOAT_EQ (p.mixAmount.getCurrentValue(), 0.64f);
    EXPECT_EQ (p.roomWeight.getCurrentValue(), 1.0f);
    // -6 dB is 10^(-6/20) = 10^-0.3, a gain of about 0.5.
    EXPECT_FLOAT_EQ (p.outputLevel.getCurrentValue(), std::pow (10.0f, -0.3f));
    EXPECT_FLOAT_EQ (p.room.position.getCurrentValue(), 0.6f);

    // The cut filters hold a current corner beside its target instead of a glide, and both must
    // agree after preparation. The single high cut parameter reaches all four models, while each
    // low cut has its own parameter.
    for (const auto* cut : { &p.spring.wetCut, &p.plate.wetCut, &p.hall.wetCut, &p.room.wetCut })
    {
        EXPECT_EQ (cut->lowCorner, cut->lowTarget);
        EXPECT_EQ (cut->highCorner, cut->highTarget);
        EXPECT_NEAR (cut->highCorner, 3000.0f, 0.01f);
        EXPECT_EQ (cut->highEnable, 1.0f);
    }
    EXPECT_NEAR (p.room.wetCut.lowCorner, 500.0f, 0.01f);
    EXPECT_EQ (p.room.wetCut.lowEnable, 1.0f);
}

// Uses mostly the ends of the parameter ranges, where a wrong scale or a swapped model shows most
// clearly. The first part reads what preparation stored, the last part what an ordinary update
// changes.
TEST_F (EngineTest, ParametersBecomeTheirTargets)
{
    set ("outputGain", -12.0f);
    set ("reverbModSpeed", 100.0f);
    set ("reverbMod", 100.0f);
    set ("springPreDelay", 200.0f);
    set ("platePreDelay", 200.0f);
    set ("springLowCut", 20.0f);
    set ("plateLowCut", 700.0f);
    set ("reverbHighCut", 20000.0f);
    set ("reverbDecay", 3.0f);
    set ("hallDecay", 6.0f);
    set ("roomDecay", 5.0f);
    set ("reverbDrip", 10.0f);
    set ("reverbTone", 2.5f);
    set ("reverbDuck", -23.5f);
    set ("reverbType", 0.0f);
    prepare();
    auto& p = *processor;

    EXPECT_FLOAT_EQ (p.outputLevel.getTargetValue(), std::pow (10.0f, -0.6f));
    EXPECT_EQ (p.plate.modRate, 4.0);
    EXPECT_EQ (p.hall.modRate, 4.0);
    EXPECT_EQ (p.plate.modDepth, 4.0);
    EXPECT_EQ (p.hall.modDepth, 4.0);
    // 200 ms at 48 kHz are 9600 samples.
    EXPECT_FLOAT_EQ (p.spring.preDelaySamples.getTargetValue(), 9600.0f);
    // Only platePreDelay was set for these three: plate, hall and room share it, and the spring
    // alone has its own.
    for (const auto* glide : { &p.plate.preDelaySamples, &p.hall.preDelaySamples, &p.room.preDelaySamples })
        EXPECT_FLOAT_EQ (glide->getTargetValue(), 9600.0f);

    // A cut at the outer end of its range, 20 Hz for the low one and 20 kHz for the high one, is
    // switched off through its enable value rather than left filtering at that corner.
    EXPECT_EQ (p.spring.wetCut.lowTarget, 20.0f);
    EXPECT_EQ (p.spring.wetCut.lowEnable, 0.0f);
    EXPECT_NEAR (p.plate.wetCut.lowTarget, 700.0f, 0.01f);
    EXPECT_EQ (p.plate.wetCut.lowEnable, 1.0f);
    EXPECT_NEAR (p.hall.wetCut.highTarget, 20000.0f, 0.01f);
    EXPECT_EQ (p.hall.wetCut.highEnable, 0.0f);

    // One decay parameter serves both spring and plate, while hall and room each follow their own
    // knob and scale.
    EXPECT_FLOAT_EQ (p.spring.decayTarget, 2.0f);
    EXPECT_FLOAT_EQ (p.plate.decayTarget, 2.0f);
    EXPECT_FLOAT_EQ (p.hall.decayTarget, 10.0f);
    EXPECT_FLOAT_EQ (p.room.decayTarget, 1.0f);
    EXPECT_FLOAT_EQ (p.spring.dripTarget, 1.0f);
    for (const auto tone : { p.spring.toneTarget, p.plate.toneTarget, p.hall.toneTarget, p.room.toneTarget })
        EXPECT_FLOAT_EQ (tone, 0.25f);
    EXPECT_FLOAT_EQ (p.duckThreshold, -23.5f);

    // Spring mode: the other three weights are 0 and the spring takes the whole crossfade.
    EXPECT_EQ (p.plateWeight.getTargetValue() + p.hallWeight.getTargetValue() + p.roomWeight.getTargetValue(), 0.0f);

    // The false asks for an ordinary update without snapping. The modulation values are plain
    // numbers without a glide, so they change at once. Speeds 0, 50 and 100 give rates 0.25, 1 and
    // 4: each half of the knob's travel multiplies by four.
    set ("reverbModSpeed", 0.0f);
    set ("reverbMod", 0.0f);
    processor->updateTargets (false);
    EXPECT_EQ (p.plate.modRate, 0.25);
    EXPECT_EQ (p.plate.modDepth, 1.0);
    set ("reverbModSpeed", 50.0f);
    processor->updateTargets (false);
    EXPECT_EQ (p.hall.modRate, 1.0);
}

TEST_F (EngineTest, DwellSetsDriveAndMakeUpPerModel)
{
    struct Model
    {
        const char* name;
        // The accessors return references, so one loop can reach the same pair of glides in each
        // model without copying them.
        std::function<const quernfeld::MultiplicativeGlide& (const QuernfeldEffectsAudioProcessor&)> drive, makeUp;
        float range, offset;
    };
    // Range and offset are in decibels and give the drive as range * d + offset. For the spring
    // that is -18, 0 and 18 dB at dwell 0, 5 and 10; for the plate -12, 3 and 18 dB.
    const Model models[] {
        { "spring", [] (auto& p) -> auto& { return p.spring.drive; }, [] (auto& p) -> auto& { return p.spring.makeUp; }, 36, -18 },
        { "plate", [] (auto& p) -> auto& { return p.plate.drive; }, [] (auto& p) -> auto& { return p.plate.makeUp; }, 30, -12 },
        { "hall", [] (auto& p) -> auto& { return p.hall.drive; }, [] (auto& p) -> auto& { return p.hall.makeUp; }, 30, -12 },
        { "room", [] (auto& p) -> auto& { return p.room.drive; }, [] (auto& p) -> auto& { return p.room.makeUp; }, 24, -12 },
    };
    const auto dB = [] (float gain) { return 20.0f * std::log10 (gain); };

    for (const auto dwell : { 0.0f, 5.0f, 10.0f })
    {
        set ("reverbDwell", dwell);
        prepare();
        // In float these products come out as exactly 0, 0.5 and 1, so the equality tests on d
        // below select the intended case.
        const auto d = dwell * 0.1f;
        for (const auto& m : models)
        {
            SCOPED_TRACE (testing::Message() << m.name << " at dwell " << dwell);
            EXPECT_NEAR (dB (m.drive (*processor).getCurrentValue()), m.range * d + m.offset, 1.0e-4f);
            // Make-up works against the drive and is neutral in the middle. For the spring, dwell
            // 0 gives 18 - 2.625 = 15.375 dB and dwell 10 gives -18 + 3 - 2.625 + 5.5 = -12.125
            // dB.
            const auto expectedMakeUp = d == 0.5f ? 0.0f
                                        : d == 0.0f ? m.range * 0.5f - 2.625f
                                                    : -m.range * 0.5f + 3.0f - 2.625f + 22.0f * 0.25f;
            EXPECT_NEAR (dB (m.makeUp (*processor).getCurrentValue()), expectedMakeUp, 1.0e-4f);
        }
    }
}

TEST_F (EngineTest, DensityKnobMapsToEachModelsDensity)
{
    // The mapping has two straight pieces: 0.25 to 1 over knob values 0 to 7, then up to 1 plus
    // the second argument at 10. That argument therefore matters only above 7, and 3.5 lies
    // halfway at 0.625.
    EXPECT_EQ (QuernfeldEffectsAudioProcessor::densityOf (0.0f, 0.12f), 0.25f);
    EXPECT_EQ (QuernfeldEffectsAudioProcessor::densityOf (7.0f, 0.12f), 1.0f);
    EXPECT_EQ (QuernfeldEffectsAudioProcessor::densityOf (7.0f, 0.15f), 1.0f);
    EXPECT_FLOAT_EQ (QuernfeldEffectsAudioProcessor::densityOf (10.0f, 0.12f), 1.12f);
    EXPECT_FLOAT_EQ (QuernfeldEffectsAudioProcessor::densityOf (10.0f, 0.15f), 1.15f);
    EXPECT_FLOAT_EQ (QuernfeldEffectsAudioProcessor::densityOf (3.5f, 0.15f), 0.625f);
}

TEST_F (EngineTest, UnchangedParametersLeaveRunningGlidesAlone)
{
    prepare();
    set ("reverbMix", 90.0f);
    // Two host blocks of 64 samples each hand over the same targets again. If that restarted the
    // glide, 1440 or 1376 samples would remain instead of 1312.
    auto io = noiseBuffer (2, 128, 2);
    render (io, 64);
    EXPECT_EQ (processor->mixAmount.samplesLeft(), 1440 - 128);

    // A 70-sample block runs as 32 + 32 + 6 and moves the glide as far as 70 samples at once would.
    auto reference = processor->mixAmount;
    reference.skip (70);
    auto block = noiseBuffer (2, 70, 3);
    render (block, 70);
    EXPECT_EQ (processor->mixAmount.samplesLeft(), reference.samplesLeft());
    EXPECT_NEAR (processor->mixAmount.getCurrentValue(), reference.getCurrentValue(), 1.0e-6f);
}

TEST_F (EngineTest, RoomDecayIsRequestedOnlyForARealMoveInAnyMode)
{
    // Spring mode, so the room is not heard; its decay request has to follow the knob all the
    // same, ready for a later change of mode.
    set ("reverbType", 0.0f);
    prepare();
    auto& room = processor->room;
    EXPECT_FLOAT_EQ (room.requestedDecay.load(), 0.25f);

    set ("roomDecay", 2.02f); // 0.2524 s: within 0.005 s of the last request
    processor->updateTargets (false);
    EXPECT_FLOAT_EQ (room.requestedDecay.load(), 0.25f);

    // This gives about 0.275 s, some 0.025 s from the last request and so well over the 0.005 s
    // limit. The earlier small move must not have shifted the value that the limit is measured
    // from.
    set ("roomDecay", 2.2f);
    processor->updateTargets (false);
    EXPECT_FLOAT_EQ (room.requestedDecay.load(), room.decayTarget);
    EXPECT_NEAR (room.requestedDecay.load(), 0.25f * std::pow (1.6f, 0.2f), 1.0e-6f);
}

TEST_F (EngineTest, ChangingTheModeCrossfadesOverTwentyMilliseconds)
{
    set ("reverbType", 2.0f);
    prepare();
    set ("reverbType", 3.0f);
    // Starts the crossfade without processing audio, so the test can step the weights by hand in
    // sub-blocks of 32; 960 samples take 30 of them.
    processor->updateTargets (false);

    auto& p = *processor;
    for (int done = 0; done < 960; done += 32)
    {
        const auto hall = p.hallWeight.advance (32), room = p.roomWeight.advance (32);
        // Both weights move linearly and in step, so they add up to 1 throughout: after the first
        // sub-block the hall is at 1 - 32/960, about 0.967. The spring gets whatever the three
        // weights leave over, so a sum below 1 would let it leak in.
        EXPECT_NEAR (hall.end, 1.0f - (float) (done + 32) / 960.0f, 1.0e-5f);
        EXPECT_NEAR (hall.end + room.end, 1.0f, 1.0e-6f);
        EXPECT_EQ (p.plateWeight.advance (32).end, 0.0f);
        EXPECT_LE (std::max (1.0f - hall.end - room.end, 0.0f), 1.0e-6f); // the spring stays out
    }
    EXPECT_EQ (p.hallWeight.getCurrentValue(), 0.0f);
    EXPECT_EQ (p.roomWeight.getCurrentValue(), 1.0f);
}

// Wet rises as twice the mix and stops at 1; dry stays at 1 up to the middle and then falls as 2 *
// (1 - mix). At 0.75 this gives wet 1 and dry 0.5. With the reverb off, dry is 1 at every mix.
TEST (MixLaw, GainsAtTheKnobsLandmarks)
{
    struct Case
    {
        float mix, dryOn, dryOff, wet;
    };
    const Case cases[] { { 0.0f, 1.0f, 1.0f, 0.0f },
                         { 0.25f, 1.0f, 1.0f, 0.5f },
                         { 0.5f, 1.0f, 1.0f, 1.0f },
                         { 0.75f, 0.5f, 1.0f, 1.0f },
                         { 1.0f, 0.0f, 1.0f, 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mix);
        const auto on = QuernfeldEffectsAudioProcessor::mixGains ({ 1.0f, 1.0f }, { c.mix, c.mix });
        const auto off = QuernfeldEffectsAudioProcessor::mixGains ({ 0.0f, 0.0f }, { c.mix, c.mix });
        EXPECT_EQ (on.dry.start, c.dryOn);
        EXPECT_EQ (on.wet.end, c.wet);
        EXPECT_EQ (off.dry.end, c.dryOff);
        EXPECT_EQ (off.wet.start, c.wet); // switching off cuts the input only: the tail rings out
    }

    // The two ramps are combined at their ends. At the end the mix is 1, where dry is 0 with the
    // reverb on and 1 with it off; an on-gain of 0.5 lies halfway, giving 0.5.
    const auto moving = QuernfeldEffectsAudioProcessor::mixGains ({ 1.0f, 0.5f }, { 0.25f, 1.0f });
    EXPECT_EQ (moving.wet.start, 0.5f);
    EXPECT_EQ (moving.wet.end, 1.0f);
    EXPECT_EQ (moving.dry.start, 1.0f);
    EXPECT_EQ (moving.dry.end, 0.5f);
}

TEST_F (EngineTest, DryFollowsTheMixLawWithTheReverbOnAndOff)
{
    struct Case
    {
        float mix;
        bool on;
        float dry;
    };
    const Case cases[] { { 0, true, 1 },   { 25, true, 1 },  { 50, true, 1 },  { 75, true, 0.5f }, { 100, true, 0 },
                         { 0, false, 1 }, { 25, false, 1 }, { 50, false, 1 }, { 75, false, 1 },    { 100, false, 1 } };
    const auto in = noiseBuffer (2, 4800, 4); // 100 ms, well inside the pre-delay

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.mix << " % mix, reverb " << (c.on ? "on" : "off"));
        // Order matters: new instance first, then its settings, then preparation, so no glide is
        // running and the dry gain is constant from the first sample.
        freshProcessor();
        silenceTheWetPathForAWhile();
        set ("reverbMix", c.mix);
        set ("reverbOn", c.on ? 1.0f : 0.0f);
        prepare();

        auto expected = in;
        expected.applyGain (c.dry);
        // With the wet path silent the output is the scaled input alone, so the tolerance only has
        // to cover rounding.
        EXPECT_LE (maxDifference (processed (in, 256), expected), 1.0e-7f);
    }
}

TEST_F (EngineTest, WetFollowsTheMixLawInEveryMode)
{
    const auto in = noiseBuffer (2, 12000, 5);
    for (int mode = 0; mode < 4; ++mode)
    {
        // Each run starts from an equal state, which makes the wet signals of different mixes
        // comparable sample by sample. The pre-delays are zero so that the wet signal arrives
        // early in the 250 ms buffer.
        auto run = [&] (float mix)
        {
            freshProcessor();
            set ("reverbType", (float) mode);
            set ("reverbMix", mix);
            set ("springPreDelay", 0.0f);
            set ("platePreDelay", 0.0f);
            prepare();
            return processed (in, 480);
        };

        // At 100 % the output is the wet signal alone; every other setting scales it by its wet gain.
        const auto wet = run (100.0f);
        const struct
        {
            float mix, dry, wet;
        } cases[] { { 25.0f, 1.0f, 0.5f }, { 50.0f, 1.0f, 1.0f }, { 75.0f, 0.5f, 1.0f } };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "mode " << mode << ", " << c.mix << " % mix");
            const auto out = run (c.mix);
            float worst = 0.0f;
            // Takes the expected dry and wet parts away from the output and keeps the largest
            // remainder. At 25 % that is out - in - 0.5 * wet.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < in.getNumSamples(); ++i)
                    worst = std::max (worst, std::abs (out.getSample (ch, i) - c.dry * in.getSample (ch, i)
                                                       - c.wet * wet.getSample (ch, i)));
            EXPECT_LE (worst, 2.0e-6f);
        }
    }
}

TEST_F (EngineTest, BypassFadesToTheExactHostInputInTwentyMilliseconds)
{
    set ("reverbMix", 70.0f);
    set ("outputGain", 12.0f);
    set ("reverbWidth", 40.0f);
    prepare();
    // Fills the models with sound and lets the stream run before the switch, so the fade starts
    // from an output that clearly differs from the input.
    auto warm = noiseBuffer (2, 4800, 6);
    render (warm, 512);

    set ("masterBypass", 1.0f);
    const auto in = noiseBuffer (2, 4800, 7);
    const auto out = processed (in, 480);
    // The fade takes 960 samples, so sample 958 still carries 1/960 of the processed signal. From
    // 959 on the amount is exactly 0 and the host's samples must return bit for bit.
    EXPECT_NE (out.getSample (0, 958), in.getSample (0, 958));
    for (int c = 0; c < 2; ++c)
        for (int i = 959; i < in.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (c, i), in.getSample (c, i)) << "channel " << c << ", sample " << i;

    // And back: the fade returns the processed signal (here 12 dB louder) over the same time.
    set ("masterBypass", 0.0f);
    const auto back = processed (in, 480);
    // Measured from sample 960, once the fade is over. 12 dB is a factor of about 4, so a factor
    // of 2 leaves ample margin for the wet part and the width.
    EXPECT_GT (back.getRMSLevel (0, 960, 3840), 2.0f * in.getRMSLevel (0, 960, 3840));
}

TEST_F (EngineTest, NonFiniteInputBecomesZeroAtItsSampleAndNowhereElse)
{
    for (const auto bad : { notANumber, infinity, -infinity })
    {
        for (const auto bypassed : { false, true })
        {
            SCOPED_TRACE (testing::Message() << bad << (bypassed ? " bypassed" : " processed"));
            constexpr int k = 1000;
            auto withBad = noiseBuffer (2, 9600, 8);
            // The reference run has a plain zero where the other has the bad value. Equal outputs
            // then mean that the bad sample entered the models as zero.
            auto withZero = withBad;
            withBad.setSample (0, k, bad);
            withZero.setSample (0, k, 0.0f);

            const auto run = [&] (const juce::AudioBuffer<float>& in)
            {
                freshProcessor();
                set ("reverbMix", 50.0f);
                set ("masterBypass", bypassed ? 1.0f : 0.0f);
                prepare();
                return processed (in, 256);
            };
            auto a = run (withBad);
            const auto b = run (withZero);

            // The sample is forced to zero in the output, while the reference may still carry some
            // wet signal there. It is therefore copied from the reference before the comparison of
            // everything else.
            EXPECT_EQ (a.getSample (0, k), 0.0f);
            a.setSample (0, k, b.getSample (0, k));
            EXPECT_TRUE (identical (a, b)); // the models saw the same input and were not reset
        }
    }
}

TEST_F (EngineTest, AnOverflowingOutputStageGivesZero)
{
    set ("reverbMix", 0.0f);
    set ("outputGain", 12.0f);
    prepare();

    auto io = noiseBuffer (2, 256, 9);
    // Finite on input, but times the 12 dB gain of about 3.98 it exceeds the largest float and
    // becomes infinite. The sample after it must be unaffected.
    io.setSample (1, 100, 3.0e38f);
    const auto in = io;
    render (io, 256);
    EXPECT_EQ (io.getSample (1, 100), 0.0f);
    EXPECT_NEAR (io.getSample (1, 101), in.getSample (1, 101) * std::pow (10.0f, 0.6f), 1.0e-6f);
}

TEST_F (EngineTest, ANonFiniteModelOutputResetsTheModels)
{
    set ("reverbType", 1.0f);
    set ("reverbMix", 100.0f);
    prepare();
    feed (noiseBuffer (2, 24000, 16), 512);

    const auto silence = constant (2, 4800, 0.0f);
    auto tail = processed (silence, 512);
    // Without a ringing tail, the silence expected at the end would prove nothing.
    ASSERT_GT (tail.getRMSLevel (0, 0, 4800), 1.0e-4f); // the plate rings

    // A make-up gain gone bad poisons the plate's output until its glide reaches the next target.
    processor->plate.makeUp.setCurrentAndTargetValue (notANumber);
    const auto poisoned = processed (silence, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < poisoned.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (poisoned.getSample (c, i)));
    EXPECT_FALSE (std::isnan (processor->plate.makeUp.getCurrentValue()));

    // Every block that met a non-finite sample ended with a reset: the tail is gone.
    const auto after = processed (silence, 512);
    // Exactly zero is possible only because the models were cleared and have been fed nothing but
    // zeros since.
    EXPECT_EQ (after.getMagnitude (0, 4800), 0.0f);
}

// The stage works in place: io enters as the mixed signal and leaves as the output, with dry as
// the host's input to blend in when bypassed. The return value says whether a non-finite sample
// was met.
TEST (OutputStage, ANonFiniteModelSampleCountsAsZeroAndIsReported)
{
    quernfeld::LinearGlide level, effect;
    level.setCurrentAndTargetValue (2.0f);
    effect.setCurrentAndTargetValue (1.0f);

    float a[QuernfeldEffectsAudioProcessor::subBlockSize] {}, b[QuernfeldEffectsAudioProcessor::subBlockSize] {};
    float dry[2][QuernfeldEffectsAudioProcessor::subBlockSize] {};
    float* io[] { a, b };
    for (int i = 0; i < 8; ++i)
        a[i] = b[i] = dry[0][i] = dry[1][i] = 0.25f;

    EXPECT_FALSE (QuernfeldEffectsAudioProcessor::applyOutputStage (io, dry, 2, 8, level, effect));
    // 0.25 times the level of 2. The result stays in the buffer as input for the next call, which
    // is why a[5] is 1.0 after it.
    EXPECT_EQ (a[3], 0.5f);

    a[2] = notANumber;
    b[5] = infinity;
    EXPECT_TRUE (QuernfeldEffectsAudioProcessor::applyOutputStage (io, dry, 2, 8, level, effect));
    EXPECT_EQ (a[2], 0.0f);
    EXPECT_EQ (b[5], 0.0f);
    EXPECT_EQ (a[5], 1.0f);

    // Bypassed, the host's input comes back whatever the models produced.
    effect.setCurrentAndTargetValue (0.0f);
    a[1] = -infinity;
    // The bad value does not reach the output at an effect amount of 0, yet it is still reported,
    // so the models can be reset while bypassed.
    EXPECT_TRUE (QuernfeldEffectsAudioProcessor::applyOutputStage (io, dry, 2, 8, level, effect));
    EXPECT_EQ (a[1], 0.25f);
}

TEST_F (EngineTest, WidthZeroMakesTheWetSignalMono)
{
    float wetPeak = 0.0f; // over all modes: at least one model must make this more than 0 == 0
    for (int mode = 0; mode < 4; ++mode)
    {
        SCOPED_TRACE (mode);
        freshProcessor();
        // At full mix the dry signal is gone. Its channels differ and would hide whether the wet
        // ones are equal.
        set ("reverbMix", 100.0f);
        set ("reverbWidth", 0.0f);
        set ("reverbType", (float) mode);
        prepare();
        const auto out = processed (noiseBuffer (2, 9600, 10), 512);
        float worst = 0.0f;
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            worst = std::max (worst, std::abs (out.getSample (0, i) - out.getSample (1, i)));
            wetPeak = std::max (wetPeak, std::abs (out.getSample (0, i)));
        }
        EXPECT_LE (worst, 1.0e-6f); // the bypass blend rounds against each channel's own dry sample
    }
    EXPECT_GT (wetPeak, 0.01f);
}

// A ducking threshold of 0 dB leaves the simple path in use, while -20 dB selects the one with
// width and ducking. With input at -60 dB no ducking occurs, so choosing a path must not change
// the sound beyond rounding.
TEST_F (EngineTest, StereoPathMatchesTheSimplePathWhenItChangesNothing)
{
    const auto in = noiseBuffer (2, 9600, 11, 0.001f); // -60 dB: far under the threshold, so g = 0
    for (int mode = 0; mode < 4; ++mode)
    {
        SCOPED_TRACE (mode);
        const auto run = [&] (float duckDb)
        {
            freshProcessor();
            set ("reverbType", (float) mode);
            set ("reverbMix", 60.0f);
            set ("reverbDuck", duckDb);
            prepare();
            return processed (in, 512);
        };
        const auto simple = run (0.0f);
        const auto stereo = run (-20.0f);
        EXPECT_LE (maxDifference (simple, stereo), 1.0e-6f);
    }
}

TEST (Ducking, AmountRisesOverTwentyDecibelsAboveTheThreshold)
{
    // Takes the level in decibels for readability; the function itself expects a linear level. The
    // amount is the excess over the threshold divided by 20 and held within 0 and 1, so 10 dB
    // above gives 0.5.
    const auto amount = [] (float levelDb, float threshold)
    { return QuernfeldEffectsAudioProcessor::duckAmount (std::pow (10.0f, levelDb / 20.0f), threshold); };
    EXPECT_NEAR (amount (-40.0f, -40.0f), 0.0f, 1.0e-5f);
    EXPECT_NEAR (amount (-30.0f, -40.0f), 0.5f, 1.0e-5f);
    EXPECT_EQ (amount (-20.0f, -40.0f), 1.0f);
    EXPECT_EQ (amount (0.0f, -40.0f), 1.0f);
    EXPECT_EQ (amount (-50.0f, -40.0f), 0.0f);
    // Silence has a level of minus infinity decibels and must still give a plain 0.
    EXPECT_EQ (QuernfeldEffectsAudioProcessor::duckAmount (0.0f, -40.0f), 0.0f);
}

TEST_F (EngineTest, DuckEnvelopeFollowsTheInputAndDrivesTheMeter)
{
    set ("reverbDuck", -10.0f);
    prepare();
    auto& p = *processor;

    // Attack: 8 ms time constant toward the louder channel.
    auto loud = constant (2, 384, 0.5f);
    loud.setSample (1, 383, -0.25f);
    feed (loud, 128);
    EXPECT_NEAR (p.duckEnvelope, 0.5f * (1.0f - std::exp (-1.0f)), 1.0e-3f);

    // One second is 125 time constants, long enough to settle. The negative input shows that the
    // magnitude is followed, not the signed value.
    auto more = constant (2, 48000, -0.5f);
    feed (more, 128);
    EXPECT_NEAR (p.duckEnvelope, 0.5f, 1.0e-4f);
    // 0.5 is about -6 dB, 4 dB above the threshold of -10, so the meter reads about 0.2.
    EXPECT_NEAR (p.duckMeters[1].load(), (20.0f * std::log10 (0.5f) + 10.0f) / 20.0f, 1.0e-3f);
    EXPECT_EQ (p.duckMeters[0].load(), 0.0f);

    // Release: 350 ms time constant.
    auto quiet = constant (2, 16800, 0.0f);
    feed (quiet, 128);
    EXPECT_NEAR (p.duckEnvelope, 0.5f * std::exp (-1.0f), 1.0e-3f);

    // Full ducking reads 1; with the reverb off the meter rests at 0.
    set ("reverbDuck", -40.0f);
    feed (more, 128);
    EXPECT_EQ (p.duckMeters[1].load(), 1.0f);
    set ("reverbOn", 0.0f);
    feed (more, 128);
    EXPECT_EQ (p.duckMeters[1].load(), 0.0f);
}

TEST_F (EngineTest, DuckingOffHandsBackToTheSimplePathOnceTheInputIsQuiet)
{
    set ("reverbDuck", -30.0f);
    prepare();
    auto& p = *processor;
    auto loud = noiseBuffer (2, 4800, 12);
    feed (loud, 256);

    set ("reverbDuck", 0.0f);
    feed (loud, 256); // continuous input keeps the stereo path going
    EXPECT_GT (p.duckEnvelope, 0.01f);

    // One sub-block per call, so the envelope can be checked after each. Halving from 0.5 takes 19
    // steps to fall below 1.0e-6, and the limit of 100 ends the loop if it never falls.
    auto silence = constant (2, 32, 0.0f);
    int subBlocks = 0;
    while (p.duckEnvelope > 1.0e-6f && subBlocks < 100)
    {
        feed (silence, 32);
        ++subBlocks;
    }
    EXPECT_LT (subBlocks, 20); // halved after every sub-block
    const auto frozen = p.duckEnvelope;
    feed (silence, 32);
    // Loud input would raise the envelope at once if it were still being followed, so an unchanged
    // value shows which path is running.
    feed (loud, 256);
    EXPECT_EQ (p.duckEnvelope, frozen); // the simple path no longer follows the input
}

// The wet gain is 1 - 0.875 * amount, which is 0.125 at full ducking. The mix of 100 % removes the
// dry signal, so the two outputs can be compared directly.
TEST_F (EngineTest, FullDuckingLeavesAnEighthOfTheWet)
{
    const auto in = noiseBuffer (2, 9600, 13);
    for (int mode = 0; mode < 4; ++mode)
    {
        SCOPED_TRACE (mode);
        const auto run = [&] (float duckDb)
        {
            freshProcessor();
            set ("reverbType", (float) mode);
            set ("reverbMix", 100.0f);
            set ("reverbDuck", duckDb);
            set ("platePreDelay", 0.0f);
            prepare();
            return processed (in, 256);
        };
        const auto plain = run (0.0f);
        const auto ducked = run (-40.0f);
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 960; i < in.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (ducked.getSample (c, i) - 0.125f * plain.getSample (c, i)));
        EXPECT_LE (worst, 1.0e-6f);
        // The processor is the one from the second run, the ducked one.
        EXPECT_EQ (processor->duckMeters[1].load(), 1.0f);
    }
}

TEST_F (EngineTest, MonoNeverDucksNorWritesTheMeter)
{
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    // The layout is set before preparation, which has to take over the single channel.
    ASSERT_TRUE (processor->setBusesLayout (mono));

    // In stereo either setting would engage the width and ducking path. In mono both must be
    // without effect.
    set ("reverbDuck", -40.0f);
    set ("reverbWidth", 0.0f);
    silenceTheWetPathForAWhile();
    prepare();
    EXPECT_EQ (processor->numChannels, 1);

    const auto in = noiseBuffer (1, 4800, 14);
    const auto out = processed (in, 512);
    EXPECT_EQ (processor->duckEnvelope, 0.0f);
    EXPECT_EQ (processor->duckMeters[1].load(), 0.0f);
    // The 4800 samples end well before the 200 ms pre-delay, so only the dry signal can be heard.
    EXPECT_LE (maxDifference (out, in), 1.0e-7f);
}

TEST_F (EngineTest, OutputGainGlidesLinearlyInGain)
{
    set ("reverbMix", 0.0f);
    set ("outputGain", -12.0f);
    prepare();
    const auto in = constant (2, 4800, 0.5f);
    auto out = processed (in, 512);
    const auto low = std::pow (10.0f, -0.6f), high = std::pow (10.0f, 0.6f);
    EXPECT_NEAR (out.getSample (1, 3000), 0.5f * low, 1.0e-7f);

    set ("outputGain", 12.0f);
    out = processed (in, 512);
    // Sample 719 is the 720th of 1440, halfway. Gains of about 0.251 and 3.981 average 2.116,
    // giving 1.058 here; a glide that was linear in decibels would pass 0 dB and give 0.5.
    EXPECT_NEAR (out.getSample (0, 719), 0.5f * (low + 0.5f * (high - low)), 1.0e-5f);
    EXPECT_NEAR (out.getSample (0, 1439), 0.5f * high, 1.0e-6f);
    EXPECT_NEAR (out.getSample (1, 4000), 0.5f * high, 1.0e-6f);
}

// The engine works in sub-blocks of 32 and reads its parameters once per host block. Host blocks
// that are multiples of 32 cut the stream at the same places, so the results must match to the
// bit.
TEST_F (EngineTest, HostBlocksThatAreMultiplesOf32GiveIdenticalOutput)
{
    // 96000 is itself a multiple of 32, so even a shortened last host block consists of whole
    // sub-blocks.
    const auto in = noiseBuffer (2, 96000, 15);
    const auto run = [&] (int blockSize)
    {
        freshProcessor();
        set ("reverbType", 1.0f);
        set ("reverbMix", 40.0f);
        set ("reverbWidth", 100.0f);
        set ("reverbDuck", 0.0f);
        set ("outputGain", 0.0f);
        set ("masterBypass", 0.0f);
        prepare();
        auto io = in;
        // Changes land on multiples of 12288 samples, a boundary for every block size used here.
        render (io, blockSize, [&] (int offset)
        {
            // The factor is 0 unless the offset is an exact multiple of 12288, so each change is
            // made once whatever the block size. Offset 12288 gives 1, while 12320 gives 0 and
            // falls to the default.
            switch (offset / 12288 * (offset % 12288 == 0 ? 1 : 0))
            {
                case 1: set ("reverbMix", 85.0f); set ("reverbType", 2.0f); break;
                case 2: set ("reverbWidth", 160.0f); set ("outputGain", -5.0f); break;
                // The steps also cross between the simple and the stereo path: width engages it,
                // ducking keeps it going, and the last step turns both back.
                case 3: set ("reverbDuck", -30.0f); set ("reverbType", 0.0f); break;
                case 4: set ("masterBypass", 1.0f); set ("hallLowCut", 600.0f); break;
                case 5: set ("masterBypass", 0.0f); set ("reverbType", 3.0f); break;
                case 6: set ("reverbDuck", 0.0f); set ("reverbWidth", 100.0f); break;
                default: break;
            }
        });
        return io;
    };

    // With 32 samples a host block is exactly one sub-block, the finest division, and serves as
    // the measure for the others.
    const auto reference = run (32);
    for (const auto blockSize : { 64, 96, 512, 4096 })
    {
        SCOPED_TRACE (blockSize);
        EXPECT_TRUE (identical (run (blockSize), reference));
    }
}

TEST (StereoMix, WidthScalesTheSideAndDuckingScalesTheWet)
{
    constexpr int len = 32;
    struct Case
    {
        const char* what;
        float width, thresholdDb, inputLevel;
        float expectedMidScale, expectedSideScale, expectedAmount;
    };
    // For half ducking, 0.1 is -20 dB, 10 dB above the threshold, so the amount is 0.5 and the wet
    // gain 1 - 0.875 * 0.5 = 0.5625. The side is also scaled by the width of 0.5, giving 0.28125.
    const Case cases[] {
        { "neutral", 1.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.0f },
        { "mono wet", 0.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f },
        { "twice as wide", 2.0f, 0.0f, 0.5f, 1.0f, 2.0f, 0.0f },
        { "full ducking 20 dB above the threshold", 1.0f, -40.0f, 0.1f, 0.125f, 0.125f, 1.0f },
        { "half ducking 10 dB above", 0.5f, -30.0f, 0.1f, 0.5625f, 0.28125f, 0.5f },
        { "under the threshold", 1.0f, -10.0f, 0.1f, 1.0f, 1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        float in[2][len], wet[2][len], io[2][len];
        for (int i = 0; i < len; ++i)
        {
            // The sign alternates but the magnitude stays constant, and the second channel is
            // quieter, so the louder channel's level is the same at every sample.
            in[0][i] = io[0][i] = (i % 2 == 0 ? 1.0f : -1.0f) * c.inputLevel;
            in[1][i] = io[1][i] = 0.25f * in[0][i];
            wet[0][i] = 0.3f + 0.01f * (float) i;
            wet[1][i] = -0.1f;
        }
        float* ioPointers[] { io[0], io[1] };
        const float* inPointers[] { in[0], in[1] };
        const float* wetPointers[] { wet[0], wet[1] };
        // Starting at the input's level keeps the envelope still, so one ducking amount holds for
        // the whole block and can be compared with a single number.
        auto envelope = c.inputLevel; // settled on the input's level
        const auto amount = QuernfeldEffectsAudioProcessor::mixStereo (
            ioPointers, inPointers, wetPointers, len, { 1.0f, 0.5f }, { c.width, c.width }, c.thresholdDb, 0.9f, 0.99f,
            envelope);

        EXPECT_NEAR (amount, c.expectedAmount, 1.0e-4f);
        EXPECT_NEAR (envelope, c.inputLevel, 1.0e-6f);
        for (int i = 0; i < len; ++i)
        {
            // The dry ramp from 1 to 0.5 is read after each step: 1 - 0.5/32 at the first sample
            // and exactly 0.5 at the last.
            const auto dry = 1.0f - 0.5f * (float) (i + 1) / (float) len;
            // Mid is what the wet channels share and side is half their difference. Adding the
            // side gives the left channel and subtracting it the right, so width 0 leaves both
            // with the mid alone.
            const auto mid = (wet[0][i] + wet[1][i]) * 0.5f, side = (wet[0][i] - wet[1][i]) * 0.5f;
            ASSERT_NEAR (io[0][i], in[0][i] * dry + mid * c.expectedMidScale + side * c.expectedSideScale, 1.0e-5f);
            ASSERT_NEAR (io[1][i], in[1][i] * dry + mid * c.expectedMidScale - side * c.expectedSideScale, 1.0e-5f);
        }
    }
}
