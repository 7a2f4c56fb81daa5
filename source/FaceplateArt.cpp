#include "FaceplateArt.h"

#include <algorithm>
#include <cstring>

#include <csetjmp>

#include <png.h>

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
/** Reads a PNG from memory row by row and copies the given areas out of it on the way, so that no
    whole picture is ever held (and reading stops below the lowest area). The pixels are the ones
    JUCE's own PNG reader makes: the same conversions, then premultiplied ARGB, or RGB for a picture
    without alpha. False when the data is no PNG this can read row by row (an interlaced one). */
class RowByRowPng
{
public:
    static bool cut (FaceplateArt::Resource resource, const std::vector<juce::Rectangle<int>>& areas,
                     std::vector<FaceplateArt::Piece>& pieces)
    {
        if (resource.second < 8 || png_sig_cmp ((png_const_bytep) resource.first, 0, 8) != 0)
            return false;
        auto* png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (png == nullptr)
            return false;
        auto* info = png_create_info_struct (png);
        RowByRowPng reader { resource };
        const auto ok = info != nullptr && reader.read (png, info, areas, pieces);
        png_destroy_read_struct (&png, info != nullptr ? &info : nullptr, nullptr);
        return ok;
    }

private:
    explicit RowByRowPng (FaceplateArt::Resource r) : data (static_cast<const png_byte*> (r.first)), size ((size_t) r.second) {}

    static void readCallback (png_structp png, png_bytep out, png_size_t length)
    {
        auto& self = *static_cast<RowByRowPng*> (png_get_io_ptr (png));
        if (length > self.size - self.position)
            png_error (png, "truncated");
        std::memcpy (out, self.data + self.position, length);
        self.position += length;
    }

    /** The header, with JUCE's conversions set up. No C++ object may live across the error jump, so
        libpng is only called from here and from readRow. */
    static bool readHeader (png_structp png, png_infop info, png_uint_32& width, png_uint_32& height, bool& alpha)
    {
        if (setjmp (png_jmpbuf (png)) != 0)
            return false;

        png_read_info (png, info);
        int bitDepth = 0, colourType = 0, interlace = 0;
        png_get_IHDR (png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
        if (interlace != PNG_INTERLACE_NONE)
            return false;

        if (bitDepth == 16)
            png_set_strip_16 (png);
        if (colourType == PNG_COLOR_TYPE_PALETTE || bitDepth < 8)
            png_set_expand (png);
        if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb (png);
        png_bytep transAlpha = nullptr;
        png_color_16p transColour = nullptr;
        int transparent = 0;
        png_get_tRNS (png, info, &transAlpha, &transparent, &transColour);
        if (png_get_valid (png, info, PNG_INFO_tRNS))
            png_set_expand (png);
        png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);
        png_read_update_info (png, info);

        alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || transparent != 0;
        return true;
    }

    static bool readRow (png_structp png, png_bytep row)
    {
        if (setjmp (png_jmpbuf (png)) != 0)
            return false;
        png_read_row (png, row, nullptr);
        return true;
    }

    bool read (png_structp png, png_infop info, const std::vector<juce::Rectangle<int>>& areas,
               std::vector<FaceplateArt::Piece>& pieces)
    {
        png_set_read_fn (png, this, readCallback);
        png_uint_32 width = 0, height = 0;
        bool alpha = false;
        if (! readHeader (png, info, width, height, alpha))
            return false;

        const juce::Rectangle<int> bounds (0, 0, (int) width, (int) height);
        int bottom = 0;
        pieces.clear();
        std::vector<std::unique_ptr<juce::Image::BitmapData>> targets;
        for (const auto& area : areas)
        {
            FaceplateArt::Piece piece;
            piece.area = area.getIntersection (bounds);
            if (! piece.area.isEmpty())
            {
                piece.image = juce::Image (alpha ? juce::Image::ARGB : juce::Image::RGB,
                                           piece.area.getWidth(), piece.area.getHeight(), alpha);
                bottom = juce::jmax (bottom, piece.area.getBottom());
            }
            pieces.push_back (piece);
        }
        for (auto& piece : pieces)
            targets.push_back (piece.image.isValid()
                                   ? std::make_unique<juce::Image::BitmapData> (piece.image, juce::Image::BitmapData::writeOnly)
                                   : nullptr);

        std::vector<png_byte> row ((size_t) width * 4);
        for (int y = 0; y < bottom; ++y)
        {
            if (! readRow (png, row.data()))
                return false;
            for (size_t i = 0; i < pieces.size(); ++i)
            {
                const auto& area = pieces[i].area;
                if (targets[i] == nullptr || y < area.getY() || y >= area.getBottom())
                    continue;
                const auto* src = row.data() + 4 * area.getX();
                auto* dest = targets[i]->getLinePointer (y - area.getY());
                for (int x = 0; x < area.getWidth(); ++x, src += 4, dest += targets[i]->pixelStride)
                {
                    if (alpha)
                    {
                        reinterpret_cast<juce::PixelARGB*> (dest)->setARGB (src[3], src[0], src[1], src[2]);
                        reinterpret_cast<juce::PixelARGB*> (dest)->premultiply();
                    }
                    else
                    {
                        reinterpret_cast<juce::PixelRGB*> (dest)->setARGB (0, src[0], src[1], src[2]);
                    }
                }
            }
        }
        return true;
    }

