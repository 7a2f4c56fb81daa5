#pragma once

#include "DspCore.h"
#include "WetCut.h"

namespace quernfeld
{
class HallReverb
{
public:
    HallReverb();

    /** Sizes every buffer for the rate and resets. Allocates: never call it from the audio thread. */
    void prepare (double newSampleRate);
    void reset();

    /** Reads in * input and adds the wet signal * wet into out. */
    void process (const float* const* in, float* const* out, int channels, int n, Ramp input, Ramp wet);

    /** Current decay and tone (and everything derived from them) jump to their targets. */
    void snapToTargets();

    MultiplicativeGlide drive { 1.0f }, makeUp { 1.0f };
    LinearGlide preDelaySamples;
    float decayTarget = 4.0f, toneTarget = 0.5f;
    double modDepth = 1.0, modRate = 1.0;
    /** Stores the density and the all-pass gains derived from it when it changed. */
    void setDensity (float newDensity);
    WetCut wetCut;

private:
    double sampleRate = 48000.0;
};
} // namespace quernfeld
