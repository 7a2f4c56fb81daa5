#pragma once

// Test signals and measurements on rendered audio, shared by the DSP tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace measure
{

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

inline bool allFinite (const std::vector<float>& x)
{
    return std::all_of (x.begin(), x.end(), [] (float s) { return std::isfinite (s); });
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
