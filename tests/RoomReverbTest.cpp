#include "Buffers.h"
#include "PluginHarness.h"
#include "dsp/RoomReverb.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using measure::identical;
using measure::noiseBuffer;
using quernfeld::RoomReverb;

namespace
{
constexpr double rate = 48000.0;
constexpr int recordedLength = 38400;

juce::MemoryBlock wavBytes (const juce::AudioBuffer<float>& buffer)
{
    juce::MemoryBlock block;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (block, false), rate,
                                 (unsigned int) buffer.getNumChannels(), 32, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    return block;
}

/** Three 4-channel WAV files made by fill(room, channel, samples) and kept alive for a model. */
struct Recordings
{
    template <typename Fill>
    explicit Recordings (int length, Fill&& fill)
    {
        for (int r = 0; r < 3; ++r)
        {
            juce::AudioBuffer<float> response (4, length);
            response.clear();
            for (int q = 0; q < 4; ++q)
                fill (r, q, response.getWritePointer (q));
            files[(size_t) r] = wavBytes (response);
        }
    }

    std::array<RoomReverb::Recording, 3> view() const
    {
        std::array<RoomReverb::Recording, 3> result;
        for (size_t r = 0; r < 3; ++r)
            result[r] = { files[r].getData(), files[r].getSize() };
        return result;
    }

