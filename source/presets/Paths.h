#pragma once

#include <juce_core/juce_core.h>

namespace quernfeld
{
/** The user's application-support folder: ~/Library/Application Support on macOS; elsewhere
    JUCE's user application-data folder itself (~/.config on Linux, from $HOME). */
inline juce::File applicationSupportFolder()
{
    const auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
   #if JUCE_MAC
    return base.getChildFile ("Application Support");
   #else
    return base;
   #endif
}

/** The update check's cache: when it last looked, and the versions list it kept. */
inline juce::File updateCheckCacheFile()
{
    return applicationSupportFolder().getChildFile ("Quernfeld Audio").getChildFile ("update-check.txt");
}
} // namespace quernfeld
