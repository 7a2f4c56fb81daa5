/*
 * Makes name lookups and TCP connects hang on demand inside the test process. The name side
 * replaces getaddrinfo for the whole process and shares one Hold record with HeldNameLookup: the
 * constructor arms it, a matching lookup parks on its condition variable, and release or the
 * deadline lets it fail. The connect side needs no interposing, as UnansweredPort fills a loopback
 * listener's queue and leaves the stall to the kernel. Tests learn how far the code under test has
 * got from the counters in Hold and from the kernel's tables under /proc.
 */
#include "StalledNetwork.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
/** What the interposed getaddrinfo holds. Never destroyed: a lookup may still be on its way out
    while the process ends. */
struct Hold
{
    // Guards every field below; changed is notified when a lookup arrives, when it leaves and on
    // release, so each waiter rechecks its own condition.
    std::mutex lock;
    std::condition_variable changed;
    std::string name;
    bool active = false, released = false;
    // One fixed deadline for all lookups: with a 10 s hold, a lookup arriving after 4 s waits at
    // most 6 s.
    std::chrono::steady_clock::time_point until;
    int lookups = 0, held = 0;
    std::vector<pid_t> threads; // that looked the name up
};

Hold& hold()
{
    static auto* h = new Hold();
    return *h;
}

using GetAddrInfo = int (*) (const char*, const char*, const addrinfo*, addrinfo**);
} // namespace

extern "C" __attribute__ ((visibility ("default"))) int getaddrinfo (const char* node, const char* service,
                                                                    const addrinfo* hints, addrinfo** result) noexcept
{
    auto& h = hold();
    {
        // The lock's scope ends before the real lookup, so a slow lookup of another name blocks
        // neither the counters nor other threads.
        std::unique_lock<std::mutex> guard (h.lock);
        if (h.active && node != nullptr && h.name == node)
        {
            ++h.lookups;
            ++h.held;
            // The kernel's thread id, because that is the name of the thread's entry in
            // /proc/self/task.
            h.threads.push_back (::gettid());
            h.changed.notify_all();
            h.changed.wait_until (guard, h.until, [&h] { return h.released; });
            --h.held;
            h.changed.notify_all();
            return EAI_AGAIN;
        }
    }

    // RTLD_NEXT finds the definition after this one in the library search order; calling
    // getaddrinfo by name here would recurse.
    static const auto real = reinterpret_cast<GetAddrInfo> (dlsym (RTLD_NEXT, "getaddrinfo"));
    return real != nullptr ? real (node, service, hints, result) : EAI_FAIL;
}

HeldNameLookup::HeldNameLookup (const std::string& hostName, std::chrono::milliseconds holdFor)
{
    auto& h = hold();
    const std::lock_guard<std::mutex> guard (h.lock);
    if (h.active)
        throw std::logic_error ("one HeldNameLookup at a time");
    h.name = hostName;
    h.active = true;
    h.released = false;
    h.until = std::chrono::steady_clock::now() + holdFor;
    h.lookups = 0;
    h.threads.clear();
}

HeldNameLookup::~HeldNameLookup()
{
    // Both calls take the lock themselves, so it must not be held yet. Until active is cleared, a
    // new lookup of the name still fails at once, since released is already set.
    release();
    waitUntilReturned (std::chrono::seconds (60));
    auto& h = hold();
    const std::lock_guard<std::mutex> guard (h.lock);
    h.active = false;
}

bool HeldNameLookup::waitUntilHeld (std::chrono::milliseconds timeout) const
{
    auto& h = hold();
    std::unique_lock<std::mutex> guard (h.lock);
    return h.changed.wait_for (guard, timeout, [&h] { return h.held > 0; });
}

void HeldNameLookup::release()
{
    auto& h = hold();
    const std::lock_guard<std::mutex> guard (h.lock);
    h.released = true;
    h.changed.notify_all();
}

// A count of 0 means the lookups have left the wait, not that their threads have ended. A timeout
// of 0 just polls.
bool HeldNameLookup::waitUntilReturned (std::chrono::milliseconds timeout) const
{
    auto& h = hold();
    std::unique_lock<std::mutex> guard (h.lock);
    return h.changed.wait_for (guard, timeout, [&h] { return h.held == 0; });
}

int HeldNameLookup::lookups() const
{
    auto& h = hold();
    const std::lock_guard<std::mutex> guard (h.lock);
    return h.lookups;
}

bool HeldNameLookup::waitForLookupThreadsToEnd (std::chrono::milliseconds timeout) const
{
    std::vector<pid_t> threads;
    {
        auto& h = hold();
        const std::lock_guard<std::mutex> guard (h.lock);
        // Works on a copy, so lookups can go on while this polls. With no recorded threads it
        // returns true at once.
        threads = h.threads;
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        bool anyAlive = false;
        for (const auto tid : threads)
            anyAlive = anyAlive || ::access (("/proc/self/task/" + std::to_string (tid)).c_str(), F_OK) == 0;
        if (! anyAlive)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

UnansweredPort::UnansweredPort()
{
    listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind picks a free one; getsockname then writes it into address, which
    // the filler connects to.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    // A backlog of 0 queues one connection; the filler takes that place, and is never accepted.
    if (listener < 0
        || ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listener, 0) != 0
        || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        throw std::runtime_error ("listener");
    port = ntohs (address.sin_port);

    // This connect succeeds without an accept, because the kernel completes the handshake for a
    // queued connection.
    filler = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler < 0 || ::connect (filler, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        throw std::runtime_error ("filler");
}

UnansweredPort::~UnansweredPort()
{
    ::close (filler);
    ::close (listener);
}

std::string UnansweredPort::url() const
{
    return "http://127.0.0.1:" + std::to_string (port);
}

bool UnansweredPort::waitForConnect (std::chrono::milliseconds timeout) const
{
    // A client's socket in SYN_SENT (state 02) towards the port, as the kernel lists it.
    char remote[32];
    // The table prints the address as a little-endian word but the port in plain hex: port 8080
    // gives 0100007F:1F90.
    std::snprintf (remote, sizeof (remote), "0100007F:%04X", port);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do
    {
        std::ifstream table ("/proc/net/tcp");
        std::string line;
        // Skips the column headings.
        std::getline (table, line);
        while (std::getline (table, line))
        {
            std::istringstream fields (line);
            std::string slot, local, peer, state;
            // The filler has the same peer but is already established, so the state test keeps it
            // from matching.
            if (fields >> slot >> local >> peer >> state && peer == remote && state == "02")
                return true;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool isMapped (const std::string& part)
{
    std::ifstream maps ("/proc/self/maps");
    std::string line;
    while (std::getline (maps, line))
        if (line.find (part) != std::string::npos)
            return true;
    return false;
}
