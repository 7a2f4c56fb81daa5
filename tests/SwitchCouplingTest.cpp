#include "OwnMessageThread.h"
#include "PluginHarness.h"
#include "state/StateDocument.h"

#include <functional>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace
{
using Kind = HostRecorder::Event::Kind;

class SwitchCoupling : public PluginTest
{
protected:
    bool on() const { return value ("reverbOn") >= 0.5f; }
    bool bypassed() const { return value ("masterBypass") >= 0.5f; }

    /** The events the host saw for one parameter, in order. */
    std::vector<Kind> eventsFor (const juce::String& id) const
    {
        std::vector<Kind> kinds;
        for (const auto& e : host.events())
            if (e.index == indexOf (id))
                kinds.push_back (e.kind);
        return kinds;
    }
};

TEST_F (SwitchCoupling, HostBypassTurnsTheEffectOffAsAGesture)
{
    set ("masterBypass", 1.0f);
    host.clear();
    pumpMessages();

    EXPECT_FALSE (on());
    EXPECT_TRUE (bypassed());
    EXPECT_EQ (eventsFor ("reverbOn"), (std::vector<Kind> { Kind::gestureBegin, Kind::valueChanged, Kind::gestureEnd }));
    // The bypass, which the host moved, stays; the host is only told where it stands, with no gesture.
    EXPECT_EQ (eventsFor ("masterBypass"), (std::vector<Kind> { Kind::valueChanged }));
}

TEST_F (SwitchCoupling, TheSwitchMovedLastWins)
{
    struct Step { const char* id; float value; bool expectOn; };
    const Step steps[] = {
        { "reverbOn", 0.0f, false },      // effect off: bypass follows on
        { "reverbOn", 1.0f, true },       // effect on again: bypass off
        { "masterBypass", 1.0f, false },  // host bypass: effect off
        { "masterBypass", 0.0f, true },   // host un-bypass: effect on
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.id) + " = " + juce::String (step.value));
        set (step.id, step.value);
        pumpMessages();
        EXPECT_EQ (on(), step.expectOn);
        EXPECT_EQ (bypassed(), ! step.expectOn);
    }
}

TEST_F (SwitchCoupling, AlreadyOppositeSwitchesCauseNoChange)
{
    set ("reverbOn", 1.0f);
    pumpMessages();
    EXPECT_EQ (host.count (Kind::gestureBegin), 0);
    EXPECT_TRUE (eventsFor ("masterBypass").empty());
    EXPECT_TRUE (on());
    EXPECT_FALSE (bypassed());
}

TEST_F (SwitchCoupling, SeveralChangesAreHandledOnceWithTheLatestValues)
{
    // Both end up on; the bypass moved last, so the effect follows it and turns off.
    set ("reverbOn", 0.0f);
    set ("reverbOn", 1.0f);
    set ("masterBypass", 1.0f);
    host.clear();
    pumpMessages();

    EXPECT_FALSE (on());
    EXPECT_TRUE (bypassed());
    EXPECT_EQ (host.count (Kind::gestureBegin), 1);
    // The effect switch's change, and where the bypass that moved stands.
    EXPECT_EQ (host.count (Kind::valueChanged), 2);
}

TEST_F (SwitchCoupling, RestoredStateWithBothEqualFollowsTheSwitchThatChanged)
{
    struct Case { float on, bypass; bool expectOn; };
    const Case cases[] = {
        { 0.0f, 0.0f, false }, // only the on switch changed: the bypass follows it
        { 1.0f, 1.0f, false }, // only the bypass changed: the on switch follows it
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.on) + "/" + juce::String (c.bypass));
        set ("reverbOn", 1.0f);
        set ("masterBypass", 0.0f);
        pumpMessages();

        juce::XmlElement document ("Parameters");
        document.setAttribute ("stateVersion", 13);
        auto* onChild = document.createNewChildElement ("PARAM");
        onChild->setAttribute ("id", "reverbOn");
        onChild->setAttribute ("value", c.on);
        auto* bypassChild = document.createNewChildElement ("PARAM");
        bypassChild->setAttribute ("id", "masterBypass");
        bypassChild->setAttribute ("value", c.bypass);
        quernfeld::state::loadXml (processor->parameters, 13, {}, document);
        pumpMessages();

        EXPECT_EQ (on(), c.expectOn);
        EXPECT_EQ (bypassed(), ! c.expectOn);
    }
}

