#pragma once

// Shared by the model benchmarks: the seeded test noise (tests/support/Signals.h) and the counter
// cpuPerAudioSecond.

#include "Signals.h"

#include <benchmark/benchmark.h>

/** CPU seconds per second of audio (0.02 is 2 % of one core in real time), from the time the
    benchmark measured and the audio seconds each iteration rendered. */
inline void setCpuPerAudioSecond (benchmark::State& state, double audioSecondsPerIteration)
{
    state.counters["cpuPerAudioSecond"] = benchmark::Counter (audioSecondsPerIteration * (double) state.iterations(),
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
