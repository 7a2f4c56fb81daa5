#pragma once

// Test signals and comparisons on juce::AudioBuffer, for the tests that drive the processor or the
// room model in buffers (the vector-based ones are in Signals.h and Measure.h).

#include "Signals.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <cstring>

namespace measure
{
/** Independent seeded noise on each channel: measure::noise with seed 2 * seed + channel, uniform in
    [-amplitude, amplitude). */
inline juce::AudioBuffer<float> noiseBuffer (int channels, int samples, int seed, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
    {
        const auto x = noise (samples, (uint64_t) (seed * 2 + c), amplitude);
        b.copyFrom (c, 0, x.data(), samples);
    }
    return b;
}

/** The same size and the same samples, bit for bit. */
inline bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace measure
