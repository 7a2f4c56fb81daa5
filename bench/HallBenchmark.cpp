// The Hall model alone, at 48 kHz stereo: one second of audio per iteration, cut as a host cuts it
// (128-sample blocks) and as the engine hands it on (sub-blocks of at most 32 samples). The counter
// cpuPerAudioSecond is the share of one core the model needs in real time.

#include "ModelBench.h"

#include "dsp/HallReverb.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int hostBlock = 128;
constexpr int subBlock = 32;

/** The hall as the engine sets it in Hall mode with the default parameters. */
void prepareHall (quernfeld::HallReverb& hall)
{
    hall.prepare (sampleRate);
    hall.drive.setCurrentAndTargetValue (std::pow (10.0f, 3.0f / 20.0f));
    hall.makeUp.setCurrentAndTargetValue (1.0f);
    hall.preDelaySamples.setCurrentAndTargetValue ((float) (0.02 * sampleRate));
    hall.decayTarget = 4.0f;
    hall.toneTarget = 0.5f;
    hall.modDepth = 1.0;
    hall.modRate = 1.0;
    hall.snapToTargets();
}

/** Runs the model over one second of input in host blocks split into engine sub-blocks. */
template <typename Model>
void renderSecond (Model& model, const std::vector<float>& left, const std::vector<float>& right,
                   std::vector<float>& outL, std::vector<float>& outR, quernfeld::Ramp input)
{
    const auto length = left.size();
    for (size_t block = 0; block < length; block += hostBlock)
    {
        const auto blockEnd = std::min (length, block + hostBlock);
        for (auto offset = block; offset < blockEnd; offset += subBlock)
        {
            const auto n = (int) std::min<size_t> (subBlock, blockEnd - offset);
            const float* in[] { left.data() + offset, right.data() + offset };
            float* out[] { outL.data() + offset, outR.data() + offset };
            model.process (in, out, 2, n, input, { 1.0f, 1.0f });
        }
    }
}

void hallStereo (benchmark::State& state)
{
    quernfeld::HallReverb hall;
    prepareHall (hall);
    const auto length = (size_t) sampleRate;
    const auto left = measure::noise ((int) length, 1, 0.5f), right = measure::noise ((int) length, 2, 0.5f);
    std::vector<float> outL (length), outR (length);

    for (auto _ : state)
    {
        renderSecond (hall, left, right, outL, outR, { 1.0f, 1.0f });
        benchmark::DoNotOptimize (outL.data());
        benchmark::DoNotOptimize (outR.data());
        benchmark::ClobberMemory();
    }
    setCpuPerAudioSecond (state, 1.0);
}
BENCHMARK (hallStereo)->Unit (benchmark::kMillisecond);

/** The same second with the input closed after the tail has gone: the model is idle. */
void hallIdle (benchmark::State& state)
{
    quernfeld::HallReverb hall;
    prepareHall (hall);
    const auto length = (size_t) sampleRate;
    const auto quiet = std::vector<float> (length, 0.0f);
    std::vector<float> outL (length), outR (length);
    for (int s = 0; s < 2 && ! hall.isIdle(); ++s)
        renderSecond (hall, quiet, quiet, outL, outR, { 0.0f, 0.0f });

    for (auto _ : state)
    {
        renderSecond (hall, quiet, quiet, outL, outR, { 0.0f, 0.0f });
        benchmark::DoNotOptimize (outL.data());
    }
    setCpuPerAudioSecond (state, 1.0);
    state.counters["idle"] = hall.isIdle() ? 1.0 : 0.0;
}
BENCHMARK (hallIdle)->Unit (benchmark::kMicrosecond);

/** One 32-sample host block per iteration, the decay gliding now and then (the most work a
    sub-block gets). Against the budget of a 32-sample block (667 us at 48 kHz): p99BlockUs is
    the 99th percentile and worstBlockUs the slowest block seen. On a shared machine the slowest
    blocks are the scheduler's: a plain 10 us loop timed the same way shows outliers of 100 to
    500 us there. */
void hallBlock32 (benchmark::State& state)
{
    quernfeld::HallReverb hall;
    prepareHall (hall);
    const auto left = measure::noise (subBlock, 3, 0.5f), right = measure::noise (subBlock, 4, 0.5f);
    std::vector<float> outL (subBlock), outR (subBlock);
    const float* in[] { left.data(), right.data() };
    float* out[] { outL.data(), outR.data() };
    std::vector<double> times;
    times.reserve (1 << 22);
    long count = 0;

    for (auto _ : state)
    {
        if (++count % 200 == 0)
            hall.decayTarget = hall.decayTarget > 5.0f ? 2.0f : 8.0f;
        const auto start = std::chrono::steady_clock::now();
        hall.process (in, out, 2, subBlock, { 1.0f, 1.0f }, { 1.0f, 1.0f });
        const auto end = std::chrono::steady_clock::now();
        if (times.size() < times.capacity())
            times.push_back (std::chrono::duration<double, std::micro> (end - start).count());
        benchmark::DoNotOptimize (outL.data());
    }

    setCpuPerAudioSecond (state, subBlock / sampleRate);
    if (! times.empty())
    {
        std::sort (times.begin(), times.end());
        state.counters["worstBlockUs"] = times.back();
        state.counters["p99BlockUs"] = times[(size_t) ((double) (times.size() - 1) * 0.99)];
    }
}
BENCHMARK (hallBlock32)->Unit (benchmark::kMicrosecond);

/** The self-reset (and the engine's recovery): clearing every line, inside one audio block. */
void hallReset (benchmark::State& state)
{
    quernfeld::HallReverb hall;
    prepareHall (hall);
    for (auto _ : state)
    {
        hall.reset();
        benchmark::ClobberMemory();
    }
}
BENCHMARK (hallReset)->Unit (benchmark::kMicrosecond);
} // namespace
