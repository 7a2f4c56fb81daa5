/*
 * Keeps decoded pictures in images whose pixels live in their own memory mappings, and hands out
 * whole pictures, cut rectangles or copies made for a size. Rectangles registered with want() are
 * cut by cut(), which reads a PNG row by row and any other format through decode(); decodeAhead()
 * can run either on a thread per picture. The getters look in the maps first, then collect the
 * worker through joinWorker(), and decode on the calling thread as a last resort. One mutex guards
 * the maps that workers touch and is not held while a picture is decoded or a thread joined; the
 * maps for sizes and for take() are left to the message thread.
 */
#include "FaceplateArt.h"

#include <algorithm>
#include <cstdio> // before jpeglib.h, which uses FILE
#include <cstring>
#include <limits>
#include <system_error>

#include <csetjmp>

#include <jpeglib.h>
#include <png.h>
#include <sys/mman.h>

namespace
{
// The key holds the rectangle as it was asked for, before clipping. Look a piece up with that
// rectangle and not with Piece::area, which may be smaller.
std::tuple<const void*, int, int, int, int> keyOf (const void* data, juce::Rectangle<int> area)
{
    return { data, area.getX(), area.getY(), area.getWidth(), area.getHeight() };
}

/** Zeroed memory mapped for itself alone: unmapping it hands it back to the system at once. Its
    pages are mapped in together (a picture is written whole right after). No memory (a null data)
    when the size is 0 or the system maps no more. */
class MappedBlock
{
public:
    explicit MappedBlock (size_t bytes) : size (bytes)
    {
        // mmap refuses a length of 0, so nothing is asked for and data stays null.
        if (size == 0)
            return;
        auto* block = ::mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        // mmap reports failure as MAP_FAILED, which is not a null pointer; it is turned into null
        // here because the destructor and isMapped() test for null.
        data = block != MAP_FAILED ? static_cast<juce::uint8*> (block) : nullptr;
    }

    ~MappedBlock()
    {
        if (data != nullptr)
            ::munmap (data, size);
    }

    juce::uint8* data = nullptr;
    const size_t size;

    JUCE_DECLARE_NON_COPYABLE (MappedBlock)
};

/** The pixels of a software image (laid out as JUCE's own) in a MappedBlock. */
class MappedPixelData : public juce::ImagePixelData
{
public:
    // Rows are padded to a multiple of 4 bytes: an RGB row 5 pixels wide takes 15 bytes, and (15 +
    // 3) & ~3 makes it 16. A width or height of 0 counts as 1, so the block is not empty and a
    // null pointer can only mean that mapping failed.
    MappedPixelData (juce::Image::PixelFormat format, int w, int h)
        : ImagePixelData (format, w, h),
          pixelStride (format == juce::Image::RGB ? 3 : (format == juce::Image::ARGB ? 4 : 1)),
          lineStride ((pixelStride * juce::jmax (1, w) + 3) & ~3),
          pixels ((size_t) lineStride * (size_t) juce::jmax (1, h))
    {
    }

    bool isMapped() const noexcept { return pixels.data != nullptr; }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        // Tells JUCE's listeners that the pixels are about to change, since a context is made for
        // drawing into them.
        sendDataChangeMessage();
        // The Image made from *this takes a counted reference, so the pixels outlive the renderer.
        // This object must therefore already be owned by a reference-counted pointer.
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }

    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
    {
        // Byte offset of pixel (x, y). In an ARGB image 10 wide the line stride is 40, so (2, 3)
        // lies at 2 * 4 + 3 * 40 = 128. The size set below is what remains of the block from
        // there.
        const auto offset = (size_t) x * (size_t) pixelStride + (size_t) y * (size_t) lineStride;
        bitmap.data = pixels.data + offset;
        bitmap.size = (size_t) height * (size_t) lineStride - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = lineStride;
        bitmap.pixelStride = pixelStride;
        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    juce::ImagePixelData::Ptr clone() override;
    std::unique_ptr<juce::ImageType> createType() const override;

private:
    // Must stay declared before pixels: members are initialised in this order, and the size of the
    // block is computed from lineStride.
    const int pixelStride, lineStride;
    MappedBlock pixels;

    JUCE_LEAK_DETECTOR (MappedPixelData)
};

class MappedImageType : public juce::ImageType
{
public:
    // The clear flag matters only for the heap fallback, as freshly mapped anonymous memory is
    // already zero. When mapping fails, the unusable object is freed as its pointer goes out of
    // scope.
    juce::ImagePixelData::Ptr create (juce::Image::PixelFormat format, int width, int height, bool clear) const override
    {
        juce::ImagePixelData::Ptr mapped (*new MappedPixelData (format, width, height));
        if (static_cast<MappedPixelData&> (*mapped).isMapped())
            return mapped;
        return juce::SoftwareImageType().create (format, width, height, clear);
    }

