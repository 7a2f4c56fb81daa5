#pragma once

// Networks that never answer, built inside the test process: a name lookup that hangs and a port
// whose connects hang. Traffic stays on 127.0.0.1; nothing leaves the machine.

#include <chrono>
#include <string>

/** Name lookups (getaddrinfo) of one host name hang as when the only name server never answers:
    each waits until release() or until the hold time has passed since this object was made, then
    fails with EAI_AGAIN. Other names are looked up as usual.

    The test executable defines getaddrinfo itself and exports it, so every library of the process
    (libcurl's resolver thread included, also in a plug-in the process loads) calls this one. Only
    one such object at a time. */
class HeldNameLookup
{
public:
    explicit HeldNameLookup (const std::string& hostName, std::chrono::milliseconds hold = std::chrono::seconds (10));

    /** Releases the held lookups and waits until each has returned. */
    ~HeldNameLookup();

    /** Waits until a lookup of the name is being held; false on timeout. */
    bool waitUntilHeld (std::chrono::milliseconds timeout) const;

    /** Lets the held lookups fail now. */
    void release();

    /** Waits until no lookup of the name is held any more; false on timeout. */
    bool waitUntilReturned (std::chrono::milliseconds timeout) const;

    /** Lookups of the name so far. */
    int lookups() const;

    /** Waits until every thread that looked the name up has ended; false on timeout. */
    bool waitForLookupThreadsToEnd (std::chrono::milliseconds timeout) const;

    HeldNameLookup (const HeldNameLookup&) = delete;
    HeldNameLookup& operator= (const HeldNameLookup&) = delete;
};

/** A port on 127.0.0.1 that never answers a connect: its listener never accepts, and its queue is
    already full with a connection of its own, so the system drops every further SYN and the client
    waits for an answer that never comes. */
class UnansweredPort
{
public:
    UnansweredPort();
    ~UnansweredPort();

    /** "http://127.0.0.1:<port>" */
    std::string url() const;

    /** Waits until a client's connect to the port is waiting for its answer; false on timeout. */
    bool waitForConnect (std::chrono::milliseconds timeout) const;

    UnansweredPort (const UnansweredPort&) = delete;
    UnansweredPort& operator= (const UnansweredPort&) = delete;

private:
    int listener = -1, filler = -1, port = 0;
};

/** True when a file whose path contains part is mapped into this process. */
bool isMapped (const std::string& part);
