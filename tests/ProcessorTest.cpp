/*
 * Checks what the processor reports to a host and how it manages what it holds: bus layouts, the
 * table of raw parameter pointers, constants for ids the tree lacks, the object shared between
 * instances, repeated preparation and the editor. GoogleTest builds a new PluginTest fixture for
 * each test, so a processor changed or destroyed in one test is not the one the next test sees.
 * The tests also read the processor's members directly, because pointer identity and reference
 * counts can't be seen from its host calls.
 */
#include "PluginHarness.h"

namespace
{
using Processor = PluginTest;

TEST_F (Processor, AnswersTheHost)
{
    EXPECT_EQ (processor->getName(), "Quernfeld Reverb");
    EXPECT_EQ (processor->getTailLengthSeconds(), 12.0);
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_TRUE (processor->hasEditor());
    // Compares addresses: the bypass parameter a host receives must be the very object in the
    // parameter tree, not a copy with equal values.
    EXPECT_EQ (processor->getBypassParameter(), processor->parameters.getParameter ("masterBypass"));
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getLatencySamples(), 0);
    EXPECT_FALSE (processor->supportsDoublePrecisionProcessing());

    EXPECT_EQ (processor->getBusCount (true), 1);
    EXPECT_EQ (processor->getBusCount (false), 1);
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 2);
}

TEST_F (Processor, AcceptsOnlyEqualMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    // Matching sets are not enough: the last three rows have equal input and output and must still
    // be refused.
    struct Case { Set in, out; bool supported; };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::createLCR(), Set::createLCR(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in.getDescription() + " -> " + c.out.getDescription());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor->checkBusesLayoutSupported (layout), c.supported);
    }

    // A layout without buses at all counts as two empty sets.
    EXPECT_FALSE (processor->checkBusesLayoutSupported ({}));
}

TEST_F (Processor, PointerTableReadsTheTreeValues)
{
    for (auto* entry : processor->rawParams)
        ASSERT_NE (entry, nullptr);

    // A lookup that misses adds a constant to this list, so an empty list shows that no table
    // entry fell back to one.
    EXPECT_TRUE (processor->fallbackValues.empty());

    set ("reverbMix", 55.0f);
    EXPECT_EQ (processor->raw (Param::reverbMix), 55.0f);
    set ("hallLowCut", 500.0f);
    EXPECT_NEAR (processor->raw (Param::hallLowCut), 500.0f, 0.01f);
    EXPECT_EQ (processor->rawParams[(size_t) Param::masterBypass], processor->parameters.getRawParameterValue ("masterBypass"));
    EXPECT_EQ (processor->rawParams[(size_t) Param::reverbOn], processor->parameters.getRawParameterValue ("reverbOn"));
}

TEST_F (Processor, MissingParameterGetsOneStableConstant)
{
    auto* first = processor->rawValueOrFallback ("tapeWow", 0.25f);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->load(), 0.25f);
    EXPECT_EQ (processor->fallbackValues.size(), 1u);

    // Looking the same id up again must not free what the first caller holds.
    auto* second = processor->rawValueOrFallback ("tapeWow", 0.75f);
    // The second default, 0.75, is ignored: the constant made by the first lookup is returned with
    // its 0.25 untouched.
    EXPECT_EQ (second, first);
    EXPECT_EQ (first->load(), 0.25f);
    EXPECT_EQ (processor->fallbackValues.size(), 1u);
}

TEST_F (Processor, ProcessorsShareOneSharedObjectUntilTheLastGoes)
{
    // The probe holds a reference of its own, so the object outlives both processors and its count
    // stays readable: probe and fixture make 2, the second processor 3, then 2 after the inner
    // scope and 1 after the reset.
    juce::SharedResourcePointer<quernfeld::Shared> probe;
    auto* sharedObject = &probe.get();
    EXPECT_EQ (&processor->shared.get(), sharedObject);

    {
        QuernfeldEffectsAudioProcessor second;
        EXPECT_EQ (&second.shared.get(), sharedObject);
        EXPECT_EQ (probe.getReferenceCount(), 3);
    }

    EXPECT_EQ (probe.getReferenceCount(), 2);
    processor.reset();
    EXPECT_EQ (probe.getReferenceCount(), 1);
}

TEST_F (Processor, PreparesAgainAfterRelease)
{
    for (int round = 0; round < 2; ++round)
    {
        processor->prepareToPlay (44100.0, 256);
        EXPECT_TRUE (processor->prepared);
        EXPECT_EQ (processor->sampleRate, 44100.0);
        processor->releaseResources();
        // Releasing does not clear the flag, so it can't be used to tell whether playback has
        // stopped.
        EXPECT_TRUE (processor->prepared);
    }
}

TEST_F (Processor, CreatesItsEditor)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getAudioProcessor(), processor.get());
    EXPECT_EQ (processor->getActiveEditor(), editor.get());
    processor->editorBeingDeleted (editor.get()); // as a host does before deleting it
    editor.reset();
    EXPECT_EQ (processor->getActiveEditor(), nullptr);
}
} // namespace
