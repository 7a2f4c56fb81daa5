#pragma once

#include <juce_events/juce_events.h>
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

    Only what can be drawn stays decoded. Of the big printings (3200 x 1440) only the rectangles the
    knobs can show are copied out (their lit legends and alternate patches, registered beforehand with
    want()), reading the picture row by row; the panel photograph is decoded to be
    resampled to a window's pixel size and let go a moment after the last resampling (a window
    being resized asks for it again and again). Small pictures (caps, the switch strips) are kept
    whole. Decoding may run ahead on worker threads, so that the pictures of an opening window are
    read side by side.

    The store's pictures keep their pixels in memory mapped for each picture alone (see
    mappedImage()): a decoded picture is a block of many MB, and one let go goes back to the system
    at once, whatever state the host's heap is in.

    JUCE's image cache is not used: it would hold the full pictures for seconds after the last window
    closed, on a timer that must not be left running when the plug-in is unloaded. */
class FaceplateArt : private juce::Timer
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

    /** keepTakenMs: how long a picture handed out by take() stays decoded after it was last asked for. */
    explicit FaceplateArt (int keepTakenMs = 1000);
    ~FaceplateArt() override;

    /** Registers rectangles of a picture that can be drawn: whenever the picture is decoded, they are
        copied out of it. Message thread. */
    void want (Resource resource, const std::vector<juce::Rectangle<int>>& areas);

    /** Starts decoding pictures on worker threads: a picture with wanted rectangles is cut and let go
        there; one listed in keepWhole is kept whole; any other is held until take() collects it. A
        picture already decoded, being decoded or fully cut is skipped. A picture whose thread the
        system does not start is decoded here. Message thread. */
    void decodeAhead (const std::vector<Resource>& resources, const std::vector<Resource>& keepWhole = {});

    /** A picture kept whole for the life of the store (decoded here on first use). */
    juce::Image whole (Resource resource);

    /** The picture decoded once more (by a worker started ahead, or here), kept by the store only
        until keepTakenMs have passed without it being asked for again. Message thread. */
    juce::Image take (Resource resource);

    /** A wanted rectangle of a picture; when it is not cut yet, the picture is decoded (or its worker
        waited for) and every wanted rectangle of it is cut. Message thread. */
    Piece piece (Resource resource, juce::Rectangle<int> area);

    /** A picture made for a pixel size and shared by every window of that size, e.g. the panel
        resampled to the window: made by make() when no window of that size holds one. Pictures no
        window holds any more are let go. Message thread. */
    juce::Image atSize (int kind, juce::Point<int> size, const std::function<juce::Image()>& make);

    /** Lets go of the pictures made for a size that no window holds any more (their window closed
        or changed size). Message thread. */
    void letGoUnheld();

    /** Every picture the store holds now: pieces, whole pictures, pictures made for a size and pictures
        decoded ahead and not collected yet. Message thread. */
    std::vector<juce::Image> held() const;

    /** Waits for every worker (tests and benchmarks). */
    void finishDecoding();

    /** An image whose pixels lie in memory mapped for it alone (zeroed, so clear costs nothing), handed
        back to the system when the image's last copy goes: no heap keeps it resident. On the heap
        only when the system maps no memory. Any thread. */
    static juce::Image mappedImage (juce::Image::PixelFormat format, int width, int height, bool clear);

    /** Starts work on a thread of its own; when the system starts no more threads, does the work
        here and returns a thread that is not joinable. */
    static std::thread startOrDoHere (std::function<void()> work);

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
    /** Cuts every wanted rectangle of a resource not cut yet: a PNG row by row, anything else from
        the picture decoded whole for a moment. Any thread; takes the lock. */
    void cut (Resource resource);
    bool allCutLocked (Resource resource) const;
    /** The picture kept whole for this resource, or a null image. */
    juce::Image keptWhole (const void* data) const;
    /** Joins the worker of a picture, if there is one; returns what it left for take(). */
    juce::Image joinWorker (Resource resource);
    /** Lets go of the pictures take() handed out. */
    void timerCallback() override;

    mutable std::mutex lock;
    std::map<const void*, std::vector<juce::Rectangle<int>>> wanted;
    std::map<Key, Piece> pieces;
    std::map<const void*, juce::Image> wholes;
    std::map<const void*, std::unique_ptr<Worker>> workers;
    std::map<std::tuple<int, int, int>, juce::Image> sized;
    std::map<const void*, juce::Image> taken; // message thread only
    const int keepTaken;

    JUCE_DECLARE_NON_COPYABLE (FaceplateArt)
};
