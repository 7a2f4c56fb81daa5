#pragma once

// Test signals and measurements on rendered audio, shared by the DSP tests.

#include <dsp/DspCore.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quernfeld::measure
{

inline std::vector<float> impulse (int length, int at = 0, float amplitude = 1.0f)
{
    std::vector<float> x ((size_t) length, 0.0f);
    if (at >= 0 && at < length)
        x[(size_t) at] = amplitude;
    return x;
}

/** Uniform white noise in [-amplitude, amplitude), the same for the same seed on every platform. */
inline std::vector<float> noise (int length, uint64_t seed, float amplitude = 1.0f)
{
    Random48 random { seed };
    std::vector<float> x ((size_t) length);
    for (auto& s : x)
        s = amplitude * (float) (2.0 * random.next() - 1.0);
    return x;
}

inline std::vector<float> sine (int length, double frequency, double sampleRate, float amplitude = 1.0f)
{
    std::vector<float> x ((size_t) length);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) i / sampleRate);
    return x;
}

/** Root mean square of x[begin, end). */
inline double rms (const std::vector<float>& x, size_t begin = 0, size_t end = SIZE_MAX)
{
    end = std::min (end, x.size());
    if (begin >= end)
        return 0.0;

    double sum = 0.0;
    for (auto i = begin; i < end; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (end - begin));
}

inline double mean (const std::vector<float>& x, size_t begin = 0, size_t end = SIZE_MAX)
{
    end = std::min (end, x.size());
    if (begin >= end)
        return 0.0;

    double sum = 0.0;
    for (auto i = begin; i < end; ++i)
        sum += x[i];
    return sum / (double) (end - begin);
}

inline double toDb (double gain) { return 20.0 * std::log10 (std::max (gain, 1.0e-30)); }

inline bool allFinite (const std::vector<float>& x)
{
    return std::all_of (x.begin(), x.end(), [] (float s) { return std::isfinite (s); });
}

/** x through a fourth-order band-pass (two RBJ band-passes, 0 dB at the centre). */
inline std::vector<float> bandPass (const std::vector<float>& x, double frequency, double sampleRate, double q = 4.0)
{
    const auto w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    const auto alpha = std::sin (w) / (2.0 * q), a0 = 1.0 + alpha;
    Biquad section;
    section.b0 = alpha / a0;
    section.b1 = 0.0;
    section.b2 = -alpha / a0;
    section.a1 = -2.0 * std::cos (w) / a0;
    section.a2 = (1.0 - alpha) / a0;
    auto second = section;

    std::vector<float> y (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = (float) second.process (section.process (x[i], 0), 0);
    return y;
}

/** Time for the band around frequency to fall by 60 dB, in seconds: the slope of the backward-
    integrated energy (Schroeder) between fromDb and toDb below its start, extrapolated to 60 dB.
    Returns 0 when the energy never falls that far. */
inline double bandDecayTime (const std::vector<float>& x, double sampleRate, double frequency,
                             double fromDb = -5.0, double toDb = -25.0)
{
    const auto y = bandPass (x, frequency, sampleRate);
    std::vector<double> energy (y.size() + 1, 0.0);
    for (size_t i = y.size(); i-- > 0;)
        energy[i] = energy[i + 1] + (double) y[i] * y[i];

    const auto peakAt = (size_t) std::distance (y.begin(), std::max_element (y.begin(), y.end(),
                            [] (float a, float b) { return std::abs (a) < std::abs (b); }));
    const auto total = energy[peakAt];
    if (! (total > 0.0))
        return 0.0;

    // Least-squares line through the curve in dB between the two levels.
    double n = 0.0, st = 0.0, sd = 0.0, stt = 0.0, std_ = 0.0;
    auto reached = false;
    for (auto i = peakAt; i < y.size(); ++i)
    {
        const auto db = 10.0 * std::log10 (std::max (energy[i] / total, 1.0e-30));
        if (db > fromDb)
            continue;
        if (db < toDb)
        {
            reached = true;
            break;
        }

        const auto t = (double) i / sampleRate;
        n += 1.0;
        st += t;
        sd += db;
        stt += t * t;
        std_ += t * db;
    }

    if (! reached || n < 2.0)
        return 0.0;

    const auto slope = (n * std_ - st * sd) / (n * stt - st * st);
    return slope < 0.0 ? -60.0 / slope : 0.0;
}

} // namespace quernfeld::measure
