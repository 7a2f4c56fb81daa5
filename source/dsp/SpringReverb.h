#pragma once

#include "DspCore.h"
#include "WetCut.h"

namespace quernfeld
{
class SpringReverb
{
public:
    SpringReverb();

    /** Sizes every buffer for the rate and resets. Allocates: never call it from the audio thread. */
    void prepare (double newSampleRate);
    void reset();

    /** In place: each sample becomes sample * dry + spring(sample * input) * wet. */
    void process (float* const* io, int channels, int n, Ramp input, Ramp dry, Ramp wet);

    /** Current decay and tone (and everything derived from them) jump to their targets. */
    void snapToTargets();

    MultiplicativeGlide drive { 1.0f }, makeUp { 1.0f };
    LinearGlide preDelaySamples;
    float decayTarget = 2.0f, toneTarget = 0.5f;
    float dripTarget = 0.6f;
    WetCut wetCut;

private:
    double sampleRate = 48000.0;
};
} // namespace quernfeld
