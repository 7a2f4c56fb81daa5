// Loads the built VST3 bundle through JUCE's own VST3 host code, as a DAW would. The shared test
// main runs it with HOME in a temporary folder, like every other test binary; CTest runs it with a
// display (with-display.sh), since it also opens the plug-in's editor.

#include "Vst3Hosting.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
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

/** The host's window around the plug-in's view, shown on the desktop. While it is open the plug-in's
    messages run on this (the host's) message thread, and the plug-in tells the host of its own changes
    there, as edits. */
std::unique_ptr<juce::AudioProcessorEditor> openWindow (juce::AudioPluginInstance& instance)
{
    std::unique_ptr<juce::AudioProcessorEditor> window (instance.createEditorIfNeeded());
    if (window != nullptr)
    {
        window->addToDesktop (0);
        window->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    }
    return window;
}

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
        auto window = openWindow (*instance);
        ASSERT_NE (window, nullptr);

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
// runs, with the plug-in's window open, so the switch coupling has settled and the host has heard of
// it. The validator then takes the state, notes the value it sees of each parameter, writes a random
// value to each but the bypass, restores the state and expects to see every noted value again,
// within 0.1. A switch that the host had left at a fraction comes back at the position the state
// holds, 0 or 1.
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
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    auto window = openWindow (*instance);
    ASSERT_NE (window, nullptr);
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
            if (p->getNumSteps() == 2) // a switch, on from 0.5 up: restored exactly where it was
                EXPECT_EQ (p->getValue(), seen[(size_t) i] >= 0.5f ? 1.0f : 0.0f) << "seed " << seed << ", " << p->getName (100);
            else
                EXPECT_NEAR (p->getValue(), seen[(size_t) i], 0.1f) << "seed " << seed << ", " << p->getName (100);
        }
    }

    instance->releaseResources();
    instance->setPlayHead (nullptr);
    runPostedMessages();
    window.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}

