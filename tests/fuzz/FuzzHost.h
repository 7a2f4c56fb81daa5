#pragma once

// What both fuzz targets share: HOME in a fresh temporary folder (so no input touches the user's
// presets), JUCE set up on this thread, and one processor kept for the whole run.

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace fuzz
{
struct Host
{
    Host()
    {
        char pattern[] = "/tmp/quernfeld-fuzz-XXXXXX";
        if (mkdtemp (pattern) == nullptr)
            std::abort();
        setenv ("HOME", pattern, 1);
        home() = pattern;
        std::atexit ([] { std::filesystem::remove_all (home()); });

        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        processor = std::make_unique<QuernfeldEffectsAudioProcessor>();
        processor->getStateInformation (initialState);
    }

    /** Back to the state the processor started with, so each input starts alike. */
    void reset()
    {
        processor->setStateInformation (initialState.getData(), (int) initialState.getSize());
    }

    static std::string& home()
    {
        static std::string path;
        return path;
    }

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    std::unique_ptr<QuernfeldEffectsAudioProcessor> processor;
    juce::MemoryBlock initialState;
};

/** Made on first use and never destroyed: libFuzzer ends the process with exit(). */
inline Host& host()
{
    static auto* h = new Host();
    return *h;
}
} // namespace fuzz
