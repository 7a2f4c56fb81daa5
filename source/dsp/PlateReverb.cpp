#include "PlateReverb.h"

namespace quernfeld
{
PlateReverb::PlateReverb() = default;

void PlateReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    drive.reset (sampleRate, 0.05);
    makeUp.reset (sampleRate, 0.05);
    preDelaySamples.reset (sampleRate, 0.05);
    wetCut.prepare (newSampleRate);
    reset();
}

void PlateReverb::reset()
{
    wetCut.reset();
}

void PlateReverb::snapToTargets()
{
    wetCut.snap();
}

void PlateReverb::process (const float* const*, float* const*, int, int, Ramp, Ramp) {}
void PlateReverb::setDensity (float) {}
} // namespace quernfeld