TEST_F (SwitchCoupling, SwitchesKeepTheHostsValueAndReadItAsOnFromAHalf)
{
    const float cases[][2] = { { 0.62f, 1.0f }, { 0.5f, 1.0f }, { 0.49f, 0.0f }, { 0.01f, 0.0f }, { 1.0f, 1.0f }, { 0.0f, 0.0f } };

    for (const auto* id : { "reverbOn", "masterBypass" })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (id) + " " + juce::String (c[0]));
            param (id).setValueNotifyingHost (c[0]);
            EXPECT_EQ (param (id).getValue(), c[0]);
            EXPECT_EQ (value (id), c[1]);
        }
    }
}

// A host restores a state over switches a validator left anywhere, with the coupling done or still
// due; the saved pair is restored exactly (a fraction the host wrote does not stay, whichever side of
// a half it was on), and the coupling then leaves it alone. A pair saved both on or both off (only an
// earlier build could save one) follows the switch the restore moved.
TEST_F (SwitchCoupling, RestoreTable)
{
    struct Pair
    {
        float on, bypass;
    };
    struct Case
    {
        Pair set;              // in this order, as normalised values
        bool coupledBefore;    // the message thread ran before the restore
        Pair saved;
        Pair restored, final;  // positions straight after the restore, and after the coupling ran
        Pair restoredValues, finalValues; // the normalised values the host sees then
    };
    const Case cases[] = {
        { { 0.62f, 0.0f }, true, { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 } },
        { { 0.62f, 0.0f }, true, { 0, 1 }, { 0, 1 }, { 0, 1 }, { 0, 1 }, { 0, 1 } },
        { { 0.3f, 0.7f }, true, { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 } },
        { { 0.49f, 0.51f }, true, { 0, 1 }, { 0, 1 }, { 0, 1 }, { 0, 1 }, { 0, 1 } },
        { { 0.9f, 0.8f }, false, { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 } },
        { { 0.9f, 0.8f }, false, { 0, 1 }, { 0, 1 }, { 0, 1 }, { 0, 1 }, { 0, 1 } },
        { { 0.1f, 0.2f }, false, { 0, 1 }, { 0, 1 }, { 0, 1 }, { 0, 1 }, { 0, 1 } },
        { { 0.1f, 0.2f }, false, { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 }, { 1, 0 } },
        // Only the bypass moved: the effect follows it.
        { { 0.0f, 1.0f }, true, { 0, 0 }, { 0, 0 }, { 1, 0 }, { 0, 0 }, { 1, 0 } },
        // Only the effect moved: the bypass follows it.
        { { 0.7f, 0.0f }, true, { 0, 0 }, { 0, 0 }, { 0, 1 }, { 0, 0 }, { 0, 1 } },
    };

    const auto expectSwitches = [this] (Pair positions, Pair values)
    {
        EXPECT_EQ (value ("reverbOn"), positions.on);
        EXPECT_EQ (value ("masterBypass"), positions.bypass);
        EXPECT_EQ (param ("reverbOn").getValue(), values.on);
        EXPECT_EQ (param ("masterBypass").getValue(), values.bypass);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.set.on) + "/" + juce::String (c.set.bypass) + (c.coupledBefore ? " coupled" : " due")
                      + " <- " + juce::String (c.saved.on) + "/" + juce::String (c.saved.bypass));
        set ("reverbOn", 1.0f);
        set ("masterBypass", 0.0f);
        pumpMessages (5);

        param ("reverbOn").setValueNotifyingHost (c.set.on);
        param ("masterBypass").setValueNotifyingHost (c.set.bypass);
        if (c.coupledBefore)
            pumpMessages (5);

        juce::XmlElement document ("Parameters");
        document.setAttribute ("stateVersion", 13);
        for (const auto& [id, v] : { std::pair { "reverbOn", c.saved.on }, std::pair { "masterBypass", c.saved.bypass } })
        {
            auto* child = document.createNewChildElement ("PARAM");
            child->setAttribute ("id", id);
            child->setAttribute ("value", v);
        }
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (document, blob);
        processor->setStateInformation (blob.getData(), (int) blob.getSize());

        expectSwitches (c.restored, c.restoredValues);
        pumpMessages();
        expectSwitches (c.final, c.finalValues);
    }
}