//==============================================================================
// A validator's automation run with the transport stopped: from a thread that is not the message
// thread, the host writes random values to ten parameters at a time (the switches and the program
// among them) between 32-sample process calls, over several rates and block sizes, while its
// message thread runs. Each write then reaches the plug-in twice: with the next process call on the
// writing thread, and through the edit controller on the message thread. Presets that a program
// write loads arrive on the audio thread, where JUCE's wrapper tells the host nothing of them.
// Once the message thread has run, the engine must have the switches settled; with the plug-in's
// window open the host must see them so at once. Without the window the plug-in tells the host only
// through the next process call's output parameter changes, and JUCE's VST3 host (7.0.5) passes
// those to the edit controller but not to its own parameters: it sees the plug-in's pair when it
// reads every value back after a restore. A state taken and restored must give back that pair.
TEST_F (Vst3Host, SwitchesAsTheHostSeesThemAfterAutomationFromAnotherThread)
{
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    juce::AudioProcessorParameter* reverb = nullptr;
    juce::AudioProcessorParameter* mix = nullptr;
    juce::AudioProcessorParameter* output = nullptr;
    juce::Array<juce::AudioProcessorParameter*> automatable, nonBypass;
    for (auto* p : instance->getParameters())
    {
        const auto name = p->getName (100);
        reverb = name == "Reverb" ? p : reverb;
        mix = name == "Reverb Mix" ? p : mix;
        output = name == "Output" ? p : output;
        if (p->isAutomatable())
            automatable.add (p);
        if (p->isAutomatable() && p != bypass)
            nonBypass.add (p);
    }
    ASSERT_TRUE (reverb != nullptr && mix != nullptr && output != nullptr);
    ASSERT_EQ (automatable.size(), 25); // the 24, and the program

    const auto isOn = [] (float v) { return v >= 0.5f; };
    const auto settledInHostView = [&] { return isOn (reverb->getValue()) != isOn (bypass->getValue()); };
    const auto runMessageThread = [] (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); };
    // The host's message thread runs while the work runs on a thread of its own.
    const auto onAnotherThread = [&] (std::function<void()> work)
    {
        std::atomic<bool> done { false };
        std::thread thread ([&] { work(); done = true; });
        while (! done)
            runMessageThread (5);
        thread.join();
    };
    const auto prepare = [&] (double rate, int blockSize)
    {
        instance->releaseResources();
        instance->setPlayConfigDetails (2, 2, rate, blockSize);
        instance->prepareToPlay (rate, blockSize);
    };
    // One process call of 32 samples of silence, which also hands the host's writes over.
    auto processSilence = [&, buffer = juce::AudioBuffer<float> (2, 32), midi = juce::MidiBuffer()]() mutable
    {
        buffer.clear();
        instance->processBlock (buffer, midi);
    };
    // Until the plug-in's coupling has answered: with the window open on this thread, where the host
    // hears of it at once; without it, the plug-in's own message thread leaves it to the next process
    // call.
    const auto letTheMessageThreadRun = [&] (bool windowOpen)
    {
        for (int waited = 0; windowOpen && waited < 3000 && ! settledInHostView(); waited += 10)
            runMessageThread (10);
        runMessageThread (200);
        runPostedMessages();
    };

    // With the plug-in's window open, the plug-in runs its coupling on the host's message thread,
    // between the host's own deliveries; without it, on a message thread of its own.
    struct Run { int seed; bool windowOpen; };
    for (const auto [seed, windowOpen] : { Run { 0x12, false }, Run { 0x13, false }, Run { 1, false },
                                           Run { 2, true }, Run { 5, true }, Run { 9, true } })
    {
        SCOPED_TRACE ("seed " + juce::String (seed) + (windowOpen ? ", window open" : ""));
        juce::Random random (seed);
        std::unique_ptr<juce::AudioProcessorEditor> window;
        if (windowOpen)
        {
            ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
            window = openWindow (*instance);
            ASSERT_NE (window, nullptr);
        }

        for (const auto rate : { 44100.0, 48000.0, 96000.0 })
        {
            for (const auto blockSize : { 64, 256, 1024 })
            {
                prepare (rate, blockSize);
                onAnotherThread ([&]
                {
                    for (int done = 0; done < blockSize * 4; done += 32)
                    {
                        for (int i = 0; i < 10; ++i)
                            automatable[random.nextInt (automatable.size())]->setValue (random.nextFloat());
                        processSilence();
                    }
                });
            }
        }

        // Then every parameter but the bypass at once, the program last, as the validator's next
        // test does: the effect switch the host writes can come back in the preset it loads.
        onAnotherThread ([&]
        {
            for (auto* p : nonBypass)
                p->setValue (random.nextFloat());
            processSilence();
        });

        letTheMessageThreadRun (windowOpen);

        // The engine: with the mix at 100 % and the output at +12 dB, a steady input comes out as it
        // went in while bypassed, 12 dB louder with the reverb off, and otherwise as the reverb makes it.
        onAnotherThread ([&]
        {
            mix->setValue (1.0f);
            output->setValue (1.0f);
        });
        runMessageThread (50);
        prepare (48000.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int block = 0; block < 60; ++block)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, 256);
            instance->processBlock (buffer, midi);
        }
        const auto gain = buffer.getSample (0, 255) / 0.25f;
        const auto bypassed = std::abs (gain - 1.0f) < 1.0e-4f;
        const auto on = ! bypassed && std::abs (gain - juce::Decibels::decibelsToGain (12.0f)) > 1.0e-3f;
        ASSERT_NE (on, bypassed) << "the engine has the effect off and is not bypassed";
        if (windowOpen)
        {
            EXPECT_EQ (isOn (reverb->getValue()), on) << "Reverb " << reverb->getValue();
            EXPECT_EQ (isOn (bypass->getValue()), bypassed) << "Bypass " << bypass->getValue();
        }

        // A plain round trip, nothing in between.
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        instance->setStateInformation (state.getData(), (int) state.getSize());
        letTheMessageThreadRun (windowOpen);
        EXPECT_EQ (isOn (reverb->getValue()), on) << "Reverb " << reverb->getValue();
        EXPECT_EQ (isOn (bypass->getValue()), bypassed) << "Bypass " << bypass->getValue();

        // The validator's state restoration: for each parameter but the bypass, a random value
        // written from another thread, then the state restored on the message thread. A restored
        // switch shows exactly the position saved, whatever the host wrote before.
        juce::MemoryBlock original;
        instance->getStateInformation (original);
        for (auto* p : nonBypass)
        {
            const auto seen = p->getValue();
            onAnotherThread ([&] { p->setValue (random.nextFloat()); });
            instance->setStateInformation (original.getData(), (int) original.getSize());
            if (p == reverb)
                EXPECT_EQ (p->getValue(), on ? 1.0f : 0.0f) << "seen " << seen;
        }
        letTheMessageThreadRun (windowOpen);
        EXPECT_EQ (reverb->getValue(), on ? 1.0f : 0.0f);
        EXPECT_EQ (bypass->getValue(), bypassed ? 1.0f : 0.0f);

        if (window != nullptr)
        {
            runPostedMessages();
            window.reset();
            runMessageThread (50);
        }
    }

    instance->releaseResources();
}

// A host that quits closes the plug-in's window, deletes the instance and unloads the module right
// away, with no time for the plug-in's own timers to run down: JUCE then shuts down on the host's
// thread, and anything of JUCE's the window left running (a timer of its own, an object still alive)
// is reported there. Declared last: unloading takes the module away for the rest of the process.
TEST_F (Vst3Host, UnloadsCleanlyRightAfterItsEditorClosed)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    {
        auto window = openWindow (*instance);
        ASSERT_NE (window, nullptr);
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