    const png_byte* data;
    size_t size, position = 0;
};
} // namespace

FaceplateArt::FaceplateArt (int keepTakenMs) : keepTaken (keepTakenMs) {}

FaceplateArt::~FaceplateArt()
{
    stopTimer();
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

void FaceplateArt::cut (Resource resource)
{
    std::vector<juce::Rectangle<int>> areas;
    {
        const std::lock_guard<std::mutex> hold (lock);
        if (const auto w = wanted.find (resource.first); w != wanted.end())
            for (const auto& area : w->second)
                if (pieces.count (keyOf (resource.first, area)) == 0)
                    areas.push_back (area);
    }
    if (areas.empty())
        return;

    std::vector<Piece> cutOut;
    if (RowByRowPng::cut (resource, areas, cutOut))
    {
        const std::lock_guard<std::mutex> hold (lock);
        for (size_t i = 0; i < areas.size(); ++i)
            pieces[keyOf (resource.first, areas[i])] = cutOut[i];
        return;
    }

    // Not a PNG that can be read row by row: decoded whole, for a moment.
    {
        const auto picture = decode (resource);
        const std::lock_guard<std::mutex> hold (lock);
        cutLocked (resource, picture);
    }
    returnFreedMemory();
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
        w->thread = std::thread ([this, w, resource, keep, toCut = cut]
        {
            if (toCut)
            {
                this->cut (resource);
                return;
            }
            const auto picture = decode (resource);
            const std::lock_guard<std::mutex> done (lock);
            if (keep)
                wholes[resource.first] = picture;
            else
                w->decoded = picture;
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

juce::Image FaceplateArt::keptWhole (const void* data) const
{
    const std::lock_guard<std::mutex> hold (lock);
    const auto found = wholes.find (data);
    return found != wholes.end() ? found->second : juce::Image();
}

juce::Image FaceplateArt::whole (Resource resource)
{
    if (resource.first == nullptr || resource.second <= 0)
        return {};
    if (auto kept = keptWhole (resource.first); kept.isValid())
        return kept;
    auto picture = joinWorker (resource); // its worker may have kept it meanwhile
    if (auto kept = keptWhole (resource.first); kept.isValid())
        return kept;
    if (picture.isNull())
        picture = decode (resource);
    const std::lock_guard<std::mutex> hold (lock);
    wholes[resource.first] = picture;
    return picture;
}

juce::Image FaceplateArt::take (Resource resource)
{
    if (resource.first == nullptr || resource.second <= 0)
        return {};
    auto picture = taken[resource.first];
    if (picture.isNull())
        picture = joinWorker (resource);
    if (picture.isNull())
        if (auto kept = keptWhole (resource.first); kept.isValid())
            return kept;
    if (picture.isNull())
        picture = decode (resource);
    taken[resource.first] = picture;
    startTimer (keepTaken); // from now
    return picture;
}

void FaceplateArt::timerCallback()
{
    stopTimer();
    taken.clear();
    returnFreedMemory();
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
    cut (resource);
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
    return image;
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
    for (const auto& entry : taken)
        images.push_back (entry.second);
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
