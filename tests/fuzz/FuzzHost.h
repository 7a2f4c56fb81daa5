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

/** Made on first use. libFuzzer ends the process with exit(), so the processor and JUCE are taken
    down (and the temporary HOME removed) by an exit handler, before JUCE's own statics go. */
inline Host& host()
{
    static Host* h = nullptr;
    if (h == nullptr)
    {
        h = new Host();
        std::atexit ([]
        {
            delete h;
            std::filesystem::remove_all (Host::home());
        });
    }
    return *h;
}
} // namespace fuzz
