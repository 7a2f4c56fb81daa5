// Loads the built VST3 bundle through JUCE's own VST3 host code, as a DAW would. The shared test
// main runs it with HOME in a temporary folder, like every other test binary; CTest runs it with a
// display (with-display.sh), since it also opens the plug-in's editor.

#include "Vst3Hosting.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace
{
/** Collects what the process writes to stderr (file descriptor 2, where the plug-in's JUCE writes its
    assertion and leak messages) while it exists, and passes it on when it ends. */
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush (stderr);
        saved = dup (2);
        file = std::tmpfile();
        if (saved >= 0 && file != nullptr)
            dup2 (fileno (file), 2);
    }

    ~StderrCapture() { text(); }

    /** Stops collecting (once) and returns what was written. */
    juce::String text()
    {
        if (saved >= 0)
        {
            std::fflush (stderr);
            dup2 (saved, 2);
            close (saved);
            saved = -1;
            if (file != nullptr)
            {
                std::rewind (file);
                char buffer[4096];
                size_t n = 0;
                while ((n = std::fread (buffer, 1, sizeof (buffer), file)) > 0)
                    captured += juce::String::fromUTF8 (buffer, (int) n);
                std::fclose (file);
                file = nullptr;
            }
            std::fputs (captured.toRawUTF8(), stderr);
        }
        return captured;
    }

private:
    int saved = -1;
    std::FILE* file = nullptr;
    juce::String captured;
};

class Vst3Host : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (builtBundle().isDirectory()) << builtBundle().getFullPathName();
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, builtBundle().getFullPathName());
        ASSERT_EQ (types.size(), 1);
        description = *types[0];

        juce::String error;
        instance = format.createInstanceFromDescription (description, 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
    }

    void TearDown() override { instance.reset(); }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

TEST_F (Vst3Host, DescribesItself)
{
    EXPECT_EQ (description.name, "Quernfeld Reverb");
    EXPECT_EQ (description.manufacturerName, "Quernfeld DSP");
    EXPECT_EQ (description.version, "1.2.0");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (instance->getName(), "Quernfeld Reverb");
    EXPECT_DOUBLE_EQ (instance->getTailLengthSeconds(), 12.0);
    EXPECT_FALSE (instance->acceptsMidi());
}

TEST_F (Vst3Host, PublishesItsParametersAndBypass)
{
    juce::StringArray names;
    for (auto* p : instance->getParameters())
        names.add (p->getName (100));

    // Our 24 in their order, then the program-change parameter that JUCE's VST3 wrapper adds for
    // the 12 factory programs.
    const juce::StringArray expected { "Reverb", "Dwell", "Decay", "Reverb Tone", "Reverb Mix", "Drip",
                                       "Reverb Mode", "Room Decay", "Room Size", "Pre-Delay", "Hall Decay",
                                       "Spring Low Cut", "Plate Low Cut", "Hall Low Cut", "Room Low Cut",
                                       "Reverb High Cut", "Density", "Spring Pre-Delay", "Reverb Duck",
                                       "Reverb Mod Amount", "Reverb Mod Speed", "Reverb Width", "Output", "Bypass",
                                       "Program" };
    EXPECT_EQ (names, expected);

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Bypass");
}

TEST_F (Vst3Host, ProcessesAudio)
{
    instance->setPlayConfigDetails (2, 2, 48000.0, 512);
    instance->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, block == 0 && i == 0 ? 1.0f : 0.0f);

        instance->processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
    }

    instance->releaseResources();
}
TEST_F (Vst3Host, OpensResizesAndClosesItsEditor)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    ASSERT_TRUE (instance->hasEditor());

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        // The host's window around the plug-in's view, shown on the desktop.
        std::unique_ptr<juce::AudioProcessorEditor> window (instance->createEditorIfNeeded());
        ASSERT_NE (window, nullptr);
        window->addToDesktop (0);
        window->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

        // No stored size: the 1920-wide virtual display gives 125 %.
        EXPECT_EQ (window->getWidth(), 1500);
        EXPECT_EQ (window->getHeight(), 726);

        // The host resizes the view to 150 %; the plug-in accepts that size as it is.
        window->setSize (1800, 871);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        EXPECT_EQ (window->getWidth(), 1800);
        EXPECT_EQ (window->getHeight(), 871);

        runPostedMessages();
        window.reset(); // closes the view (still on the desktop, as a host closes it): the plug-in deletes its editor
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (instance->getActiveEditor(), nullptr);
    }
}

