// Every test process runs with HOME in a fresh temporary folder, so presets, settings and caches
// never touch the user's own files, and with JUCE's message manager on the main thread.
//
// No test reaches the network: the update check's cache in that HOME is stamped now and holds an
// empty versions list, so opening an editor (in this process or in a plug-in it loads) compares on
// the spot and starts no request. Tests of the check itself use caches and servers of their own.

#include "presets/Paths.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    char pattern[] = "/tmp/quernfeld-home-XXXXXX";
    const char* home = mkdtemp (pattern);
    if (home == nullptr)
        return 2;
    setenv ("HOME", home, 1);

    const auto updateCache = quernfeld::updateCheckCacheFile();
    if (updateCache.getParentDirectory().createDirectory().failed()
        || ! updateCache.replaceWithText (juce::String (juce::Time::currentTimeMillis()) + "\n", false, false, "\n"))
        return 2;

    testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    juce::File (home).deleteRecursively();
    return result;
}
