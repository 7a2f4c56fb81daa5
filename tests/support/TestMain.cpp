// Every test process runs with HOME in a fresh temporary folder, so presets, settings and caches
// never touch the user's own files, and with JUCE's message manager on the main thread.
//
// No test reaches the network: the update check's cache in that HOME is stamped now and holds an
// empty versions list, so opening an editor (in this process or in a plug-in it loads) compares on
// the spot and starts no request. Tests of the check itself use caches and servers of their own.

#include "PrivateHome.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    const auto home = usePrivateHome();
    if (home == juce::File())
        return 2;

    testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
