#include "RoomReverb.h"

namespace quernfeld
{
RoomReverb::RoomReverb() = default;

void RoomReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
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
