// The Spring model alone: one second of stereo at 48 kHz per iteration, in 128-sample calls as a
// host block would bring them (the model runs its loops in chunks of 32 either way).

#include "ModelBench.h"

#include "dsp/SpringReverb.h"

#include <vector>

namespace
{
void springStereo (benchmark::State& state)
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

    const auto source = measure::noise (length, 1, 0.25f);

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

    setCpuPerAudioSecond (state, (double) length / rate);
}
} // namespace

BENCHMARK (springStereo)->Unit (benchmark::kMillisecond);
