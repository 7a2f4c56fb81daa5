#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace quernfeld
{

/** Approximate equality with magnitudes on both sides: two values are equal when they differ by at
    most FLT_MIN (absolute) or FLT_EPSILON of the larger magnitude (relative). Values that are not
    both finite are equal only when they are exactly equal, so an infinity never matches a number. */
template <typename T>
bool approximatelyEqual (T a, T b,
                         T absoluteTolerance = std::numeric_limits<T>::min(),
                         T relativeTolerance = std::numeric_limits<T>::epsilon()) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const auto diff = std::abs (a - b);
    return diff <= absoluteTolerance || diff <= relativeTolerance * std::max (std::abs (a), std::abs (b));
}

/** The value of a glide across one sub-block: start before it, end after it. Sample i of an
    n-sample sub-block gets start + (end - start) * (i + 1) / n, and the last sample gets end itself
    (the interpolation alone can miss it by a rounding step), so consecutive sub-blocks join exactly. */
struct Ramp
{
    float start = 0.0f;
    float end = 0.0f;

    float at (int i, int n) const noexcept
    {
        return i + 1 >= n ? end : start + (end - start) * (float) (i + 1) / (float) n;
    }
    Ramp operator* (Ramp other) const noexcept { return { start * other.start, end * other.end }; }
};

/** A juce::SmoothedValue that ignores a new target approximately equal to the current one, so a
    parameter that keeps its value never restarts the countdown. */
template <typename SmoothingType>
class Glide : public juce::SmoothedValue<float, SmoothingType>
{
public:
    using Base = juce::SmoothedValue<float, SmoothingType>;
    using Base::Base;

    void setTargetValue (float newValue) noexcept
    {
        if (approximatelyEqual (newValue, this->getTargetValue()))
            return;

        Base::setTargetValue (newValue);
    }

    /** Advances by n samples and returns the ramp covered. */
    Ramp advance (int n) noexcept
    {
        const auto start = this->getCurrentValue();
        return { start, this->skip (n) };
    }

    int samplesLeft() const noexcept { return this->countdown; }
};

using LinearGlide = Glide<juce::ValueSmoothingTypes::Linear>;
using MultiplicativeGlide = Glide<juce::ValueSmoothingTypes::Multiplicative>;

/** Second-order section, normalised (a0 = 1), run in transposed direct form II in double with one
    state pair per channel. An undesigned section passes its input. */
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1[2] {}, z2[2] {};

    double process (double x, int channel) noexcept
    {
        const auto y = b0 * x + z1[channel];
        z1[channel] = b1 * x - a1 * y + z2[channel];
        z2[channel] = b2 * x - a2 * y;
        return y;
    }

    void clear() noexcept { z1[0] = z1[1] = z2[0] = z2[1] = 0.0; }

    /** RBJ cookbook designs; alpha = sin(w) / alphaDivisor (alphaDivisor = 2Q). */
    void designLowPass (double frequency, double sampleRate, double alphaDivisor) noexcept
    {
        const auto w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
        const auto cw = std::cos (w), alpha = std::sin (w) / alphaDivisor, a0 = 1.0 + alpha;
        b0 = b2 = (1.0 - cw) / 2.0 / a0;
        b1 = (1.0 - cw) / a0;
        a1 = -2.0 * cw / a0;
        a2 = (1.0 - alpha) / a0;
    }

    void designHighPass (double frequency, double sampleRate, double alphaDivisor) noexcept
    {
        const auto w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
        const auto cw = std::cos (w), alpha = std::sin (w) / alphaDivisor, a0 = 1.0 + alpha;
        b0 = b2 = (1.0 + cw) / 2.0 / a0;
        b1 = -(1.0 + cw) / a0;
        a1 = -2.0 * cw / a0;
        a2 = (1.0 - alpha) / a0;
    }

    /** Peaking equaliser: gainDb at frequency, alpha = sin(w) / (2Q). */
    void designPeak (double frequency, double sampleRate, double q, double gainDb) noexcept
    {
        const auto A = std::pow (10.0, gainDb / 40.0);
        const auto w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
        const auto cw = std::cos (w), alpha = std::sin (w) / (2.0 * q), a0 = 1.0 + alpha / A;
        b0 = (1.0 + alpha * A) / a0;
        b1 = -2.0 * cw / a0;
        b2 = (1.0 - alpha * A) / a0;
        a1 = -2.0 * cw / a0;
        a2 = (1.0 - alpha / A) / a0;
    }
};

/** First-order section: y = b0 x + b1 x1 - a1 y1, with previous input and output per channel. */
struct FirstOrder
{
    double b0 = 1.0, b1 = 0.0, a1 = 0.0;
    double x1[2] {}, y1[2] {};

    double process (double x, int channel) noexcept
    {
        const auto y = b0 * x + b1 * x1[channel] - a1 * y1[channel];
        x1[channel] = x;
        y1[channel] = y;
        return y;
    }

    void clear() noexcept { x1[0] = x1[1] = y1[0] = y1[1] = 0.0; }
};

/** Four-point Catmull-Rom interpolation between y0 and y1 at fraction f. */
inline float catmullRom (float ym1, float y0, float y1, float y2, float f) noexcept
{
    return ((((y2 - ym1) * 0.5f + (y0 - y1) * 1.5f) * f + (ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2)) * f
            + (y1 - ym1) * 0.5f) * f + y0;
}

/** Float ring buffer with an int write index. A push writes at the index, then advances it. */
struct DelayLine
{
    std::vector<float> buffer;
    int index = 0;

