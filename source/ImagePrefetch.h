#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

/** Decodes built-in images on worker threads while the window is being built, so the big pictures
    (the panel, the lit legends, the switch strip) decode side by side instead of one after another.
    join() hands them to JUCE's image cache under the keys ImageCache::getFromMemory uses, so the
    code that needs them finds them there. Images already in the cache are not decoded again; anything
    not listed is simply decoded where it is first asked for. */
class ImagePrefetch
{
public:
    using Resource = std::pair<const void*, int>; // data and size, as BinaryData gives them

    /** Starts decoding every listed image that is not in the cache yet (each once). */
    explicit ImagePrefetch (const std::vector<Resource>& resources);
    ~ImagePrefetch();

    /** Message thread: waits for the decoders and puts what they made into the image cache. */
    void join();

private:
    struct Job
    {
        Resource resource;
        juce::Image image;
        std::thread thread;
    };
    std::vector<std::unique_ptr<Job>> jobs;

    JUCE_DECLARE_NON_COPYABLE (ImagePrefetch)
};
