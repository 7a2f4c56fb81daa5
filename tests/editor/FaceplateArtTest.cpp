// The faceplate's pictures: what the store cuts, keeps, shares and lets go, and what open windows
// hold of them.

#include "EditorAccess.h"
#include "PluginHarness.h"

#include "FaceplateArt.h"
#include "FaceplateWidgets/ChromeSwitch.h"

#include <BinaryData.h>

#include <png.h>

namespace
{
/** A picture whose every pixel differs from its neighbours, so a misplaced copy shows. */
juce::Image patternPicture (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x & 0xff), (juce::uint8) (y & 0xff), (juce::uint8) ((x * 7 + y) & 0xff)));
    return image;
}

juce::MemoryBlock pngOf (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

/** The picture as an interlaced PNG (JUCE writes none): 8-bit RGBA, all seven passes. */
juce::MemoryBlock interlacedPngOf (const juce::Image& image)
{
    juce::MemoryBlock out;
    auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto* info = png_create_info_struct (png);
    png_set_write_fn (png, &out, [] (png_structp p, png_bytep data, png_size_t size)
                      { static_cast<juce::MemoryBlock*> (png_get_io_ptr (p))->append (data, size); }, nullptr);
    const auto w = image.getWidth(), h = image.getHeight();
    png_set_IHDR (png, info, (png_uint_32) w, (png_uint_32) h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7,
                  PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info (png, info);
    std::vector<png_byte> pixels ((size_t) (w * h * 4));
    std::vector<png_bytep> rows ((size_t) h);
    for (int y = 0; y < h; ++y)
    {
        rows[(size_t) y] = pixels.data() + (size_t) (y * w * 4);
        for (int x = 0; x < w; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            auto* p = rows[(size_t) y] + x * 4;
            p[0] = c.getRed(); p[1] = c.getGreen(); p[2] = c.getBlue(); p[3] = c.getAlpha();
        }
    }
    png_write_image (png, rows.data());
    png_write_end (png, nullptr);
    png_destroy_write_struct (&png, &info);
    return out;
}

juce::MemoryBlock jpegOf (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

/** Whether piece holds exactly the pixels of picture under area. */
bool holdsPixelsOf (const juce::Image& piece, const juce::Image& picture, juce::Rectangle<int> area)
{
    if (piece.getWidth() != area.getWidth() || piece.getHeight() != area.getHeight())
        return false;
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            if (piece.getPixelAt (x, y) != picture.getPixelAt (area.getX() + x, area.getY() + y))
                return false;
    return true;
}

struct Picture
{
    Picture() : image (patternPicture (300, 200)), png (pngOf (image)) {}
    FaceplateArt::Resource resource() const { return { png.getData(), (int) png.getSize() }; }
    juce::Image image;
    juce::MemoryBlock png;
};
} // namespace

TEST (FaceplateArt, CutsTheWantedRectanglesOfAPicture)
{
    const Picture picture;
    FaceplateArt art;
    struct Case { juce::Rectangle<int> asked, cut; };
    const Case cases[] {
        { { 10, 20, 30, 40 }, { 10, 20, 30, 40 } },
        { { 280, 190, 40, 30 }, { 280, 190, 20, 10 } }, // over the edge: clipped to the picture
        { { 0, 0, 300, 1 }, { 0, 0, 300, 1 } },
    };
    art.want (picture.resource(), { cases[0].asked, cases[1].asked });
    art.decodeAhead ({ picture.resource() });
    art.finishDecoding();

    for (const auto& c : cases) // the last one was not wanted: cut when asked for
    {
        SCOPED_TRACE (c.asked.toString());
        const auto piece = art.piece (picture.resource(), c.asked);
        EXPECT_EQ (piece.area, c.cut);
        EXPECT_TRUE (holdsPixelsOf (piece.image, picture.image, c.cut));
        // Asked again, the same pixels are handed out, not a new copy.
        EXPECT_EQ (art.piece (picture.resource(), c.asked).image, piece.image);
    }

    // Only the pieces are held, not the picture they came from.
    for (const auto& image : art.held())
        EXPECT_LT (image.getWidth() * image.getHeight(), 300 * 200 / 2);

    // No picture, or an empty rectangle, gives an empty piece.
    EXPECT_TRUE (art.piece ({ nullptr, 0 }, { 0, 0, 10, 10 }).image.isNull());
    EXPECT_TRUE (art.piece (picture.resource(), {}).image.isNull());
}

// The store reads PNG (interlaced too) and JPEG itself: whole pictures and pieces hold the pixels
// JUCE's own readers make of the same data.
TEST (FaceplateArt, ReadsEveryFormatAsJuceDoes)
{
    const auto image = patternPicture (300, 200);
    struct Case { const char* format; juce::MemoryBlock data; };
    const Case cases[] {
        { "PNG", pngOf (image) },
        { "interlaced PNG", interlacedPngOf (image) },
        { "JPEG", jpegOf (image) },
    };
    const juce::Rectangle<int> area (40, 30, 100, 50);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.format);
        const FaceplateArt::Resource resource { c.data.getData(), (int) c.data.getSize() };
        const auto juces = juce::ImageFileFormat::loadFrom (c.data.getData(), c.data.getSize());
        ASSERT_TRUE (juces.isValid());

        FaceplateArt art;
        art.want (resource, { area });
        const auto taken = art.take (resource);
        EXPECT_EQ (taken.getFormat(), juces.getFormat());
        EXPECT_TRUE (holdsPixelsOf (taken, juces, juces.getBounds()));
        EXPECT_TRUE (holdsPixelsOf (art.piece (resource, area).image, juces, area));
    }
}

