// The spring model alone: one second of stereo at 48 kHz per iteration, in 128-sample calls.
// "core" is the share of one core the model needs to run in real time (CPU seconds per second of
// audio).

#include <dsp/SpringReverb.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
void springOneSecond (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int length = 48000, block = 128;

    quernfeld::SpringReverb spring;
    spring.prepare (rate);
    spring.drive.setCurrentAndTargetValue (1.0f);
    spring.makeUp.setCurrentAndTargetValue (1.0f);
    spring.preDelaySamples.setCurrentAndTargetValue ((float) (0.02 * rate));
    spring.decayTarget = 2.0f;
    spring.wetCut.lowTarget = 100.0f;
    spring.wetCut.highTarget = 8000.0f;
    spring.snapToTargets();

    std::vector<float> source ((size_t) length);
    quernfeld::Random48 random { 1 };
    for (auto& s : source)
        s = 0.25f * (float) (2.0 * random.next() - 1.0);

    std::vector<float> left ((size_t) length), right ((size_t) length);
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        left = source;
        right = source;
        for (int offset = 0; offset < length; offset += block)
        {
            float* io[2] { left.data() + offset, right.data() + offset };
            spring.process (io, 2, block, { 1.0f, 1.0f }, { 1.0f, 1.0f }, { 0.5f, 0.5f });
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }

    state.counters["core"] = benchmark::Counter ((double) state.iterations(),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (springOneSecond)->Unit (benchmark::kMillisecond);
