#pragma once

// Measurements on rendered audio, shared by the DSP tests (with the test signals of Signals.h):
// levels, finiteness, band filtering and decay times from the energy decay curve.

#include "Signals.h"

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
    struct Section
    {
        double b0, b1, b2, a1, a2, z1 = 0.0, z2 = 0.0;

        static Section design (double hz, double rate, bool highPass)
        {
            const auto w = 2.0 * 3.14159265358979323846 * hz / rate;
            const auto cw = std::cos (w), alpha = std::sin (w) / 1.4142135623730951, a0 = 1.0 + alpha;
            const auto b0 = (highPass ? 1.0 + cw : 1.0 - cw) / 2.0 / a0;
            const auto b1 = (highPass ? -(1.0 + cw) : 1.0 - cw) / a0;
            return { b0, b1, b0, -2.0 * cw / a0, (1.0 - alpha) / a0 };
        }

        double process (double v)
        {
            const auto y = b0 * v + z1;
            z1 = b1 * v - a1 * y + z2;
            z2 = b2 * v - a2 * y;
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

    std::vector<float> result (x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        double v = x[i];
        for (auto& section : chain)
            v = section.process (v);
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

/** Seconds for the energy of x in an octave band around bandHz to fall by 60 dB: the band is cut
    out with two band-pass sections, the energy decay curve comes from backward integration, and a
    straight line fitted between -5 and -25 dB of it is extended to -60 dB. x must run on until the
    band is at least 35 dB below its start. Returns 0 when the curve never reaches -25 dB. */
inline double decayTime (const std::vector<float>& x, double sampleRate, double bandHz)
{
    // Two RBJ band-pass sections (0 dB at the centre), Q = sqrt 2: about one octave.
    const auto w = 2.0 * 3.14159265358979323846 * bandHz / sampleRate;
    const auto alpha = std::sin (w) / (2.0 * 1.4142135623730951);
    const auto a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;

    std::vector<double> energy (x.size());
    double z[2][2] {};
    for (size_t i = 0; i < x.size(); ++i)
    {
        double v = x[i];
        for (auto& s : z)
        {
            const auto y = b0 * v + s[0];
            s[0] = -a1 * y + s[1];
            s[1] = b2 * v - a2 * y;
            v = y;
        }
        energy[i] = v * v;
    }

    for (size_t i = energy.size(); i-- > 1;)
        energy[i - 1] += energy[i];

    if (energy.empty() || energy[0] <= 0.0)
        return 0.0;

    double n = 0.0, st = 0.0, sd = 0.0, stt = 0.0, std_ = 0.0;
    bool reached = false;
    for (size_t i = 0; i < energy.size(); ++i)
    {
        const auto db = 10.0 * std::log10 (std::max (energy[i] / energy[0], 1.0e-30));
        if (db > -5.0)
            continue;
        if (db < -25.0)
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

    const auto slope = (n * std_ - st * sd) / (n * stt - st * st); // dB per second
    return slope < 0.0 ? -60.0 / slope : 0.0;
}

} // namespace measure
