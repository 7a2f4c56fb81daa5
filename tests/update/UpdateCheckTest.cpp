// The daily update check: its parsing rules, its cache, and its one request against a server on
// 127.0.0.1 inside this process, or a name lookup or connect held by the test (never the network).

#include "LoopbackHttpServer.h"
#include "PluginProcessor.h"
#include "StalledNetwork.h"
#include "update/UpdateCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using quernfeld::UpdateCheck;
using Mode = LoopbackHttpServer::Answer::Mode;

namespace
{
constexpr juce::int64 hourMs = 60 * 60 * 1000;

std::string repeated (const std::string& piece, size_t atLeast)
{
    std::string s;
    while (s.size() < atLeast)
        s += piece;
    return s;
}

/** A cache file in a folder of its own, and the check built on it. */
class UpdateCheckTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("update-check", "");
        cache = folder.getChildFile ("Quernfeld Audio").getChildFile ("update-check.txt");
    }

    void TearDown() override { folder.deleteRecursively(); }

    void writeCache (juce::int64 stamp, const std::string& list) const
    {
        ASSERT_TRUE (cache.getParentDirectory().createDirectory().wasOk());
        const auto bytes = std::to_string (stamp) + "\n" + list;
        ASSERT_TRUE (cache.replaceWithData (bytes.data(), bytes.size()));
    }

    std::string cacheBytes() const
    {
        juce::MemoryBlock data;
        if (! cache.loadFileAsData (data) || data.getSize() == 0)
            return {};
        return std::string (static_cast<const char*> (data.getData()), data.getSize());
    }

    /** The stamp on the cache's first line and the list after it. */
    std::pair<juce::int64, std::string> cacheContent() const
    {
        const auto bytes = cacheBytes();
        const auto lineFeed = bytes.find ('\n');
        if (lineFeed == std::string::npos)
            return { 0, bytes };
        return { std::stoll (bytes.substr (0, lineFeed)), bytes.substr (lineFeed + 1) };
    }

    std::unique_ptr<UpdateCheck> checkOf (const juce::String& site) const { return std::make_unique<UpdateCheck> (site, cache); }

    /** Starts the check as the first editor does and waits for its thread to finish. */
    static void runToEnd (UpdateCheck& check)
    {
        ASSERT_TRUE (check.startOnce());
        ASSERT_TRUE (check.waitForThreadToExit (20000));
    }

    static bool waitForRequest (const LoopbackHttpServer& server)
    {
        for (int i = 0; i < 500 && server.requests().empty(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        return ! server.requests().empty();
    }

    juce::File folder, cache;
};
} // namespace

