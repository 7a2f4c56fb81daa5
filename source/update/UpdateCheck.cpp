#include "UpdateCheck.h"

#include "presets/SafeFile.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <optional>
#include <vector>

namespace quernfeld
{
const char* const siteUrl = QUERNFELD_SITE_URL;

namespace
{
constexpr juce::int64 dayMs = 24 * 60 * 60 * 1000;
constexpr int connectTimeoutMs = 5000;
constexpr long maxRedirects = 5;
constexpr long stallBytesPerSecond = 100; // slower than this for connectTimeoutMs: given up
constexpr juce::int64 maxCacheBytes = 64 * 1024;

/** UTF-8 decoded strictly and incrementally: every malformed byte becomes U+FFFD (as does NUL), so
    no invalid character ever reaches a juce::String, and decoding stops after maxChars characters. */
class Utf8Decoder
{
public:
    explicit Utf8Decoder (int maxCharacters) : maxChars (maxCharacters) {}

    void add (const void* data, size_t size)
    {
        for (auto* p = static_cast<const juce::uint8*> (data), *end = p + size; p != end && ! full(); ++p)
            addByte (*p);
    }

    /** A sequence the input ended in the middle of counts as one malformed character. */
    void finish()
    {
        if (missing > 0)
        {
            missing = 0;
            push (replacement);
        }
    }

    bool full() const noexcept { return (int) chars.size() >= maxChars; }

    juce::String text() const
    {
        auto copy = chars;
        copy.push_back (0);
        return juce::String (juce::CharPointer_UTF32 (copy.data()));
    }

private:
    static constexpr juce::juce_wchar replacement = 0xfffd;

    void addByte (juce::uint8 b)
    {
        if (missing > 0)
        {
            if ((b & 0xc0) == 0x80)
            {
                code = (code << 6) | (b & 0x3fu);
                if (--missing == 0)
                    push (code >= lowest && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff) ? (juce::juce_wchar) code
                                                                                                 : replacement);
                return;
            }

            missing = 0;
            push (replacement);
            if (full())
                return;
        }

        if (b < 0x80)                 push (b == 0 ? replacement : (juce::juce_wchar) b);
        else if (b >= 0xc2 && b <= 0xdf) start (b & 0x1fu, 1, 0x80);
        else if (b >= 0xe0 && b <= 0xef) start (b & 0x0fu, 2, 0x800);
        else if (b >= 0xf0 && b <= 0xf4) start (b & 0x07u, 3, 0x10000);
        else                             push (replacement);
    }

    void start (juce::uint32 bits, int continuationBytes, juce::uint32 smallest)
    {
        code = bits;
        missing = continuationBytes;
        lowest = smallest;
    }

    void push (juce::juce_wchar c)
    {
        // A byte-order mark in front of the text is not part of it.
        if (c == 0xfeff && ! seenAny)
        {
            seenAny = true;
            return;
        }
        seenAny = true;
        chars.push_back (c);
    }

