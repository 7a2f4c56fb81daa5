// The spring model rendered directly, its targets set the way the engine sets them.

#include "Measure.h"

#include <dsp/SpringReverb.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
using quernfeld::Ramp;
using quernfeld::SpringReverb;
namespace measure = quernfeld::measure;

constexpr double rate = 48000.0;

/** Parameter values in their own units: dwell, tone, drip 0..10; decay in seconds; cuts in Hz. */
struct Settings
{
    float dwell = 5.0f;
    float decaySeconds = 2.0f;
    float tone = 5.0f;
    float drip = 6.0f;
    float preDelayMs = 0.0f;
    float lowCut = 20.0f;
    float highCut = 20000.0f;
};

float decibelsToGain (double db) { return db > -100.0 ? (float) std::pow (10.0, db / 20.0) : 0.0f; }

/** What the engine's updateTargets hands the spring, followed by its snap. */
void applySettings (SpringReverb& spring, const Settings& s)
{
    const auto d = std::clamp (s.dwell * 0.1, 0.0, 1.0);
    const auto c = 36.0, o = -18.0;
    const auto makeUpDb = -c * (d - 0.5) + 3.0 * (1.0 - std::pow (1.0 - d, 3.0)) - 2.625
                          + 22.0 * std::pow (std::max (d - 0.5, 0.0), 2.0);
    spring.drive.setCurrentAndTargetValue (decibelsToGain (c * d + o));
    spring.makeUp.setCurrentAndTargetValue (decibelsToGain (makeUpDb));
    spring.preDelaySamples.setCurrentAndTargetValue ((float) (std::clamp (s.preDelayMs * 0.001, 0.0, 0.25) * rate));
    spring.decayTarget = std::clamp (s.decaySeconds, 0.2f, 20.0f);
    spring.toneTarget = std::clamp (s.tone * 0.1f, 0.0f, 1.0f);
    spring.dripTarget = std::clamp (s.drip * 0.1f, 0.0f, 1.0f);
    spring.wetCut.lowTarget = std::clamp (s.lowCut, 20.0f, 2000.0f);
    spring.wetCut.highTarget = std::clamp (s.highCut, 1000.0f, 20000.0f);
    spring.snapToTargets();
}

std::unique_ptr<SpringReverb> makeSpring (const Settings& s = {})
{
    auto spring = std::make_unique<SpringReverb>();
    spring->prepare (rate);
    applySettings (*spring, s);
    return spring;
}

struct Stereo
{
    std::vector<float> left, right;
};

struct RenderOptions
{
    int block = 32;
    Ramp input { 1.0f, 1.0f };
    Ramp dry { 0.0f, 0.0f };
    Ramp wet { 1.0f, 1.0f };
    bool flushDenormals = true;
};

/** Runs the buffer through the model in place, in blocks, as the engine does. An empty right
    channel renders mono. */
Stereo render (SpringReverb& spring, Stereo io, RenderOptions options = {})
{
    const auto channels = io.right.empty() ? 1 : 2;
    const auto length = (int) io.left.size();
    std::unique_ptr<juce::ScopedNoDenormals> noDenormals;
    if (options.flushDenormals)
        noDenormals = std::make_unique<juce::ScopedNoDenormals>();

    for (int offset = 0; offset < length; offset += options.block)
    {
        const auto n = std::min (options.block, length - offset);
        float* channelPointers[2] { io.left.data() + offset, channels > 1 ? io.right.data() + offset : nullptr };
        spring.process (channelPointers, channels, n, options.input, options.dry, options.wet);
    }

    return io;
}

Stereo both (const std::vector<float>& x) { return { x, x }; }

std::vector<float> silence (int length) { return std::vector<float> ((size_t) length, 0.0f); }

int seconds (double s) { return (int) (s * rate); }

TEST (SpringReverbExperiment, Numbers)
{
    for (auto decay : { 0.5f, 2.0f, 6.0f })
    {
        Settings s;
        s.decaySeconds = decay;
        auto spring = makeSpring (s);
        auto x = measure::noise (seconds (0.01), 7, 0.5f);
        x.resize ((size_t) seconds (decay + 1.5), 0.0f);
        const auto out = render (*spring, both (x));
        std::printf ("decay %.1f -> %.3f / %.3f\n", decay, measure::bandDecayTime (out.left, rate, 1000.0),
                     measure::bandDecayTime (out.right, rate, 1000.0));
    }

    for (auto dwell : { 5.0f, 10.0f })
        for (auto freq : { 100.0, 200.0, 440.0, 1000.0 })
        {
            Settings s;
            s.dwell = dwell;
            s.decaySeconds = 6.0f;
            auto spring = makeSpring (s);
            const auto x = measure::sine (seconds (10), freq, rate, 0.5f);
            const auto out = render (*spring, both (x));
            std::printf ("dwell %.0f freq %.0f: dc %.1f dBFS  rms %.1f dBFS\n", dwell, freq,
                         measure::toDb (std::abs (measure::mean (out.left, (size_t) seconds (5), (size_t) seconds (10)))),
                         measure::toDb (measure::rms (out.left, (size_t) seconds (5), (size_t) seconds (10))));
        }
}

} // namespace
