#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace
{
/** A listening socket on 127.0.0.1 with a port of the system's choosing. */
int openListener (int& port)
{
    const auto fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error ("socket");

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof (address);
    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (fd, 8) != 0
        || ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        ::close (fd);
        throw std::runtime_error ("bind/listen");
    }
    port = ntohs (address.sin_port);
    return fd;
}

/** Waits up to the timeout for fd to become readable. */
bool readable (int fd, int timeoutMs)
{
    pollfd p { fd, POLLIN, 0 };
    return ::poll (&p, 1, timeoutMs) > 0;
}
} // namespace

LoopbackHttpServer::LoopbackHttpServer (Answer a) : answerToGive (std::move (a))
{
    listener = openListener (port);
    thread = std::thread ([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    stopping = true;
    thread.join();
    ::close (listener);
}

juce::String LoopbackHttpServer::url() const
{
    return "http://127.0.0.1:" + juce::String (port);
}

std::vector<std::string> LoopbackHttpServer::requests() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return requestLines;
}

juce::String LoopbackHttpServer::closedPortUrl()
{
    int freePort = 0;
    ::close (openListener (freePort));
    return "http://127.0.0.1:" + juce::String (freePort);
}

void LoopbackHttpServer::serve()
{
    while (! stopping)
    {
        if (! readable (listener, 10))
            continue;
        const auto client = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        answer (client);
        ::close (client);
    }
}

void LoopbackHttpServer::answer (int client)
{
    // The request head, up to its blank line.
    std::string head;
    char buffer[1024];
    while (head.find ("\r\n\r\n") == std::string::npos && head.size() < 65536)
    {
        if (stopping)
            return;
        if (! readable (client, 10))
            continue;
        const auto got = ::recv (client, buffer, sizeof (buffer), 0);
        if (got <= 0)
            return;
        head.append (buffer, (size_t) got);
    }
    {
        const std::lock_guard<std::mutex> guard (lock);
        requestLines.push_back (head.substr (0, head.find ("\r\n")));
    }

    using Mode = Answer::Mode;
    const auto& a = answerToGive;
    const auto half = a.body.substr (0, a.body.size() / 2);

    if (a.mode == Mode::stallAtStart)
        return holdOpen (client);

    if (a.mode == Mode::redirected && head.rfind ("GET /moved ", 0) != 0)
    {
        sendAll (client, "HTTP/1.1 302 Found\r\nLocation: /moved\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved");
        return;
    }

    std::string headers = "HTTP/1.1 " + std::to_string (a.status) + " Whatever\r\nContent-Type: text/plain\r\n";
    if (a.mode != Mode::endless)
        headers += "Content-Length: " + std::to_string (a.body.size()) + "\r\n";
    headers += "Connection: close\r\n\r\n";

    switch (a.mode)
    {
        case Mode::complete:
        case Mode::redirected:   sendAll (client, headers + a.body); break;
        case Mode::cutShort:     sendAll (client, headers + half); break;
        case Mode::stallInBody:  if (sendAll (client, headers + half)) holdOpen (client); break;
        case Mode::endless:
            if (sendAll (client, headers))
                while (! stopping && sendAll (client, a.body)) {}
            break;
        case Mode::stallAtStart: break;
    }
}

bool LoopbackHttpServer::sendAll (int client, const std::string& bytes) const
{
    for (size_t sent = 0; sent < bytes.size();)
    {
        if (stopping)
            return false;
        pollfd p { client, POLLOUT, 0 };
        if (::poll (&p, 1, 10) <= 0)
            continue;
        const auto n = ::send (client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += (size_t) n;
    }
    return true;
}

void LoopbackHttpServer::holdOpen (int client) const
{
    // Until the client hangs up or the server stops; whatever the client sends is dropped.
    char buffer[256];
    while (! stopping)
        if (readable (client, 10) && ::recv (client, buffer, sizeof (buffer), 0) <= 0)
            return;
}
