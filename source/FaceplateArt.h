#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

/** The faceplate's pictures, one store per process while any window is open (hold it through a
    juce::SharedResourcePointer): every open window draws from the same decoded pixels, and the store
    and all it holds go with the last window.

    Only what can be drawn stays decoded. The big printings (3200 x 1440) are decoded for a moment,
    just long enough to copy out the rectangles of them that the knobs can show (their lit legends and
    alternate patches, registered beforehand with want()); the panel photograph is decoded to be
    resampled to a window's pixel size and let go. Small pictures (caps, the switch strips) are kept
    whole. Decoding may run ahead on worker threads, so that the big pictures of an opening window
    decode side by side.

    JUCE's image cache is not used: it would hold the full pictures for seconds after the last window
    closed, on a timer that must not be left running when the plug-in is unloaded. */
class FaceplateArt
{
public:
    using Resource = std::pair<const void*, int>; // data and size, as BinaryData gives them

    /** A copied rectangle of a picture: its pixels and where they lie in the picture (the rectangle
        asked for, clipped to the picture). Both empty when the resource or the rectangle is. */
    struct Piece
    {
        juce::Image image;
        juce::Rectangle<int> area;
    };

    FaceplateArt() = default;
    ~FaceplateArt();

    /** Registers rectangles of a picture that can be drawn: whenever the picture is decoded, they are
        copied out of it. Message thread. */
    void want (Resource resource, const std::vector<juce::Rectangle<int>>& areas);

    /** Starts decoding pictures on worker threads: a picture with wanted rectangles is cut and let go
        there; one listed in keepWhole is kept whole; any other is held until take() collects it. A
        picture already decoded, being decoded or fully cut is skipped. Message thread. */
    void decodeAhead (const std::vector<Resource>& resources, const std::vector<Resource>& keepWhole = {});

    /** A picture kept whole for the life of the store (decoded here on first use). */
    juce::Image whole (Resource resource);

    /** The picture decoded once more (by a worker started ahead, or here), not kept by the store. */
    juce::Image take (Resource resource);

    /** A wanted rectangle of a picture; when it is not cut yet, the picture is decoded (or its worker
        waited for) and every wanted rectangle of it is cut. Message thread. */
    Piece piece (Resource resource, juce::Rectangle<int> area);

    /** A picture made for a pixel size and shared by every window of that size, e.g. the panel
        resampled to the window: made by make() when no window of that size holds one. Pictures no
        window holds any more are let go. Message thread. */
    juce::Image atSize (int kind, juce::Point<int> size, const std::function<juce::Image()>& make);

    /** Whether a picture of this kind exists at any size. */
    bool hasAnyAtSize (int kind) const;

    /** Every picture the store holds now: pieces, whole pictures, pictures made for a size and pictures
        decoded ahead and not collected yet. Message thread. */
    std::vector<juce::Image> held() const;

    /** Waits for every worker (tests and benchmarks). */
    void finishDecoding();

    /** Hands the memory of pictures just let go back to the system. A decoded printing is made of
        blocks of many MB that the allocator would otherwise keep resident, and reuse only for
        allocations of its own thread's arena. */
    static void returnFreedMemory();

private:
    using Key = std::tuple<const void*, int, int, int, int>;
    struct Worker
    {
        std::thread thread;
        juce::Image decoded; // for take(), when the picture is neither cut nor kept
    };

    static juce::Image decode (Resource resource);
    /** Copies out every wanted rectangle of a picture not cut yet. Called with the lock held. */
    void cutLocked (Resource resource, const juce::Image& picture);
    bool allCutLocked (Resource resource) const;
    /** Joins the worker of a picture, if there is one; returns what it left for take(). */
    juce::Image joinWorker (Resource resource);

    mutable std::mutex lock;
    std::map<const void*, std::vector<juce::Rectangle<int>>> wanted;
    std::map<Key, Piece> pieces;
    std::map<const void*, juce::Image> wholes;
    std::map<const void*, std::unique_ptr<Worker>> workers;
    std::map<std::tuple<int, int, int>, juce::Image> sized;
    int decoding = 0; // workers still running

    JUCE_DECLARE_NON_COPYABLE (FaceplateArt)
};
