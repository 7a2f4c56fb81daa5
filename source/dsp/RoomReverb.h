#pragma once

#include "DspCore.h"
#include "WetCut.h"

#include <atomic>

namespace quernfeld
{
class RoomReverb
{
public:
    RoomReverb();

    /** Sizes every buffer for the rate and resets. Allocates: never call it from the audio thread. */
    void prepare (double newSampleRate);
    void reset();

    /** Reads in * input and adds the wet signal * wet into out. */
    void process (const float* const* in, float* const* out, int channels, int n, Ramp input, Ramp wet);

    /** Current decay and tone (and everything derived from them) jump to their targets. */
    void snapToTargets();

    MultiplicativeGlide drive { 1.0f }, makeUp { 1.0f };
    LinearGlide preDelaySamples;
    float decayTarget = 0.25f, toneTarget = 0.5f;
    LinearGlide position;
    std::atomic<float> requestedDecay { 0.25f };
    /** Wakes the background shaping after a new requestedDecay. */
    void requestShape();
    WetCut wetCut;

private:
    double sampleRate = 48000.0;
};
} // namespace quernfeld
