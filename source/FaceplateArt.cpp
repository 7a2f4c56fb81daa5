#include "FaceplateArt.h"

#include <algorithm>
#include <cstring>

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

namespace
{
std::tuple<const void*, int, int, int, int> keyOf (const void* data, juce::Rectangle<int> area)
{
    return { data, area.getX(), area.getY(), area.getWidth(), area.getHeight() };
}

/** An image of its own holding a copy of the area's pixels. */
juce::Image copyOf (const juce::Image& picture, juce::Rectangle<int> area)
{
    juce::Image copy (picture.getFormat(), area.getWidth(), area.getHeight(), false);
    auto source = picture; // the same pixels (BitmapData wants a non-const image)
    const juce::Image::BitmapData from (source, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                        juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (copy, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < area.getHeight(); ++y)
        std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) (area.getWidth() * from.pixelStride));
    return copy;
}
} // namespace

FaceplateArt::~FaceplateArt()
{
    finishDecoding();
}

juce::Image FaceplateArt::decode (Resource resource)
{
    if (resource.first == nullptr || resource.second <= 0)
        return {};
    return juce::ImageFileFormat::loadFrom (resource.first, (size_t) resource.second);
}

void FaceplateArt::want (Resource resource, const std::vector<juce::Rectangle<int>>& areas)
{
    if (resource.first == nullptr)
        return;
    const std::lock_guard<std::mutex> hold (lock);
    auto& list = wanted[resource.first];
    for (const auto& area : areas)
        if (! area.isEmpty() && std::find (list.begin(), list.end(), area) == list.end())
            list.push_back (area);
}

bool FaceplateArt::allCutLocked (Resource resource) const
{
    const auto w = wanted.find (resource.first);
    if (w == wanted.end())
        return false;
    return std::all_of (w->second.begin(), w->second.end(),
                        [&] (const auto& area) { return pieces.count (keyOf (resource.first, area)) > 0; });
}

void FaceplateArt::cutLocked (Resource resource, const juce::Image& picture)
{
    const auto w = wanted.find (resource.first);
    if (w == wanted.end())
        return;
    for (const auto& area : w->second)
    {
        const auto key = keyOf (resource.first, area);
        if (pieces.count (key) > 0)
            continue;
        Piece piece;
        piece.area = area.getIntersection (picture.getBounds());
        if (! piece.area.isEmpty())
            piece.image = copyOf (picture, piece.area);
        pieces[key] = piece;
    }
}

void FaceplateArt::decodeAhead (const std::vector<Resource>& resources, const std::vector<Resource>& keepWhole)
{
    const std::lock_guard<std::mutex> hold (lock);
    const auto start = [this] (Resource resource, bool keep)
    {
        if (resource.first == nullptr || resource.second <= 0 || workers.count (resource.first) > 0
            || wholes.count (resource.first) > 0)
            return;
        const bool cut = wanted.count (resource.first) > 0;
        if (cut && allCutLocked (resource))
            return;

        auto worker = std::make_unique<Worker>();
        auto* w = worker.get();
        workers[resource.first] = std::move (worker);
        ++decoding;
        w->thread = std::thread ([this, w, resource, keep, cut]
        {
            auto picture = decode (resource);
            bool last = false;
            {
                const std::lock_guard<std::mutex> done (lock);
                if (keep)
                    wholes[resource.first] = picture;
                else if (cut)
                    cutLocked (resource, picture);
                else
                    w->decoded = picture;
                picture = {}; // a cut picture goes here, on its own thread
                last = --decoding == 0;
            }
            if (last)
                returnFreedMemory();
        });
    };
    for (const auto& resource : resources)
        start (resource, false);
    for (const auto& resource : keepWhole)
        start (resource, true);
}

