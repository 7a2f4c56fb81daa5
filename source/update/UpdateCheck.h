#pragma once

#include "presets/Paths.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace quernfeld
{
/** Base address of the maker's web site (scheme and host, no trailing slash), fixed when the
    plug-in is built. */
extern const char* const siteUrl;

/** Looks up, once a day at most, whether a newer version of this edition is out.

    The versions list on the web site has one line per edition: its title, a blank and a dotted
    version. The last good list is kept in a cache file with the time it was fetched; while that is
    less than a day old nothing goes out on the network. Built with the process's shared object;
    nothing starts it until the first editor calls startOnce(). */
class UpdateCheck : private juce::Thread
{
public:
    /** A check of the given site, keeping its cache in the given file. */
    explicit UpdateCheck (const juce::String& site = siteUrl, const juce::File& cache = updateCheckCacheFile());

    /** Stops a running check promptly: a request in flight is cancelled, nothing is written. */
    ~UpdateCheck() override;

    /** Starts the check unless it was started before (message thread). A fresh cache is compared
        right here; otherwise the background thread fetches. True when this call started it. */
    bool startOnce();

    /** Reads the cache: text := everything after the first line feed; true when the stamp on the
        first line lies less than 24 hours before nowMs (a stamp in the future is stale). */
    static bool readFreshCache (const juce::File& file, juce::String& text, juce::int64 nowMs);

    /** The version on the first line of text that gives productName, a blank and a dotted version;
        "" when there is none. */
    static juce::String findVersion (const juce::String& text, const juce::String& productName);

    /** True when the dotted version latest is above current. Numbers of any length compare. */
    static bool isNewer (const juce::String& latest, const juce::String& current);

    using juce::Thread::isThreadRunning;
    using juce::Thread::waitForThreadToExit;

    const juce::String productKey { "reverb" };
    const juce::String productName { "Quernfeld Reverb" };
    const juce::String currentVersion;
    const juce::String versionsUrl;
    const juce::String downloadUrl;
    const juce::File cacheFile;

    std::atomic<bool> started { false };
    std::atomic<bool> updateAvailable { false };

    /** The most the check keeps of a versions list, in characters. */
    static constexpr int maxListCharacters = 4096;

private:
    class Request;

    void run() override;

    /** The body of a complete 200 answer from versionsUrl when it names this edition, else "". */
    juce::String fetch();
    void writeCache (juce::int64 nowMs, const juce::String& text) const;

    std::mutex requestLock;
    std::unique_ptr<Request> request; // the request in flight, woken on shutdown

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateCheck)
};
} // namespace quernfeld