    int getTypeID() const override { return 0x51f0a7; } // none of JUCE's own types
};

// Copies row by row through BitmapData because the new image may have come from the heap fallback,
// whose line stride is its own business. Only the width * pixelStride bytes in use are copied,
// without the padding.
juce::ImagePixelData::Ptr MappedPixelData::clone()
{
    auto copy = MappedImageType().create (pixelFormat, width, height, false);
    juce::Image to (copy);
    const juce::Image::BitmapData dest (to, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        std::memcpy (dest.getLinePointer (y), pixels.data + (size_t) y * (size_t) lineStride, (size_t) (width * pixelStride));
    return copy;
}

// JUCE asks an image for its type when it makes another of the same kind, so those images get
// mapped memory too.
std::unique_ptr<juce::ImageType> MappedPixelData::createType() const
{
    return std::make_unique<MappedImageType>();
}

/** An image of its own holding a copy of the area's pixels. */
juce::Image copyOf (const juce::Image& picture, juce::Rectangle<int> area)
{
    // Needs no clearing, since the loop below writes each row in full. The area must lie inside
    // the picture; cutLocked() clips it beforehand.
    auto copy = FaceplateArt::mappedImage (picture.getFormat(), area.getWidth(), area.getHeight(), false);
    auto source = picture; // the same pixels (BitmapData wants a non-const image)
    const juce::Image::BitmapData from (source, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                        juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (copy, juce::Image::BitmapData::writeOnly);
    // The two images have different line strides: for an area 100 wide in an ARGB picture 3200
    // wide, 400 bytes are copied per row while the source advances by 12800.
    for (int y = 0; y < area.getHeight(); ++y)
        std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) (area.getWidth() * from.pixelStride));
    return copy;
}
/** Reads a PNG from memory row by row and copies the given areas out of it on the way, into mapped
    images, so that no whole picture is ever held (and reading stops below the lowest area). The
    pixels are the ones JUCE's own PNG reader makes: the same conversions, then premultiplied ARGB,
    or RGB for a picture without alpha. An interlaced PNG, whose rows come together only in its last
    pass, is read whole into mapped memory first. False when the data is no PNG libpng can read. */
class RowByRowPng
{
public:
    // On success pieces holds one entry per area, in the same order. On failure it may be partly
    // filled and must not be used.
    static bool cut (FaceplateArt::Resource resource, const std::vector<juce::Rectangle<int>>& areas,
                     std::vector<FaceplateArt::Piece>& pieces)
    {
        if (resource.second < 8 || png_sig_cmp ((png_const_bytep) resource.first, 0, 8) != 0)
            return false;
        // With no error handlers given, libpng's own are used, and these end in a jump to the last
        // setjmp on this struct. So each libpng call that can fail needs a live setjmp around it.
        auto* png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (png == nullptr)
            return false;
        auto* info = png_create_info_struct (png);
        RowByRowPng reader { resource };
        const auto ok = info != nullptr && reader.read (png, info, areas, pieces);
        // Reached on success and failure alike, so read() can return early without releasing
        // anything of libpng's.
        png_destroy_read_struct (&png, info != nullptr ? &info : nullptr, nullptr);
        return ok;
    }

private:
    explicit RowByRowPng (FaceplateArt::Resource r) : data (static_cast<const png_byte*> (r.first)), size ((size_t) r.second) {}