    const int maxChars;
    std::vector<juce::juce_wchar> chars;
    juce::uint32 code = 0, lowest = 0;
    int missing = 0;
    bool seenAny = false;
};

juce::String decodeUtf8 (const juce::MemoryBlock& bytes)
{
    Utf8Decoder decoder (std::numeric_limits<int>::max());
    decoder.add (bytes.getData(), bytes.getSize());
    decoder.finish();
    return decoder.text();
}

/** The leading decimal number of text (a "-" allowed in front), 0 when there is none; a number too
    large for 64 bits saturates. */
juce::int64 leadingInteger (const juce::String& text)
{
    auto p = text.getCharPointer();
    const bool negative = *p == '-';
    if (negative)
        ++p;

    juce::int64 value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        const auto digit = (juce::int64) (*p - '0');
        if (value > (std::numeric_limits<juce::int64>::max() - digit) / 10)
            return negative ? std::numeric_limits<juce::int64>::min() : std::numeric_limits<juce::int64>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

/** One dotted-version token as a digit string without leading zeros ("" stands for 0, as does a
    token that is empty or not all digits). */
juce::String digitsOf (const juce::String& token)
{
    if (token.isEmpty() || ! token.containsOnly ("0123456789"))
        return {};
    auto p = token.getCharPointer();
    while (*p == '0')
        ++p;
    return juce::String (p);
}

/** Compares two digit strings without leading zeros by value: negative, zero or positive. */
int compareDigits (const juce::String& a, const juce::String& b)
{
    if (a.length() != b.length())
        return a.length() < b.length() ? -1 : 1;
    return a.compare (b);
}
} // namespace

/** libcurl looks a name up on a thread of its own, inside getaddrinfo, and by default waits for that
    thread when a transfer is dropped: with a name server that never answers, that is the
    resolver's whole timeout (5 s per try). A request therefore leaves an unfinished lookup behind
    (CURLOPT_QUICK_EXIT) to end and free itself, and so that its thread never returns into code
    that is gone, libcurl stays loaded for the rest of the process, even after the host unloads
    the plug-in. True once libcurl is held so. */
bool keepCurlLoaded()
{
    static const bool kept = []
    {
        Dl_info info {};
        if (dladdr (reinterpret_cast<void*> (&curl_multi_init), &info) == 0 || info.dli_fname == nullptr)
            return false;
        // Never closed: the handle is the hold.
        return dlopen (info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }();
    return kept;
}

/** One GET through libcurl's multi interface. JUCE's own web stream waits up to a second at a time
    inside the transfer and cannot be woken, so a host closing the plug-in would have to wait; this
    one waits in curl_multi_poll, which wake() ends at once from any thread. */
class UpdateCheck::Request
{
public:
    Request() : multi (curl_multi_init()), easy (curl_easy_init()) {}

    ~Request()
    {
        // With libcurl kept loaded, neither call waits for a name lookup still running (see
        // keepCurlLoaded).
        if (multi != nullptr && easy != nullptr)
            curl_multi_remove_handle (multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup (easy);
        if (multi != nullptr)
            curl_multi_cleanup (multi);
    }

    void wake()
    {
        if (multi != nullptr)
            curl_multi_wakeup (multi);
    }

    /** The first maxListCharacters characters of a complete 200 answer (a body cut short by a
        failed transfer does not count), or "" when there is no such answer or stop() turned true. */
    juce::String get (const juce::String& url, const std::function<bool()>& stop)
    {
        if (multi == nullptr || easy == nullptr)
            return {};

        // A plain GET: no parameters, no extra headers, no body; redirects only to http(s).
        curl_easy_setopt (easy, CURLOPT_URL, url.toRawUTF8());
        curl_easy_setopt (easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt (easy, CURLOPT_MAXREDIRS, maxRedirects);
        curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) connectTimeoutMs);
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, stallBytesPerSecond);
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, (long) connectTimeoutMs / 1000);
        curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
        if (keepCurlLoaded())
            curl_easy_setopt (easy, CURLOPT_QUICK_EXIT, 1L); // never wait for a lookup when dropped
        curl_easy_setopt (easy, CURLOPT_BUFFERSIZE, 1024L); // small pieces: an endless answer costs nothing
        curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &Request::write);
        curl_easy_setopt (easy, CURLOPT_WRITEDATA, this);
        if (curl_multi_add_handle (multi, easy) != CURLM_OK)
            return {};

