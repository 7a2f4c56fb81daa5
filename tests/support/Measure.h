#pragma once

// Measurements on rendered audio for the DSP tests: levels, finiteness, band filtering and decay
// time from the energy decay curve.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace quernfeld::test
{
/** Root mean square of signal[begin, end), end clamped to the signal (0 for an empty range). */
inline double rms (const std::vector<float>& signal, size_t begin = 0, size_t end = std::numeric_limits<size_t>::max())
{
    end = std::min (end, signal.size());
    if (begin >= end)
        return 0.0;

    double sum = 0.0;
    for (auto i = begin; i < end; ++i)
        sum += (double) signal[i] * signal[i];
    return std::sqrt (sum / (double) (end - begin));
}

inline float peak (const std::vector<float>& signal, size_t begin = 0, size_t end = std::numeric_limits<size_t>::max())
{
    end = std::min (end, signal.size());
    float result = 0.0f;
    for (auto i = begin; i < end; ++i)
        result = std::max (result, std::abs (signal[i]));
    return result;
}

inline double toDb (double gain)
{
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -std::numeric_limits<double>::infinity();
}

inline bool allFinite (const std::vector<float>& signal)
{
    return std::all_of (signal.begin(), signal.end(), [] (float s) { return std::isfinite (s); });
}

inline bool allZero (const std::vector<float>& signal)
{
    return std::all_of (signal.begin(), signal.end(), [] (float s) { return s == 0.0f; });
}

/** Index of the first sample whose magnitude exceeds threshold, or -1. */
inline long firstAbove (const std::vector<float>& signal, float threshold = 0.0f)
{
    for (size_t i = 0; i < signal.size(); ++i)
        if (std::abs (signal[i]) > threshold)
            return (long) i;
    return -1;
}

/** Band-limits a signal between lowHz and highHz: `sections` RBJ high-pass and `sections` RBJ
    low-pass sections (Q = 1/sqrt 2), computed in double. A corner at or below 0 skips that side. */
inline std::vector<float> bandPass (const std::vector<float>& signal, double lowHz, double highHz,
                                    double sampleRate, int sections = 2)
{
    struct Section
    {
        double b0, b1, b2, a1, a2, z1 = 0.0, z2 = 0.0;

        static Section design (double hz, double sampleRate, bool highPass)
        {
            const auto w = 2.0 * M_PI * hz / sampleRate;
            const auto cw = std::cos (w), alpha = std::sin (w) / std::sqrt (2.0), a0 = 1.0 + alpha;
            const auto b1 = (highPass ? -(1.0 + cw) : (1.0 - cw)) / a0;
            const auto b0 = (highPass ? (1.0 + cw) : (1.0 - cw)) / 2.0 / a0;
            return { b0, b1, b0, -2.0 * cw / a0, (1.0 - alpha) / a0 };
        }

        double process (double x)
        {
            const auto y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    std::vector<Section> chain;
    for (int s = 0; s < sections; ++s)
    {
        if (lowHz > 0.0)
            chain.push_back (Section::design (lowHz, sampleRate, true));
        if (highHz > 0.0 && highHz < 0.5 * sampleRate)
            chain.push_back (Section::design (highHz, sampleRate, false));
    }

    std::vector<float> result (signal.size());
    for (size_t i = 0; i < signal.size(); ++i)
    {
        double x = signal[i];
        for (auto& section : chain)
            x = section.process (x);
        result[i] = (float) x;
    }
    return result;
}

/** Schroeder backward integration: the energy remaining from each sample on, summed over the
    channels, in dB relative to the total energy (0 dB at the start, falling to -inf after the last
    non-zero sample). */
inline std::vector<double> energyDecayCurveDb (const std::vector<std::vector<float>>& channels)
{
    size_t length = 0;
    for (const auto& channel : channels)
        length = std::max (length, channel.size());

    std::vector<double> curve (length);
    double remaining = 0.0;
    for (auto i = length; i-- > 0;)
    {
        for (const auto& channel : channels)
            if (i < channel.size())
                remaining += (double) channel[i] * channel[i];
        curve[i] = remaining;
    }

    const auto total = curve.empty() ? 0.0 : curve.front();
    for (auto& c : curve)
        c = total > 0.0 && c > 0.0 ? 10.0 * std::log10 (c / total) : -std::numeric_limits<double>::infinity();
    return curve;
}

/** Time in seconds for the energy (summed over the channels) to fall by 60 dB, from a
    least-squares line through the energy decay curve between fromDb and toDb (a T20 with -5 and
    -25, a T30 with -5 and -35). NaN when the curve never reaches toDb. Render the response well
    past the toDb point so the cut-off tail does not bend the curve. */
inline double decayTime60 (const std::vector<std::vector<float>>& channels, double sampleRate,
                           double fromDb = -5.0, double toDb = -25.0)
{
    const auto curve = energyDecayCurveDb (channels);
    const auto begin = std::find_if (curve.begin(), curve.end(), [&] (double c) { return c <= fromDb; });
    const auto end = std::find_if (begin, curve.end(), [&] (double c) { return c <= toDb; });
    if (end == curve.end() || end - begin < 2)
        return std::numeric_limits<double>::quiet_NaN();

    // Least squares fit of dB against time (samples).
    const auto first = (double) (begin - curve.begin());
    double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (auto it = begin; it != end; ++it)
    {
        const auto x = (double) (it - curve.begin()) - first;
        n += 1.0;
        sx += x;
        sy += *it;
        sxx += x * x;
        sxy += x * *it;
    }
    const auto slope = (n * sxy - sx * sy) / (n * sxx - sx * sx); // dB per sample
    return slope < 0.0 ? -60.0 / slope / sampleRate : std::numeric_limits<double>::infinity();
}

inline double decayTime60 (const std::vector<float>& signal, double sampleRate, double fromDb = -5.0, double toDb = -25.0)
{
    return decayTime60 (std::vector<std::vector<float>> { signal }, sampleRate, fromDb, toDb);
}
} // namespace quernfeld::test