    std::array<juce::MemoryBlock, 3> files;
};

/** Response channel q of room r is one pulse at a delay of its own, so the output shows which
    recorded channel reached which output. */
int markerDelay (int room, int channel) { return 200 + 100 * (4 * room + channel); }

const Recordings& markerRooms()
{
    static const Recordings rooms (4800, [] (int r, int q, float* x) { x[markerDelay (r, q)] = 0.5f; });
    return rooms;
}

/** Exponentially decaying noise, every channel with its own seed, decaying with the room's
    natural decay. */
const Recordings& noiseRooms()
{
    static const Recordings rooms (recordedLength, [] (int r, int q, float* x)
    {
        juce::Random random (1000 + 10 * r + q);
        const auto decay = RoomReverb::naturalDecaysSeconds[(size_t) r];
        for (int t = 0; t < recordedLength; ++t)
            x[t] = (random.nextFloat() * 2.0f - 1.0f) * 0.3f * (float) std::exp (-6.9078 * t / (rate * decay));
    });
    return rooms;
}

void prepareNeutral (RoomReverb& room, float position)
{
    room.toneTarget = 1.0f;
    room.prepare (rate);
    room.snapToTargets();
    room.position.setCurrentAndTargetValue (position);
}

/** Runs the model over the input in sub-blocks of at most 32 samples (input and wet at 1) and
    returns what it added into silent outputs. */
juce::AudioBuffer<float> render (RoomReverb& room, const juce::AudioBuffer<float>& input, int channels,
                                 quernfeld::Ramp gain = { 1.0f, 1.0f })
{
    juce::AudioBuffer<float> output (channels, input.getNumSamples());
    output.clear();

    for (int offset = 0; offset < input.getNumSamples(); offset += 32)
    {
        const auto n = std::min (32, input.getNumSamples() - offset);
        const float* in[2] { input.getReadPointer (0, offset), input.getReadPointer (channels - 1, offset) };
        float* out[2] { output.getWritePointer (0, offset), output.getWritePointer (channels - 1, offset) };
        room.process (in, out, channels, n, gain, { 1.0f, 1.0f });
    }
    return output;
}

juce::AudioBuffer<float> impulse (int channels, int side, int length, float level = 0.01f)
{
    juce::AudioBuffer<float> input (channels, length);
    input.clear();
    input.setSample (std::min (side, channels - 1), 0, level);
    return input;
}

double energyNear (const juce::AudioBuffer<float>& b, int channel, int centre, int radius = 16)
{
    auto sum = 0.0;
    for (int t = std::max (0, centre - radius); t < std::min (b.getNumSamples(), centre + radius + 1); ++t)
        sum += juce::square ((double) b.getSample (channel, t));
    return sum;
}

double energy (const juce::AudioBuffer<float>& b, int channel, int from = 0)
{
    auto sum = 0.0;
    for (int t = from; t < b.getNumSamples(); ++t)
        sum += juce::square ((double) b.getSample (channel, t));
    return sum;
}

/** Processes silence with a zero input ramp (the model idles but still installs) until the
    installed decay is the wanted one or the time runs out. */
bool waitForInstall (RoomReverb& room, float wanted, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    juce::AudioBuffer<float> silence (2, 32);
    silence.clear();
    while (std::chrono::steady_clock::now() < end)
    {
        render (room, silence, 2, { 0.0f, 0.0f });
        if (room.decayInUse == wanted && ! room.irsReady.load())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return false;
}

/** Processes silence with the input open (the engines run) until engines e0 and e1 work on responses
    of another length than before, i.e. have taken up a newly loaded set, or the time runs out. JUCE's
    convolution builds a loaded engine on its own loader thread and swaps it in on a later run. */
bool waitForTakeUp (RoomReverb& room, size_t e0, size_t e1, int sizeBefore, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    juce::AudioBuffer<float> silence (2, 32);
    silence.clear();
    while (std::chrono::steady_clock::now() < end)
    {
        render (room, silence, 2);
        if (room.engines[e0]->getCurrentIRSize() != sizeBefore && room.engines[e1]->getCurrentIRSize() != sizeBefore)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return false;
}

using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}
} // namespace

//==============================================================================
// Routing and blending, with pulses as responses.

struct MappingCase
{
    int room, side, channels;
};

class RoomMapping : public testing::TestWithParam<MappingCase>
{
};

TEST_P (RoomMapping, EachInputSideReachesTheOutputsThroughItsOwnHalf)
{
    const auto [r, side, channels] = GetParam();
    RoomReverb room (markerRooms().view());
    prepareNeutral (room, (float) r);

    const auto out = render (room, impulse (channels, side, 4800), channels);

    for (int c = 0; c < channels; ++c)
    {
        SCOPED_TRACE ("output " + std::to_string (c));
        // Mono: the single input excites both halves, and the output takes channel 0 of each.
        std::vector<int> expected;
        if (channels == 1)
            expected = { markerDelay (r, 0), markerDelay (r, 2) };
        else
            expected = { markerDelay (r, 2 * side + c) };

        auto near = 0.0;
        for (auto d : expected)
        {
            EXPECT_GT (energyNear (out, c, d), 0.0) << "no pulse at " << d;
            near += energyNear (out, c, d);
        }
        EXPECT_NEAR (near / energy (out, c), 1.0, 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P (RoomReverb, RoomMapping,
                          testing::Values (MappingCase { 0, 0, 2 }, MappingCase { 0, 1, 2 }, MappingCase { 1, 0, 2 },
                                           MappingCase { 1, 1, 2 }, MappingCase { 2, 0, 2 }, MappingCase { 2, 1, 2 },
                                           MappingCase { 0, 0, 1 }, MappingCase { 2, 0, 1 }));

TEST (RoomReverb, BlendsNeighbouringRoomsWithEqualPower)
{
    struct Case { float position; std::array<double, 3> weights; };
    const Case cases[] { { 0.0f, { 1.0, 0.0, 0.0 } }, { 0.5f, { std::sqrt (0.5), std::sqrt (0.5), 0.0 } },
                         { 1.0f, { 0.0, 1.0, 0.0 } }, { 1.25f, { 0.0, std::sqrt (0.75), std::sqrt (0.25) } },
                         { 2.0f, { 0.0, 0.0, 1.0 } } };

    // The level of each room's pulse when the position sits on that room alone.
    std::array<double, 3> alone {};
    for (int r = 0; r < 3; ++r)
    {
        RoomReverb room (markerRooms().view());
        prepareNeutral (room, (float) r);
        alone[(size_t) r] = energyNear (render (room, impulse (2, 0, 4800), 2), 0, markerDelay (r, 0));
    }

    for (const auto& test : cases)
    {
        SCOPED_TRACE ("position " + std::to_string (test.position));
        RoomReverb room (markerRooms().view());
        prepareNeutral (room, test.position);
        const auto out = render (room, impulse (2, 0, 4800), 2);

        for (size_t r = 0; r < 3; ++r)
        {
            EXPECT_NEAR (std::sqrt (energyNear (out, 0, markerDelay ((int) r, 0)) / alone[r]), test.weights[r], 1e-4);
            EXPECT_EQ (room.engineActive[2 * r], test.weights[r] > 0.0);
        }
    }
}

TEST (RoomReverb, RoomsWithinReachRunAndRoomsThatLeaveStartAgainFromSilence)
{
    RoomReverb room (markerRooms().view());
    prepareNeutral (room, 0.0f);
    juce::AudioBuffer<float> silence (2, 64);
    silence.clear();

    // A move across all rooms runs every engine for the chunk in which it starts.
    room.position.setTargetValue (2.0f);
    render (room, silence, 2);
    for (auto active : room.engineActive)
        EXPECT_TRUE (active);

    // The closet hears a pulse; then the position jumps away and the closet leaves reach.
    room.position.setCurrentAndTargetValue (0.0f);
    render (room, impulse (2, 0, 64, 0.5f), 2);
    room.position.setCurrentAndTargetValue (2.0f);
    render (room, silence, 2);
    EXPECT_EQ (room.engineActive, (std::array<bool, 6> { false, false, false, false, true, true }));

    // Back in reach before its response (a pulse at 200 samples and later) has played: it was
    // reset when it left, so nothing of the pulse comes out.
    room.position.setCurrentAndTargetValue (0.0f);
    juce::AudioBuffer<float> chunkOfSilence (2, 32);
    chunkOfSilence.clear();
    for (int chunk = 0; chunk < 150; ++chunk)
    {
        render (room, chunkOfSilence, 2);
        ASSERT_EQ (room.scratch[0].getMagnitude (0, 32), 0.0f) << chunk;
        ASSERT_EQ (room.scratch[1].getMagnitude (0, 32), 0.0f) << chunk;
    }
}

TEST (RoomReverb, PreDelayShiftsTheOutputExactly)
{
    constexpr int delay = 7680; // 160 ms, a whole number of the convolution's partitions
    RoomReverb direct (markerRooms().view()), delayed (markerRooms().view());
    prepareNeutral (direct, 1.0f);
    prepareNeutral (delayed, 1.0f);
    delayed.preDelaySamples.setCurrentAndTargetValue ((float) delay);

    const auto a = render (direct, impulse (2, 0, 4800 + delay), 2);
    const auto b = render (delayed, impulse (2, 0, 4800 + delay), 2);
    EXPECT_GT (energy (a, 0), 0.0);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (b.getMagnitude (c, 0, delay), 0.0f);
        for (int t = 0; t + delay < a.getNumSamples(); ++t)
            ASSERT_EQ (a.getSample (c, t), b.getSample (c, t + delay)) << t;
    }
}

TEST (RoomReverb, ResetLeavesNoStateBehind)
{
    RoomReverb room (noiseRooms().view());
    prepareNeutral (room, 0.0f);

    // Rooms never in reach are summed with weight 0, so their buffers must hold numbers from the start.
    for (const auto& buffer : room.scratch)
        EXPECT_EQ (buffer.getMagnitude (0, buffer.getNumSamples()), 0.0f);

    const auto noise = noiseBuffer (2, 4800, 5);

    // The closet rings, then the position moves on, leaving the closet's engines behind.
    render (room, noise, 2);
    room.position.setTargetValue (1.5f);
    render (room, noise, 2);
    room.position.setCurrentAndTargetValue (0.5f);
    room.reset();

    juce::AudioBuffer<float> silence (2, 9600);
    silence.clear();
    const auto out = render (room, silence, 2);
    EXPECT_EQ (energy (out, 0) + energy (out, 1), 0.0);
}

TEST (RoomReverb, IdlesAfterASecondOfSilenceAndThenOnlyMovesItsGlides)
{
    RoomReverb room (markerRooms().view());
    prepareNeutral (room, 0.0f);
    render (room, impulse (2, 0, 4800), 2);
    EXPECT_FALSE (room.idle);

    juce::AudioBuffer<float> silence (2, 48000 + 4800);
    silence.clear();
    render (room, silence, 2, { 0.0f, 0.0f });
    EXPECT_TRUE (room.idle);

    room.position.setTargetValue (1.0f);
    const auto out = render (room, silence, 2, { 0.0f, 0.0f });
    EXPECT_EQ (energy (out, 0) + energy (out, 1), 0.0);
    EXPECT_EQ (room.position.getCurrentValue(), 1.0f);
    EXPECT_TRUE (room.idle);
}

TEST (RoomReverb, StaysFiniteAndBoundedWhenDrivenHard)
{
    RoomReverb room (noiseRooms().view());
    prepareNeutral (room, 0.7f);
    room.drive.setCurrentAndTargetValue (16.0f);
    room.makeUp.setCurrentAndTargetValue (2.0f);
    const auto loud = noiseBuffer (2, 9600, 7, 10.0f);

    const auto out = render (room, loud, 2);
    for (int c = 0; c < 2; ++c)
        EXPECT_LE (out.getMagnitude (c, 0, out.getNumSamples()), 2.0f * 2.0f) << c; // soft clip 2, make-up 2
    EXPECT_GT (energy (out, 0), 0.0);
}

TEST (RoomReverb, ShortFewChannelAndUnreadableRecordingsAreHandled)
{
    // Closet: mono and 30 ms long (shorter than the 30 to 50 ms level window); booth: not a WAV file;
    // small room: stereo and 50 ms long.
    juce::AudioBuffer<float> mono (1, 1440), stereo (2, 2400);
    juce::Random random (9);
    for (auto* b : { &mono, &stereo })
        for (int c = 0; c < b->getNumChannels(); ++c)
            for (int t = 0; t < b->getNumSamples(); ++t)
                b->setSample (c, t, (random.nextFloat() - 0.5f) * std::exp (-0.002f * (float) t));
    const auto monoFile = wavBytes (mono), stereoFile = wavBytes (stereo);
    const char garbage[] = "not a response";

    RoomReverb room ({ { { monoFile.getData(), monoFile.getSize() }, { garbage, sizeof (garbage) },
                         { stereoFile.getData(), stereoFile.getSize() } } });

    for (const auto h : { 0, 1 })
        for (int c = 0; c < 2; ++c)
            for (const auto t : { 0, 700, 1439 })
                EXPECT_EQ (room.recorded[(size_t) h].getSample (c, t), 0.5f * mono.getSample (0, t));
    EXPECT_EQ (room.recorded[2].getNumSamples(), 0);
    EXPECT_EQ (room.recorded[3].getNumSamples(), 0);
    EXPECT_EQ (room.recorded[5].getSample (1, 100), 0.5f * stereo.getSample (1, 100));

    for (size_t b = 0; b < 7; ++b)
    {
        EXPECT_EQ (room.bandDecays[1][b], RoomReverb::naturalDecaysSeconds[1]);
        for (size_t i = 0; i < 6; ++i)
            for (size_t c = 0; c < 2; ++c)
                EXPECT_EQ (room.bandLevels[i][c][b], 0.0) << i << " " << c << " " << b;
    }

    // Every decay leaves them as they are, and the model runs on what it has.
    for (const auto decay : { 0.1f, 1.0f })
    {
        RoomReverb::HalfSet out;
        room.shape (decay, out);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_TRUE (identical (out[i], room.recorded[i])) << decay << " " << i;
    }

    room.requestedDecay.exchange (1.0f);
    prepareNeutral (room, 0.6f);
    const auto out = render (room, impulse (2, 0, 4800), 2);
    EXPECT_GT (energy (out, 0), 0.0);
    EXPECT_TRUE (std::isfinite (energy (out, 0) + energy (out, 1)));
}

//==============================================================================
// Shaping, on decaying noise whose every band decays with the room's natural decay.

class RoomShaping : public testing::Test
{
protected:
    static void SetUpTestSuite() { model = std::make_unique<RoomReverb> (noiseRooms().view()); }
    static void TearDownTestSuite() { model.reset(); }

    static std::unique_ptr<RoomReverb> model;
};

std::unique_ptr<RoomReverb> RoomShaping::model;

TEST_F (RoomShaping, TheRecordedDecayGivesExactCopies)
{
    RoomReverb::HalfSet out;
    model->shape (0.25f, out);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_TRUE (identical (out[i], model->recorded[i])) << i;
}

TEST_F (RoomShaping, ShorterDecaysKeepLengthAndTheFirst30MsThenReEnvelope)
{
    const int m = 1440;
    for (const auto decay : { 0.1f, 0.18f })
    {
        RoomReverb::HalfSet out;
        model->shape (decay, out);
        const auto s = decay * 4.0;

        for (size_t i = 0; i < 6; ++i)
        {
            SCOPED_TRACE ("decay " + std::to_string (decay) + ", half " + std::to_string (i));
            const auto& rec = model->recorded[i];
            ASSERT_EQ (out[i].getNumSamples(), rec.getNumSamples());
            ASSERT_EQ (out[i].getNumChannels(), 2);
            const auto h = RoomReverb::naturalDecaysSeconds[i / 2];
            for (int c = 0; c < 2; ++c)
            {
                EXPECT_EQ (std::memcmp (out[i].getReadPointer (c), rec.getReadPointer (c), sizeof (float) * m), 0);
                for (const auto t : { m, m + 1, 4800, 20000 })
                {
                    const auto expected = rec.getSample (c, t) * std::exp (-6.9078 * (1.0 / (s * h) - 1.0 / h) * (t - m) / rate);
                    EXPECT_NEAR (out[i].getSample (c, t), expected, 1e-6 * std::abs (expected) + 1e-30) << t;
                }
            }
        }
    }
}

TEST_F (RoomShaping, LongerDecaysGrowUpToTwoSecondsAndFadeOut)
{
    const int m = 1440, w = 960;
    for (const auto decay : { 0.4f, 1.0f })
    {
        RoomReverb::HalfSet out;
        model->shape (decay, out);
        for (size_t i = 0; i < 6; ++i)
        {
            SCOPED_TRACE ("decay " + std::to_string (decay) + ", half " + std::to_string (i));
            auto longest = 0.0;
            for (auto d : model->bandDecays[i / 2])
                longest = std::max (longest, d * decay * 4.0);
            const auto wanted = m + w + (int) (longest * rate);
            EXPECT_EQ (out[i].getNumSamples(), std::clamp (wanted, recordedLength, 96000));

            for (int c = 0; c < 2; ++c)
            {
                EXPECT_EQ (std::memcmp (out[i].getReadPointer (c), model->recorded[i].getReadPointer (c), sizeof (float) * m), 0);
                // The linear fade over the last 30 ms leaves 1/1440 of the last sample's tail.
                const auto length = out[i].getNumSamples();
                EXPECT_LT (std::abs (out[i].getSample (c, length - 1)), out[i].getMagnitude (c, length - 2880, 1440) / 1000.0f);
            }
        }
    }
}

TEST_F (RoomShaping, IsDeterministic)
{
    for (const auto decay : { 0.1f, 1.0f })
    {
        RoomReverb::HalfSet a, b;
        model->shape (decay, a);
        model->shape (decay, b);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_TRUE (identical (a[i], b[i])) << decay << " " << i;
    }
}

TEST_F (RoomShaping, ACancelledRunStopsBeforeItShapesAnything)
{
    // What lets the model's destruction end a shaping run at once: the run checks its thread's exit
    // flag. (A run takes tens of milliseconds, too short for the destruction tests' time limit to
    // tell waiting it out from stopping it.)
    struct NeverStarted : juce::Thread
    {
        NeverStarted() : juce::Thread ("cancel") {}
        void run() override {}
    } cancel;
    cancel.signalThreadShouldExit();

    RoomReverb::HalfSet out;
    model->shape (1.0f, out, &cancel);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ (out[i].getNumSamples(), 0) << i;

    // Not cancelled, the same request lengthens every half.
    model->shape (1.0f, out, nullptr);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_GT (out[i].getNumSamples(), recordedLength) << i;
}

/** Measures each shaped room with the model's own band analysis from 30 ms on (the shaping keeps
    the first 30 ms as recorded): every band must decay s times as long as it does in the recording,
    within 15 %. */
void expectShapedDecays (const RoomReverb& model)
{
    const auto after30Ms = [&model] (juce::AudioBuffer<float>& b)
    {
        const auto m = (int) (0.03 * model.irSampleRate);
        return juce::AudioBuffer<float> (b.getArrayOfWritePointers(), b.getNumChannels(), m, b.getNumSamples() - m);
    };

    for (const auto decay : { 0.1f, 0.18f, 0.4f, 0.6f, 1.0f })
    {
        RoomReverb::HalfSet out;
        model.shape (decay, out);
        for (int r = 0; r < 3; ++r)
        {
            std::array<double, 7> decays;
            std::array<std::array<double, 7>, 2> levels0, levels1;
            RoomReverb::analyseRoom (after30Ms (out[(size_t) (2 * r)]), after30Ms (out[(size_t) (2 * r + 1)]),
                                     model.irSampleRate, 0.0, decays, levels0, levels1);
            for (size_t b = 0; b < 7; ++b)
            {
                const auto expected = decay * 4.0 * model.bandDecays[(size_t) r][b];
                EXPECT_NEAR (decays[b] / expected, 1.0, 0.15)
                    << "decay " << decay << ", room " << r << ", band " << RoomReverb::bandHz[b] << " Hz: "
                    << decays[b] << " s measured, " << expected << " s wanted";
            }
        }
    }
}

TEST_F (RoomShaping, ShapedRoomsMeasureTheRequestedDecay)
{
    expectShapedDecays (*model);
}

//==============================================================================
// The hand-off with the real thread.

TEST (RoomHandOff, ANewDecayIsShapedInTheBackgroundAndInstalledWhileIdle)
{
    RoomReverb room (noiseRooms().view());
    prepareNeutral (room, 1.0f);
    const auto before = render (room, impulse (2, 0, 96000), 2);
    EXPECT_EQ (room.decayInUse, 0.25f);
    const auto recordedSize = room.engines[2]->getCurrentIRSize();
    render (room, impulse (2, 0, 48000 + 64, 0.0f), 2, { 0.0f, 0.0f });
    ASSERT_TRUE (room.idle);

    room.requestedDecay.exchange (1.0f);
    room.requestShape();
    ASSERT_TRUE (waitForInstall (room, 1.0f, std::chrono::milliseconds (2000)));
    EXPECT_TRUE (room.idle);
    for (const auto& buffer : room.pending)
        EXPECT_EQ (buffer.getNumSamples(), 0); // moved into the engines

    // The booth's engines take the longer responses up, cross-fade to them over 50 ms, and then
    // the longer tail is heard.
    ASSERT_TRUE (waitForTakeUp (room, 2, 3, recordedSize, std::chrono::milliseconds (5000)));
    render (room, impulse (2, 0, 4800, 0.0f), 2);
    const auto after = render (room, impulse (2, 0, 96000), 2);
    EXPECT_GT (energy (after, 0, 24000) / energy (after, 0), 10.0 * energy (before, 0, 24000) / energy (before, 0));

    // The same value again is not reshaped.
    room.requestShape();
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_FALSE (room.irsReady.load());
}

TEST (RoomHandOff, RequestsThatArriveWhileASetWaitsAreServedAfterTheInstall)
{
    RoomReverb room (noiseRooms().view());
    prepareNeutral (room, 0.0f);

    room.requestedDecay.exchange (0.6f);
    room.requestShape();
    const auto start = Clock::now();
    while (! room.irsReady.load() && millisecondsSince (start) < 2000.0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    ASSERT_TRUE (room.irsReady.load());

    room.requestedDecay.exchange (0.1f); // arrives while the 0.6 s set waits
    room.requestShape();
    ASSERT_TRUE (waitForInstall (room, 0.1f, std::chrono::milliseconds (2000)));
}

TEST (RoomHandOff, PrepareShapesARequestedDecayAtOnceSoRendersRepeat)
{
    const auto input = noiseBuffer (2, 9600, 3);

    std::vector<juce::AudioBuffer<float>> renders;
    for (int run = 0; run < 2; ++run)
    {
        RoomReverb room (noiseRooms().view());
        room.requestedDecay.exchange (0.6f);
        prepareNeutral (room, 0.5f);
        EXPECT_EQ (room.decayInUse, 0.6f);
        EXPECT_FALSE (room.irsReady.load());
        EXPECT_EQ (room.shaper->lastShaped, 0.6f);
        renders.push_back (render (room, input, 2));
    }
    EXPECT_TRUE (identical (renders[0], renders[1]));
}

TEST_F (PluginTest, OnlyRoomDecayMovesOfMoreThanFiveMillisecondsAreRequested)
{
    processor->prepareToPlay (rate, 64);
    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;

    // Table position p gives 0.25 x 1.6^(p - 2) s between the entries 0.25 s and 0.4 s.
    const auto position = [] (double seconds) { return (float) (2.0 + std::log (seconds / 0.25) / std::log (1.6)); };
    struct Case { double seconds; float requested; };
    const Case cases[] { { 0.254, 0.25f }, { 0.2462, 0.25f }, { 0.2556, 0.2556f }, { 0.2506, 0.2556f }, { 0.25, 0.25f } };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.seconds);
        set ("roomDecay", position (test.seconds));
        block.clear();
        processor->processBlock (block, midi);
        EXPECT_NEAR (processor->room.requestedDecay.load(), test.requested, 1e-4f);
    }
}

TEST_F (PluginTest, ARestoredRoomDecayIsInPlaceWhenPlaybackStarts)
{
    set ("roomDecay", 5.0f); // 1.0 s
    processor->prepareToPlay (rate, 512);
    EXPECT_EQ (processor->room.decayInUse, 1.0f);
    EXPECT_FALSE (processor->room.irsReady.load());
}

TEST (RoomHandOff, DestructionNeverWaitsOutThePollNorAShapingRun)
{
    {
        auto room = std::make_unique<RoomReverb> (noiseRooms().view());
        std::this_thread::sleep_for (std::chrono::milliseconds (20)); // the thread now sleeps on its event
        const auto start = Clock::now();
        room.reset();
        // Waiting out the thread's half-second poll would take 480 ms or more from here; the bound
        // stays below that but leaves room for a loaded machine under ThreadSanitizer.
        EXPECT_LT (millisecondsSince (start), 400.0) << "idle";
    }
    {
        auto room = std::make_unique<RoomReverb> (noiseRooms().view());
        room->requestedDecay.exchange (1.0f);
        room->requestShape();
        std::this_thread::sleep_for (std::chrono::milliseconds (5)); // shaping is under way
        const auto start = Clock::now();
        room.reset();
        EXPECT_LT (millisecondsSince (start), 400.0) << "shaping";
    }
}

TEST_F (PluginTest, ClosingWhileTheRoomShapesReturnsPromptly)
{
    processor->room.requestedDecay.exchange (1.0f);
    processor->room.requestShape();
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
    const auto start = Clock::now();
    processor->removeListener (&host);
    processor.reset();
    // A hang shows as seconds; a second leaves room for a loaded machine under ThreadSanitizer.
    EXPECT_LT (millisecondsSince (start), 1000.0);
}

//==============================================================================
// The built-in rooms.

TEST (RoomBuiltIn, TheBandAnalysisFindsEachRoomsNaturalDecay)
{
    RoomReverb room;
    EXPECT_EQ (room.irSampleRate, 48000.0);
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ (room.recorded[i].getNumChannels(), 2) << i;
        EXPECT_EQ (room.recorded[i].getNumSamples(), recordedLength) << i;
    }

    for (size_t r = 0; r < 3; ++r)
        for (size_t b = 0; b < 7; ++b)
            EXPECT_NEAR (room.bandDecays[r][b] / RoomReverb::naturalDecaysSeconds[r], 1.0, 0.15)
                << "room " << r << ", band " << RoomReverb::bandHz[b] << " Hz: " << room.bandDecays[r][b] << " s";

    for (size_t i = 0; i < 6; ++i)
        for (size_t c = 0; c < 2; ++c)
            for (size_t b = 0; b < 7; ++b)
                EXPECT_GT (room.bandLevels[i][c][b], 0.0) << i << " " << c << " " << b;
}

TEST (RoomBuiltIn, ShapedRoomsMeasureTheRequestedDecay)
{
    RoomReverb room;
    expectShapedDecays (room);
}