        std::optional<CURLcode> result;
        while (! result && ! stop())
        {
            int running = 0;
            if (curl_multi_perform (multi, &running) != CURLM_OK)
                return {};

            int left = 0;
            while (auto* message = curl_multi_info_read (multi, &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                    result = message->data.result;

            if (! result && curl_multi_poll (multi, nullptr, 0, 1000, nullptr) != CURLM_OK)
                return {};
        }

        // Enough characters end the transfer from the write function, which curl reports as an error.
        const auto complete = result && (*result == CURLE_OK || (*result == CURLE_WRITE_ERROR && body.full()));
        if (! complete || stop() || status() != 200)
            return {};

        body.finish();
        return body.text();
    }

private:
    long status() const
    {
        long code = 0;
        return curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK ? code : 0;
    }

    /** Decodes only what the first characters need and ends the transfer once it has them. */
    static size_t write (char* data, size_t, size_t size, void* user)
    {
        auto& self = *static_cast<Request*> (user);
        if (self.status() != 200)
            return 0;

        self.body.add (data, size);
        return self.body.full() ? 0 : size;
    }

    CURLM* const multi;
    CURL* const easy;
    Utf8Decoder body { UpdateCheck::maxListCharacters };
};

UpdateCheck::UpdateCheck (const juce::String& site, const juce::File& cache)
    : juce::Thread ("Quernfeld update check"),
      currentVersion (QUERNFELD_VERSION),
      versionsUrl (site + "/downloads/versions.txt"),
      downloadUrl (site + "/download/" + productKey + "/"),
      cacheFile (cache)
{
}

UpdateCheck::~UpdateCheck()
{
    // A request in flight is woken rather than left to finish or time out; the thread then leaves
    // without touching the cache or the flag.
    signalThreadShouldExit();
    {
        const std::lock_guard<std::mutex> lock (requestLock);
        if (request != nullptr)
            request->wake();
    }
    stopThread (6000);
}

bool UpdateCheck::startOnce()
{
    if (started.exchange (true))
        return false;

    juce::String text;
    if (readFreshCache (cacheFile, text, juce::Time::currentTimeMillis()))
        updateAvailable.exchange (isNewer (findVersion (text, productName), currentVersion));
    else
        startThread (juce::Thread::Priority::background);
    return true;
}

bool UpdateCheck::readFreshCache (const juce::File& file, juce::String& text, juce::int64 nowMs)
{
    const auto bytes = readRegularFile (file, maxCacheBytes);
    const auto content = bytes ? decodeUtf8 (*bytes) : juce::String();

    const auto lineFeed = content.indexOfChar ('\n');
    text = lineFeed < 0 ? juce::String() : content.substring (lineFeed + 1);

    const auto stamp = leadingInteger (content);
    return stamp > 0 && nowMs >= stamp && nowMs - stamp < dayMs;
}

juce::String UpdateCheck::findVersion (const juce::String& text, const juce::String& productName)
{
    const auto prefix = productName + " ";
    for (const auto& rawLine : juce::StringArray::fromTokens (text, "\r\n", {}))
    {
        const auto line = rawLine.trim();
        if (! line.startsWith (prefix))
            continue;

        const auto version = line.substring (productName.length()).trim();
        if (version.containsOnly ("0123456789.") && version.containsAnyOf ("0123456789"))
            return version;
    }
    return {};
}

bool UpdateCheck::isNewer (const juce::String& latest, const juce::String& current)
{
    if (latest.isEmpty() || current.isEmpty())
        return false;

    const auto a = juce::StringArray::fromTokens (latest, ".", {});
    const auto b = juce::StringArray::fromTokens (current, ".", {});
    for (int i = 0; i < juce::jmax (a.size(), b.size()); ++i)
        if (const auto order = compareDigits (digitsOf (a[i]), digitsOf (b[i])); order != 0)
            return order > 0;
    return false;
}

void UpdateCheck::run()
{
    const auto now = juce::Time::currentTimeMillis();
    juce::String text;

    if (! readFreshCache (cacheFile, text, now))
    {
        const auto fetched = fetch();
        if (threadShouldExit())
            return;

        // A failed fetch stamps the old list again, so the next attempt waits another day.
        if (fetched.isNotEmpty())
            text = fetched;
        writeCache (now, text);
    }

    updateAvailable.exchange (isNewer (findVersion (text, productName), currentVersion));
}

juce::String UpdateCheck::fetch()
{
    {
        const std::lock_guard<std::mutex> lock (requestLock);
        if (threadShouldExit())
            return {};
        request = std::make_unique<Request>();
    }

    // The request stays in place until the lock below: the destructor may wake it meanwhile.
    const auto body = request->get (versionsUrl, [this] { return threadShouldExit(); });

    {
        const std::lock_guard<std::mutex> lock (requestLock);
        request.reset();
    }

    return findVersion (body, productName).isNotEmpty() ? body : juce::String();
}

void UpdateCheck::writeCache (juce::int64 nowMs, const juce::String& text) const
{
    // A cache that cannot be written is no failure: the next process simply checks again.
    if (cacheFile.getParentDirectory().createDirectory().failed())
        return;

    const auto content = juce::String (nowMs) + "\n" + text;
    replaceFileContent (cacheFile, juce::MemoryBlock (content.toRawUTF8(), content.getNumBytesAsUTF8()));
}
} // namespace quernfeld
