/*
 * Fills one preallocated buffer with noise or zeros, sends its first n samples through
 * processBlock inside a CountingScope, and adds what it saw to a Report. runOnAudioThread builds
 * the AudioThread on a new thread, lets the scenario drive it and copies the report out before the
 * join, so the caller reads finished numbers.
 */
#include "AudioThreadRun.h"

#include "HeapCounter.h"

#include <limits>
#include <thread>

#if defined(__SSE__) || defined(__x86_64__)
 #include <xmmintrin.h>
 #define QUERNFELD_HAS_MXCSR 1
#else
 // Without MXCSR both reads in process() give 0, so no register change is ever reported.
 #define QUERNFELD_HAS_MXCSR 0
#endif

namespace quernfeld::realtime
{
namespace
{
unsigned int controlRegister() noexcept
{
#if QUERNFELD_HAS_MXCSR
    return _mm_getcsr() & ~0x3fu; // the six sticky exception flags are status, not control
#else
    return 0;
#endif
}
} // namespace

AudioThread::AudioThread (QuernfeldEffectsAudioProcessor& processorToDrive)
    : processor (processorToDrive),
      buffer (std::max (processorToDrive.getTotalNumInputChannels(), processorToDrive.getTotalNumOutputChannels()),
              maxBlockSize)
{
}

void AudioThread::process (int n)
{
    jassert (n >= 0 && n <= maxBlockSize);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* data = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            data[i] = input == Input::noise ? 0.5f * (2.0f * random.nextFloat() - 1.0f) : 0.0f;
    }

    // report.blocks still counts the earlier blocks, so a value of 7 hits blocks 0, 7 and 14. The
    // first two tests guard the modulo and nextInt against zero.
    if (nonFiniteEvery > 0 && n > 0 && report.blocks % nonFiniteEvery == 0)
    {
        const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity() };
        buffer.setSample (random.nextInt (buffer.getNumChannels()), random.nextInt (n), bad[random.nextInt (3)]);
    }

    // Refers to the same channel memory, cut to n samples; set up before the scope opens so its
    // own work is not counted.
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);

    const auto before = controlRegister();
    {
        const CountingScope counting;
        processor.processBlock (block, midi);
        report.heapCalls += counting.calls();
    }
    if (controlRegister() != before)
        ++report.controlRegisterChanges;

    ++report.blocks;
    report.samples += n;
}

void AudioThread::set (const juce::String& id, float plainValue)
{
    // An unknown id gives null and is ignored.
    if (auto* p = processor.parameters.getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

void AudioThread::setNormalised (int parameterIndex, float normalisedValue)
{
    if (auto* p = processor.getParameters()[parameterIndex])
        p->setValueNotifyingHost (normalisedValue);
}

Report runOnAudioThread (QuernfeldEffectsAudioProcessor& processor, const std::function<void (AudioThread&)>& scenario,
                         unsigned int initialControlRegister)
{
    Report report;
    std::thread thread ([&]
    {
#if QUERNFELD_HAS_MXCSR
        // MXCSR belongs to each thread, so it has to be set in here, before the scenario runs.
        _mm_setcsr (initialControlRegister);
#else
        juce::ignoreUnused (initialControlRegister);
#endif
        AudioThread audio (processor);
        scenario (audio);
        report = audio.report;
    });
    thread.join();
    return report;
}
} // namespace quernfeld::realtime
