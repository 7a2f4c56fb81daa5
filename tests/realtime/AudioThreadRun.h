#pragma once

// Drives a prepared processor from a thread of its own, as a host's audio thread would, and counts
// what processBlock must never do there: touch the heap, or leave the floating-point control
// register (MXCSR) other than it found it.
//
// A scenario is a function that receives an AudioThread and calls process() for each host block;
// between blocks it may automate parameters, sleep, or change the input. Only processBlock itself is
// counted. Example (a room scenario):
//
//     auto report = runOnAudioThread (processor, [] (AudioThread& audio)
//     {
//         audio.set ("reverbType", 3.0f);
//         for (int i = 0; i < 200; ++i)
//         {
//             audio.set ("roomDecay", (float) (i % 6));
//             audio.process (256);
//         }
//     });
//     EXPECT_EQ (report.heapCalls, 0);

#include "PluginProcessor.h"

#include <functional>

namespace quernfeld::realtime
{
struct Report
{
    long long heapCalls = 0;      // heap calls made inside processBlock
    int controlRegisterChanges = 0; // blocks after which MXCSR differed (exception flags aside)
    int blocks = 0;
    long long samples = 0;
};

class AudioThread
{
public:
    enum class Input { noise, silence };

    static constexpr int maxBlockSize = 4096;

    explicit AudioThread (QuernfeldEffectsAudioProcessor& processorToDrive);

    /** One host block of n samples (0 to maxBlockSize) through processBlock, counted. */
    void process (int n);

    /** Host automation, outside the counted region: a value in the parameter's own units. */
    void set (const juce::String& id, float plainValue);
    /** The same with a normalised value, by parameter index. */
    void setNormalised (int parameterIndex, float normalisedValue);

    /** What the next blocks carry; with nonFiniteEvery > 0 every that-many-th block gets a NaN or an
        infinity at a random sample and channel. */
    Input input = Input::noise;
    int nonFiniteEvery = 0;

    QuernfeldEffectsAudioProcessor& processor;
    juce::Random random { 1234 };
    Report report;

private:
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

/** Runs the scenario on a new thread whose MXCSR starts as given, and returns what was counted. The
    processor must be prepared beforehand (preparation may allocate). */
Report runOnAudioThread (QuernfeldEffectsAudioProcessor& processor, const std::function<void (AudioThread&)>& scenario,
                         unsigned int initialControlRegister = 0x1f80);
} // namespace quernfeld::realtime
