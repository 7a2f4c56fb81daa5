// The Reverb and Bypass switches as a Linux host sees them, through a host of the test's own built
// on the VST3 SDK's interfaces alone (SdkVst3Host.h). Whoever moves one switch, the plug-in sets the
// other; the host must hear of both, and only ever on its UI thread: a plug-in that calls the
// component handler from another thread (its own message thread, say, while no editor is open)
// crashes hosts such as Ardour. After each move the host's view of the pair must settle within a
// second, match what the engine does, and every handler call so far must have come from the host's
// UI thread. The moves come from each of the host's threads, from a program change and from a
// restored state, with the transport stopped and playing, before the editor was ever opened, while
// it is open and after it closed (the plug-in's JUCE hands its message loop back and forth between
// a thread of its own and the host's UI thread as editors come and go, so the order matters).
//
// Runs with HOME in a temporary folder (the editor's update check finds a fresh cache there and
// stays off the network) and needs a display for the editor (with-display.sh).

#include "PrivateHome.h"
#include "SdkVst3Host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <utility>

namespace
{
using namespace std::chrono_literals;
using sdkhost::Instance;

// What the engine does, read from its output: with a steady 0.25 on both inputs, the mix at 100 %
// and the output gain at +12 dB, a bypassed plug-in passes 0.25 through; with the effect off (and
// not bypassed) only the output gain applies; with the effect on, the dry signal is gone.
constexpr float inputLevel = 0.25f;
enum class Engine { bypassed, effectOff, effectOn };

Engine engineOf (Instance::Output out)
{
    const auto within = [&] (double level, double tolerance)
    { return out.lowest >= level - tolerance && out.highest <= level + tolerance; };
    if (within (inputLevel, 1.0e-4))
        return Engine::bypassed;
    if (within (inputLevel * std::pow (10.0, 12.0 / 20.0), 1.0e-3))
        return Engine::effectOff;
    return Engine::effectOn;
}

const char* nameOf (Engine e)
{
    return e == Engine::bypassed ? "bypassed" : e == Engine::effectOff ? "effect off, not bypassed" : "effect on";
}

/** One plug-in instance and what the test keeps about it. */
struct Plugin
{
    Plugin (sdkhost::Module& module, sdkhost::UiLoop& loop) : instance (module, loop) {}

    Instance instance;
    const Instance::Parameter *reverb = nullptr, *bypass = nullptr, *program = nullptr, *mix = nullptr, *output = nullptr;
    bool on = true; // where the pair should stand: the effect on and not bypassed, or bypassed with the effect off
    std::vector<char> savedOn, savedBypassed;
    int nextProgram = 1;
    size_t callsChecked = 0;