    static void readCallback (png_structp png, png_bytep out, png_size_t length)
    {
        auto& self = *static_cast<RowByRowPng*> (png_get_io_ptr (png));
        // Compared by subtraction, which cannot wrap because position never passes size. png_error
        // does not return: it jumps back into whichever wrapper made the libpng call.
        if (length > self.size - self.position)
            png_error (png, "truncated");
        std::memcpy (out, self.data + self.position, length);
        self.position += length;
    }

    /** The header, with JUCE's conversions set up. No C++ object may live across the error jump, so
        libpng is only called from here and from readRow. */
    static bool readHeader (png_structp png, png_infop info, png_uint_32& width, png_uint_32& height, bool& alpha,
                            bool& interlaced)
    {
        // A jump target is valid only while the function that called setjmp is still running, so
        // readHeader, readRow and readAll each set their own.
        if (setjmp (png_jmpbuf (png)) != 0)
            return false;

        png_read_info (png, info);
        int bitDepth = 0, colourType = 0, interlace = 0;
        png_get_IHDR (png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
        interlaced = interlace != PNG_INTERLACE_NONE;
        if (interlaced)
            png_set_interlace_handling (png);

        // The conversions from here on bring every kind of PNG to 8-bit RGBA, the 4 bytes per
        // pixel that read() counts on. They have to be requested before png_read_update_info.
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
        // Adds an opaque fourth byte only where the converted rows have no alpha of their own.
        png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);
        png_read_update_info (png, info);

        // Judged from the file's own colour type and transparency entry, not from the converted
        // rows, which have a fourth byte in any case.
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

    static bool readAll (png_structp png, png_bytepp rows)
    {
        if (setjmp (png_jmpbuf (png)) != 0)
            return false;
        png_read_image (png, rows);
        return true;
    }

    bool read (png_structp png, png_infop info, const std::vector<juce::Rectangle<int>>& areas,
               std::vector<FaceplateArt::Piece>& pieces)
    {
        // libpng keeps the pointer to this reader and passes it to readCallback, so the reader
        // must stay in place for as long as rows are read.
        png_set_read_fn (png, this, readCallback);
        png_uint_32 width = 0, height = 0;
        bool alpha = false, interlaced = false;
        if (! readHeader (png, info, width, height, alpha, interlaced))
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
                piece.image = FaceplateArt::mappedImage (alpha ? juce::Image::ARGB : juce::Image::RGB,
                                                         piece.area.getWidth(), piece.area.getHeight(), alpha);
                bottom = juce::jmax (bottom, piece.area.getBottom());
            }
            // An area that misses the picture still gets an entry, with a null image, so that
            // pieces[i] goes on matching areas[i]; the caller pairs them by index.
            pieces.push_back (piece);
        }
        for (auto& piece : pieces)
            targets.push_back (piece.image.isValid()
                                   ? std::make_unique<juce::Image::BitmapData> (piece.image, juce::Image::BitmapData::writeOnly)
                                   : nullptr);

        // Every row arrives as RGBA, so a picture 3200 wide needs 12800 bytes a row. Held whole,
        // as an interlaced one 1440 high must be, that is 18,432,000 bytes.
        const auto rowBytes = (size_t) width * 4;
        // Just one of the two buffers gets memory: the single row for a plain PNG, the mapped
        // block for an interlaced one.
        std::vector<png_byte> row (interlaced ? 0 : rowBytes);
        const MappedBlock all (interlaced ? rowBytes * height : 0);
        if (interlaced)
        {
            if (all.data == nullptr)
                return false;
            std::vector<png_bytep> rows (height);
            for (size_t y = 0; y < rows.size(); ++y)
                rows[y] = all.data + y * rowBytes;
            if (! readAll (png, rows.data()))
                return false;
        }

