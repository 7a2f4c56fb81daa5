// Opening the preset list with 100 and 10,000 presets of this edition: reading the folders, building
// the menu and handing it to be shown (BM_PresetListOpen), and, on a display, the whole click to a
// menu window on screen (BM_PresetListOnScreen; skipped without a display). Target: under 150 ms at
// 10,000.

#include "PluginProcessor.h"
#include "presets/PresetBar.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using quernfeld::presets::PresetBar;
using Manager = quernfeld::presets::PresetManager;

void writePresets (int count)
{
    const auto folder = Manager::folderFor ("Quernfeld Reverb");
    folder.deleteRecursively();
    folder.createDirectory();
    for (int i = 0; i < count; ++i)
        folder.getChildFile ("Preset " + juce::String (i).paddedLeft ('0', 5) + ".quernfeld-preset").replaceWithText ("x");
}

/** Takes the menu as the real dialogs would, without showing anything. */
struct MenuSink : PresetBar::Dialogs
{
    void askName (juce::Component&, const Box&, const juce::String&, std::function<void (int, const juce::String&)>) override {}
    void confirm (juce::Component&, const Box&, std::function<void (int)>) override {}
    void warn (juce::Component&, const Box&) override {}
    void showMenu (juce::Component&, juce::PopupMenu m, const juce::PopupMenu::Options&, std::function<void (int)>) override
    {
        benchmark::DoNotOptimize (m.getNumItems());
    }
    void closeAll() override {}
};

void BM_PresetListOpen (benchmark::State& state)
{
    writePresets ((int) state.range (0));
    QuernfeldEffectsAudioProcessor processor;
    PresetBar bar (processor.presetManager, std::make_shared<MenuSink>());
    bar.setSize (1600, 54);
    for (auto _ : state)
        bar.click (PresetBar::nameZone);
}

void BM_PresetListOnScreen (benchmark::State& state)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("no display");
        return;
    }
    writePresets ((int) state.range (0));
    QuernfeldEffectsAudioProcessor processor;
    juce::Component window;
    window.setSize (1600, 300);
    auto bar = std::make_unique<PresetBar> (processor.presetManager);
    bar->setBounds (0, 0, 1600, 54);
    window.addAndMakeVisible (*bar);
    window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window.setVisible (true);
    window.setWantsKeyboardFocus (true);
    window.toFront (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    for (auto _ : state)
    {
        bar->click (PresetBar::nameZone);   // the window is built and made modal before this returns
        benchmark::DoNotOptimize (juce::Component::getCurrentlyModalComponent());

        state.PauseTiming();
        juce::PopupMenu::dismissAllActiveMenus();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        state.ResumeTiming();
    }
    bar.reset();
    window.removeFromDesktop();
}
} // namespace

BENCHMARK (BM_PresetListOpen)->ArgName ("presets")->Arg (100)->Arg (10000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PresetListOnScreen)->ArgName ("presets")->Arg (100)->Arg (10000)->Unit (benchmark::kMillisecond);