    bool hostSeesOn() const { return instance.hostValue (reverb->id) >= 0.5; }
    bool hostSeesBypass() const { return instance.hostValue (bypass->id) >= 0.5; }
    bool hostSeesExpected() const { return hostSeesOn() == on && hostSeesBypass() == ! on; }
};

enum class Writer { uiThread, audioThread, otherThread, program, restore };

struct Move
{
    Writer writer;
    const char* target; // "Reverb" or "Bypass", for the writers of a switch
    double value;
};

// Each move turns the pair over: the effect on, then bypassed, and back.
const Move moves[] = {
    { Writer::uiThread, "Bypass", 1.0 },
    { Writer::uiThread, "Reverb", 1.0 },
    { Writer::audioThread, "Reverb", 0.0 },
    { Writer::audioThread, "Bypass", 0.0 },
    { Writer::otherThread, "Bypass", 1.0 },
    { Writer::otherThread, "Reverb", 1.0 },
    { Writer::uiThread, "Reverb", 0.0 },
    { Writer::program, "", 0.0 }, // every factory program has the effect on
    { Writer::restore, "", 0.0 }, // the state saved bypassed
    { Writer::restore, "", 0.0 }, // the state saved with the effect on
};

std::string describe (const Move& m, const Plugin& p)
{
    std::ostringstream text;
    switch (m.writer)
    {
        case Writer::uiThread:    text << "the UI thread writes " << m.target << " = " << m.value; break;
        case Writer::audioThread: text << "automation on the audio thread writes " << m.target << " = " << m.value; break;
        case Writer::otherThread: text << "another thread writes " << m.target << " = " << m.value; break;
        case Writer::program:     text << "the host changes to program " << p.nextProgram; break;
        case Writer::restore:     text << "the host restores a state saved " << (p.on ? "bypassed" : "with the effect on"); break;
    }
    return text.str();
}

void apply (const Move& m, Plugin& p)
{
    auto& i = p.instance;
    const auto id = std::string (m.target) == "Reverb" ? p.reverb->id : p.bypass->id;
    switch (m.writer)
    {
        case Writer::uiThread: i.writeFromUiThread (id, m.value); break;
        case Writer::audioThread: i.writeFromAudioThread (id, m.value); break;
        case Writer::otherThread: i.writeFromOtherThread (id, m.value); break;
        case Writer::program:
            i.writeFromUiThread (p.program->id, p.nextProgram / (double) p.program->stepCount);
            p.nextProgram = p.nextProgram % p.program->stepCount + 1;
            break;
        case Writer::restore: i.restoreState (p.on ? p.savedBypassed : p.savedOn); break;
    }

    if (m.writer == Writer::program || m.writer == Writer::restore)
        p.on = ! p.on;
    else
        p.on = (id == p.reverb->id) == (m.value >= 0.5);
}

/** The handler calls made off the host's UI thread since the last look. */
std::string callsOffTheUiThread (Plugin& p)
{
    const auto calls = p.instance.handlerCalls();
    std::string text;
    int count = 0;
    for (size_t i = p.callsChecked; i < calls.size(); ++i)
        if (! calls[i].onUiThread && ++count <= 4)
            text += "\n    " + calls[i].what + " on thread " + calls[i].thread;
    p.callsChecked = calls.size();
    return count == 0 ? std::string() : std::to_string (count) + " handler call(s) off the host's UI thread:" + text;
}

/** Waits for the host's view of every plug-in's pair to settle where the moves put it (1 s at most),
    lets the engines run 60 more blocks, then checks view, engine and the threads of the handler calls. */
void expectSettled (sdkhost::UiLoop& loop, std::vector<std::unique_ptr<Plugin>>& plugins, bool afterProgramChange)
{
    const auto allExpected = [&]
    {
        for (const auto& p : plugins)
            if (! p->hostSeesExpected())
                return false;
        return true;
    };
    loop.runUntil (allExpected, 1s);
    std::vector<std::string> lateOrWrong; // what each host view showed when the second was up
    for (const auto& p : plugins)
        lateOrWrong.push_back (p->hostSeesExpected() ? std::string()
                                                     : "Reverb " + std::to_string (p->instance.hostValue (p->reverb->id))
                                                           + " and Bypass " + std::to_string (p->instance.hostValue (p->bypass->id)));

    // A program loads its preset's mix and output gain: once the host has heard of them (a write of its
    // own before that would be undone by them), it puts them back to full to read the engine.
    if (afterProgramChange)
    {
        loop.runUntil ([&]
        {
            for (const auto& p : plugins)
                if (p->instance.hostValue (p->mix->id) == 1.0 || p->instance.hostValue (p->output->id) == 1.0)
                    return false;
            return true;
        }, 1s);
        loop.run (20ms);
        for (auto& p : plugins)
        {
            p->instance.writeFromUiThread (p->mix->id, 1.0);
            p->instance.writeFromUiThread (p->output->id, 1.0);
        }
    }

    std::vector<std::uint64_t> start;
    for (const auto& p : plugins)
        start.push_back (p->instance.lastOutput().blocks);
    loop.runUntil ([&]
    {
        for (size_t i = 0; i < plugins.size(); ++i)
            if (plugins[i]->instance.lastOutput().blocks < start[i] + 60)
                return false;
        return true;
    }, 2s);

    for (size_t i = 0; i < plugins.size(); ++i)
    {
        auto& p = *plugins[i];
        SCOPED_TRACE ("instance " + std::to_string (i + 1));
        const auto expected = p.on ? "effect on" : "bypassed";
        const auto engine = engineOf (p.instance.lastOutput());
        EXPECT_EQ (lateOrWrong[i], "") << "the host's view after 1 s, expected " << expected;
        EXPECT_TRUE (p.hostSeesExpected())
            << "60 blocks later the host sees Reverb " << p.instance.hostValue (p.reverb->id) << " and Bypass "
            << p.instance.hostValue (p.bypass->id) << ", expected " << expected;
        EXPECT_STREQ (nameOf (engine), expected) << "the engine";
        const auto offThread = callsOffTheUiThread (p);
        EXPECT_TRUE (offThread.empty()) << offThread;
    }
}

/** Finds the parameters, sets mix and output gain to full and keeps a state of each position. */
void setUp (sdkhost::UiLoop& loop, std::vector<std::unique_ptr<Plugin>>& plugins)
{
    for (auto& p : plugins)
    {
        auto& i = p->instance;
        ASSERT_EQ (i.error(), "");
        p->reverb = i.find ("Reverb");
        p->bypass = i.find ("Bypass");
        p->program = i.find ("Program");
        p->mix = i.find ("Reverb Mix");
        p->output = i.find ("Output");
        ASSERT_TRUE (p->reverb && p->bypass && p->program && p->mix && p->output);
        ASSERT_NE (p->bypass->flags & Steinberg::Vst::ParameterInfo::kIsBypass, 0);
        ASSERT_NE (p->program->flags & Steinberg::Vst::ParameterInfo::kIsProgramChange, 0);
        ASSERT_EQ (p->program->stepCount, 11) << "12 programs";
        i.setInputLevel (inputLevel);
        i.writeFromUiThread (p->mix->id, 1.0);
        i.writeFromUiThread (p->output->id, 1.0);
    }
    expectSettled (loop, plugins, false);

    for (auto& p : plugins)
        p->savedOn = p->instance.saveState();
    for (auto& p : plugins)
        apply ({ Writer::uiThread, "Bypass", 1.0 }, *p);
    expectSettled (loop, plugins, false);
    for (auto& p : plugins)
        p->savedBypassed = p->instance.saveState();
    for (auto& p : plugins)
        apply ({ Writer::uiThread, "Reverb", 1.0 }, *p);
    expectSettled (loop, plugins, false);
}

struct Phase
{
    const char* name;
    bool playing;
    bool firstEditorOpen; // the first instance's; no other instance opens its editor
};

/** Runs every move in each phase, in order, on all the plug-ins at once. */
void runPhases (std::initializer_list<Phase> phases, int instances)
{
    sdkhost::Module module (QUERNFELD_VST3_BINARY);
    ASSERT_NE (module.factory(), nullptr) << module.error();
    sdkhost::UiLoop loop;
    std::vector<std::unique_ptr<Plugin>> plugins;
    for (int i = 0; i < instances; ++i)
        plugins.push_back (std::make_unique<Plugin> (module, loop));

    bool first = true;
    for (const auto& phase : phases)
    {
        SCOPED_TRACE (phase.name);
        auto& editorHolder = plugins.front()->instance;
        if (phase.firstEditorOpen && ! editorHolder.editorOpen())
        {
            ASSERT_TRUE (editorHolder.openEditor()) << editorHolder.error();
        }
        if (! phase.firstEditorOpen && editorHolder.editorOpen())
            editorHolder.closeEditor();
        for (auto& p : plugins)
            p->instance.setPlaying (phase.playing);
        loop.run (100ms);

        if (std::exchange (first, false))
        {
            setUp (loop, plugins);
            if (testing::Test::HasFatalFailure())
                return;
        }

        for (const auto& move : moves)
        {
            SCOPED_TRACE ("after " + describe (move, *plugins.front()));
            for (auto& p : plugins)
                apply (move, *p);
            expectSettled (loop, plugins, move.writer == Writer::program);
        }
    }

    // Nothing that comes late either.
    loop.run (200ms);
    for (auto& p : plugins)
    {
        const auto offThread = callsOffTheUiThread (*p);
        EXPECT_TRUE (offThread.empty()) << "at the end: " << offThread;
    }
}

TEST (SdkHostSwitches, SettleOnTheUiThreadBeforeDuringAndAfterTheEditor)
{
    runPhases ({ { "no editor yet, transport stopped", false, false },
                 { "no editor yet, transport playing", true, false },
                 { "editor open, transport stopped", false, true },
                 { "editor open, transport playing", true, true },
                 { "editor closed again, transport stopped", false, false },
                 { "editor closed again, transport playing", true, false } },
               1);
}

TEST (SdkHostSwitches, SettleOnTheUiThreadWithTwoInstancesOnlyOneEditorOpen)
{
    runPhases ({ { "first instance's editor open, transport stopped", false, true },
                 { "first instance's editor open, transport playing", true, true } },
               2);
}
} // namespace

int main (int argc, char** argv)
{
    const auto home = usePrivateHome();
    if (home == juce::File())
        return 2;

    testing::InitGoogleTest (&argc, argv);
    const auto result = RUN_ALL_TESTS();
    home.deleteRecursively();
    return result;
}