TEST (UpdateCheckRules, FindVersion)
{
    const struct
    {
        const char* text;
        const char* expected;
    } cases[] = {
        { "Quernfeld Reverb 1.3.0", "1.3.0" },
        { "Quernfeld Tape Delay 2.0.0\nQuernfeld Reverb 1.3.0\n", "1.3.0" },
        { "Quernfeld Tape Delay 2.0.0\r\nQuernfeld Reverb 1.3.0\r\n", "1.3.0" },
        { "Quernfeld Tape Delay 2.0\rQuernfeld Reverb 1.4", "1.4" },
        { "  \tQuernfeld Reverb   1.3.0  \n", "1.3.0" },
        { "Quernfeld Reverb v1.4.0\nQuernfeld Reverb 1.3.0", "1.3.0" }, // a letter first: the later line
        { "Quernfeld Reverb 1.3.0\nQuernfeld Reverb 1.5.0", "1.3.0" },
        { "quernfeld reverb 1.3.0", "" }, // the title is compared case-sensitively
        { "Quernfeld Reverberator 1.3.0", "" },
        { "Quernfeld Reverb\t1.3.0", "" },
        { "Quernfeld Reverb", "" },
        { "Quernfeld Reverb ...", "" },
        { "Quernfeld Reverb 1.3.0 beta", "" },
        { "x Quernfeld Reverb 1.3.0", "" },
        { "", "" },
        { "Quernfeld Reverb 1.123456789012345678901234567890", "1.123456789012345678901234567890" },
        { "Quernfeld Reverb .", "" },
        { "Quernfeld Reverb 2", "2" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (UpdateCheck::findVersion (c.text, "Quernfeld Reverb"), juce::String (c.expected));
    }
}

TEST (UpdateCheckRules, IsNewer)
{
    const struct
    {
        const char* latest;
        const char* current;
        bool newer;
    } cases[] = {
        { "1.3.0", "1.2.0", true },
        { "1.2.0", "1.2.0", false },
        { "1.1.9", "1.2.0", false },
        { "1.10", "1.9", true },
        { "1.2", "1.2.0", false },
        { "1.2.0.0", "1.2", false },
        { "1.2.0.1", "1.2.0", true },
        { "", "1.2.0", false },
        { "1.3.0", "", false },
        { "2", "1.99.99", true },
        { "1..3", "1.0.2", true },          // empty tokens count as 0 in their place
        { "1.2.", "1.2.0", false },
        { "01.002.0", "1.2.0", false },    // leading zeros change nothing
        { "1.x", "1.0", false },           // not a number: 0
        // Tokens longer than any integer type compare by their digits.
        { "1.99999999999999999999999", "1.3", true },
        { "1.3", "1.99999999999999999999999", false },
        { "99999999999999999999999999.0", "99999999999999999999999999", false },
        { "1.18446744073709551617", "1.18446744073709551616", true }, // 2^64 + 1 against 2^64
        { "1.4294967296", "1.1", true },                                // 2^32 does not wrap to 0
        { "1.0000000000000000000000000002", "1.2", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.latest) + " vs " + c.current);
        EXPECT_EQ (UpdateCheck::isNewer (c.latest, c.current), c.newer);
    }
}

