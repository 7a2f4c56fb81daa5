#pragma once

#include "DspCore.h"

namespace quernfeld
{

/** Low cut and high cut on a model's wet output: a high-pass then a low-pass, each with a corner
    that glides in log frequency (30 ms time constant) and an enable amount that fades the filter
    in and out of the path over 20 ms. A low target at or below 20.2 Hz and a high target at or
    above 19800 Hz mean "off". */
struct WetCut
{
    double sampleRate = 48000.0;
    float lowTarget = 20.0f;
    float highTarget = 20000.0f;
    float lowCorner = 20.0f;
    float highCorner = 20000.0f;
    float lowEnable = 0.0f;
    float highEnable = 0.0f;
    Biquad highPass;
    Biquad lowPass;

    float lowEnableTarget() const noexcept { return lowTarget > 20.2f ? 1.0f : 0.0f; }
    float highEnableTarget() const noexcept { return highTarget < 19800.0f ? 1.0f : 0.0f; }

    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        reset();
    }

    /** Clears the filter state and jumps corners and enables to their targets. The filters are
        redesigned for the new corners as well, so a cut never stays at a corner it left. */
    void reset() noexcept
    {
        highPass.clear();
        lowPass.clear();
        snap();
    }

    /** Corners and enables to their targets, keeping the filter state. */
    void snap() noexcept
    {
        lowCorner = lowTarget;
        highCorner = highTarget;
        lowEnable = lowEnableTarget();
        highEnable = highEnableTarget();
        update (0, true);
    }

    void update (int n, bool force) noexcept
    {
        const auto k = (float) (1.0 - std::exp (-(double) n / (0.03 * sampleRate)));
        const auto e = (float) ((double) n / (0.02 * sampleRate));
        const auto lowBefore = lowCorner, highBefore = highCorner;

        glideCorner (lowCorner, lowTarget, k);
        glideCorner (highCorner, highTarget, k);
        moveEnable (lowEnable, lowEnableTarget(), lowCorner == lowTarget, e);
        moveEnable (highEnable, highEnableTarget(), highCorner == highTarget, e);

        if (force || lowBefore != lowTarget)
            highPass.designHighPass (lowCorner, sampleRate, 1.4142136);

        if (force || highBefore != highTarget)
            lowPass.designLowPass (std::min (0.45 * sampleRate, (double) highCorner), sampleRate, 1.4142136);
    }

    float process (float s, int channel) noexcept
    {
        const auto y = (float) highPass.process (s, channel);
        const auto u = lowEnable > 0.0f ? s + (y - s) * lowEnable : s;
        const auto l = (float) lowPass.process (u, channel);
        return highEnable > 0.0f ? u + (l - u) * highEnable : u;
    }

private:
    static void glideCorner (float& corner, float target, float k) noexcept
    {
        if (corner == target)
            return;

        corner = corner * std::pow (target / corner, k);
        if (std::abs (std::log (corner / target)) < 0.001f)
            corner = target;
    }

    static void moveEnable (float& enable, float target, bool arrived, float e) noexcept
    {
        if (target > enable)
            enable = std::min (enable + e, target);
        else if (arrived && enable > target)
            enable = std::max (enable - e, target);
    }
};

} // namespace quernfeld