TEST_F (SwitchCoupling, AStateTakenBeforeTheCouplingRanHoldsTheSettledPair)
{
    struct Case { const char* id; float value; float savedOn, savedBypass; };
    const Case cases[] = {
        { "reverbOn", 0.0f, 0, 1 },     // the bypass is about to follow the effect switch
        { "masterBypass", 1.0f, 0, 1 }, // the effect switch is about to follow the bypass
        { "reverbOn", 0.3f, 0, 1 },
        { "masterBypass", 0.6f, 0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = " + juce::String (c.value));
        set ("reverbOn", 1.0f);
        set ("masterBypass", 0.0f);
        pumpMessages (5);

        param (c.id).setValueNotifyingHost (c.value);
        juce::MemoryBlock blob;
        processor->getStateInformation (blob);
        const auto document = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        ASSERT_NE (document, nullptr);
        EXPECT_EQ (document->getChildByAttribute ("id", "reverbOn")->getDoubleAttribute ("value"), c.savedOn);
        EXPECT_EQ (document->getChildByAttribute ("id", "masterBypass")->getDoubleAttribute ("value"), c.savedBypass);

        // The live switches settle the same way.
        pumpMessages();
        EXPECT_EQ (value ("reverbOn"), c.savedOn);
        EXPECT_EQ (value ("masterBypass"), c.savedBypass);
    }
}

TEST_F (SwitchCoupling, ChangesFromAnotherThreadAreCoupledOnTheMessageThread)
{
    std::thread automation ([this] { set ("masterBypass", 1.0f); });
    automation.join();
    EXPECT_TRUE (on()); // nothing happens off the message thread
    pumpMessages();
    EXPECT_FALSE (on());
}

// The host un-bypasses from its automation thread just as the coupling, answering the host's
// earlier bypass, turns the effect off: the bypass moved last, so the effect follows it back on.
TEST_F (SwitchCoupling, AHostWriteWhileTheCouplingWritesWins)
{
    struct WriteOnGestureStart : juce::AudioProcessorParameter::Listener
    {
        std::function<void()> write;
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override
        {
            if (starting && write != nullptr)
                std::exchange (write, nullptr)();
        }
    } hostWrite;
    hostWrite.write = [this] { std::thread ([this] { set ("masterBypass", 0.0f); }).join(); };

    set ("masterBypass", 1.0f);
    param ("reverbOn").addListener (&hostWrite);
    pumpMessages();
    param ("reverbOn").removeListener (&hostWrite);

    EXPECT_EQ (hostWrite.write, nullptr); // the host's write landed while the coupling wrote
    EXPECT_TRUE (on());
    EXPECT_FALSE (bypassed());
}

// A host's automation thread turns the effect off and then changes the program, whose preset turns
// it back on, before the message thread runs. The host hears of neither from the processor (JUCE's
// wrapper reports nothing it delivers itself), so it saw the effect off last; once the message thread
// has run, it must have been told where the switch stands.
TEST_F (SwitchCoupling, TheHostHearsWhereASwitchStandsThatMovedAndCameBack)
{
    ASSERT_TRUE (on());
    ASSERT_FALSE (bypassed());
    std::thread ([this]
    {
        set ("reverbOn", 0.0f);
        processor->setCurrentProgram (3);
    }).join();
    host.clear();

    pumpMessages();
    auto seen = std::map<int, float> { { indexOf ("reverbOn"), 0.0f }, { indexOf ("masterBypass"), 0.0f } };
    for (const auto& e : host.events())
        if (e.kind == Kind::valueChanged && seen.count (e.index) != 0)
            seen[e.index] = e.value;

    EXPECT_TRUE (on());
    EXPECT_FALSE (bypassed());
    EXPECT_EQ (seen[indexOf ("reverbOn")], 1.0f);
    EXPECT_EQ (seen[indexOf ("masterBypass")], 0.0f);
}

// A host hands its pending writes over from another thread and asks for the state at once, while its
// message thread is busy for a moment: the effect switch goes off and a program change loads a
// preset that turns it back on, none of which the host hears of. The host hears only what the
// processor reports on the message thread; by the time it has the state, it has been told.
TEST_F (SwitchCoupling, AStateTakenOffTheMessageThreadWaitsUntilTheHostWasTold)
{
    struct MessageThreadHost : juce::AudioProcessorListener
    {
        std::mutex mutex;
        std::map<int, float> seen;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            {
                const std::lock_guard<std::mutex> hold (mutex);
                seen[index] = value;
            }
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } host;
    processor->addListener (&host);

    const auto on = indexOf ("reverbOn"), bypass = indexOf ("masterBypass");
    host.seen = { { on, 0.0f }, { bypass, 0.0f } }; // the host's own write of the effect switch, below
    juce::MessageManager::callAsync ([] { juce::Thread::sleep (50); });

    std::map<int, float> seenWithTheState;
    std::atomic<bool> done { false };
    std::thread hostThread ([&]
    {
        set ("reverbOn", 0.0f);
        processor->setCurrentProgram (3);
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        {
            const std::lock_guard<std::mutex> hold (host.mutex);
            seenWithTheState = host.seen;
        }
        done = true;
    });
    while (! done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    hostThread.join();
    processor->removeListener (&host);

    EXPECT_TRUE (this->on());
    EXPECT_FALSE (bypassed());
    EXPECT_EQ (seenWithTheState[on], 1.0f);
    EXPECT_EQ (seenWithTheState[bypass], 0.0f);
}

// Without an editor, JUCE's VST3 wrapper on Linux runs the message loop on a thread of the plug-in's
// own, and passes whatever is set there to the host at once, on that thread, which the host does not
// know. There the coupling is left to the next process call: the host hears of it from the audio
// thread (as output parameter changes of that call), without a gesture. Back on a host's message
// thread, it answers there again.
TEST_F (SwitchCoupling, OnAMessageThreadOfItsOwnTheNextProcessCallCouples)
{
    processor->prepareToPlay (48000.0, 64);
    juce::MemoryBlock effectOn;
    processor->getStateInformation (effectOn);
    const auto processOnAnotherThread = [this]
    {
        std::thread audio ([this]
        {
            juce::AudioBuffer<float> buffer (2, 64);
            juce::MidiBuffer midi;
            buffer.clear();
            processor->processBlock (buffer, midi);
        });
        const auto id = audio.get_id();
        audio.join();
        return id;
    };

    {
        OwnMessageThread messages;
        set ("masterBypass", 1.0f);
        host.clear();
        messages.runPostedMessages();
        EXPECT_TRUE (on());
        EXPECT_TRUE (host.events().empty());

        const auto audioThread = processOnAnotherThread();
        EXPECT_FALSE (on());
        EXPECT_TRUE (bypassed());
        EXPECT_EQ (eventsFor ("reverbOn"), (std::vector<Kind> { Kind::valueChanged }));
        EXPECT_EQ (eventsFor ("masterBypass"), (std::vector<Kind> { Kind::valueChanged }));
        for (const auto& e : host.events())
            EXPECT_EQ (e.thread, audioThread);

        // Nothing is left for a later call.
        host.clear();
        messages.runPostedMessages();
        processOnAnotherThread();
        EXPECT_TRUE (host.events().empty());

        // A restore moves both switches, and the host reads them back itself: the next process call
        // writes nothing (JUCE's wrapper may still be restoring while it runs).
        processor->setStateInformation (effectOn.getData(), (int) effectOn.getSize());
        host.clear();
        messages.runPostedMessages();
        processOnAnotherThread();
        EXPECT_TRUE (on());
        EXPECT_FALSE (bypassed());
        EXPECT_TRUE (host.events().empty());
    }

    set ("masterBypass", 1.0f);
    host.clear();
    pumpMessages();
    EXPECT_FALSE (on());
    EXPECT_EQ (eventsFor ("reverbOn"), (std::vector<Kind> { Kind::gestureBegin, Kind::valueChanged, Kind::gestureEnd }));
}

TEST_F (SwitchCoupling, DestroyingWithAPendingUpdateIsSafe)
{
    set ("masterBypass", 1.0f);
    processor->removeListener (&host);
    processor.reset();
    pumpMessages(); // the cancelled update must not run on a dead processor
    SUCCEED();
}
} // namespace
