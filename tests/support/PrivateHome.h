#pragma once

// HOME for a test, benchmark or tool process: a fresh temporary folder, so the process never reads
// or writes the user's presets, settings or caches, and never goes out to the network.

#include "presets/Paths.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

/** Stamps the update check's cache as checked just now with this versions list: an editor opened
    afterwards compares the list on the spot and makes no request. */
inline bool stampUpdateCache (const juce::String& versionsList = {})
{
    const auto cache = quernfeld::updateCheckCacheFile();
    return cache.getParentDirectory().createDirectory().wasOk()
        && cache.replaceWithText (juce::String (juce::Time::currentTimeMillis()) + "\n" + versionsList, false, false, "\n");
}

/** Points HOME at a new temporary folder and stamps the update cache there (with an empty list, so no
    update is shown). Returns the folder, for the caller to delete at the end; an empty File when it
    could not be made. */
inline juce::File usePrivateHome()
{
    char pattern[] = "/tmp/quernfeld-home-XXXXXX";
    const char* home = mkdtemp (pattern);
    if (home == nullptr || setenv ("HOME", home, 1) != 0 || ! stampUpdateCache())
        return {};
    return juce::File (home);
}
