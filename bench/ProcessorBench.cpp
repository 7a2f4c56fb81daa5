// The whole processor, one second of stereo audio per iteration. The counter "rtf" is the CPU time
// spent per second of audio (0.01 = 1 % of one core, also shown as "core%"); preparation and a
// warm-up second happen outside the timed loop.

#include "PluginProcessor.h"
#include "PrivateHome.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <ctime>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

namespace
{
constexpr const char* modeNames[] { "spring", "plate", "hall", "room" };

void set (QuernfeldEffectsAudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

/** A processor, one second of stereo input, and a host block buffer. */
struct Session
{
    Session (double rate, int block) : sampleRate (rate), blockSize (block), input (2, (int) rate), io (2, block)
    {
        juce::Random random (42);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                input.setSample (c, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));
    }

    void prepare() { processor->prepareToPlay (sampleRate, blockSize); }

    /** One second of audio in host blocks; beforeBlock runs at the start of every block. */
    template <typename BeforeBlock>
    void second (bool silent, BeforeBlock&& beforeBlock)
    {
        const auto total = input.getNumSamples();
        for (int offset = 0; offset < total; offset += blockSize)
        {
            beforeBlock (offset);
            const auto n = std::min (blockSize, total - offset);
            for (int c = 0; c < 2; ++c)
            {
                if (silent)
                    io.clear (c, 0, n);
                else
                    io.copyFrom (c, 0, input, c, offset, n);
            }
            juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), 2, n);
            processor->processBlock (block, midi);
        }
        benchmark::DoNotOptimize (io.getReadPointer (0));
    }

    void second (bool silent = false)
    {
        second (silent, [] (int) {});
    }

    double sampleRate;
    int blockSize;
    std::unique_ptr<QuernfeldEffectsAudioProcessor> processor = std::make_unique<QuernfeldEffectsAudioProcessor>();
    juce::AudioBuffer<float> input, io;
    juce::MidiBuffer midi;
};

/** CPU time of this thread, in seconds. */
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** Times the loop body itself in thread CPU time: one second of audio per iteration gives the
    real-time factor directly, reported as "rtf" and as "core%". */
template <typename Body>
void runSeconds (benchmark::State& state, Body&& body)
{
    double cpu = 0.0;
    for (auto _ : state)
    {
        const auto start = threadCpuSeconds();
        body();
        cpu += threadCpuSeconds() - start;
    }

    const auto rtf = cpu / (double) state.iterations();
    state.counters["rtf"] = rtf;
    state.counters["core%"] = 100.0 * rtf;
}

/** Arguments: mode (0 spring .. 3 room), sample rate, host block size. */
void BM_Mode (benchmark::State& state)
{
    const auto mode = (int) state.range (0);
    Session session ((double) state.range (1), (int) state.range (2));
    set (*session.processor, "reverbType", (float) mode);
    session.prepare();
    session.second(); // past the start-up of every model

    runSeconds (state, [&] { session.second(); });
    state.SetLabel (modeNames[mode]);
}

/** The mode changes every 20 ms, so two models always share the input. Arguments: rate, block. */
void BM_ModeCrossfade (benchmark::State& state)
{
    Session session ((double) state.range (0), (int) state.range (1));
    session.prepare();
    const auto every = (int) (0.02 * session.sampleRate);
    int mode = 2, nextChange = 0;
    auto switchModes = [&] (int offset)
    {
        if (offset >= nextChange)
        {
            mode = (mode + 1) % 4;
            set (*session.processor, "reverbType", (float) mode);
            nextChange = offset + every;
        }
    };
    session.second (false, switchModes);

    runSeconds (state, [&]
    {
        nextChange = 0;
        session.second (false, switchModes);
    });
}

/** The frame alone: reverb off and silent input, so every model has gone idle. Arguments: rate,
    block, and 1 to run the stereo path (ducking on, width 150 %) instead of the simple one. */
void BM_FrameIdle (benchmark::State& state)
{
    Session session ((double) state.range (0), (int) state.range (1));
    set (*session.processor, "reverbOn", 0.0f);
    if (state.range (2) != 0)
    {
        set (*session.processor, "reverbDuck", -30.0f);
        set (*session.processor, "reverbWidth", 150.0f);
    }
    session.prepare();
    session.second (true);
    session.second (true); // more than a second of silence: idle

    runSeconds (state, [&] { session.second (true); });
    state.SetLabel (state.range (2) != 0 ? "stereo path" : "simple path");
}

/** Resident memory of the process, in bytes. */
double residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE);
}

int threadCount()
{
    int count = 0;
    if (auto* tasks = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (tasks))
            count += entry->d_name[0] != '.' ? 1 : 0;
        closedir (tasks);
    }
    return count;
}

/** One more processor in a process that already runs one: construction plus prepareToPlay (48 kHz,
    512-sample blocks), each iteration adding an instance that stays. The time is per instance;
    residentMB and threads are what each one added. */
void BM_OneMoreInstance (benchmark::State& state)
{
    std::vector<std::unique_ptr<QuernfeldEffectsAudioProcessor>> instances;
    instances.push_back (std::make_unique<QuernfeldEffectsAudioProcessor>());
    instances.back()->prepareToPlay (48000.0, 512);
    const auto residentBefore = residentBytes();
    const auto threadsBefore = threadCount();

    for (auto _ : state)
    {
        instances.push_back (std::make_unique<QuernfeldEffectsAudioProcessor>());
        instances.back()->prepareToPlay (48000.0, 512);
    }

    const auto added = (double) state.iterations();
    state.counters["residentMB"] = (residentBytes() - residentBefore) / added / (1024.0 * 1024.0);
    state.counters["threads"] = (double) (threadCount() - threadsBefore) / added;
}
} // namespace

BENCHMARK (BM_OneMoreInstance)->Iterations (8)->Unit (benchmark::kMillisecond);

BENCHMARK (BM_Mode)
    ->ArgNames ({ "mode", "rate", "block" })
    ->ArgsProduct ({ { 0, 1, 2, 3 }, { 44100, 48000, 96000 }, { 32, 128, 512 } })
    ->Unit (benchmark::kMillisecond);

BENCHMARK (BM_ModeCrossfade)
    ->ArgNames ({ "rate", "block" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 32, 128, 512 } })
    ->Unit (benchmark::kMillisecond);

BENCHMARK (BM_FrameIdle)
    ->ArgNames ({ "rate", "block", "stereo" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 32, 128, 512 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    // The editor cases open editors: with HOME private, they use no presets or settings of the
    // user's and make no update request.
    const auto home = usePrivateHome();
    if (home == juce::File())
        return 2;

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            result = 1;
        else
            benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    home.deleteRecursively();
    return result;
}
