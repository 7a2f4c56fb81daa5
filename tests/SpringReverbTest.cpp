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

    {
        Settings s;
        s.decaySeconds = 6.0f;
        auto spring = makeSpring (s);
        const auto x = measure::sine (seconds (20), 1000.0, rate, 0.5f);
        const auto out = render (*spring, both (x));
        for (int w = 0; w < 20; ++w)
            std::printf ("  %d s: %.1f dB\n", w, measure::toDb (std::abs (measure::mean (out.left, (size_t) seconds (w), (size_t) seconds (w + 1)))));
        std::printf ("  10..20: %.1f dB\n", measure::toDb (std::abs (measure::mean (out.left, (size_t) seconds (10), (size_t) seconds (20)))));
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

TEST (SpringReverbExperiment, Dump)
{
    std::vector<float> all;
    for (auto block : { 7, 32, 128 })
    {
        Settings s;
        s.dwell = 7.0f;
        s.preDelayMs = 20.0f;
        s.lowCut = 200.0f;
        s.highCut = 6000.0f;
        auto spring = makeSpring (s);
        auto left = measure::noise (seconds (4), 3, 0.7f);
        auto right = measure::noise (seconds (4), 4, 0.7f);
        for (int i = seconds (1); i < seconds (4); ++i)
            left[(size_t) i] = right[(size_t) i] = 0.0f;
        std::vector<float> outL, outR;
        for (int offset = 0; offset < seconds (4); offset += block)
        {
            const auto n = std::min (block, seconds (4) - offset);
            if (offset == seconds (0.5) / block * block)
            {
                spring->decayTarget = 4.0f;
                spring->dripTarget = 0.9f;
                spring->toneTarget = 0.1f;
                spring->preDelaySamples.setTargetValue (3000.0f);
                spring->drive.setTargetValue (3.0f);
                spring->wetCut.lowTarget = 20.0f;
            }
            const auto t = (float) offset / (float) seconds (4);
            float* io[2] { left.data() + offset, right.data() + offset };
            spring->process (io, 2, n, { 1.0f - t, 1.0f - t - 0.01f }, { 0.5f, 0.6f }, { 1.0f, 0.9f });
        }
        all.insert (all.end(), left.begin(), left.end());
        all.insert (all.end(), right.begin(), right.end());
    }
    const auto path = std::getenv ("SPRING_DUMP");
    ASSERT_NE (path, nullptr);
    juce::File file (path);
    if (file.existsAsFile())
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        ASSERT_EQ (block.getSize(), all.size() * sizeof (float));
        const auto* ref = static_cast<const float*> (block.getData());
        size_t mismatches = 0;
        for (size_t i = 0; i < all.size(); ++i)
            if (std::memcmp (&ref[i], &all[i], sizeof (float)) != 0 && mismatches++ < 5)
                std::printf ("mismatch at %zu: %g vs %g\n", i, ref[i], all[i]);
        EXPECT_EQ (mismatches, 0u);
    }
    else
    {
        file.replaceWithData (all.data(), all.size() * sizeof (float));
    }
}

} // namespace
