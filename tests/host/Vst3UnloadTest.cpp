// A host that closes the plug-in while its update check waits on a name server that never answers,
// then unloads the plug-in and goes on running. The built VST3 is loaded through JUCE's own VST3
// host code; the test owns the host's JUCE, whose shutdown unloads the plug-in (ModuleExit, then
// dlclose), so the process can be watched after the unload. Needs a display for the editor.

#include "PrivateHome.h"
#include "StalledNetwork.h"
#include "Vst3Hosting.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long long msSince (Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
}
} // namespace

TEST (Vst3Unload, ClosingAndUnloadingDuringAStalledNameLookupIsPrompt)
{
    const auto siteHost = juce::URL (QUERNFELD_SITE_URL).getDomain().toStdString();
    ASSERT_FALSE (siteHost.empty());
    ASSERT_FALSE (quernfeld::updateCheckCacheFile().exists()) << "a fresh cache would start no check";
    ASSERT_FALSE (isMapped ("libcurl")) << "this host must not bring libcurl itself";

    HeldNameLookup lookup (siteHost, 10s);
    long long closeMs = 0;
    Clock::time_point unloadStart;
    {
        juce::ScopedJuceInitialiser_GUI hostJuce; // its end unloads the plug-in
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, builtBundle().getFullPathName());
        ASSERT_EQ (types.size(), 1);
        juce::String error;
        auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;

        // The first editor starts the check, whose name lookup then hangs.
        std::unique_ptr<juce::AudioProcessorEditor> window (instance->createEditorIfNeeded());
        ASSERT_NE (window, nullptr);
        window->addToDesktop (0);
        window->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        ASSERT_TRUE (lookup.waitUntilHeld (5s)) << "the editor started no update check";

        // Closed within a second, and the last instance destroyed.
        runPostedMessages();
        window.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        const auto closeStart = Clock::now();
        instance.reset();
        closeMs = msSince (closeStart);
        unloadStart = Clock::now();
    }
    const auto unloadMs = msSince (unloadStart);

    EXPECT_LT (closeMs, 500);
    EXPECT_LT (unloadMs, 500);
    EXPECT_FALSE (lookup.waitForLookupThreadsToEnd (0ms)) << "the lookup is still held";

    // The lookup's thread comes back into libcurl after the plug-in is gone: libcurl must still be
    // there, and the thread ends on its own.
    EXPECT_TRUE (isMapped ("libcurl")) << "libcurl was unloaded under its lookup thread";
    lookup.release();
    EXPECT_TRUE (lookup.waitUntilReturned (2s));
    EXPECT_TRUE (lookup.waitForLookupThreadsToEnd (2s));
    EXPECT_FALSE (quernfeld::updateCheckCacheFile().exists());
}

int main (int argc, char** argv)
{
    // A private HOME with no update cache at all: the plug-in's first editor starts a check.
    const auto home = usePrivateHome();
    if (home == juce::File() || ! quernfeld::updateCheckCacheFile().deleteFile())
        return 2;

    testing::InitGoogleTest (&argc, argv);
    const auto result = RUN_ALL_TESTS();
    home.deleteRecursively();
    return result;
}
