// The Room model alone at 48 kHz stereo, driven as the engine drives it: host blocks cut into
// sub-blocks of at most 32 samples. One iteration is one second of audio.
//   cpuPerAudioSecond  CPU seconds per second of audio: 0.02 is 2 % of one core in real time
//   worstBlock         the slowest host block, as a share of its real-time budget
//   p999Block          the 99.9th percentile of the host blocks (the slowest can be a moment in which
//                      the machine ran something else)
// Arguments: position (0, 0.5 as 50, or -1 for a sweep between the first and the last room every
// half second), decay in milliseconds (250, 1000), host block size.

#include "dsp/RoomReverb.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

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
    std::vector<double> used;
    used.reserve (1 << 20);

    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b, ++blockCount)
        {
            if (sweep && blockCount % (int) (0.5 * rate / block) == 0)
                room.position.setTargetValue (room.position.getTargetValue() < 1.0f ? 2.0f : 0.0f);

            const auto start = std::chrono::steady_clock::now();
            for (int offset = 0; offset < block; offset += 32)
            {
                const auto n = std::min (32, block - offset);
                const float* in[2] { input.getReadPointer (0, offset), input.getReadPointer (1, offset) };
                float* out[2] { output.getWritePointer (0, offset), output.getWritePointer (1, offset) };
                room.process (in, out, 2, n, { 1.0f, 1.0f }, { 1.0f, 1.0f });
            }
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
}
} // namespace

BENCHMARK (roomModel)
    ->ArgNames ({ "position", "decayMs", "block" })
    ->ArgsProduct ({ { 0, 50, -1 }, { 250, 1000 }, { 32, 128, 512 } })
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime (2.0);
