#include "HallReverb.h"

namespace quernfeld
{
HallReverb::HallReverb() = default;

void HallReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    drive.reset (sampleRate, 0.05);
    makeUp.reset (sampleRate, 0.05);
    preDelaySamples.reset (sampleRate, 0.05);
    wetCut.prepare (newSampleRate);
    reset();
}

void HallReverb::reset()
{
    wetCut.reset();
}

void HallReverb::snapToTargets()
{
    wetCut.snap();
}

void HallReverb::process (const float* const*, float* const*, int, int, Ramp, Ramp) {}
void HallReverb::setDensity (float) {}
} // namespace quernfeld
