#include "PluginHarness.h"
#include "state/StateDocument.h"

#include <thread>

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
    EXPECT_TRUE (eventsFor ("masterBypass").empty());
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
    EXPECT_EQ (host.count (Kind::valueChanged), 1);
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

TEST_F (SwitchCoupling, ChangesFromAnotherThreadAreCoupledOnTheMessageThread)
{
    std::thread automation ([this] { set ("masterBypass", 1.0f); });
    automation.join();
    EXPECT_TRUE (on()); // nothing happens off the message thread
    pumpMessages();
    EXPECT_FALSE (on());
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
