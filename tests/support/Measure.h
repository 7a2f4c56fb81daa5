#pragma once

// Measurements on rendered audio, shared by the DSP tests (with the test signals of Signals.h):
// levels, finiteness, band filtering and decay times from the energy decay curve.

#include "Signals.h"

#include "dsp/DspCore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace measure
{

inline double rms (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min (to, x.size());
    if (from >= to)
        return 0.0;

    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += (double) x[i] * (double) x[i];
    return std::sqrt (sum / (double) (to - from));
}

inline double peak (const std::vector<float>& x)
{
    double p = 0.0;
    for (auto s : x)
        p = std::max (p, (double) std::abs (s));
    return p;
}

inline double toDb (double gain)
{
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -std::numeric_limits<double>::infinity();
}

inline bool allFinite (const std::vector<float>& x)
{
    return std::all_of (x.begin(), x.end(), [] (float s) { return std::isfinite (s); });
}

inline bool allZero (const std::vector<float>& x)
{
    return std::all_of (x.begin(), x.end(), [] (float s) { return s == 0.0f; });
}

/** Index of the first sample whose magnitude exceeds threshold, or -1. */
inline long firstAbove (const std::vector<float>& x, float threshold = 0.0f)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > threshold)
            return (long) i;
    return -1;
}

/** x band-limited between lowHz and highHz: `sections` RBJ high-pass and `sections` RBJ low-pass
    sections (Q = 1/sqrt 2), computed in double. A corner at or below 0 (or at or above Nyquist for
    the low-pass) leaves that side open. */
inline std::vector<float> bandPass (const std::vector<float>& x, double lowHz, double highHz, double sampleRate,
                                    int sections = 2)
{
    std::vector<quernfeld::Biquad> chain;
    for (int s = 0; s < sections; ++s)
    {
        if (lowHz > 0.0)
            chain.emplace_back().designHighPass (lowHz, sampleRate, 1.4142135623730951);
        if (highHz > 0.0 && highHz < 0.5 * sampleRate)
            chain.emplace_back().designLowPass (highHz, sampleRate, 1.4142135623730951);
    }

    std::vector<float> result (x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        double v = x[i];
        for (auto& section : chain)
            v = section.process (v, 0);
        result[i] = (float) v;
    }
    return result;
}

/** Schroeder backward integration: the energy remaining from each sample on, summed over the
    channels, in dB relative to the total (0 dB at the start, -inf after the last non-zero sample). */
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

/** Seconds for the energy (summed over the channels) to fall by 60 dB: a least-squares line
    through the energy decay curve between fromDb and toDb (-5 and -25 make a T20, -5 and -35 a
    T30), extended to -60 dB. NaN when the curve never reaches toDb. Render the response well past
    the toDb point so that the cut-off tail does not bend the curve. */
inline double decayTime60 (const std::vector<std::vector<float>>& channels, double sampleRate,
                           double fromDb = -5.0, double toDb = -25.0)
{
    const auto curve = energyDecayCurveDb (channels);
    const auto begin = std::find_if (curve.begin(), curve.end(), [&] (double c) { return c <= fromDb; });
    const auto end = std::find_if (begin, curve.end(), [&] (double c) { return c <= toDb; });
    if (end == curve.end() || end - begin < 2)
        return std::numeric_limits<double>::quiet_NaN();

    const auto first = (double) (begin - curve.begin());
    double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (auto it = begin; it != end; ++it)
    {
        const auto t = (double) (it - curve.begin()) - first;
        n += 1.0;
        sx += t;
        sy += *it;
        sxx += t * t;
        sxy += t * *it;
    }
    const auto slope = (n * sxy - sx * sy) / (n * sxx - sx * sx); // dB per sample
    return slope < 0.0 ? -60.0 / slope / sampleRate : std::numeric_limits<double>::infinity();
}

inline double decayTime60 (const std::vector<float>& x, double sampleRate, double fromDb = -5.0, double toDb = -25.0)
{
    return decayTime60 (std::vector<std::vector<float>> { x }, sampleRate, fromDb, toDb);
}

/** Seconds for the energy of x in the octave around bandHz to fall by 60 dB (a T20 of the band
    cut out by bandPass). x must run on until the band is at least 35 dB below its start. Returns 0
    when the curve never reaches -25 dB. */
inline double decayTime (const std::vector<float>& x, double sampleRate, double bandHz)
{
    const auto t = decayTime60 (bandPass (x, bandHz / std::sqrt (2.0), bandHz * std::sqrt (2.0), sampleRate),
                                sampleRate, -5.0, -25.0);
    return std::isfinite (t) ? t : 0.0;
}

} // namespace measure