        // Rows have to be read in order from the top, also those no area covers. If the lowest
        // area ends at row 300 of 1440, the other 1140 are not decoded; if all areas are empty,
        // none is.
        for (int y = 0; y < bottom; ++y)
        {
            if (! interlaced && ! readRow (png, row.data()))
                return false;
            const auto* line = interlaced ? all.data + (size_t) y * rowBytes : row.data();
            for (size_t i = 0; i < pieces.size(); ++i)
            {
                const auto& area = pieces[i].area;
                if (targets[i] == nullptr || y < area.getY() || y >= area.getBottom())
                    continue;
                const auto* src = line + 4 * area.getX();
                auto* dest = targets[i]->getLinePointer (y - area.getY());
                for (int x = 0; x < area.getWidth(); ++x, src += 4, dest += targets[i]->pixelStride)
                {
                    if (alpha)
                    {
                        // The source bytes are in the order R, G, B, A, while setARGB takes alpha
                        // first. JUCE's ARGB images hold premultiplied colour: red 200 at alpha
                        // 128 becomes about 100.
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

    // Borrowed, not copied: the resource must stay in memory during the read.
    const png_byte* data;
    size_t size, position = 0;
};

/** Reads a JPEG from memory into a mapped image: the pixels JUCE's own JPEG reader makes (libjpeg's
    RGB output with its default decoding, in an RGB image). A null image when the data is no JPEG
    libjpeg can read. */
class JpegPicture
{
public:
    static juce::Image read (FaceplateArt::Resource resource)
    {
        const auto* data = static_cast<const unsigned char*> (resource.first);
        // The length is tested before the bytes are looked at. Data without the JPEG start marker
        // is turned away before libjpeg is set up.
        if (resource.second < 3 || data[0] != 0xff || data[1] != 0xd8)
            return {};

        Errors errors;
        // Zeroed so that jpeg_destroy_decompress finds nothing to free should creation itself
        // fail.
        jpeg_decompress_struct info {};
        info.err = jpeg_std_error (&errors.manager);
        // Set after jpeg_std_error, which fills in the whole manager and would overwrite it.
        // libjpeg's default handler would end the process.
        errors.manager.error_exit = fail;
        // Warnings are dropped silently, so a damaged JPEG that libjpeg can still get through
        // yields a picture.
        errors.manager.emit_message = [] (j_common_ptr, int) {};
        errors.manager.output_message = [] (j_common_ptr) {};

        juce::Image picture;
        if (start (info, errors, data, (unsigned long) resource.second))
        {
            const auto width = (int) info.output_width, height = (int) info.output_height;
            picture = FaceplateArt::mappedImage (juce::Image::RGB, width, height, false);
            std::vector<JSAMPLE> row ((size_t) width * 3);
            bool complete = true;
            {
                const juce::Image::BitmapData to (picture, juce::Image::BitmapData::writeOnly);
                for (int y = 0; y < height && complete; ++y)
                {
                    complete = readLine (info, errors, row.data());
                    const auto* src = row.data();
                    auto* dest = to.getLinePointer (y);
                    for (int x = 0; complete && x < width; ++x, src += 3, dest += to.pixelStride)
                        reinterpret_cast<juce::PixelRGB*> (dest)->setARGB (0xff, src[0], src[1], src[2]);
                }
            }
            // A picture that broke off midway is thrown away whole; decode() then tries JUCE's
            // loader.
            if (! complete)
                picture = {};
        }
        jpeg_destroy_decompress (&info);
        return picture;
    }

private:
    struct Errors
    {
        // Must stay the first member: fail() gets a pointer to the manager and casts it to the
        // Errors around it.
        jpeg_error_mgr manager;
        std::jmp_buf jump;
    };

    [[noreturn]] static void fail (j_common_ptr info)
    {
        std::longjmp (reinterpret_cast<Errors*> (info->err)->jump, 1);
    }

    /** As in RowByRowPng, no C++ object may live across the error jump: libjpeg is only called here
        and from readLine (and destroyed, which never fails). */
    static bool start (jpeg_decompress_struct& info, Errors& errors, const unsigned char* data, unsigned long size)
    {
        if (setjmp (errors.jump) != 0)
            return false;
        jpeg_create_decompress (&info);
        jpeg_mem_src (&info, data, size);
        if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK)
            return false;
        // Has to come between reading the header, which sets the default colour space, and
        // starting decompression, which uses it.
        info.out_color_space = JCS_RGB;
        // Three components are required because the row buffer in read() holds width * 3 samples.
        return jpeg_start_decompress (&info) != 0 && info.output_components == 3;
    }

    static bool readLine (jpeg_decompress_struct& info, Errors& errors, JSAMPROW row)
    {
        if (setjmp (errors.jump) != 0)
            return false;
        return jpeg_read_scanlines (&info, &row, 1) == 1;
    }
};
} // namespace

FaceplateArt::FaceplateArt (int keepTakenMs) : keepTaken (keepTakenMs) {}

FaceplateArt::~FaceplateArt()
{
    stopTimer();
    // Workers use this object's lock and maps, so they must be finished before the members go.
    // Destroying a thread that is still joinable would also terminate the process.
    finishDecoding();
}

juce::Image FaceplateArt::decode (Resource resource)
{
    if (resource.first == nullptr || resource.second <= 0)
        return {};
    // PNG and JPEG are read into mapped images; any other format by JUCE, onto the heap.
    constexpr auto most = std::numeric_limits<int>::max();
    std::vector<Piece> whole;
    // The oversized rectangle is clipped to the picture's bounds, which gives the whole picture as
    // a single piece.
    if (RowByRowPng::cut (resource, { { 0, 0, most, most } }, whole))
        return whole.front().image;
    if (auto picture = JpegPicture::read (resource); picture.isValid())
        return picture;
    return juce::ImageFileFormat::loadFrom (resource.first, (size_t) resource.second);
}

void FaceplateArt::want (Resource resource, const std::vector<juce::Rectangle<int>>& areas)
{
    if (resource.first == nullptr)
        return;
    const std::lock_guard<std::mutex> hold (lock);
    // Creates the entry even when no area is added. A picture with an empty list counts as fully
    // cut, and decodeAhead() then skips it.
    auto& list = wanted[resource.first];
    for (const auto& area : areas)
        if (! area.isEmpty() && std::find (list.begin(), list.end(), area) == list.end())
            list.push_back (area);
}

// Call with the lock held. False for a picture that has no registered areas at all.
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
        // Stored even when the piece is empty, because the area missed the picture or the picture
        // is null. The key then counts as cut and the picture is not decoded again for it.
        pieces[key] = piece;
    }
}

void FaceplateArt::cut (Resource resource)
{
    // The missing areas are copied out under the lock so that the slow decoding can run without
    // it.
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

    // Not a PNG: decoded whole, for a moment.
    const auto picture = decode (resource);
    // The lock was free during decoding, so cutLocked() checks again which pieces are still
    // missing.
    const std::lock_guard<std::mutex> hold (lock);
    cutLocked (resource, picture);
}

void FaceplateArt::decodeAhead (const std::vector<Resource>& resources, const std::vector<Resource>& keepWhole)
{
    std::vector<std::pair<Worker*, std::function<void()>>> jobs;
    {
        const std::lock_guard<std::mutex> hold (lock);
        const auto add = [this, &jobs] (Resource resource, bool keep)
        {
            // Each picture has at most one worker. The plain list is added first, so a picture in
            // both lists gets its job from that one.
            if (resource.first == nullptr || resource.second <= 0 || workers.count (resource.first) > 0
                || wholes.count (resource.first) > 0)
                return;
            // Registered rectangles take precedence over keepWhole: such a picture is cut, and no
            // whole copy is stored.
            const bool cut = wanted.count (resource.first) > 0;
            if (cut && allCutLocked (resource))
                return;

            auto worker = std::make_unique<Worker>();
            // The job writes through this plain pointer. It stays valid because the map owns the
            // worker by unique_ptr, and joinWorker() joins the thread before the worker is
            // destroyed.
            auto* w = worker.get();
            workers[resource.first] = std::move (worker);
            jobs.emplace_back (w, [this, w, resource, keep, toCut = cut]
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
            add (resource, false);
        for (const auto& resource : keepWhole)
            add (resource, true);
    }
    // Started without the lock held: a job that gets no thread is done here, and takes the lock.
    for (auto& [worker, job] : jobs)
        worker->thread = startOrDoHere (std::move (job));
}

juce::Image FaceplateArt::joinWorker (Resource resource)
{
    std::unique_ptr<Worker> worker;
    {
        const std::lock_guard<std::mutex> hold (lock);
        const auto found = workers.find (resource.first);
        if (found == workers.end())
            return {};
        // Taken out of the map under the lock but joined after releasing it: the job needs the
        // same lock to store its result, so joining with it held would deadlock.
        worker = std::move (found->second);
        workers.erase (found);
    }
    // Not joinable when no thread could be started and decodeAhead() did the job itself.
    if (worker->thread.joinable())
        worker->thread.join();
    // Null when the job cut the picture or kept it whole. Once the thread is joined, nothing else
    // writes here, so no lock is needed.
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
    // No worker left a picture: none was started, it cut the picture into pieces, or the decoding
    // failed.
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
    // A picture already kept whole is handed out as it is, without an entry's pixels in taken and
    // without starting the timer.
    if (picture.isNull())
        if (auto kept = keptWhole (resource.first); kept.isValid())
            return kept;
    if (picture.isNull())
        picture = decode (resource);
    taken[resource.first] = picture;
    // Starting a running timer restarts its countdown: with 1000 ms, calls at 0 and 600 ms let the
    // picture go at about 1600 ms.
    startTimer (keepTaken); // from now
    return picture;
}

void FaceplateArt::timerCallback()
{
    // JUCE timers repeat until stopped, and this one is needed once. Callers still holding an
    // image keep its pixels alive.
    stopTimer();
    taken.clear();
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
    // Registered first, because cut() works from the wanted list. It also cuts the other
    // registered areas of this picture that are still missing, in the same pass.
    want (resource, { area });
    cut (resource);
    const std::lock_guard<std::mutex> hold (lock);
    // cut() has stored an entry for this key by now, if only an empty one.
    return pieces[key];
}

juce::Image FaceplateArt::atSize (int kind, juce::Point<int> size, const std::function<juce::Image()>& make)
{
    // Clears out unheld pictures before the lookup, so a returned image is found again only if a
    // caller has kept a copy of it.
    letGoUnheld();
    const auto key = std::make_tuple (kind, size.x, size.y);
    if (const auto found = sized.find (key); found != sized.end())
        return found->second;
    auto image = make();
    sized[key] = image;
    return image;
}

// A reference count of 1 means the map's own copy is the last; a null image counts 0 and goes too.
// erase returns the next entry, so the loop never advances an iterator that was erased.
void FaceplateArt::letGoUnheld()
{
    // What no window holds any more (only this map does) goes.
    for (auto it = sized.begin(); it != sized.end();)
        it = it->second.getReferenceCount() <= 1 ? sized.erase (it) : std::next (it);
}

// The returned copies count as references, so letGoUnheld() keeps the sized pictures while this
// list exists.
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
    // Removes the nulls left by empty pieces and by workers that are still running or have stored
    // their result elsewhere.
    images.erase (std::remove_if (images.begin(), images.end(), [] (const auto& i) { return i.isNull(); }), images.end());
    return images;
}

juce::Image FaceplateArt::mappedImage (juce::Image::PixelFormat format, int width, int height, bool clear)
{
    return juce::Image (format, width, height, clear, MappedImageType());
}

std::thread FaceplateArt::startOrDoHere (std::function<void()> work)
{
    try
    {
        // The thread gets a copy of work, leaving the original usable in the handler below. Only a
        // failure to start is caught here, not what work throws on its own thread.
        return std::thread (work);
    }
    catch (const std::system_error&)
    {
        work();
        return {};
    }
}

void FaceplateArt::finishDecoding()
{
    for (;;)
    {
        // Only the address is filled in, which is all joinWorker() looks at.
        Resource next { nullptr, 0 };
        {
            const std::lock_guard<std::mutex> hold (lock);
            if (workers.empty())
                return;
            next.first = workers.begin()->first;
        }
        // Called after the inner block has released the lock, which joinWorker() takes itself. The
        // image it returns is dropped, so a picture decoded ahead for take() has to be decoded
        // again.
        joinWorker (next);
    }
}
