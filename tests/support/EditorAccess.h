#pragma once

#include "PluginEditor.h"

/** What tests and benchmarks read and drive inside the editor (a friend of it). */
struct EditorAccess
{
    using Editor = QuernfeldEffectsAudioProcessorEditor;

    static void tick (Editor& e) { e.timerCallback(); }
    /** Stops the editor's own timer, so only tick() moves it (the message loop may run meanwhile). */
    static void holdTimer (Editor& e) { e.stopTimer(); }
    static const FaceplateLayout& layout (const Editor& e) { return e.layout; }
    static Editor::Faceplate& faceplate (Editor& e) { return e.faceplate; }
    static PrintedLegend& legend (Editor& e) { return e.legend; }
    static juce::TooltipWindow& tooltips (Editor& e) { return e.tooltips; }
    static FaceplateLookAndFeel& lookAndFeel (Editor& e) { return e.lookAndFeel; }
    static float lit (const Editor& e) { return e.lit; }
    static float duckLevel (const Editor& e) { return e.duckLevel; }
    static const FaceplateLayout::Knob* duckKnob (const Editor& e) { return e.duckKnob; }
    static juce::RangedAudioParameter* duckParameter (const Editor& e) { return e.duckParameter; }
    static int duckMeter (const Editor& e) { return e.duckMeter; }
    static bool timerRunning (const Editor& e) { return e.isTimerRunning(); }
    static int timerInterval (const Editor& e) { return e.getTimerInterval(); }
    static quernfeld::presets::PresetBar& presetBar (Editor& e) { return e.presetBar; }
    static void addBarContent (quernfeld::presets::PresetBar& bar) { Editor::addBarContent (bar); }
    static const auto& knobs (const Editor& e) { return e.knobs; }
    static const auto& sliderAttachments (const Editor& e) { return e.sliderAttachments; }
    static const auto& inButtons (const Editor& e) { return e.inButtons; }
    static const auto& switches (const Editor& e) { return e.switches; }
    static Editor::MixLock* mixLock (const Editor& e) { return e.mixLock.get(); }
    static void updateScales (Editor& e) { e.updateScales(); }
    /** The knob built for a layout parameter ("springLowCut", "reverbDrip"...). */
    static FaceplateKnob& knob (const Editor& e, const juce::String& layoutParam)
    {
        for (auto& k : e.knobs)
            if (k->layout.param == layoutParam)
                return *k;
        throw std::runtime_error ("no knob " + layoutParam.toStdString());
    }
    /** The preset bar's Size menu choosing percent. */
    static void chooseWindowSize (Editor& e, int percent) { e.windowSizeCallback() (percent); }

    static FaceplateUpdateTag& updateTag (Editor& e) { return e.updateTag; }
    static bool polling (const FaceplateUpdateTag& t) { return t.updatePoll.isTimerRunning(); }
    static int pollInterval (const FaceplateUpdateTag& t) { return t.updatePoll.getTimerInterval(); }
    static void pollOnce (FaceplateUpdateTag& t) { t.poll(); }
};

/** Counts the areas repainted inside a component and its children while it exists (the component
    must be visible). */
struct RepaintCounter
{
    explicit RepaintCounter (juce::Component& c) : component (c)
    {
        component.setCachedComponentImage (new Spy (*this)); // the component owns it
        count = 0;
        areas.clear();
    }
    ~RepaintCounter() { component.setCachedComponentImage (nullptr); }

    juce::Component& component;
    int count = 0;
    juce::RectangleList<int> areas;

private:
    struct Spy : juce::CachedComponentImage
    {
        explicit Spy (RepaintCounter& c) : counter (c) {}
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++counter.count; counter.areas.add (counter.component.getLocalBounds()); return true; }
        bool invalidate (const juce::Rectangle<int>& area) override { ++counter.count; counter.areas.add (area); return true; }
        void releaseResources() override {}
        RepaintCounter& counter;
    };
};