//==============================================================================
// A plug-in validator's state test (strictness 10, random test order), through the host's own
// parameter objects. Earlier tests leave random fractional values on the parameters, the switches
// included. The transport plays (an earlier test left it so): a host's write reaches the edit
// controller at once and the processor with the next block. After each write the message thread
// runs, as under a host's window, so the switch coupling has settled. The validator then takes the
// state, notes the value it sees of each parameter, writes a random value to each but the bypass,
// restores the state and expects to see every noted value again, within 0.1.
struct Transport : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (120.0);
        return info;
    }
};

TEST_F (Vst3Host, RestoringAStateShowsTheHostTheValuesItSawBefore)
{
    Transport transport;
    instance->setPlayHead (&transport);
    instance->setPlayConfigDetails (2, 2, 48000.0, 64);
    instance->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    const auto processBlock = [&]
    {
        buffer.clear();
        instance->processBlock (buffer, midi);
    };
    processBlock();

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    // Left out: the program, whose change loads a preset that JUCE's wrapper does not report to the
    // host while it handles the host's own write, so the host would note values the plug-in no longer
    // has; and the mode, JUCE's choice parameter, which keeps only the step nearest a host's fraction.
    juce::Array<juce::AudioProcessorParameter*> parameters;
    for (auto* p : instance->getParameters())
        if (p->getName (100) != "Program" && p->getName (100) != "Reverb Mode")
            parameters.add (p);
    ASSERT_EQ (parameters.size(), 23);

    for (const auto seed : { 1, 2, 3, 4, 5, 6 })
    {
        juce::Random random (seed);
        for (int i = parameters.size() - 1; i > 0; --i)
            parameters.swap (i, random.nextInt (i + 1));

        for (auto* p : parameters)
        {
            p->setValue (random.nextFloat());
            processBlock();
            runPostedMessages();
        }

        juce::MemoryBlock saved;
        instance->getStateInformation (saved);

        std::vector<float> seen;
        for (auto* p : parameters)
            seen.push_back (p->getValue());
        for (auto* p : parameters)
        {
            if (p == bypass)
                continue;
            p->setValue (random.nextFloat());
            runPostedMessages();
        }

        instance->setStateInformation (saved.getData(), (int) saved.getSize());
        runPostedMessages();

        for (int i = 0; i < parameters.size(); ++i)
        {
            auto* p = parameters[i];
            EXPECT_NEAR (p->getValue(), seen[(size_t) i], 0.1f) << "seed " << seed << ", " << p->getName (100);
            if (p->getNumSteps() == 2) // a switch: on from 0.5 up
                EXPECT_EQ (p->getValue() >= 0.5f, seen[(size_t) i] >= 0.5f) << "seed " << seed << ", " << p->getName (100);
        }
    }

    instance->releaseResources();
    instance->setPlayHead (nullptr);
}

// A host that quits closes the plug-in's window, deletes the instance and unloads the module right
// away, with no time for the plug-in's own timers to run down: JUCE then shuts down on the host's
// thread, and anything of JUCE's the window left running (a timer of its own, an object still alive)
// is reported there. Declared last: unloading takes the module away for the rest of the process.
TEST_F (Vst3Host, UnloadsCleanlyRightAfterItsEditorClosed)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    {
        std::unique_ptr<juce::AudioProcessorEditor> window (instance->createEditorIfNeeded());
        ASSERT_NE (window, nullptr);
        window->addToDesktop (0);
        window->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        runPostedMessages();
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    StderrCapture output;
    instance.reset();
    juce::DeletedAtShutdown::deleteAll(); // the module cache among them: the plug-in is unloaded
    const auto text = output.text();
    EXPECT_FALSE (text.contains ("JUCE Assertion failure")) << text;
    EXPECT_FALSE (text.contains ("Leaked objects detected")) << text;
}
} // namespace
