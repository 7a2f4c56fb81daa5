#pragma once

// JUCE's message loop on a thread of the plug-in's own, as JUCE's VST3 wrapper on Linux runs it while
// no host run loop is attached (no editor open): while this exists, a juce::Thread dispatches the
// messages, and the thread that made it has the loop back when it goes.

#include <juce_events/juce_events.h>

#include <memory>

class OwnMessageThread : private juce::Thread
{
public:
    OwnMessageThread() : juce::Thread ("JUCE Plugin Message Thread")
    {
        startThread();
        started.wait (10000);
    }

    ~OwnMessageThread() override
    {
        signalThreadShouldExit();
        stopThread (10000);
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    /** Waits until the messages posted so far (an asynchronous update among them) have been handled. */
    void runPostedMessages()
    {
        auto reached = std::make_shared<juce::WaitableEvent>();
        juce::MessageManager::callAsync ([reached] { reached->signal(); });
        reached->wait (10000);
    }

private:
    void run() override
    {
        auto* messages = juce::MessageManager::getInstance();
        messages->setCurrentThreadAsMessageThread();
        started.signal();
        while (! threadShouldExit())
            messages->runDispatchLoopUntil (5);
    }

    juce::WaitableEvent started;
};