juce::Image FaceplateArt::joinWorker (Resource resource)
{
    std::unique_ptr<Worker> worker;
    {
        const std::lock_guard<std::mutex> hold (lock);
        const auto found = workers.find (resource.first);
        if (found == workers.end())
            return {};
        worker = std::move (found->second);
        workers.erase (found);
    }
    if (worker->thread.joinable())
        worker->thread.join();
    return worker->decoded;
}

juce::Image FaceplateArt::whole (Resource resource)
{
    if (resource.first == nullptr || resource.second <= 0)
        return {};
    {
        const std::lock_guard<std::mutex> hold (lock);
        if (const auto found = wholes.find (resource.first); found != wholes.end())
            return found->second;
    }
    auto picture = joinWorker (resource);
    const std::lock_guard<std::mutex> hold (lock);
    if (const auto found = wholes.find (resource.first); found != wholes.end())
        return found->second;
    if (picture.isNull())
        picture = decode (resource);
    wholes[resource.first] = picture;
    return picture;
}

juce::Image FaceplateArt::take (Resource resource)
{
    auto picture = joinWorker (resource);
    if (picture.isNull())
    {
        const std::lock_guard<std::mutex> hold (lock);
        if (const auto found = wholes.find (resource.first); found != wholes.end())
            return found->second;
    }
    return picture.isNull() ? decode (resource) : picture;
}

FaceplateArt::Piece FaceplateArt::piece (Resource resource, juce::Rectangle<int> area)
{
    if (resource.first == nullptr || resource.second <= 0 || area.isEmpty())
        return {};
    const auto key = keyOf (resource.first, area);
    {
        const std::lock_guard<std::mutex> hold (lock);
        if (const auto found = pieces.find (key); found != pieces.end())
            return found->second;
    }

    // Not cut yet: from the worker decoding the picture, or from a picture decoded here.
    joinWorker (resource);
    {
        const std::lock_guard<std::mutex> hold (lock);
        if (const auto found = pieces.find (key); found != pieces.end())
            return found->second;
    }
    want (resource, { area });
    {
        const auto picture = decode (resource);
        const std::lock_guard<std::mutex> hold (lock);
        cutLocked (resource, picture);
    }
    returnFreedMemory();
    const std::lock_guard<std::mutex> hold (lock);
    return pieces[key];
}

juce::Image FaceplateArt::atSize (int kind, juce::Point<int> size, const std::function<juce::Image()>& make)
{
    // What no window holds any more (only this map does) goes.
    for (auto it = sized.begin(); it != sized.end();)
        it = it->second.getReferenceCount() <= 1 ? sized.erase (it) : std::next (it);

    const auto key = std::make_tuple (kind, size.x, size.y);
    if (const auto found = sized.find (key); found != sized.end())
        return found->second;
    auto image = make();
    sized[key] = image;
    returnFreedMemory(); // what make() decoded to make it
    return image;
}

bool FaceplateArt::hasAnyAtSize (int kind) const
{
    return std::any_of (sized.begin(), sized.end(), [kind] (const auto& entry) { return std::get<0> (entry.first) == kind; });
}

std::vector<juce::Image> FaceplateArt::held() const
{
    const std::lock_guard<std::mutex> hold (lock);
    std::vector<juce::Image> images;
    for (const auto& entry : pieces)
        images.push_back (entry.second.image);
    for (const auto& entry : wholes)
        images.push_back (entry.second);
    for (const auto& entry : sized)
        images.push_back (entry.second);
    for (const auto& entry : workers)
        images.push_back (entry.second->decoded);
    images.erase (std::remove_if (images.begin(), images.end(), [] (const auto& i) { return i.isNull(); }), images.end());
    return images;
}

void FaceplateArt::returnFreedMemory()
{
   #if defined(__GLIBC__)
    malloc_trim (0);
   #endif
}

void FaceplateArt::finishDecoding()
{
    for (;;)
    {
        Resource next { nullptr, 0 };
        {
            const std::lock_guard<std::mutex> hold (lock);
            if (workers.empty())
                return;
            next.first = workers.begin()->first;
        }
        joinWorker (next);
    }
}
