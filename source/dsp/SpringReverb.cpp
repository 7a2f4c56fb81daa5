#include "SpringReverb.h"

namespace quernfeld
{
SpringReverb::SpringReverb() = default;

void SpringReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    drive.reset (sampleRate, 0.05);
    makeUp.reset (sampleRate, 0.05);
    preDelaySamples.reset (sampleRate, 0.05);
    wetCut.prepare (newSampleRate);
    reset();
}

void SpringReverb::reset()
{
    wetCut.reset();
}

void SpringReverb::snapToTargets()
{
    wetCut.snap();
}

void SpringReverb::process (float* const* io, int channels, int n, Ramp, Ramp dry, Ramp)
{
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            io[c][i] *= dry.at (i, n);
}
} // namespace quernfeld
