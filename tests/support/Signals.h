#pragma once

// Test signals for the DSP tests. Every generator is deterministic, so a failing case replays.

#include <cmath>
#include <cstdint>
#include <vector>

namespace measure
{

inline std::vector<float> silence (int length)
{
    return std::vector<float> ((size_t) length, 0.0f);
}

inline std::vector<float> constant (int length, float value)
{
    return std::vector<float> ((size_t) length, value);
}

/** length samples of silence with one sample of amplitude at position at. */
inline std::vector<float> impulse (int length, float amplitude = 1.0f, int at = 0)
{
    std::vector<float> x ((size_t) length, 0.0f);
    if (at >= 0 && at < length)
        x[(size_t) at] = amplitude;
    return x;
}

/** Uniform white noise in [-amplitude, amplitude), the same for the same seed on every platform. */
inline std::vector<float> noise (int length, uint64_t seed, float amplitude = 1.0f)
{
    std::vector<float> x ((size_t) length);
    auto state = seed;
    for (auto& s : x)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        s = amplitude * (float) ((double) (state >> 11) / 9007199254740992.0 * 2.0 - 1.0);
    }
    return x;
}

inline std::vector<float> sine (int length, double hz, double sampleRate, float amplitude = 1.0f)
{
    std::vector<float> x ((size_t) length);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = amplitude * (float) std::sin (2.0 * 3.14159265358979323846 * hz * (double) i / sampleRate);
    return x;
}

/** A square wave that starts high: amplitude for the first half period, -amplitude for the second. */
inline std::vector<float> square (int length, double hz, double sampleRate, float amplitude = 1.0f)
{
    std::vector<float> x ((size_t) length);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::fmod ((double) i * hz / sampleRate, 1.0) < 0.5 ? amplitude : -amplitude;
    return x;
}

/** a followed by b. */
inline std::vector<float> concat (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

} // namespace measure
