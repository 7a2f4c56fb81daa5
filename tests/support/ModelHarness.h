#pragma once

// One reverb model driven directly, as the engine drives it, for the model tests: the conversions
// from parameter values in their own units to a model's targets (as the engine's updateTargets
// makes them), and renders in calls of at most one sub-block.

#include "PluginProcessor.h"
#include "dsp/DspCore.h"
#include "dsp/WetCut.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace models
{
//==============================================================================
// Parameter values to targets.

/** "reverbDwell" (0..10) to a model's drive and make-up gains; range and offset are the model's own. */
inline QuernfeldEffectsAudioProcessor::DriveGains driveGains (float dwell, float range, float offset)
{
    return QuernfeldEffectsAudioProcessor::driveGains (std::clamp (dwell * 0.1f, 0.0f, 1.0f), range, offset);
}

/** A knob from 0 to 10 ("reverbTone", "reverbDrip") as a share from 0 to 1. */
inline float share (float knob)
{
    return std::clamp (knob * 0.1f, 0.0f, 1.0f);
}

/** A pre-delay in milliseconds as samples, at most limitSeconds. */
inline float preDelaySamples (float milliseconds, double limitSeconds, double sampleRate)
{
    return (float) (std::clamp ((double) milliseconds * 0.001, 0.0, limitSeconds) * sampleRate);
}

/** "reverbMod" (%) as the plate's and hall's modulation depth, 1 to 4. */
inline double modDepth (float percent)
{
    return 1.0 + 3.0 * std::clamp ((double) percent * 0.01, 0.0, 1.0);
}

/** "reverbModSpeed" (%) as the plate's and hall's modulation rate, 0.25 to 4 (1 at 50 %). */
inline double modRate (float percent)
{
    return std::clamp (std::exp2 (((double) percent - 50.0) / 25.0), 0.25, 4.0);
}

/** A model's low cut and "reverbHighCut" in Hz as its wet cut's targets. */
inline void setCuts (quernfeld::WetCut& cut, float lowHz, float highHz)
{
    cut.lowTarget = std::clamp (lowHz, 20.0f, 2000.0f);
    cut.highTarget = std::clamp (highHz, 1000.0f, 20000.0f);
}

//==============================================================================
// Rendering.

struct Stereo
{
    std::vector<float> left, right;
};

/** Runs a model that reads its inputs and adds into separate outputs (the plate, the hall) over left
    and right, in calls of at most block samples with constant input and wet ramps. The outputs start
    at zero, so they hold exactly what the model added. With one channel only left is read and only
    the left output written. */
template <typename Model>
Stereo render (Model& model, const std::vector<float>& left, const std::vector<float>& right, int channels = 2,
               int block = 32, quernfeld::Ramp input = { 1.0f, 1.0f }, quernfeld::Ramp wet = { 1.0f, 1.0f })
{
    Stereo out { std::vector<float> (left.size()), std::vector<float> (left.size()) };
    const auto total = (int) left.size();

    for (int offset = 0; offset < total; offset += block)
    {
        const auto n = std::min (block, total - offset);
        const float* in[2] { left.data() + offset, (channels > 1 ? right : left).data() + offset };
        float* o[2] { out.left.data() + offset, out.right.data() + offset };
        model.process (in, o, channels, n, input, wet);
    }

    return out;
}

/** The same signal on both inputs. */
template <typename Model>
Stereo render (Model& model, const std::vector<float>& both, int block = 32)
{
    return render (model, both, both, 2, block);
}
} // namespace models
