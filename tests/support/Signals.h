#pragma once

// Test signals for the DSP tests: every generator is deterministic, so a failing case replays.

#include <cmath>
#include <cstdint>
#include <vector>

namespace quernfeld::test
{
inline std::vector<float> silence (int length)
{
    return std::vector<float> ((size_t) length, 0.0f);
}

inline std::vector<float> constant (int length, float value)
{
    return std::vector<float> ((size_t) length, value);
}

/** A single sample of the given amplitude at position at, zeros elsewhere. */
inline std::vector<float> impulse (int length, int at = 0, float amplitude = 1.0f)
{
    auto signal = silence (length);
    if (at >= 0 && at < length)
        signal[(size_t) at] = amplitude;
    return signal;
}

/** Uniform white noise in [-amplitude, amplitude) from a fixed-seed generator (xorshift64*), the
    same sequence on every platform. */
inline std::vector<float> noise (int length, uint64_t seed, float amplitude = 1.0f)
{
    auto state = seed * 0x9E3779B97F4A7C15ull + 1;
    std::vector<float> signal ((size_t) length);
    for (auto& s : signal)
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const auto bits = (state * 0x2545F4914F6CDD1Dull) >> 40; // 24 random bits
        s = amplitude * (float) ((double) bits / 8388608.0 - 1.0);
    }
    return signal;
}

inline std::vector<float> sine (int length, double hz, double sampleRate, float amplitude = 1.0f)
{
    std::vector<float> signal ((size_t) length);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = amplitude * (float) std::sin (2.0 * M_PI * hz * (double) i / sampleRate);
    return signal;
}

/** A square wave that starts high: amplitude for the first half period, -amplitude for the second. */
inline std::vector<float> square (int length, double hz, double sampleRate, float amplitude = 1.0f)
{
    std::vector<float> signal ((size_t) length);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = std::fmod ((double) i * hz / sampleRate, 1.0) < 0.5 ? amplitude : -amplitude;
    return signal;
}

/** a followed by b. */
inline std::vector<float> concat (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace quernfeld::test