    /** Allocates: never call it from the audio thread. */
    void setSize (int samples)
    {
        buffer.assign ((size_t) std::max (samples, 1), 0.0f);
        index = 0;
    }

    void clear() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        index = 0;
    }

    int size() const noexcept { return (int) buffer.size(); }

    void push (float x) noexcept
    {
        buffer[(size_t) index] = x;
        if (++index >= size())
            index = 0;
    }

    /** The sample pushed d pushes ago, for d from 1 (the newest) to size() (the oldest), read
        after the push: a read at distance d delays by d - 1 samples. */
    float read (int d) const noexcept
    {
        auto p = index - d;
        if (p < 0)
            p += size();
        return buffer[(size_t) p];
    }

    /** The sample at any position, wrapped into the buffer. */
    float at (int position) const noexcept
    {
        const auto n = size();
        position %= n;
        return buffer[(size_t) (position < 0 ? position + n : position)];
    }
};

/** Schroeder all-pass (z^-delay - gain) / (1 - gain z^-delay) of exactly `delay` samples on a line
    of its own (at least delay long): the line is read before it is written. */
struct AllPass
{
    DelayLine line;
    int delay = 1;
    float gain = 0.5f;

    float process (float x) noexcept
    {
        const auto y = line.read (delay) - gain * x;
        line.push (x + gain * y);
        return y;
    }
};

/** 48-bit linear congruential generator: state := (state * 25214903917 + 11) mod 2^48; a draw is
    floor(state / 2^16) / 2^32, in [0, 1). */
struct Random48
{
    uint64_t state = 0;

    double next() noexcept
    {
        state = (state * 25214903917ull + 11ull) & ((uint64_t (1) << 48) - 1);
        return (double) (state >> 16) / 4294967296.0;
    }
};

/** tanh in single precision as a rational function, within 4e-7 of the true value everywhere and
    +-1 to float precision beyond +-7.9; inline and branch-free, so a loop around it can vectorise. */
inline float fastTanh (float x) noexcept
{
    constexpr float limit = 7.90531110763549805f;
    x = std::min (std::max (x, -limit), limit);
    const auto x2 = x * x;
    auto p = -2.76076847742355e-16f;
    p = p * x2 + 2.00018790482477e-13f;
    p = p * x2 - 8.60467152213735e-11f;
    p = p * x2 + 5.12229709037114e-08f;
    p = p * x2 + 1.48572235717979e-05f;
    p = p * x2 + 6.37261928875436e-04f;
    p = p * x2 + 4.89352455891786e-03f;
    auto q = 1.19825839466702e-06f;
    q = q * x2 + 1.18534705686654e-04f;
    q = q * x2 + 2.26843463243900e-03f;
    q = q * x2 + 4.89352518554385e-03f;
    return x * p / q;
}

/** 0.5 - 0.5 cos (pi p) for p in [0, 1], the shape of the models' random modulation segments:
    with t = p - 0.5 this is 0.5 + 0.5 sin (pi t), whose odd series to t^15 stays within 1e-11 over
    |t| <= 0.5. */
inline double raisedCosine (double p) noexcept
{
    const auto x = juce::MathConstants<double>::pi * (p - 0.5);
    const auto x2 = x * x;
    const auto s = x * (1.0 + x2 * (-1.0 / 6.0 + x2 * (1.0 / 120.0 + x2 * (-1.0 / 5040.0 + x2 * (1.0 / 362880.0
                       + x2 * (-1.0 / 39916800.0 + x2 * (1.0 / 6227020800.0 + x2 * (-1.0 / 1307674368000.0))))))));
    return 0.5 + 0.5 * s;
}

/** One step of a model's slow value (decay, tone, drip) toward its target, once per process call
    of n samples: n / (50 ms of samples) of the distance, all of it at most, landing on the target
    once within 1e-4 of it. False, with the value left alone, when it is there already. */
inline bool approachTarget (float& value, float target, int n, double sampleRate) noexcept
{
    if (value == target)
        return false;

    value += (target - value) * (float) std::min ((double) n / (0.05 * sampleRate), 1.0);
    if (std::abs (target - value) < 1.0e-4f)
        value = target;
    return true;
}

/** The models' self-reset, after each process call of n samples: a call with a zero input ramp
    whose output peak stayed below 1e-6 adds n to silentSamples, and true means that the count has
    passed one second of samples, so the model resets itself (and idles). Any other call clears
    the count and wakes the model (idle = false). */
inline bool countSilence (bool inputSilent, float peak, int n, double sampleRate, int& silentSamples, bool& idle) noexcept
{
    if (inputSilent && peak < 1.0e-6f)
    {
        silentSamples += n;
        return silentSamples > (int) std::nearbyint (sampleRate);
    }

    silentSamples = 0;
    idle = false;
    return false;
}

/** The last stage of every model: unchanged up to 1, then 1 + tanh(|y| - 1) with the sign; a
    non-finite value becomes 0. */
inline float softClip (float y) noexcept
{
    if (! std::isfinite (y))
        return 0.0f;

    const auto a = std::abs (y);
    if (a <= 1.0f)
        return y;

    return std::copysign (1.0f + std::tanh (a - 1.0f), y);
}

/** The models' output stage: a non-finite value becomes 0; otherwise the value times gain goes
    through softClip. A product that overflows to infinity clips to its limit, +-2 (tanh of an
    infinite excess is 1), where softClip alone would take it for non-finite and give 0. */
inline float gainAndSoftClip (float y, float gain) noexcept
{
    if (! std::isfinite (y))
        return 0.0f;

    const auto g = gain * y;
    return std::isinf (g) ? std::copysign (2.0f, g) : softClip (g);
}

} // namespace quernfeld