/** Runs the message loop until done() holds, for at most two seconds. */
template <typename Done>
bool pumpUntil (Done done)
{
    for (int i = 0; i < 200 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}

TEST (FaceplateArt, KeepsSmallPicturesWholeAndLetsOthersGoOnceNoLongerAskedFor)
{
    const Picture small, photo;
    FaceplateArt art (100);
    art.decodeAhead ({ photo.resource() }, { small.resource() });

    const auto whole = art.whole (small.resource());
    EXPECT_TRUE (holdsPixelsOf (whole, small.image, small.image.getBounds()));
    EXPECT_EQ (art.whole (small.resource()), whole);

    // Decoded ahead and collected; asked again soon after (a window being resized), the same.
    const auto first = art.take (photo.resource());
    EXPECT_TRUE (holdsPixelsOf (first, photo.image, photo.image.getBounds()));
    EXPECT_EQ (art.take (photo.resource()), first);

    // Asked for no more, the store lets go of it; asked again later, it is decoded again.
    EXPECT_TRUE (pumpUntil ([&] { return art.held().size() == 1; })); // the small one
    const auto second = art.take (photo.resource());
    EXPECT_TRUE (holdsPixelsOf (second, photo.image, photo.image.getBounds()));
    EXPECT_NE (second, first);
}

TEST (FaceplateArt, PicturesForASizeAreSharedWhileAWindowHoldsThem)
{
    FaceplateArt art;
    int made = 0;
    const auto make = [&made] { ++made; return juce::Image (juce::Image::RGB, 4, 4, true); };

    auto a = art.atSize (0, { 4, 4 }, make);
    auto b = art.atSize (0, { 4, 4 }, make);
    EXPECT_EQ (made, 1);
    EXPECT_EQ (a, b);

    art.atSize (1, { 4, 4 }, make); // another kind of picture at the same size
    EXPECT_EQ (made, 2);

    // Once no window holds the first one, it goes.
    a = {};
    b = {};
    const auto c = art.atSize (0, { 8, 8 }, make);
    EXPECT_EQ (made, 3);
    EXPECT_EQ (art.held().size(), 1u);
    art.atSize (0, { 4, 4 }, make);
    EXPECT_EQ (made, 4);
}

// Two windows open side by side, each having shown every mode: they draw from the same pictures, and
// nothing is held at the size of the full printings (3200 x 1440).
class TwoWindows : public EditorTest
{
protected:
    void TearDown() override
    {
        if (secondEditor != nullptr)
            second->editorBeingDeleted (secondEditor.get());
        secondEditor.reset();
        second.reset();
        EditorTest::TearDown();
    }

    /** Paints the window at 125 % in every mode, as a user looking through the modes would see it. */
    static void showEveryMode (QuernfeldEffectsAudioProcessor& p, QuernfeldEffectsAudioProcessorEditor& e)
    {
        EditorAccess::holdTimer (e);
        e.setSize (1500, 726);
        juce::Image image (juce::Image::RGB, 1500, 726, false);
        auto* mode = p.parameters.getParameter ("reverbType");
        for (const auto m : { 0.0f, 1.0f, 2.0f, 3.0f })
        {
            mode->setValueNotifyingHost (mode->convertTo0to1 (m));
            EditorAccess::tick (e);
            juce::Graphics g (image);
            e.paintEntireComponent (g, true);
        }
    }

    std::unique_ptr<QuernfeldEffectsAudioProcessor> second;
    std::unique_ptr<QuernfeldEffectsAudioProcessorEditor> secondEditor;
};

TEST_F (TwoWindows, DrawFromTheSamePicturesAndHoldNoFullPrinting)
{
    auto& one = openEditor();
    showEveryMode (*processor, one);
    second = std::make_unique<QuernfeldEffectsAudioProcessor>();
    secondEditor.reset (dynamic_cast<QuernfeldEffectsAudioProcessorEditor*> (second->createEditorIfNeeded()));
    ASSERT_NE (secondEditor, nullptr);
    showEveryMode (*second, *secondEditor);

    const auto& knobsOne = EditorAccess::knobs (one);
    const auto& knobsTwo = EditorAccess::knobs (*secondEditor);
    ASSERT_EQ (knobsOne.size(), knobsTwo.size());
    for (size_t i = 0; i < knobsOne.size(); ++i)
    {
        EXPECT_EQ (knobsOne[i]->cap, knobsTwo[i]->cap);
        EXPECT_EQ (knobsOne[i]->capLight, knobsTwo[i]->capLight);
    }
    const auto& switchesOne = EditorAccess::switches (one);
    const auto& switchesTwo = EditorAccess::switches (*secondEditor);
    ASSERT_EQ (switchesOne.size(), switchesTwo.size());
    for (size_t i = 0; i < switchesOne.size(); ++i)
        EXPECT_EQ (switchesOne[i]->strip, switchesTwo[i]->strip);

    const juce::SharedResourcePointer<FaceplateArt> art;
    art->finishDecoding(); // the printings of the scales not shown, cut in the background
    // The photograph the panel was made from goes once the windows stop asking for it.
    EXPECT_TRUE (pumpUntil ([&]
    {
        const auto held = art->held();
        return std::none_of (held.begin(), held.end(), [] (const auto& i) { return i.getHeight() >= 1440; });
    }));
    int atWindowSize = 0;
    for (const auto& image : art->held())
    {
        EXPECT_LT (image.getHeight(), 1440) << image.getWidth() << " x " << image.getHeight();
        atWindowSize += image.getBounds().getBottomRight() == juce::Point<int> (1500, 675) ? 1 : 0;
    }
    EXPECT_EQ (atWindowSize, 2); // one panel and one light, for both windows
}

// Windows of two sizes; once one closes, the pictures made for its size go (within the store's hold
// time), while the other window keeps its own and draws as before.
TEST_F (TwoWindows, ClosingOneLetsGoOfThePicturesOnlyItDrewFrom)
{
    const auto paint = [] (QuernfeldEffectsAudioProcessorEditor& e)
    {
        juce::Image image (juce::Image::RGB, e.getWidth(), e.getHeight(), false);
        juce::Graphics g (image);
        e.paintEntireComponent (g, true);
        return image;
    };
    const juce::SharedResourcePointer<FaceplateArt> art;
    const auto heldAt = [&art] (juce::Point<int> size)
    {
        const auto held = art->held();
        return std::count_if (held.begin(), held.end(), [size] (const auto& i) { return i.getBounds().getBottomRight() == size; });
    };
    const juce::Point<int> small (1199, 540), large (1800, 810); // the faceplates' pixel sizes

    auto& one = openEditor();
    EditorAccess::holdTimer (one);
    one.setSize (1200, 580);
    const auto before = paint (one);
    second = std::make_unique<QuernfeldEffectsAudioProcessor>();
    secondEditor.reset (dynamic_cast<QuernfeldEffectsAudioProcessorEditor*> (second->createEditorIfNeeded()));
    ASSERT_NE (secondEditor, nullptr);
    EditorAccess::holdTimer (*secondEditor);
    secondEditor->setSize (1800, 871);
    paint (*secondEditor);
    ASSERT_EQ (heldAt (small), 2); // a panel and a light for each size
    ASSERT_EQ (heldAt (large), 2);

    second->editorBeingDeleted (secondEditor.get());
    secondEditor.reset();
    EXPECT_TRUE (pumpUntil ([&] { return heldAt (large) == 0; }));
    const auto after = paint (one);
    EXPECT_EQ (heldAt (large), 0);
    EXPECT_EQ (heldAt (small), 2);
    EXPECT_TRUE (holdsPixelsOf (after, before, before.getBounds()));
}
