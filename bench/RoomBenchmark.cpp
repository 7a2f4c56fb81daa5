// The Room model alone at 48 kHz stereo, driven as the engine drives it: host blocks cut into
// sub-blocks of at most 32 samples. One iteration is one second of audio.
//   cpuPerAudioSecond  CPU seconds per second of audio: 0.02 is 2 % of one core in real time
//   worstBlock         the slowest host block, as a share of its real-time budget
//   p999Block          the 99.9th percentile of the host blocks (the slowest can be a moment in which
//                      the machine ran something else)
//   worstBlockCpu, p999BlockCpu  the same in the thread's CPU time, which leaves out the moments in
//                      which the machine ran another thread (on a busy machine the wall-clock worst
//                      block says more about the machine than about the model)
// Arguments: position (0, 0.5 as 50, or -1 for a sweep between the first and the last room every
// half second), decay in milliseconds (250, 1000), host block size.
//
// convolverAlone runs the partitioned convolver by itself with one room's layout (both input sides
// into one stereo output, two stereo responses) in 32-sample chunks; the argument is the response
// length in samples (12000 is 0.25 s, 96000 is 2 s at 48 kHz).

#include "ModelBench.h"
#include "dsp/PartitionedConvolver.h"
#include "dsp/RoomReverb.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

void roomModel (benchmark::State& state)
{
    const auto position = (float) state.range (0) / 100.0f;
    const auto sweep = state.range (0) < 0;
    const auto decay = (float) state.range (1) / 1000.0f;
    const auto block = (int) state.range (2);

    quernfeld::RoomReverb room;
    room.requestedDecay.exchange (decay); // shaped at once by prepare
    room.prepare (rate);
    room.snapToTargets();
    room.position.setCurrentAndTargetValue (sweep ? 0.0f : position);

    const juce::ScopedNoDenormals noDenormals; // as the engine runs every block
    juce::AudioBuffer<float> input (2, block), output (2, block);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            input.setSample (c, i, (random.nextFloat() - 0.5f) * 0.5f);

    const auto blocksPerSecond = (int) rate / block;
    const auto budget = std::chrono::duration<double> (block / rate);
    auto total = 0.0;
    auto blockCount = 0;
    std::vector<double> used, usedCpu;
    used.reserve (1 << 20);
    usedCpu.reserve (1 << 20);

    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b, ++blockCount)
        {
            if (sweep && blockCount % (int) (0.5 * rate / block) == 0)
                room.position.setTargetValue (room.position.getTargetValue() < 1.0f ? 2.0f : 0.0f);

            const auto start = std::chrono::steady_clock::now();
            const auto startCpu = threadCpuSeconds();
            for (int offset = 0; offset < block; offset += 32)
            {
                const auto n = std::min (32, block - offset);
                const float* in[2] { input.getReadPointer (0, offset), input.getReadPointer (1, offset) };
                float* out[2] { output.getWritePointer (0, offset), output.getWritePointer (1, offset) };
                room.process (in, out, 2, n, { 1.0f, 1.0f }, { 1.0f, 1.0f });
            }
            usedCpu.push_back ((threadCpuSeconds() - startCpu) / budget.count());
            used.push_back ((std::chrono::steady_clock::now() - start) / budget);
            total += used.back();
        }
        benchmark::DoNotOptimize (output.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.counters["cpuPerAudioSecond"] = total / std::max (blockCount, 1);
    std::sort (used.begin(), used.end());
    state.counters["worstBlock"] = used.empty() ? 0.0 : used.back();
    state.counters["p999Block"] = used.empty() ? 0.0 : used[(size_t) (0.999 * (double) (used.size() - 1))];
    std::sort (usedCpu.begin(), usedCpu.end());
    state.counters["worstBlockCpu"] = usedCpu.empty() ? 0.0 : usedCpu.back();
    state.counters["p999BlockCpu"] = usedCpu.empty() ? 0.0 : usedCpu[(size_t) (0.999 * (double) (usedCpu.size() - 1))];
}

void convolverAlone (benchmark::State& state)
{
    const auto length = (int) state.range (0);
    quernfeld::PartitionedConvolver convolver;
    convolver.prepare ({ 2, 1, { 0, 1 }, { 0, 0 } }, length, (int) (0.05 * rate));

    std::vector<juce::AudioBuffer<float>> responses;
    for (int r = 0; r < 2; ++r)
    {
        juce::AudioBuffer<float> response (2, length);
        for (int c = 0; c < 2; ++c)
        {
            const auto noise = measure::noise (length, (uint64_t) (2 * r + c));
            for (int t = 0; t < length; ++t)
                response.setSample (c, t, noise[(size_t) t] * (float) std::exp (-6.9 * t / length));
        }
        responses.push_back (std::move (response));
    }
    const quernfeld::PartitionedConvolver::ResponseSet set (convolver.levels(), { &responses[0], &responses[1] });
    convolver.offer (&set);

    const juce::ScopedNoDenormals noDenormals;
    const auto input = measure::noise ((int) rate * 2, 9, 0.5f);
    juce::AudioBuffer<float> output (2, 32);
    const auto active = true;

    for (auto _ : state)
    {
        for (int t = 0; t < (int) rate; t += 32)
        {
            const float* in[2] { input.data() + t, input.data() + (int) rate + t };
            float* out[2] { output.getWritePointer (0), output.getWritePointer (1) };
            convolver.process (in, out, &active, 32);
        }
        benchmark::DoNotOptimize (output.getReadPointer (0));
    }
    setCpuPerAudioSecond (state, 1.0);
}
} // namespace

BENCHMARK (convolverAlone)->ArgName ("length")->Arg (12000)->Arg (96000)->Unit (benchmark::kMillisecond);

BENCHMARK (roomModel)
    ->ArgNames ({ "position", "decayMs", "block" })
    ->ArgsProduct ({ { 0, 50, -1 }, { 250, 1000 }, { 32, 128, 512 } })
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime (2.0);
