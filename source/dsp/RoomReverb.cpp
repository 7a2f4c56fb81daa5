#include "RoomReverb.h"

namespace quernfeld
{
RoomReverb::RoomReverb() = default;

void RoomReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    drive.reset (sampleRate, 0.05);
    makeUp.reset (sampleRate, 0.05);
    preDelaySamples.reset (sampleRate, 0.05);
    position.reset (sampleRate, 0.08);
    wetCut.prepare (newSampleRate);
    reset();
}

void RoomReverb::reset()
{
    wetCut.reset();
}

void RoomReverb::snapToTargets()
{
    wetCut.snap();
}

void RoomReverb::process (const float* const*, float* const*, int, int, Ramp, Ramp) {}
void RoomReverb::requestShape() {}
} // namespace quernfeld
