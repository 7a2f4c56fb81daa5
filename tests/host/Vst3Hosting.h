#pragma once

// What the tests that host the built VST3 through JUCE's own VST3 host code share.

#include <juce_audio_processors/juce_audio_processors.h>

/** The built bundle: QUERNFELD_VST3_BINARY is .../Quernfeld Reverb.vst3/Contents/x86_64-linux/Quernfeld Reverb.so */
inline juce::File builtBundle()
{
    return juce::File (QUERNFELD_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

/** Runs the message loop until every message posted so far has been handled. JUCE's host window
    (XEmbedComponent) posts a callback that points at itself when the plug-in's view moves; one still
    queued when the window closes would run on a deleted window. */
inline void runPostedMessages()
{
    bool reached = false;
    juce::MessageManager::callAsync ([&reached] { reached = true; });
    while (! reached)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}
