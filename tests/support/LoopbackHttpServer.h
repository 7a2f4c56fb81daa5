#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/** A tiny HTTP server on 127.0.0.1 inside the test process, so network code is tested without the
    network. It serves one connection at a time and gives every request the same answer. */
class LoopbackHttpServer
{
public:
    struct Answer
    {
        enum class Mode
        {
            complete,      // status line, Content-Length, the body, then close
            endless,       // no Content-Length; the body repeated until the client goes away
            stallAtStart,  // reads the request and then sends nothing, holding the connection open
            stallInBody,   // headers and the first half of the body, then nothing, connection open
            cutShort,      // Content-Length of the whole body, the first half of it, then close
            redirected     // a 302 to "/moved" for any other path; "/moved" gets the body
        };

        int status = 200;
        std::string body;
        Mode mode = Mode::complete;
    };

    explicit LoopbackHttpServer (Answer answerToGive);
    ~LoopbackHttpServer();

    /** "http://127.0.0.1:<port>" */
    juce::String url() const;

    /** The request lines received so far ("GET /path HTTP/1.1"). */
    std::vector<std::string> requests() const;

    /** An address on 127.0.0.1 where nothing listens: connecting to it is refused at once. */
    static juce::String closedPortUrl();

private:
    void serve();
    void answer (int client);
    bool sendAll (int client, const std::string& bytes) const;
    void holdOpen (int client) const;

    const Answer answerToGive;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    mutable std::mutex lock;
    std::vector<std::string> requestLines;
    std::thread thread;
};
