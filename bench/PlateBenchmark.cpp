// The Plate model alone: one second of stereo at 48 kHz per iteration, in 128-sample calls as a host
// block would bring them (the engine cuts those into sub-blocks of 32; the model does not care).

#include "ModelBench.h"

#include "dsp/PlateReverb.h"

#include <vector>

namespace
{
void plateStereo (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;
    const auto seconds = 1.0;
    const auto total = (int) (rate * seconds);

    quernfeld::PlateReverb plate;
    plate.prepare (rate);
    plate.modDepth = 2.5;
    plate.wetCut.lowTarget = 100.0f;
    plate.wetCut.highTarget = 12000.0f;
    plate.preDelaySamples.setCurrentAndTargetValue (960.0f);
    plate.snapToTargets();

    // Seeded noise at a musical level, long enough that the tank never goes quiet.
    const auto left = measure::noise (total, 1, 0.25f), right = measure::noise (total, 2, 0.25f);

    std::vector<float> outLeft ((size_t) block), outRight ((size_t) block);
    const juce::ScopedNoDenormals noDenormals; // as the engine runs every block

    for (auto _ : state)
    {
        for (int offset = 0; offset < total; offset += block)
        {
            const auto n = std::min (block, total - offset);
            const float* in[2] { left.data() + offset, right.data() + offset };
            float* out[2] { outLeft.data(), outRight.data() };
            plate.process (in, out, 2, n, { 1.0f, 1.0f }, { 1.0f, 1.0f });
            benchmark::DoNotOptimize (outLeft.data());
        }
        benchmark::ClobberMemory();
    }

    setCpuPerAudioSecond (state, seconds);
}
} // namespace

BENCHMARK (plateStereo)->Unit (benchmark::kMillisecond);
