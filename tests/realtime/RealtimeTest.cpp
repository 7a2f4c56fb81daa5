// processBlock on the audio thread: no heap call and an untouched floating-point control register,
// through automation of every parameter, mode switches, non-finite input and host blocks of 1 to
// 4096 samples.

#include "AudioThreadRun.h"
#include "HeapCounter.h"
#include "OwnMessageThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace quernfeld::realtime;

namespace
{
/** Keeps the optimiser from dropping an allocation it can see through. */
void escape (void* p) { asm volatile ("" : : "r"(p) : "memory"); }

/** Seconds of audio at the given rate: blocks of every size from 1 to 4096, random automation of
    every parameter, regular mode switches, bypass and on/off flips, non-finite input. */
void automateEverything (AudioThread& audio, double sampleRate, double seconds)
{
    const int blockSizes[] { 1, 2, 3, 5, 16, 31, 32, 33, 64, 100, 127, 128, 256, 441, 480, 512, 1000, 1024, 2048, 4096 };
    const auto numParameters = audio.processor.getParameters().size();
    audio.nonFiniteEvery = 7;

    const auto total = (long long) (seconds * sampleRate);
    int block = 0;
    while (audio.report.samples < total)
    {
        // Every parameter moves once every few blocks; "reverbType" also walks through the modes.
        for (int i = 0; i < 3; ++i)
            audio.setNormalised (audio.random.nextInt (numParameters), audio.random.nextFloat());
        if (block % 5 == 0)
            audio.set ("reverbType", (float) ((block / 5) % 4));
        if (block % 11 == 0)
            audio.set ("masterBypass", (block / 11) % 3 == 0 ? 1.0f : 0.0f);
        if (block % 13 == 0)
            audio.set ("reverbOn", (block / 13) % 4 == 0 ? 0.0f : 1.0f);
        if (block % 17 == 0)
            audio.set ("reverbDuck", (block / 17) % 2 == 0 ? -40.0f : 0.0f);
        audio.input = block % 23 < 3 ? AudioThread::Input::silence : AudioThread::Input::noise;

        const auto size = block % 3 == 0 ? 1 + audio.random.nextInt (AudioThread::maxBlockSize)
                                         : blockSizes[block % (int) std::size (blockSizes)];
        audio.process (size);
        ++block;
    }
    audio.process (0);
}
} // namespace

TEST (HeapCounter, CountsEveryKindOfCallOnTheArmedThreadOnly)
{
    long long calls = 0;
    {
        const CountingScope counting;
        auto* a = ::operator new (24);
        escape (a);
        ::operator delete (a);
        auto* b = std::malloc (10);
        escape (b);
        b = std::realloc (b, 100);
        escape (b);
        std::free (b);
        auto* c = std::calloc (4, 4);
        escape (c);
        std::free (c);
        auto vector = std::make_unique<std::vector<double>> (100); // the vector and its storage
        escape (vector.get());
        vector.reset();
        calls = counting.calls();
    }
    EXPECT_EQ (calls, 11);

    // Another thread's calls do not count while this one is armed.
    std::atomic<int> stage { 0 };
    std::thread other ([&stage]
    {
        while (stage.load() != 1)
            std::this_thread::yield();
        auto* p = std::malloc (32);
        escape (p);
        std::free (p);
        stage.store (2);
    });
    {
        const CountingScope counting;
        stage.store (1);
        while (stage.load() != 2)
            std::this_thread::yield();
        calls = counting.calls();
    }
    other.join();
    EXPECT_EQ (calls, 0);
}

namespace
{
/** A processor whose processBlock allocates a scratch vector: the harness must see it. */
struct AllocatingProcessor : QuernfeldEffectsAudioProcessor
{
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        std::vector<float> scratch ((size_t) buffer.getNumSamples() + 1);
        escape (scratch.data());
        QuernfeldEffectsAudioProcessor::processBlock (buffer, midi);
    }
};
} // namespace

TEST (HeapCounter, TheHarnessCatchesAnAllocatingProcessBlock)
{
    AllocatingProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto report = runOnAudioThread (processor, [] (AudioThread& audio)
    {
        audio.set ("reverbMix", 50.0f); // host automation itself is not counted
        audio.process (64);
        audio.process (1);
    });
    EXPECT_EQ (report.heapCalls, 4);
    EXPECT_EQ (report.blocks, 2);
    EXPECT_EQ (report.samples, 65);
}

class RealtimeAtRate : public testing::TestWithParam<double>
{
};

TEST_P (RealtimeAtRate, ProcessBlockNeverTouchesTheHeapNorTheControlRegister)
{
    const auto rate = GetParam();
    QuernfeldEffectsAudioProcessor processor;
    processor.prepareToPlay (rate, AudioThread::maxBlockSize);

    const struct
    {
        unsigned int mxcsr;
        const char* what;
    } starts[] { { 0x1f80, "default floating-point mode" }, { 0x9fc0, "flush-to-zero already on" },
                 { 0x3f80, "rounding toward minus infinity" } };

    for (const auto& start : starts)
    {
        SCOPED_TRACE (start.what);
        const auto report = runOnAudioThread (processor, [rate] (AudioThread& audio)
        { automateEverything (audio, rate, 1.5); }, start.mxcsr);

        EXPECT_EQ (report.heapCalls, 0);
        EXPECT_EQ (report.controlRegisterChanges, 0);
        EXPECT_GE (report.samples, (long long) (1.5 * rate));
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, RealtimeAtRate, testing::Values (44100.0, 48000.0, 96000.0));

TEST (Realtime, MonoBusesAndRepreparationStayOffTheHeap)
{
    QuernfeldEffectsAudioProcessor processor;
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (processor.setBusesLayout (mono));

    for (const auto rate : { 48000.0, 88200.0 })
    {
        processor.prepareToPlay (rate, 512);
        const auto report = runOnAudioThread (processor, [rate] (AudioThread& audio)
        { automateEverything (audio, rate, 1.0); });
        EXPECT_EQ (report.heapCalls, 0);
        EXPECT_EQ (report.controlRegisterChanges, 0);
    }
}

// Without an editor, JUCE's VST3 wrapper on Linux runs the message loop on a thread of the plug-in's
// own; the switches are then coupled inside processBlock, which must stay off the heap doing it.
TEST (Realtime, CouplingTheSwitchesInsideProcessBlockStaysOffTheHeap)
{
    QuernfeldEffectsAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    const auto onAndBypass = [&processor]
    {
        return std::pair { processor.raw (Param::reverbOn) >= 0.5f, processor.raw (Param::masterBypass) >= 0.5f };
    };

    OwnMessageThread messages;
    int coupled = 0;
    const auto report = runOnAudioThread (processor, [&] (AudioThread& audio)
    {
        for (int i = 0; i < 40; ++i)
        {
            // Each switch in turn, to the position its partner has: the coupling must answer.
            const auto [on, bypassed] = onAndBypass();
            if (i % 2 == 0)
                audio.set ("masterBypass", on ? 1.0f : 0.0f);
            else
                audio.set ("reverbOn", bypassed ? 1.0f : 0.0f);
            messages.runPostedMessages();
            audio.process (256);
            const auto after = onAndBypass();
            coupled += after.first != after.second ? 1 : 0;
        }
    });
    EXPECT_EQ (coupled, 40);
    EXPECT_EQ (report.heapCalls, 0);
}