TEST_F (UpdateCheckTest, ReadFreshCache)
{
    const juce::int64 now = 1'800'000'000'000;
    const struct
    {
        std::string content; // "" with missing set: no file at all
        bool missing;
        bool fresh;
        const char* text;
    } cases[] = {
        { "", true, false, "" },
        { std::to_string (now - 23 * hourMs) + "\nQuernfeld Reverb 1.3.0\n", false, true, "Quernfeld Reverb 1.3.0\n" },
        { std::to_string (now) + "\n", false, true, "" },
        { std::to_string (now - 25 * hourMs) + "\nlist", false, false, "list" },
        { std::to_string (now - 24 * hourMs) + "\nlist", false, false, "list" },
        { std::to_string (now - 24 * hourMs + 1) + "\nlist", false, true, "list" },
        { std::to_string (now + 1000) + "\nlist", false, false, "list" },  // from the future: stale
        { std::to_string (now - hourMs) + "\r\nlist\r\nmore", false, true, "list\r\nmore" },
        { std::to_string (now - hourMs) + "junk\nlist", false, true, "list" },
        { std::to_string (now - hourMs), false, true, "" },              // no line feed: no list
        { "garbage\nlist", false, false, "list" },
        { "\nlist", false, false, "list" },
        { "-5\nlist", false, false, "list" },
        { "0\nlist", false, false, "list" },
        { "99999999999999999999999999\nlist", false, false, "list" },
        { "-99999999999999999999999999\nlist", false, false, "list" },
        { std::to_string (now - hourMs) + "\n\xff\xfe\x80 list", false, true, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd list" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.content);
        cache.deleteFile();
        if (! c.missing)
        {
            ASSERT_TRUE (cache.getParentDirectory().createDirectory().wasOk());
            ASSERT_TRUE (cache.replaceWithData (c.content.data(), c.content.size()));
        }

        juce::String text = "left over";
        EXPECT_EQ (UpdateCheck::readFreshCache (cache, text, now), c.fresh);
        EXPECT_EQ (text, juce::String::fromUTF8 (c.text));
    }

    // A folder in the cache's place, and a cache far larger than any the check writes, read as empty.
    cache.deleteFile();
    ASSERT_TRUE (cache.createDirectory().wasOk());
    juce::String text = "left over";
    EXPECT_FALSE (UpdateCheck::readFreshCache (cache, text, now));
    EXPECT_EQ (text, "");
    cache.deleteRecursively();
    writeCache (now, repeated ("Quernfeld Reverb 1.3.0\n", 200'000));
    EXPECT_FALSE (UpdateCheck::readFreshCache (cache, text, now));
    EXPECT_EQ (text, "");
}

TEST_F (UpdateCheckTest, BuiltInAddresses)
{
    const UpdateCheck check;
    EXPECT_EQ (check.versionsUrl, juce::String (quernfeld::siteUrl) + "/downloads/versions.txt");
    EXPECT_EQ (check.downloadUrl, juce::String (quernfeld::siteUrl) + "/download/reverb/");
    EXPECT_EQ (check.cacheFile, quernfeld::updateCheckCacheFile());
    EXPECT_EQ (check.productName, "Quernfeld Reverb");
    EXPECT_EQ (check.currentVersion, "1.2.0");
    EXPECT_TRUE (juce::String (quernfeld::siteUrl).startsWith ("https://"));
    EXPECT_FALSE (juce::String (quernfeld::siteUrl).endsWithChar ('/'));
}

// Each answer of the server against a stale cache whose old list gives 1.4.0: a good list replaces
// the old one; anything else stamps the old list again, and the flag follows the list kept.
TEST_F (UpdateCheckTest, FetchOutcomes)
{
    const std::string oldList = "Quernfeld Reverb 1.4.0\n";
    const std::string newer = "Quernfeld Tape Delay 2.0.0\nQuernfeld Reverb 1.3.0\n";
    const std::string filler = repeated ("Quernfeld Tape Delay 2.0.0\n", 10'000);
    const std::string accented = "Quernfeld Reverb 1.3.0\n" + repeated ("\xc3\xa9", 10'000);
    const auto firstCharacters = [] (const std::string& s)
    { return juce::String::fromUTF8 (s.data(), (int) s.size()).substring (0, UpdateCheck::maxListCharacters).toStdString(); };

    const struct
    {
        const char* name;
        LoopbackHttpServer::Answer answer;
        bool refused;
        std::string kept; // the list the cache holds afterwards
        bool flag;
    } cases[] = {
        { "newer", { 200, newer, Mode::complete }, false, newer, true },
        { "equal", { 200, "Quernfeld Reverb 1.2.0", Mode::complete }, false, "Quernfeld Reverb 1.2.0", false },
        { "older", { 200, "Quernfeld Reverb 1.1.9\r\n", Mode::complete }, false, "Quernfeld Reverb 1.1.9\r\n", false },
        { "redirected", { 200, newer, Mode::redirected }, false, newer, true },
        { "not found", { 404, newer, Mode::complete }, false, oldList, true },
        { "server error", { 500, "", Mode::complete }, false, oldList, true },
        { "garbage", { 200, std::string ("\x00\xff\xfe\x80\x81 <html>\x01\x02", 15), Mode::complete }, false, oldList, true },
        { "another edition only", { 200, "Quernfeld Tape Delay 2.0.0\n", Mode::complete }, false, oldList, true },
        { "empty", { 200, "", Mode::complete }, false, oldList, true },
        { "oversized", { 200, "Quernfeld Reverb 1.3.0\n" + filler, Mode::complete }, false,
          ("Quernfeld Reverb 1.3.0\n" + filler).substr (0, 4096), true },
        { "endless", { 200, "Quernfeld Reverb 1.3.0\n", Mode::endless }, false,
          repeated ("Quernfeld Reverb 1.3.0\n", 4096).substr (0, 4096), true },
        { "named after 4096 characters", { 200, filler.substr (0, 4090) + "\nQuernfeld Reverb 1.3.0\n", Mode::complete }, false,
          oldList, true },
        { "4096 characters, not bytes", { 200, accented, Mode::complete }, false, firstCharacters (accented), true },
        { "cut short", { 200, "Quernfeld Reverb 1.3.0\n" + filler.substr (0, 2000), Mode::cutShort }, false, oldList, true },
        { "refused", {}, true, oldList, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeCache (juce::Time::currentTimeMillis() - 25 * hourMs, oldList);

        LoopbackHttpServer server (c.answer);
        auto check = checkOf (c.refused ? LoopbackHttpServer::closedPortUrl() : server.url());
        const auto before = juce::Time::currentTimeMillis();
        runToEnd (*check);
        const auto after = juce::Time::currentTimeMillis();

        if (! c.refused)
        {
            ASSERT_EQ (server.requests().size(), c.answer.mode == Mode::redirected ? 2u : 1u);
            EXPECT_EQ (server.requests()[0], "GET /downloads/versions.txt HTTP/1.1");
        }

        const auto [stamp, list] = cacheContent();
        EXPECT_GE (stamp, before);
        EXPECT_LE (stamp, after);
        EXPECT_EQ (list, c.kept) << list.size() << " vs " << c.kept.size();
        EXPECT_EQ (check->updateAvailable.load(), c.flag);
    }
}

TEST_F (UpdateCheckTest, FreshCacheComparesWithoutARequest)
{
    writeCache (juce::Time::currentTimeMillis() - 23 * hourMs, "Quernfeld Reverb 1.3.0\n");
    const auto before = cacheBytes();

    LoopbackHttpServer server ({ 200, "Quernfeld Reverb 1.1.0\n" });
    auto check = checkOf (server.url());
    ASSERT_TRUE (check->startOnce());

    EXPECT_TRUE (check->updateAvailable.load()); // at once, on this thread
    EXPECT_FALSE (check->isThreadRunning());
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_TRUE (server.requests().empty());
    EXPECT_EQ (cacheBytes(), before);
}

TEST_F (UpdateCheckTest, StaleCacheIsRefreshed)
{
    writeCache (juce::Time::currentTimeMillis() - 25 * hourMs, "Quernfeld Reverb 1.3.0\n");

    LoopbackHttpServer server ({ 200, "Quernfeld Reverb 1.2.0\n" });
    auto check = checkOf (server.url());
    runToEnd (*check);

    EXPECT_EQ (server.requests().size(), 1u);
    EXPECT_EQ (cacheContent().second, "Quernfeld Reverb 1.2.0\n");
    EXPECT_FALSE (check->updateAvailable.load());

    // The refreshed cache is fresh for the next process.
    juce::String text;
    EXPECT_TRUE (UpdateCheck::readFreshCache (cache, text, juce::Time::currentTimeMillis()));
}

TEST_F (UpdateCheckTest, MissingCacheFolderIsCreated)
{
    LoopbackHttpServer server ({ 200, "Quernfeld Reverb 1.3.0\n" });
    auto check = checkOf (server.url());
    runToEnd (*check);

    EXPECT_EQ (cacheContent().second, "Quernfeld Reverb 1.3.0\n");
    EXPECT_TRUE (check->updateAvailable.load());
    EXPECT_EQ (folder.getChildFile ("Quernfeld Audio").findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1);
}

TEST_F (UpdateCheckTest, UnwritableCacheStillCompares)
{
    // A folder (not empty) where the cache file should be: nothing can replace it, and the check
    // still decides.
    ASSERT_TRUE (cache.getChildFile ("keep").create().wasOk());
    LoopbackHttpServer server ({ 200, "Quernfeld Reverb 1.3.0\n" });
    auto check = checkOf (server.url());
    runToEnd (*check);

    EXPECT_TRUE (cache.isDirectory());
    EXPECT_TRUE (check->updateAvailable.load());
}

TEST_F (UpdateCheckTest, OnlyTheFirstStartChecks)
{
    writeCache (juce::Time::currentTimeMillis() - 25 * hourMs, "");
    LoopbackHttpServer server ({ 200, "Quernfeld Reverb 1.3.0\n" });
    auto check = checkOf (server.url());

    EXPECT_TRUE (check->startOnce());
    EXPECT_FALSE (check->startOnce());
    ASSERT_TRUE (check->waitForThreadToExit (20000));
    EXPECT_FALSE (check->startOnce());
    EXPECT_FALSE (check->isThreadRunning());

    EXPECT_EQ (server.requests().size(), 1u);
    EXPECT_TRUE (check->updateAvailable.load());
}

TEST_F (UpdateCheckTest, ProcessorsShareOneCheck)
{
    // The shared check of this process uses the real cache, which the test main stamped fresh: it
    // must compare on the spot and never go out to the real site.
    juce::String text;
    ASSERT_TRUE (UpdateCheck::readFreshCache (quernfeld::updateCheckCacheFile(), text, juce::Time::currentTimeMillis()));

    QuernfeldEffectsAudioProcessor first, second;
    auto* check = first.shared->updateCheck.get();
    ASSERT_NE (check, nullptr);
    EXPECT_EQ (second.shared->updateCheck.get(), check);

    EXPECT_TRUE (check->startOnce());  // the first editor
    EXPECT_FALSE (check->startOnce()); // another editor, of either processor
    EXPECT_FALSE (check->isThreadRunning());
    EXPECT_FALSE (check->updateAvailable.load());
}

// A server that accepts the request and then never finishes its answer.
TEST_F (UpdateCheckTest, StalledAnswerEndsAndKeepsTheOldList)
{
    writeCache (juce::Time::currentTimeMillis() - 25 * hourMs, "Quernfeld Reverb 1.4.0\n");

    LoopbackHttpServer server ({ 200, "Quernfeld Reverb 1.3.0\n", Mode::stallAtStart });
    auto check = checkOf (server.url());
    runToEnd (*check);

    EXPECT_EQ (cacheContent().second, "Quernfeld Reverb 1.4.0\n");
    EXPECT_TRUE (check->updateAvailable.load());
}

// A name server that never answers: the check gives up after its connect timeout without waiting
// for the lookup, which still hangs, and stamps the old list again.
TEST_F (UpdateCheckTest, StalledNameLookupEndsAndKeepsTheOldList)
{
    writeCache (juce::Time::currentTimeMillis() - 25 * hourMs, "Quernfeld Reverb 1.4.0\n");

    HeldNameLookup lookup ("versions.stalled.test", std::chrono::seconds (10));
    auto check = checkOf ("http://versions.stalled.test");
    const auto before = juce::Time::currentTimeMillis();
    runToEnd (*check);

    EXPECT_EQ (lookup.lookups(), 1);
    EXPECT_FALSE (lookup.waitUntilReturned (std::chrono::milliseconds (0))) << "the check waited for the lookup";
    const auto [stamp, list] = cacheContent();
    EXPECT_GE (stamp, before);
    EXPECT_EQ (list, "Quernfeld Reverb 1.4.0\n");
    EXPECT_TRUE (check->updateAvailable.load());
}

TEST_F (UpdateCheckTest, ShutdownDuringAStalledRequestIsPrompt)
{
    for (const auto mode : { Mode::stallAtStart, Mode::stallInBody })
    {
        SCOPED_TRACE ((int) mode);
        const auto stamp = juce::Time::currentTimeMillis() - 25 * hourMs;
        writeCache (stamp, "Quernfeld Reverb 1.3.0\n");

        LoopbackHttpServer server ({ 200, "Quernfeld Reverb 1.3.0\n" + repeated ("x", 2000), mode });
        auto check = checkOf (server.url());
        ASSERT_TRUE (check->startOnce());
        ASSERT_TRUE (waitForRequest (server));
        std::this_thread::sleep_for (std::chrono::milliseconds (200)); // well inside the wait now

        const auto start = std::chrono::steady_clock::now();
        check.reset(); // as when the last processor goes
        const auto took = std::chrono::steady_clock::now() - start;

        EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (took).count(), 500);
        EXPECT_EQ (cacheContent(), std::make_pair (stamp, std::string ("Quernfeld Reverb 1.3.0\n"))); // untouched
    }
}

TEST_F (UpdateCheckTest, ClosingTheLastProcessorDuringAStalledRequestIsPrompt)
{
    const auto stamp = juce::Time::currentTimeMillis() - 25 * hourMs;
    writeCache (stamp, "Quernfeld Reverb 1.3.0\n");
    LoopbackHttpServer server ({ 200, "Quernfeld Reverb 1.3.0\n", Mode::stallAtStart });

    auto processor = std::make_unique<QuernfeldEffectsAudioProcessor>();
    ASSERT_EQ (processor->shared.getReferenceCount(), 1) << "this processor must be the last one";

    // The process's check, pointed at the stalled server, started as the first editor starts it.
    processor->shared->updateCheck = checkOf (server.url());
    ASSERT_TRUE (processor->shared->updateCheck->startOnce());
    ASSERT_TRUE (waitForRequest (server));
    std::this_thread::sleep_for (std::chrono::milliseconds (200));

    const auto start = std::chrono::steady_clock::now();
    processor.reset();
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (took).count(), 500);
    EXPECT_EQ (cacheContent(), std::make_pair (stamp, std::string ("Quernfeld Reverb 1.3.0\n")));
}

// Networks that never answer, met through the real request: a name server that never answers (the
// lookup hangs for 10 s in libcurl's resolver thread), and a connect that gets no answer. Closing
// the last processor meanwhile returns at once and writes nothing, and what the check leaves behind
// ends by itself once the lookup gives up.
TEST_F (UpdateCheckTest, ClosingTheLastProcessorWhileTheNetworkNeverAnswersIsPrompt)
{
    using namespace std::chrono_literals;
    const struct
    {
        const char* name;
        bool lookupStalls; // else the connect does
    } cases[] = { { "name lookup", true }, { "connect", false } };

    const std::string stalledHost = "versions.stalled.test";
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto stamp = juce::Time::currentTimeMillis() - 25 * hourMs;
        writeCache (stamp, "Quernfeld Reverb 1.3.0\n");

        HeldNameLookup lookup (stalledHost, 10s);
        UnansweredPort port;

        auto processor = std::make_unique<QuernfeldEffectsAudioProcessor>();
        ASSERT_EQ (processor->shared.getReferenceCount(), 1) << "this processor must be the last one";
        processor->shared->updateCheck = checkOf (c.lookupStalls ? juce::String ("http://" + stalledHost) : juce::String (port.url()));
        ASSERT_TRUE (processor->shared->updateCheck->startOnce());
        ASSERT_TRUE (c.lookupStalls ? lookup.waitUntilHeld (5s) : port.waitForConnect (5s));
        std::this_thread::sleep_for (200ms);

        const auto start = std::chrono::steady_clock::now();
        processor.reset();
        const auto took = std::chrono::steady_clock::now() - start;

        EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (took).count(), 500);
        EXPECT_EQ (cacheContent(), std::make_pair (stamp, std::string ("Quernfeld Reverb 1.3.0\n")));
        EXPECT_EQ (lookup.lookups(), c.lookupStalls ? 1 : 0);

        // Only libcurl's lookup is left, and it ends on its own once the name server gives up.
        lookup.release();
        EXPECT_TRUE (lookup.waitUntilReturned (2s));
        EXPECT_TRUE (lookup.waitForLookupThreadsToEnd (2s));
        EXPECT_EQ (cacheContent(), std::make_pair (stamp, std::string ("Quernfeld Reverb 1.3.0\n")));
    }
}
