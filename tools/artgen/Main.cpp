// Artwork generator of Quernfeld Reverb.
//
// Reads resources/layout.json and the faceplate typeface, and draws every image
// the editor uses: the printed faceplate (panel_bg.jpg), its lit legends
// (panel_lit.png), the alternate printings and their lit legends, the knob caps,
// the cap light and the two switch film strips.  Every printed scale value lands
// in the rectangle the layout gives it, so art and layout agree by construction.
// All noise comes from fixed seeds: a rerun writes the same bytes.
//
// Usage: quernfeld_artgen <resources-folder> [--preview <out.png> <mode 0-2>]

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cmath>
#include <optional>
#include <vector>

using namespace juce;

namespace
{
//==============================================================================
// Layout

struct Label
{
    String text;
    Rectangle<float> rect;
};

// Positions are implied by order: drawKnobPrint puts a tick for the first label at the left end of
// the sweep and one for the last at the right end, so reordering the labels in the layout changes
// their meaning. The patches are the areas that alternatePanel cuts out of a full panel; a base
// scale's patches are read in but not drawn from.
struct Scale
{
    String name;
    Rectangle<float> nameRect;
    std::vector<Label> labels;
    std::vector<Rectangle<float>> patches;
};

// Holds the base printing by value and up to two optional replacements. Code that needs the
// printing for a panel variant goes through scaleFor, which maps the variant number to one of
// these three.
struct Knob
{
    String param, colour;
    Point<float> centre;
    float scale = 1.0f;
    Scale base;
    // Variant n sits at index n - 1, and an empty optional means the knob keeps its base printing
    // in that variant.
    std::array<std::optional<Scale>, 2> alternates; // "alternate", "alternate2"
};

struct Section
{
    String title;
    Rectangle<float> rect;
};

struct Layout
{
    // Width and height are in layout units, as are the rectangles and points below; assetScale is
    // the number of image pixels per unit. With a width of 800 and an assetScale of 2 the panel
    // image is 1600 pixels wide.
    float width = 0, height = 0, assetScale = 1;
    std::vector<Section> sections;
    std::vector<Knob> knobs;
    // Each pair is a parameter name and its rectangle. The name also decides the printed legend,
    // and for a switch the rectangle is the slot, not the plate around it.
    std::vector<std::pair<String, Rectangle<float>>> buttons, switches;
};

// A missing property reads as a void var and converts to 0, so an absent rectangle comes out
// empty. Type::fill and litPanel both skip empty rectangles, which lets a label exist without
// being printed while its tick is still drawn.
Rectangle<float> readRect (const var& v)
{
    return { (float) (double) v["x"], (float) (double) v["y"], (float) (double) v["w"], (float) (double) v["h"] };
}

// Works on any object with name, nameRect, labels and patches, so readLayout uses it for the knob
// itself and for its nested alternates. getArray gives null when the property is absent or not an
// array, and the matching vector then stays empty.
Scale readScale (const var& v)
{
    Scale s;
    s.name = v["name"].toString();
    s.nameRect = readRect (v["nameRect"]);
    if (auto* labels = v["labels"].getArray())
        for (auto& l : *labels)
            s.labels.push_back ({ l["text"].toString(), readRect (l["rect"]) });
    if (auto* patches = v["patches"].getArray())
        for (auto& p : *patches)
            s.patches.push_back (readRect (p));
    return s;
}

// Reports no errors itself: an unreadable or malformed file yields a void root, every lookup on it
// gives a default, and the result is a layout with no knobs and zero width. main tests for that
// state before it draws anything.
Layout readLayout (const File& file)
{
    auto root = JSON::parse (file.loadFileAsString());
    Layout layout;
    layout.width = (float) (double) root["width"];
    layout.height = (float) (double) root["height"];
    layout.assetScale = (float) (double) root["assetScale"];
    if (auto* sections = root["sections"].getArray())
        for (auto& s : *sections)
            layout.sections.push_back ({ s["title"].toString(), readRect (s["rect"]) });
    if (auto* knobs = root["knobs"].getArray())
        for (auto& k : *knobs)
        {
            Knob knob;
            knob.param = k["param"].toString();
            knob.colour = k["colour"].toString();
            knob.centre = { (float) (double) k["centre"]["x"], (float) (double) k["centre"]["y"] };
            knob.scale = (float) (double) k["scale"];
            // The base printing has no object of its own; its fields lie directly in the knob's
            // object, beside param and centre.
            knob.base = readScale (k);
            const char* keys[] = { "alternate", "alternate2" };
            // The presence test keeps an absent alternate as an empty optional. Without it
            // readScale would return a blank scale, and the knob would lose its printing in that
            // variant instead of falling back to the base one.
            for (int i = 0; i < 2; ++i)
                if (k.hasProperty (keys[i]))
                    knob.alternates[(size_t) i] = readScale (k[keys[i]]);
            layout.knobs.push_back (std::move (knob));
        }
    if (auto* buttons = root["buttons"].getArray())
        for (auto& b : *buttons)
            layout.buttons.push_back ({ b["param"].toString(), readRect (b["rect"]) });
    if (auto* switches = root["switches"].getArray())
        for (auto& s : *switches)
            layout.switches.push_back ({ s["param"].toString(), readRect (s["slot"]) });
    return layout;
}

// The printing a knob shows in a given panel variant: 0 = base, 1 and 2 = alternates.
const Scale* scaleFor (const Knob& knob, int variant)
{
    // The pointer refers into the knob, so it is valid as long as the layout is neither changed
    // nor destroyed. Variant must be 0, 1 or 2, because the lookup below indexes a two-element
    // array with variant - 1. A null result means that the knob has no printing of its own for
    // that variant.
    if (variant == 0)
        return &knob.base;
    // Taken by reference so that the returned address lies inside the knob; a copy here would
    // leave the caller with a dangling pointer.
    auto& alt = knob.alternates[(size_t) variant - 1];
    return alt ? &*alt : nullptr;
}

//==============================================================================
// Noise

struct Random48
{
    explicit Random48 (uint64 seed) : state (seed & mask) {}

    // Linear congruential step modulo 2^48. The 64-bit product may wrap, which does no harm, since
    // wrapping leaves the low 48 bits that the mask keeps unchanged.
    double next() // 0 <= value < 1
    {
        state = (state * 25214903917ull + 11ull) & mask;
        // Uses the upper 32 of the 48 bits, as the low bits of such a generator repeat in short
        // cycles. The largest result is (2^32 - 1) / 2^32, which a double holds exactly, so 1 is
        // not reached.
        return (double) (state >> 16) / 4294967296.0;
    }

    // Stays below 2^48: the constructor masks the seed and next() masks each new state.
    uint64 state;
    static constexpr uint64 mask = (1ull << 48) - 1;
};

// Smooth value noise on a grid of `cell` pixels.
struct ValueNoise
{
    // The two extra columns and rows give the last pixel a right and lower neighbour to blend
    // with. For w = 100 and cells of 18 there are 100 / 18 + 2 = 7 columns; pixel 99 lies in cell
    // 5 and reads columns 5 and 6, the last one.
    ValueNoise (int w, int h, int cellSize, uint64 seed) : cell (cellSize), cols (w / cellSize + 2), rows (h / cellSize + 2)
    {
        Random48 rng (seed);
        values.resize ((size_t) (cols * rows));
        for (auto& v : values)
            v = (float) (rng.next() * 2.0 - 1.0);
    }

    // Blends the four grid values around the pixel, first along the top and bottom of the cell,
    // then between the two. The coordinates must lie inside the size given to the constructor, as
    // nothing here checks them. The result stays within the -1 to 1 range of the grid values.
    float at (int x, int y) const
    {
        const int cx = x / cell, cy = y / cell;
        // Position inside the cell from 0 up to just under 1, eased at both ends. In cells of 18,
        // x = 27 is halfway through cell 1 and gives 0.5.
        const float fx = smooth ((float) (x % cell) / (float) cell), fy = smooth ((float) (y % cell) / (float) cell);
        auto v = [this] (int i, int j) { return values[(size_t) (j * cols + i)]; };
        const float top = v (cx, cy) + (v (cx + 1, cy) - v (cx, cy)) * fx;
        const float bottom = v (cx, cy + 1) + (v (cx + 1, cy + 1) - v (cx, cy + 1)) * fx;
        return top + (bottom - top) * fy;
    }

    // Its slope is zero at 0 and at 1, so neighbouring cells meet without a visible crease; plain
    // linear blending would show the grid. For example 0.25 becomes 0.0625 * 2.5 = 0.156.
    static float smooth (float t) { return t * t * (3.0f - 2.0f * t); }

    int cell, cols, rows;
    std::vector<float> values;
};

//==============================================================================
// Palette

const Colour panelTop { 0xff2e2b2b };
const Colour panelBottom { 0xff1f1d1e };
const Colour inkCream { 0xffe9dfca };    // knob names, logo
const Colour inkScale { 0xffc2b394 };    // printed scale values and ticks
const Colour inkAmber { 0xffeba73a };    // section titles and boxes
// litPanel blends these two colours per pixel: this one for the glyph itself and litGlow for the
// halo around it.
const Colour litText { 0xffffe3a8 };
const Colour litGlow { 0xffffb347 };

// Letter spacing of the knob names: 0.08 em of the typeface, as a fraction of the font height.
const float nameKerning = 0.08f * 2048.0f / 2400.0f;

//==============================================================================
// Text

struct Type
{
    explicit Type (Typeface::Ptr t) : typeface (std::move (t)) {}

    Font font (float height) const
    {
        Font f (typeface);
        f.setHeight (height);
        return f;
    }

    // Prints text so that it fills rect exactly: height = rect height, stretched to its width.
    void fill (Graphics& g, const String& text, Rectangle<float> rect, float kerning = 0.0f) const
    {
        // Empty text has no width to divide by below, and an empty rectangle would ask for a font
        // of no height.
        if (text.isEmpty() || rect.isEmpty())
            return;
        auto f = font (rect.getHeight());
        f.setExtraKerningFactor (kerning);
        // Measured before any horizontal scale is set, so the ratio below is exactly the stretch
        // needed: text that measures 40 units in a rectangle 50 wide gets a scale of 1.25. The
        // kerning has to be set first because it is part of the measured width.
        const float natural = f.getStringWidthFloat (text);
        f.setHorizontalScale (rect.getWidth() / natural);
        GlyphArrangement glyphs;
        // addLineOfText expects the baseline, hence the ascent is added to the top edge of the
        // rectangle.
        glyphs.addLineOfText (f, text, rect.getX(), rect.getY() + f.getAscent());
        glyphs.draw (g);
    }

    // Prints text centred on a point at a given height.
    void centred (Graphics& g, const String& text, Point<float> centre, float height, float kerning = 0.0f) const
    {
        auto f = font (height);
        f.setExtraKerningFactor (kerning);
        // The measured width includes a letter gap after the last glyph. Taking one gap off
        // centres the visible letters; at height 44 and kerning 0.32 that gap is about 14 units,
        // which would push the word 7 units to the left.
        const float w = f.getStringWidthFloat (text) - kerning * f.getHeight();
        GlyphArrangement glyphs;
        glyphs.addLineOfText (f, text, centre.x - w / 2, centre.y - f.getHeight() / 2 + f.getAscent());
        glyphs.draw (g);
    }

    // Same measure as in centred, trailing gap removed, so that callers can fit a rule, a gap or a
    // margin to text that centred prints with the same height and kerning.
    float width (const String& text, float height, float kerning = 0.0f) const
    {
        auto f = font (height);
        f.setExtraKerningFactor (kerning);
        return f.getStringWidthFloat (text) - kerning * f.getHeight();
    }

    Typeface::Ptr typeface;
};

//==============================================================================
// Helpers

Point<float> onArc (Point<float> centre, float radius, float degrees)
{
    // Degrees run clockwise from twelve o'clock, and y grows downwards, hence the minus on the
    // cosine. 90 degrees lies to the right of the centre, and -135, the start of a scale, to the
    // lower left.
    const float a = degreesToRadians (degrees);
    return { centre.x + radius * std::sin (a), centre.y - radius * std::cos (a) };
}

std::vector<float> scaleAngles (size_t count)
{
    // Spreads the positions evenly over a 270 degree sweep that is open at the bottom. Four
    // positions give -135, -45, 45 and 135. A single one stands at the top, which also avoids
    // dividing by count - 1 = 0, and a count of zero gives an empty list.
    std::vector<float> a;
    for (size_t i = 0; i < count; ++i)
        a.push_back (count == 1 ? 0.0f : -135.0f + 270.0f * (float) i / (float) (count - 1));
    return a;
}

Rectangle<int> pixelRect (Rectangle<float> r, float assetScale, Rectangle<int> image)
{
    // Rounds outwards so that pixels touched only in part are included: at 2 pixels per unit an x
    // range of 10.3 to 15.3 becomes 20.6 to 30.6 and is widened to 20 to 31. The result is clipped
    // to the image and is empty when nothing overlaps. alternatePanel and the preview both use it,
    // so they agree on which pixels belong to a patch.
    const int x0 = (int) std::floor (r.getX() * assetScale), y0 = (int) std::floor (r.getY() * assetScale);
    const int x1 = (int) std::ceil (r.getRight() * assetScale), y1 = (int) std::ceil (r.getBottom() * assetScale);
    return Rectangle<int>::leftTopRightBottom (x0, y0, x1, y1).getIntersection (image);
}

void save (const Image& image, const File& file, bool jpeg)
{
    // FileOutputStream keeps the content of an existing file and writes after it, so the old image
    // must go first or the new one would be appended to it.
    file.deleteFile();
    FileOutputStream out (file);
    if (! out.openedOk())
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        // Any failure ends the whole program with code 1, so callers need no check, and images
        // saved earlier in the run stay on disk.
        std::exit (1);
    }
    bool ok;
    if (jpeg)
    {
        JPEGImageFormat format;
        format.setQuality (0.86f);
        ok = format.writeImageToStream (image, out);
    }
    else
    {
        PNGImageFormat format;
        ok = format.writeImageToStream (image, out);
    }
    out.flush();
    std::printf ("%s %s (%d x %d, %lld bytes)\n", ok ? "wrote" : "FAILED",
                 file.getFileName().toRawUTF8(), image.getWidth(), image.getHeight(), (long long) out.getPosition());
    if (! ok)
        std::exit (1);
}

// Zeroes the colour of fully transparent pixels (smaller PNGs, same picture).
void clearTransparent (Image& image)
{
    // The image must be ARGB, because the pixels are cast to PixelARGB below. Both callers in main
    // pass images that litPanel or alternatePanel created in that format.
    Image::BitmapData data (image, Image::BitmapData::readWrite);
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
        {
            auto* p = (PixelARGB*) data.getPixelPointer (x, y);
            if (p->getAlpha() == 0)
                p->setARGB (0, 0, 0, 0);
        }
}

//==============================================================================
// Faceplate

class Faceplate
{
public:
    // Keeps references to both arguments, so the layout and the type must outlive this object.
    Faceplate (const Layout& l, const Type& t) : layout (l), type (t)
    {
        pw = roundToInt (layout.width * layout.assetScale);
        ph = roundToInt (layout.height * layout.assetScale);
    }

    // The bare painted panel: colour gradient, fine grain, orange-peel mottling,
    // recessed section fields and bevelled edges.
    Image texture() const
    {
        // Not cleared on creation, since the loop below writes every pixel.
        Image image (Image::RGB, pw, ph, false);
        ValueNoise peel (pw, ph, 18, 77), cloud (pw, ph, 220, 78);
        // One generator runs through the whole image in row order with three draws per pixel, so
        // adding or dropping a single draw changes the grain of every pixel after it.
        Random48 grain (79);
        const float s = layout.assetScale;

        std::vector<Rectangle<float>> fields;
        // Scaled to pixels once here, because the containment test below runs for each pixel.
        for (auto& sec : layout.sections)
            fields.push_back (sec.rect * s);

        Image::BitmapData data (image, Image::BitmapData::writeOnly);
        for (int y = 0; y < ph; ++y)
        {
            const float fy = (float) y / (float) (ph - 1);
            const Colour rowColour = panelTop.interpolatedWith (panelBottom, fy);
            for (int x = 0; x < pw; ++x)
            {
                // Assigned rather than added up in the loop, so a pixel inside two overlapping
                // sections is darkened only once.
                float shade = 0.0f;
                for (auto& f : fields)
                    if (f.contains ((float) x, (float) y))
                        shade = -0.055f;
                // The sum of three uniform values, shifted to be centred on 0, gives a bell-like
                // spread of -1.5 to 1.5 and so a grain of at most 0.042 either way. With both
                // noise layers the brightness varies by up to 0.095 outside a section; inside, the
                // offset moves that range to -0.15 to 0.04.
                const float n = (float) (grain.next() + grain.next() + grain.next() - 1.5) * 0.028f
                              + peel.at (x, y) * 0.018f + cloud.at (x, y) * 0.035f + shade;
                auto c = rowColour;
                // All three channels are multiplied by the same factor, so brightness varies while
                // the hue holds. In the top row red is 46 and ranges from about 42 to 50 outside a
                // section.
                const float k = 1.0f + n;
                auto* p = (PixelRGB*) data.getPixelPointer (x, y);
                p->setARGB (255,
                            (uint8) jlimit (0, 255, roundToInt ((float) c.getRed() * k)),
                            (uint8) jlimit (0, 255, roundToInt ((float) c.getGreen() * k)),
                            (uint8) jlimit (0, 255, roundToInt ((float) c.getBlue() * k)));
            }
        }
        return image;
    }

    // Everything printed or built onto the panel, in layout units.
    void print (Graphics& g, int variant) const
    {
        // Later calls paint over earlier ones, so the section fields come before the knobs,
        // buttons and switches that sit on them. The caller must already have set the scale from
        // layout units to pixels, as panel does.
        drawEdges (g);
        for (auto& sec : layout.sections)
            drawSection (g, sec);
        drawLogo (g);
        drawScrews (g);
        drawVents (g);
        for (auto& knob : layout.knobs)
            drawKnobPrint (g, knob, variant);
        for (auto& b : layout.buttons)
            drawButtonSeat (g, b.first, b.second);
        for (auto& sw : layout.switches)
            drawSwitchSeat (g, sw.first, sw.second);
    }

    // Gives a fresh image that the caller may alter. The painted texture is the slow part and is
    // the same for every variant, so it is built on the first call and kept in base.
    Image panel (int variant) const
    {
        Image image = base.isValid() ? base.createCopy() : Image();
        if (! image.isValid())
        {
            base = texture();
            // An Image is a shared handle, so printing needs a real copy; drawing through a plain
            // assignment would put this variant's print into the cached texture and show it under
            // the next one.
            image = base.createCopy();
        }
        Graphics g (image);
        g.addTransform (AffineTransform::scale (layout.assetScale));
        print (g, variant);
        return image;
    }

    // The alternate printing, opaque only inside its knobs' patches.
    Image alternatePanel (int variant) const
    {
        // Prints the complete panel for the variant and then keeps only the patches. Since it
        // starts from the same cached texture as the base panel, the grain continues across the
        // patch edges. Variant must be 1 or 2, because variant - 1 indexes the alternates.
        auto full = panel (variant);
        Image out (Image::ARGB, pw, ph, true);
        Graphics g (out);
        for (auto& knob : layout.knobs)
            if (auto& alt = knob.alternates[(size_t) variant - 1])
                for (auto& patch : alt->patches)
                {
                    auto r = pixelRect (patch, layout.assetScale, out.getBounds());
                    // Source and target rectangles are equal, so pixels are copied without
                    // resampling and the result lines up with the base panel when both are laid on
                    // top of each other.
                    g.drawImage (full, r.getX(), r.getY(), r.getWidth(), r.getHeight(),
                                 r.getX(), r.getY(), r.getWidth(), r.getHeight());
                }
        return out;
    }

    // Lit legends of one variant: bright text with a glow that stays inside
    // each label rectangle grown by 2 units.
    Image litPanel (int variant) const
    {
        // For each label the glyphs are drawn into a small mask, the mask is blurred into a halo,
        // and both are blended by hand into the output. The glyphs go through the same Type::fill
        // call as the printed legend, so lit and unlit text coincide.
        const float s = layout.assetScale;
        Image out (Image::ARGB, pw, ph, true);
        for (auto& knob : layout.knobs)
        {
            // Skipping knobs without this alternate leaves their legends to the variant 0 image.
            // It also guarantees that scaleFor below does not return null.
            if (variant > 0 && ! knob.alternates[(size_t) variant - 1])
                continue;
            for (auto& label : scaleFor (knob, variant)->labels)
            {
                if (label.text.isEmpty() || label.rect.isEmpty())
                    continue;
                // Working area in pixels: the label grown by 2 units, which is where the fade
                // below reaches zero.
                auto area = pixelRect (label.rect.expanded (2.0f), s, out.getBounds());
                Image glyphs (Image::SingleChannel, area.getWidth(), area.getHeight(), true);
                {
                    // The braces end the Graphics before the mask is read, so that all drawing has
                    // reached the image by then.
                    Graphics g (glyphs);
                    g.setColour (Colours::white);
                    // Scales to pixels and then moves the area's corner to the origin of the mask.
                    // The shift is a whole number of pixels, so the glyph edges fall on the same
                    // fractions of a pixel as on the printed panel.
                    g.addTransform (AffineTransform::scale (s).translated (-(float) area.getX(), -(float) area.getY()));
                    type.fill (g, label.text, label.rect);
                }
                auto glow = blur (glyphs, 3);
                Image::BitmapData src (glyphs, Image::BitmapData::readOnly);
                Image::BitmapData dst (out, Image::BitmapData::readWrite);
                // Inside this rectangle the halo has its full strength. Its margin of 0.75 units
                // and the fade of 1.25 add up to the 2 units of the working area, so the glow ends
                // there without a hard edge.
                const auto inner = label.rect.expanded (0.75f) * s;
                const float fadeWidth = 1.25f * s;
                for (int y = 0; y < area.getHeight(); ++y)
                    for (int x = 0; x < area.getWidth(); ++x)
                    {
                        // Distances are measured from the pixel's centre, hence the half. With 2
                        // pixels per unit and a label ending at x = 100, inner ends at 201.5 and
                        // the fade is 2.5 pixels wide; a centre at 202.5 is 1 pixel outside and
                        // gets 1 - 1 / 2.5 = 0.6.
                        const float px = (float) (area.getX() + x) + 0.5f, py = (float) (area.getY() + y) + 0.5f;
                        const float dx = jmax (inner.getX() - px, 0.0f, px - inner.getRight());
                        const float dy = jmax (inner.getY() - py, 0.0f, py - inner.getBottom());
                        const float fade = jlimit (0.0f, 1.0f, 1.0f - std::sqrt (dx * dx + dy * dy) / fadeWidth);
                        const float text = *src.getPixelPointer (x, y) / 255.0f;
                        // The blur thins narrow strokes out, so the glow is raised by 1.6 and
                        // capped at 1 before it is limited to three quarters and faded.
                        const float halo = jmin (1.0f, glow[(size_t) (y * area.getWidth() + x)] * 1.6f) * 0.75f * fade;
                        // text over halo
                        const float a = text + halo * (1.0f - text);
                        // Prevents a division by zero in mix, and leaves the pixel alone where the
                        // area of another label overlaps this one. Where there is something to
                        // draw, the new value replaces the old one and is not blended with it.
                        if (a <= 0.0f)
                            continue;
                        auto mix = [&] (uint8 t, uint8 h) {
                            // The two weights add up to a, so this yields the plain colour before
                            // premultiplying. With text 0.5 and halo 0.4, a is 0.5 + 0.2 = 0.7,
                            // and blue becomes (168 * 0.5 + 71 * 0.2) / 0.7 = 140.
                            return (uint8) roundToInt (((float) t * text + (float) h * halo * (1.0f - text)) / a);
                        };
                        auto* p = (PixelARGB*) dst.getPixelPointer (area.getX() + x, area.getY() + y);
                        p->setARGB ((uint8) roundToInt (a * 255.0f),
                                    mix (litText.getRed(), litGlow.getRed()),
                                    mix (litText.getGreen(), litGlow.getGreen()),
                                    mix (litText.getBlue(), litGlow.getBlue()));
                        // JUCE stores ARGB pixels premultiplied, while setARGB takes the values as
                        // they are. Without this step partly transparent edges would come out too
                        // bright.
                        p->premultiply();
                    }
            }
        }
        return out;
    }

private:
    // Box blur, run twice in each direction, which comes close to a soft round falloff. Takes a
    // single-channel image and returns values from 0 to 1, row by row, so the value at x, y is at
    // index y * width + x. With radius 3 the light of one pixel spreads 6 pixels each way after
    // both passes.
    static std::vector<float> blur (const Image& alpha, int radius)
    {
        const int w = alpha.getWidth(), h = alpha.getHeight();
        std::vector<float> a ((size_t) (w * h)), b ((size_t) (w * h));
        Image::BitmapData d (alpha, Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                a[(size_t) (y * w + x)] = *d.getPixelPointer (x, y) / 255.0f;
        for (int pass = 0; pass < 2; ++pass)
        {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    float sum = 0;
                    for (int k = -radius; k <= radius; ++k)
                        sum += a[(size_t) (y * w + jlimit (0, w - 1, x + k))];
                    b[(size_t) (y * w + x)] = sum / (float) (2 * radius + 1);
                }
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    // Columns are averaged from b back into a. Two buffers are needed because
                    // averaging in place would read values that this pass has already blurred.
                    float sum = 0;
                    for (int k = -radius; k <= radius; ++k)
                        sum += b[(size_t) (jlimit (0, h - 1, y + k) * w + x)];
                    a[(size_t) (y * w + x)] = sum / (float) (2 * radius + 1);
                }
        }
        return a;
    }

    void drawEdges (Graphics& g) const
    {
        // Four thin strips drawn over the panel's rim: light along the top and left, dark along
        // the bottom and right, which reads as a raised plate lit from the upper left.
        auto r = Rectangle<float> (0, 0, layout.width, layout.height);
        g.setColour (Colours::white.withAlpha (0.10f));
        g.fillRect (r.removeFromTop (1.5f));
        g.setColour (Colours::white.withAlpha (0.05f));
        g.fillRect (Rectangle<float> (0, 0, 1.5f, layout.height));
        g.setColour (Colours::black.withAlpha (0.45f));
        g.fillRect (Rectangle<float> (0, layout.height - 2.0f, layout.width, 2.0f));
        g.fillRect (Rectangle<float> (layout.width - 1.5f, 0, 1.5f, layout.height));
    }

    void drawSection (Graphics& g, const Section& sec) const
    {
        auto r = sec.rect;
        // recessed field: dark upper/left edge, light lower/right edge
        g.setColour (Colours::black.withAlpha (0.55f));
        // The shift to the upper left leaves the dark line on that side, and the light line below
        // is shifted the other way. Swapping the two would make the field look raised.
        g.drawRoundedRectangle (r.translated (-0.6f, -0.6f), 9.0f, 1.4f);
        g.setColour (Colours::white.withAlpha (0.07f));
        g.drawRoundedRectangle (r.translated (0.8f, 0.8f), 9.0f, 1.2f);

        // amber rule with the title set into its top edge
        const float titleHeight = 17.0f, kerning = 0.22f;
        const float titleWidth = type.width (sec.title, titleHeight, kerning);
        auto inner = r.reduced (8.0f);
        Path outline;
        outline.addRoundedRectangle (inner, 6.0f);
        Path gap;
        // The opening for the title reaches 9 units past the letters on each side and 6 above and
        // below the rule.
        gap.addRectangle (inner.getCentreX() - titleWidth / 2 - 9.0f, inner.getY() - 6.0f, titleWidth + 18.0f, 12.0f);
        // The excluded area must apply to the outline alone; without the restore after it the
        // title would be clipped away too, as it lies in the same spot.
        g.saveState();
        // This call takes whole numbers, so the opening is rounded outwards to full layout units
        // and can be slightly wider than computed: 100.4 to 199.6 becomes 100 to 200.
        g.excludeClipRegion (gap.getBounds().getSmallestIntegerContainer());
        g.setColour (inkAmber.withAlpha (0.55f));
        g.strokePath (outline, PathStrokeType (1.3f));
        g.restoreState();
        g.setColour (inkAmber);
        type.centred (g, sec.title, { inner.getCentreX(), inner.getY() + 0.5f }, titleHeight, kerning);
    }

    void drawLogo (Graphics& g) const
    {
        const float cx = layout.width / 2;
        g.setColour (inkCream);
        type.centred (g, "QUERNFELD", { cx, 72.0f }, 44.0f, 0.32f);
        // Must use the same height and kerning as the name above, since the amber rule takes its
        // length from it and ends flush with the letters.
        const float w = type.width ("QUERNFELD", 44.0f, 0.32f);
        g.setColour (inkAmber);
        g.fillRect (cx - w / 2, 100.0f, w, 1.6f);
        type.centred (g, "STEREO  REVERB", { cx, 118.0f }, 17.0f, 0.5f);
    }

    void drawScrews (Graphics& g) const
    {
        const float inset = 22.0f;
        const Point<float> spots[] = { { inset, inset }, { layout.width - inset, inset },
                                       { inset, layout.height - inset }, { layout.width - inset, layout.height - inset } };
        int index = 0;
        for (auto c : spots)
        {
            const float r = 8.5f;
            g.setColour (Colours::black.withAlpha (0.5f));
            g.fillEllipse (Rectangle<float> (2 * (r + 1.5f), 2 * (r + 1.5f)).withCentre (c.translated (0.6f, 1.2f)));
            // Radial gradient whose bright centre sits up and to the left of the screw's middle,
            // matching the direction of light on the panel's edges.
            ColourGradient metal (Colour (0xffd9dadc), c.x - r * 0.6f, c.y - r * 0.7f, Colour (0xff55585d), c.x + r * 0.7f, c.y + r * 0.8f, true);
            metal.addColour (0.55, Colour (0xff9a9da2));
            g.setGradientFill (metal);
            g.fillEllipse (Rectangle<float> (2 * r, 2 * r).withCentre (c));
            g.setColour (Colours::black.withAlpha (0.35f));
            g.drawEllipse (Rectangle<float> (2 * r, 2 * r).withCentre (c), 0.8f);
            // a cross recess, each screw turned its own way
            const float turn = 0.35f + 0.55f * (float) index++;
            for (int arm = 0; arm < 2; ++arm)
            {
                const float a = turn + MathConstants<float>::halfPi * (float) arm;
                Line<float> line (c.translated (-std::cos (a) * r * 0.62f, -std::sin (a) * r * 0.62f),
                                  c.translated (std::cos (a) * r * 0.62f, std::sin (a) * r * 0.62f));
                g.setColour (Colour (0xff2a2b2e));
                g.drawLine (line, 2.0f);
            }
        }
    }

    // Cooling slots in the widest gap between two sections.
    void drawVents (Graphics& g) const
    {
        float gapStart = 0, gapEnd = 0;
        // Compares neighbours in list order, so the sections have to be listed from left to right
        // for the gap to be found. Overlapping neighbours give a negative width and are passed
        // over. Writing i + 1 on the left avoids the wrap that size() - 1 would have on an empty
        // list.
        for (size_t i = 0; i + 1 < layout.sections.size(); ++i)
        {
            const float a = layout.sections[i].rect.getRight(), b = layout.sections[i + 1].rect.getX();
            if (b - a > gapEnd - gapStart)
                gapStart = a, gapEnd = b;
        }
        // Fewer than two sections leave the gap at 0, so this return also protects the call to
        // front() below from an empty list.
        if (gapEnd - gapStart < 60.0f)
            return;
        const auto& sec = layout.sections.front().rect;
        // The slots take up half of the gap and are centred in it: between 400 and 500 they are 50
        // wide around 450.
        const float cx = (gapStart + gapEnd) / 2, w = (gapEnd - gapStart) * 0.5f;
        // Starts 40 units below the top of the first section and stops 40 above its bottom. A
        // section from 150 to 450 gets rows at 190, 216 and so on to 398, nine in all.
        for (float y = sec.getY() + 40.0f; y < sec.getBottom() - 40.0f; y += 26.0f)
        {
            auto slot = Rectangle<float> (w, 7.0f).withCentre ({ cx, y });
            g.setColour (Colour (0xff0b0a0b));
            g.fillRoundedRectangle (slot, 3.5f);
            g.setColour (Colours::black.withAlpha (0.5f));
            g.drawRoundedRectangle (slot.translated (0.0f, -0.6f), 3.5f, 1.0f);
            g.setColour (Colours::white.withAlpha (0.09f));
            g.drawRoundedRectangle (slot.translated (0.0f, 0.9f).expanded (0.3f), 3.5f, 0.8f);
        }
    }

    void drawKnobPrint (Graphics& g, const Knob& knob, int variant) const
    {
        const Scale* scale = scaleFor (knob, variant);
        // A knob without this alternate is printed with its base scale, so each variant of the
        // panel is complete.
        if (scale == nullptr)
            scale = &knob.base;
        // Radii follow the knob's size, while line widths stay fixed so that ticks on small and
        // large knobs look equally strong.
        const float s = knob.scale;

        // a shallow seat under the skirt
        ColourGradient seat (Colours::black.withAlpha (0.0f), knob.centre.x, knob.centre.y - 47.0f * s,
                             Colours::white.withAlpha (0.06f), knob.centre.x, knob.centre.y + 47.0f * s, false);
        g.setColour (Colours::black.withAlpha (0.30f));
        g.fillEllipse (Rectangle<float> (96.0f * s, 96.0f * s).withCentre (knob.centre));
        g.setGradientFill (seat);
        g.drawEllipse (Rectangle<float> (96.0f * s, 96.0f * s).withCentre (knob.centre), 1.0f);

        // ticks: one per printed position, minor ones between when they are far apart
        const auto angles = scaleAngles (scale->labels.size());
        g.setColour (inkScale);
        for (auto a : angles)
            g.drawLine (Line<float> (onArc (knob.centre, 52.0f * s, a), onArc (knob.centre, 58.5f * s, a)), 1.7f);
        // Minor ticks appear for two to seven labels: seven are 270 / 6 = 45 degrees apart, eight
        // only 38.6. The size test comes first because a single label would lead to a division by
        // zero.
        if (angles.size() > 1 && 270.0f / (float) (angles.size() - 1) >= 40.0f)
        {
            g.setColour (inkScale.withAlpha (0.7f));
            for (size_t i = 0; i + 1 < angles.size(); ++i)
            {
                const float a = (angles[i] + angles[i + 1]) / 2;
                g.drawLine (Line<float> (onArc (knob.centre, 53.5f * s, a), onArc (knob.centre, 57.0f * s, a)), 1.1f);
            }
        }

        g.setColour (inkScale);
        for (auto& label : scale->labels)
            type.fill (g, label.text, label.rect);

        g.setColour (inkCream);
        // The name rectangle is filled with spaced letters, so the kerning given here is part of
        // the width that is stretched to fit.
        type.fill (g, scale->name, scale->nameRect, nameKerning);
    }

    void drawButtonSeat (Graphics& g, const String& param, Rectangle<float> rect) const
    {
        auto seat = rect.expanded (6.0f);
        g.setColour (Colours::black.withAlpha (0.55f));
        g.fillRoundedRectangle (seat, 8.0f);
        g.setColour (Colours::white.withAlpha (0.08f));
        g.drawRoundedRectangle (seat.translated (0.0f, 0.8f), 8.0f, 1.0f);
        g.setColour (inkCream);
        // The legend is centred 13 units above the seat. Apart from reverbOn, a button shows its
        // parameter name in capitals, so renaming a parameter in the layout changes the artwork.
        type.centred (g, param == "reverbOn" ? "IN" : param.toUpperCase(), { rect.getCentreX(), seat.getY() - 13.0f }, 17.0f, 0.1f);
    }

    void drawSwitchSeat (Graphics& g, const String& param, Rectangle<float> slot) const
    {
        // a brushed plate with a dark slot for the lever
        auto plate = slot.expanded (7.0f);
        ColourGradient brushed (Colour (0xffa9acb1), plate.getX(), plate.getY(), Colour (0xff55585e), plate.getRight(), plate.getBottom(), false);
        brushed.addColour (0.45, Colour (0xff8b8e94));
        g.setColour (Colours::black.withAlpha (0.6f));
        g.fillRoundedRectangle (plate.translated (0.8f, 1.6f).expanded (1.0f), 6.0f);
        g.setGradientFill (brushed);
        g.fillRoundedRectangle (plate, 5.0f);
        g.setColour (Colours::white.withAlpha (0.35f));
        g.drawRoundedRectangle (plate.reduced (0.5f), 5.0f, 0.8f);
        // The longer side of the slot decides which way the groove runs. It is 12 units across and
        // 8 shorter than the slot, so a slot of 30 by 60 gets a groove of 12 by 52.
        const bool wide = slot.getWidth() > slot.getHeight();
        auto groove = wide ? slot.withSizeKeepingCentre (slot.getWidth() - 8.0f, 12.0f)
                           : slot.withSizeKeepingCentre (12.0f, slot.getHeight() - 8.0f);
        g.setColour (Colour (0xff101012));
        g.fillRoundedRectangle (groove, 6.0f);
        g.setColour (Colours::white.withAlpha (0.25f));
        g.drawRoundedRectangle (groove.translated (0.0f, 0.7f), 6.0f, 0.7f);

        const String legend = param == "masterBypass" ? "POWER" : param.toUpperCase();
        g.setColour (inkCream);
        const float w = type.width (legend, 17.0f, 0.1f);
        // The centre is moved left by half the legend's width, which keeps its right edge 12 units
        // from the plate however long the word is.
        type.centred (g, legend, { plate.getX() - 12.0f - w / 2, slot.getCentreY() }, 17.0f, 0.1f);
        g.setColour (inkScale);
        type.centred (g, "ON", { plate.getRight() + 15.0f, slot.getY() + 6.0f }, 12.0f, 0.05f);
        type.centred (g, "OFF", { plate.getRight() + 17.0f, slot.getBottom() - 6.0f }, 12.0f, 0.05f);
    }

    const Layout& layout;
    const Type& type;
    int pw = 0, ph = 0;
    // Empty until the first call of panel, which fills it although it is const; hence mutable.
    mutable Image base;
};

//==============================================================================
// Knob caps

struct CapStyle
{
    // main fills this by position, so the order of the three colours matters. The skirt colour is
    // not read for a knurled cap.
    Colour top, topDark, skirt;
};

// Size sets only the canvas; the shape has fixed pixel radii and is centred, so a larger size adds
// a transparent margin. A skirted cap needs at least 176 pixels and a knurled one 164. Parts are
// painted from the outside in, and the pointer stands at twelve o'clock so that a rotation of 0
// degrees means the middle of the knob's travel.
Image drawCap (int size, CapStyle style, bool knurled)
{
    Image image (Image::ARGB, size, size, true);
    Graphics g (image);
    const float c = (float) size / 2;
    const Point<float> centre (c, c);
    // cap geometry in pixels (2 pixels per layout unit at knob scale 1)
    const float skirtR = knurled ? 0.0f : 88.0f;
    const float topR = 74.0f;

    auto circle = [&] (float r) { return Rectangle<float> (2 * r, 2 * r).withCentre (centre); };

    if (! knurled)
    {
        // skirt: dark satin with fine ridges and a sheen from the upper left
        ColourGradient skirt (style.skirt.brighter (0.9f), c - skirtR * 0.7f, c - skirtR * 0.7f,
                              style.skirt.darker (0.6f), c + skirtR * 0.7f, c + skirtR * 0.7f, false);
        skirt.addColour (0.5, style.skirt);
        g.setGradientFill (skirt);
        g.fillEllipse (circle (skirtR));
        // Light and dark lines alternate every 3 degrees, from just outside the top to just inside
        // the skirt's rim.
        for (int i = 0; i < 120; ++i)
        {
            const float a = MathConstants<float>::twoPi * (float) i / 120.0f;
            g.setColour ((i % 2 == 0 ? Colours::white : Colours::black).withAlpha (0.07f));
            g.drawLine (Line<float> (centre.getPointOnCircumference (topR + 2.0f, a), centre.getPointOnCircumference (skirtR - 1.0f, a)), 1.2f);
        }
        g.setColour (Colours::black.withAlpha (0.6f));
        g.drawEllipse (circle (skirtR - 0.5f), 1.0f);
        // pointer notch on the skirt
        Path notch;
        // Runs from radius 85.5 in to 72.5. The dome, drawn later with radius 74, covers the inner
        // end, so no gap shows between the notch and the top.
        notch.addRoundedRectangle (c - 3.0f, c - skirtR + 2.5f, 6.0f, skirtR - topR - 1.0f, 2.0f);
        g.setColour (Colour (0xfff3ead8));
        g.fillPath (notch);
        // a step shadow where the top meets the skirt
        g.setColour (Colours::black.withAlpha (0.45f));
        g.drawEllipse (circle (topR + 1.2f), 2.4f);
    }
    else
    {
        // knurled metal edge
        ColourGradient ring (Colour (0xffd8dadd), c - topR, c - topR, Colour (0xff3e4146), c + topR, c + topR, false);
        ring.addColour (0.5, Colour (0xff8e9197));
        g.setGradientFill (ring);
        g.fillEllipse (circle (topR + 8.0f));
        for (int i = 0; i < 90; ++i)
        {
            const float a = MathConstants<float>::twoPi * (float) i / 90.0f;
            g.setColour (Colours::black.withAlpha (0.35f));
            // Starts 1 pixel inside the top's radius for the same reason: the dome hides the inner
            // ends of the lines.
            g.drawLine (Line<float> (centre.getPointOnCircumference (topR - 1.0f, a), centre.getPointOnCircumference (topR + 8.0f, a)), 1.3f);
        }
    }

    // top: domed, lit from the upper left
    ColourGradient dome (style.top.brighter (0.35f), c - topR * 0.45f, c - topR * 0.55f,
                         style.topDark, c + topR * 0.75f, c + topR * 0.85f, true);
    dome.addColour (0.55, style.top);
    g.setGradientFill (dome);
    g.fillEllipse (circle (topR));
    // soft concentric machining rings
    for (float r = 8.0f; r < topR - 3.0f; r += 3.0f)
    {
        // The radii 8, 11, 14, 17 leave remainders of 2, 5, 2, 5, so every second ring is fully
        // transparent and the visible ones are 6 pixels apart.
        g.setColour (Colours::white.withAlpha (std::fmod (r, 6.0f) < 3.0f ? 0.025f : 0.0f));
        g.drawEllipse (circle (r), 1.0f);
    }
    g.setColour (Colours::black.withAlpha (0.5f));
    g.drawEllipse (circle (topR - 0.6f), 1.2f);
    g.setColour (Colours::white.withAlpha (0.18f));
    g.drawEllipse (circle (topR - 2.2f), 0.8f);

    // pointer line at 12 o'clock, engraved and filled
    Path pointer;
    // The line starts at radius 67 and reaches in to about 24. Its shadow is drawn first, shifted
    // down and right, so that the bright fill covers all but a thin edge of it.
    pointer.addRoundedRectangle (c - 3.2f, c - topR + 7.0f, 6.4f, topR * 0.58f, 3.2f);
    g.setColour (Colours::black.withAlpha (0.5f));
    g.fillPath (pointer, AffineTransform::translation (0.8f, 1.2f));
    g.setColour (Colour (0xfff6eedd));
    g.fillPath (pointer);

    return image;
}

// Kept apart from the cap because the cap turns and the light must not: the preview rotates the
// cap image but lays this one over it upright.
Image drawCapLight (int size)
{
    Image image (Image::ARGB, size, size, true);
    Graphics g (image);
    const float c = (float) size / 2;
    // One pixel less than the radius of the cap's top, so that the sheen does not spill onto the
    // skirt. The clip below enforces this for everything drawn after it.
    const float r = 73.0f;
    Path disc;
    disc.addEllipse (c - r, c - r, 2 * r, 2 * r);
    g.reduceClipRegion (disc);
    // broad sheen from the upper left
    ColourGradient sheen (Colours::white.withAlpha (0.30f), c - 24.0f, c - 30.0f, Colours::white.withAlpha (0.0f), c - 24.0f + 70.0f, c - 30.0f, true);
    sheen.addColour (0.4, Colours::white.withAlpha (0.12f));
    g.setGradientFill (sheen);
    g.fillRect (image.getBounds());
    // a small specular spot
    ColourGradient spot (Colours::white.withAlpha (0.22f), c - 26.0f, c - 34.0f, Colours::white.withAlpha (0.0f), c - 26.0f + 16.0f, c - 34.0f, true);
    g.setGradientFill (spot);
    // This circle of radius 20 is centred on the gradient, which has already faded to nothing at
    // 16, so the spot shows no rim.
    g.fillEllipse (c - 46.0f, c - 54.0f, 40.0f, 40.0f);
    return image;
}

//==============================================================================
// Bat-handle switch

// One frame: the lever at position p, -1 (up) to +1 (down), seen from the front.
void drawToggleFrame (Graphics& g, Point<float> centre, float p)
{
    const float c = centre.x, cy = centre.y;
    // hex nut
    Path nut;
    const float nutR = 33.0f;
    for (int i = 0; i < 6; ++i)
    {
        // Corners at 30, 90, 150 degrees and so on, clockwise from the top, which puts flat sides
        // at the top and bottom.
        const float a = MathConstants<float>::pi / 6.0f + MathConstants<float>::pi / 3.0f * (float) i;
        auto pt = centre.getPointOnCircumference (nutR, a);
        if (i == 0) nut.startNewSubPath (pt); else nut.lineTo (pt);
    }
    nut.closeSubPath();
    g.setColour (Colours::black.withAlpha (0.45f));
    g.fillPath (nut, AffineTransform::translation (1.5f, 3.0f));
    ColourGradient chrome (Colour (0xfff2f3f5), c - nutR, cy - nutR, Colour (0xff4b4e54), c + nutR, cy + nutR, false);
    chrome.addColour (0.35, Colour (0xffb9bcc2));
    chrome.addColour (0.55, Colour (0xff787b82));
    chrome.addColour (0.75, Colour (0xffc8cbd0));
    g.setGradientFill (chrome);
    g.fillPath (nut);
    g.setColour (Colours::black.withAlpha (0.4f));
    g.strokePath (nut, PathStrokeType (1.2f));

    // threaded bushing
    const float bushR = 19.0f;
    ColourGradient bush (Colour (0xff5a5d63), c - bushR, cy - bushR, Colour (0xffe6e8ec), c + bushR * 0.6f, cy + bushR * 0.8f, false);
    g.setGradientFill (bush);
    g.fillEllipse (c - bushR, cy - bushR, 2 * bushR, 2 * bushR);
    g.setColour (Colour (0xff1a1b1e));
    g.fillEllipse (c - 11.0f, cy - 11.0f, 22.0f, 22.0f);

    // lever: tilted through +-38 degrees about the horizontal axis
    const float tilt = p * degreesToRadians (38.0f);
    const float length = 106.0f;
    // At p = 1 the tip lies 106 * sin 38 = 65 pixels below the pivot, and at p = 0 directly over
    // it. The cosine below goes from 0.79 at the ends to 1 in the middle and widens the tip from
    // 12.3 to 12.65 pixels, as if it came closer.
    const float reach = length * std::sin (tilt);          // on-screen offset of the tip
    const float nearness = std::cos (tilt);                // how much the tip points at the viewer
    const Point<float> tip (c, cy + reach);
    const float baseW = 6.5f, tipW = 11.0f * (1.0f + 0.15f * nearness);

    // With the lever pointing straight at the viewer the shaft has no length, so only the round
    // end is drawn. In the 25-frame strip this is frame 12; its neighbours already have a reach of
    // nearly 6 pixels.
    if (std::abs (reach) > 1.0f)
    {
        // the bat: a shaft widening from the pivot to its rounded end
        Path shaft;
        shaft.startNewSubPath (c - baseW, cy);
        shaft.lineTo (c - tipW, tip.y);
        shaft.lineTo (c + tipW, tip.y);
        shaft.lineTo (c + baseW, cy);
        shaft.closeSubPath();
        g.setColour (Colours::black.withAlpha (0.35f));
        g.fillPath (shaft, AffineTransform::translation (3.0f, 5.0f));
        ColourGradient rod (Colour (0xff6c7077), c - tipW, cy, Colour (0xff50535a), c + tipW, cy, false);
        rod.addColour (0.30, Colour (0xfff7f8fa));
        rod.addColour (0.50, Colour (0xffaeb2b8));
        rod.addColour (0.78, Colour (0xff43464c));
        g.setGradientFill (rod);
        g.fillPath (shaft);
    }

    // the end of the bat, seen more face-on the more it points at the viewer
    const auto end = Rectangle<float> (2 * tipW, 2 * tipW * jmax (nearness, 0.42f)).withCentre (tip);
    g.setColour (Colours::black.withAlpha (0.35f));
    g.fillEllipse (end.translated (3.0f, 5.0f));
    ColourGradient cap (Colour (0xffffffff), tip.x - tipW * 0.35f, tip.y - end.getHeight() * 0.25f,
                        Colour (0xff3b3e44), tip.x + tipW, tip.y + end.getHeight() * 0.6f, true);
    cap.addColour (0.3, Colour (0xffe4e6ea));
    cap.addColour (0.75, Colour (0xff8a8e95));
    g.setGradientFill (cap);
    g.fillEllipse (end);
    g.setColour (Colours::black.withAlpha (0.35f));
    g.drawEllipse (end, 0.8f);
}

// Lays 25 square frames side by side, 6000 by 240 pixels in all, so frame i starts at x = i * 240.
// Code that shows a strip can take the frame size from the image height, as the preview does.
Image drawToggleStrip (bool horizontal)
{
    const int frame = 240, frames = 25;
    Image strip (Image::ARGB, frame * frames, frame, true);
    for (int i = 0; i < frames; ++i)
    {
        // Each frame gets its own image, so nothing drawn in one can reach into its neighbour, and
        // the turned version can rotate around its own centre.
        Image one (Image::ARGB, frame, frame, true);
        {
            Graphics g (one);
            // Frame 0 gives p = -1, frame 12 gives 0 and frame 24 gives 1. The divisor is frames -
            // 1 so that the last frame reaches the end position exactly.
            drawToggleFrame (g, { frame / 2.0f, frame / 2.0f }, -1.0f + 2.0f * (float) i / (float) (frames - 1));
        }
        Graphics g (strip);
        if (horizontal) // the same switch turned a quarter anticlockwise: frame 0 points left
            g.drawImageTransformed (one, AffineTransform::rotation (-MathConstants<float>::halfPi, frame / 2.0f, frame / 2.0f)
                                             .translated ((float) (i * frame), 0.0f));
        else
            g.drawImageAt (one, i * frame, 0);
    }
    return strip;
}

//==============================================================================
// Preview: the faceplate as the editor paints it, for looking at the artwork
// (not one of the resources).

Image preview (const Layout& layout, const File& folder, int variant)
{
    // Reads the image files from the folder, so a normal run must have written them first. Variant
    // has to be 0 to 2, as it picks from the three-element arrays below.
    auto load = [&] (const char* name) { return ImageFileFormat::loadFrom (folder.getChildFile (name)); };
    const float s = 2.0f; // preview pixels per unit
    Image out (Image::RGB, roundToInt (layout.width * s), roundToInt (layout.height * s), true);
    Graphics g (out);
    g.setImageResamplingQuality (Graphics::highResamplingQuality);
    g.addTransform (AffineTransform::scale (s));
    auto panel = load ("panel_bg.jpg");
    g.drawImage (panel, Rectangle<float> (0, 0, layout.width, layout.height));
    const Image lit[] = { load ("panel_lit.png"), load ("panel_lit_alt.png"), load ("panel_lit_alt2.png") };
    // The blank first entry keeps the index equal to the variant; variant 0 needs no overlay
    // because the background already carries the base printing.
    const Image alt[] = { Image(), load ("panel_alt.png"), load ("panel_alt2.png") };
    const auto light = load ("cap_light.png");
    const float a = layout.assetScale;

    auto drawPart = [&] (const Image& image, Rectangle<float> r) {
        // The part is drawn back at the rounded pixel rectangle divided by the scale, not at r
        // itself. Using r would squeeze the extra edge pixels into it and shift the overlay
        // against the background. A missing image has empty bounds and is skipped.
        auto px = pixelRect (r, a, image.getBounds());
        if (px.isEmpty()) return;
        // Images are drawn with the context's current opacity, which the colours and gradients set
        // earlier may have changed.
        g.setOpacity (1.0f);
        g.drawImage (image.getClippedImage (px), Rectangle<float> ((float) px.getX() / a, (float) px.getY() / a, (float) px.getWidth() / a, (float) px.getHeight() / a));
    };

    int index = 0;
    for (auto& knob : layout.knobs)
    {
        // The reverbType knob shows the mode: 0, 1/3 and, for variant 2, 2/3 + 1/3 = 1. The others
        // get spread-out positions of 0.2, 0.57, 0.94, 0.31 and so on; index advances only for
        // them.
        const float p = knob.param == "reverbType" ? (float) variant / 3.0f + (variant == 2 ? 1.0f / 3.0f : 0.0f)
                                                  : std::fmod (0.2f + 0.37f * (float) index++, 1.0f);
        const Scale* scale = scaleFor (knob, variant);
        // Picks the image set that matches the printing in use, so a knob that falls back to its
        // base scale also takes its lit legend from the base image.
        const int shown = scale != nullptr ? variant : 0;
        if (scale == nullptr) scale = &knob.base;
        if (shown > 0)
            for (auto& patch : scale->patches)
                drawPart (alt[shown], patch);
        // lit legend nearest the pointer
        float best = 1e9f; const Label* nearest = nullptr;
        for (auto& l : scale->labels)
        {
            auto d = l.rect.getCentre() - knob.centre;
            // Turns the label's direction from the knob into a position on the sweep. A label
            // straight to the right is at 90 degrees and gives 225 / 270 = 0.83; directions in the
            // open part at the bottom are clamped to an end.
            float pos = jlimit (0.0f, 1.0f, (radiansToDegrees (std::atan2 (d.x, -d.y)) + 135.0f) / 270.0f);
            if (std::abs (pos - p) < best) { best = std::abs (pos - p); nearest = &l; }
        }
        // Grown by the same 2 units as in litPanel, so the whole glow is included. A knob without
        // labels lights nothing.
        if (nearest != nullptr)
            drawPart (lit[shown], nearest->rect.expanded (2.0f));

        const float sc = knob.scale, R = 37.0f * sc;
        // A soft disc that holds alpha a0 out to the fraction m of its radius, drops to a1 a
        // little under halfway through the rest and ends at zero. The alphas are uint8 so that
        // withAlpha takes them as 0 to 255 and not as a fraction.
        auto shadow = [&] (Point<float> c, float radius, uint8 a0, float m, uint8 a1) {
            ColourGradient grad (Colours::black.withAlpha (a0), c, Colours::transparentBlack, c.translated (radius, 0), true);
            grad.addColour (m, Colours::black.withAlpha (a0));
            grad.addColour (m + 0.45 * (1 - m), Colours::black.withAlpha (a1));
            g.setGradientFill (grad);
            g.fillEllipse (Rectangle<float> (2 * radius, 2 * radius).withCentre (c));
        };
        shadow (knob.centre.translated (3.5f * sc, 10.0f * sc), 1.6f * R, 0x80, 0.5f, 0x2d);
        shadow (knob.centre.translated (0.5f * sc, 2.0f * sc), 1.14f * R, 0xb2, 0.95f / 1.14f, 0x3e);
        const char* capName = knob.colour == "red" ? "cap_red.png" : knob.colour == "blue" ? "cap_blue.png" : "cap_dark.png";
        auto cap = load (capName);
        g.setOpacity (1.0f);
        // The order matters: the image is centred on the origin, scaled from pixels to units,
        // turned about its own middle and only then moved to the knob. Position 0.5 gives 0
        // degrees, with the pointer straight up.
        g.drawImageTransformed (cap, AffineTransform::translation (-cap.getWidth() / 2.0f, -cap.getHeight() / 2.0f)
                                         .scaled (sc / a).rotated (degreesToRadians (p * 270.0f - 135.0f))
                                         .translated (knob.centre.x, knob.centre.y));
        auto ring = [&] (float radius, float thickness, float strength) {
            for (int i = 0; i < 18; ++i)
            {
                const float a0 = -115.0f + 140.0f / 18.0f * (float) i, a1 = a0 + 140.0f / 18.0f, m = (a0 + a1) / 2;
                // The rim light is 18 short arcs from -115 to 25 degrees, centred on the upper
                // left at -45. The factor 90 / 70 brings the cosine to 0 at both ends, so the
                // squared value fades out smoothly instead of stopping abruptly.
                const float c2 = std::cos (degreesToRadians ((m + 45.0f) * 90.0f / 70.0f));
                const float alpha = strength * c2 * c2;
                Path arc;
                arc.addCentredArc (knob.centre.x, knob.centre.y, radius, radius, 0, degreesToRadians (a0), degreesToRadians (a1), true);
                g.setColour (Colours::white.withAlpha (jlimit (0.0f, 1.0f, alpha)));
                g.strokePath (arc, PathStrokeType (thickness, PathStrokeType::curved, PathStrokeType::butt));
            }
        };
        ring (44.0f * sc - 0.6f, 1.0f, 0.14f);
        ring (36.1f * sc, 1.3f * sc, 0.24f);
        g.setOpacity (1.0f);
        g.drawImageTransformed (light, AffineTransform::translation (-light.getWidth() / 2.0f, -light.getHeight() / 2.0f)
                                           .scaled (sc / a).translated (knob.centre.x, knob.centre.y));
    }

    for (auto& b : layout.buttons)
    {
        auto lamp = b.second;
        const float k = 1.0f, r = 5.0f;
        auto face = lamp.reduced (2.0f * k);
        Path halo; halo.addRoundedRectangle (lamp.expanded (r), 2 * r);
        // The hex colour has an alpha of zero, so withAlpha is what makes the glow visible; 255 *
        // 0.65 rounds to 166.
        DropShadow (Colour (0x50a5ff).withAlpha ((uint8) roundToInt (255 * 0.65f)), 16, {}).drawForPath (g, halo);
        g.setColour (Colour (0xffaeb4bd)); g.fillRoundedRectangle (lamp, r);
        ColourGradient grad (Colour (0xffdcf2ff), face.getX() + 0.5f * face.getWidth(), face.getY() + 0.4f * face.getHeight(),
                             Colour (0xff1b5fd0), face.getRight(), face.getBottom(), true);
        grad.addColour (0.5, Colour (0xff4aa3ff));
        g.setGradientFill (grad); g.fillRoundedRectangle (face, 3.0f);
    }
    const auto strip = load ("toggle_vertical.png");
    for (auto& sw : layout.switches)
    {
        // Frame 0 is the lever up and frame 24 the lever down, so the switches point down only in
        // variant 2.
        const int frame = variant == 2 ? 24 : 0;
        const float H = (float) strip.getHeight();
        g.setOpacity (1.0f);
        auto slot = sw.second;
        // Frames are square, so the strip's height serves as the frame width as well. At 0.45 a
        // frame of 240 pixels covers 108 units, and the translation by half of that centres it on
        // the slot.
        g.drawImageTransformed (strip.getClippedImage ({ frame * strip.getHeight(), 0, strip.getHeight(), strip.getHeight() }),
                                AffineTransform::scale (0.45f).translated (slot.getCentreX() - 0.45f * H / 2, slot.getCentreY() - 0.45f * H / 2));
    }
    g.setColour (Colour (0xffe8a83f));
    Font serial (14.0f); serial.setExtraKerningFactor (0.28f);
    g.setFont (serial);
    g.drawText ("SERIAL KVT00027", Rectangle<float> (74, 71, 300, 20), Justification::centredLeft, false);

    const float w = layout.width, h = layout.height;
    // The overlays from here on cover the finished picture, so they have to stay last. Both ends
    // of this gradient share one colour and differ in alpha alone, which keeps the tint even while
    // it fades.
    g.setGradientFill (ColourGradient (Colour (0x1affe2b0), 0.5f * w, -0.15f * h, Colour (0x00ffe2b0), w, -0.15f * h, true));
    g.fillRect (0.0f, 0.0f, w, h);
    ColourGradient vignette (Colour (0x00000000), 0.5f * w, 0.38f * h, Colour (0x3d000000), 1.22f * w, 0.38f * h, true);
    vignette.addColour (0.55, Colour (0x0d000000));
    g.setGradientFill (vignette);
    g.fillRect (0.0f, 0.0f, w, h);
    g.setGradientFill (ColourGradient (Colour (0x00000000), 0, 0.72f * h, Colour (0x1f000000), 0, h, false));
    g.fillRect (0.0f, 0.0f, w, h);
    return out;
}

} // namespace

//==============================================================================
int main (int argc, char* argv[])
{
    // Accepts either the folder alone or the folder with all three preview arguments. Wrong usage
    // returns 2, while a missing layout or a failed write ends with 1.
    if (argc != 2 && ! (argc == 5 && String (argv[2]) == "--preview"))
    {
        std::fprintf (stderr, "usage: quernfeld_artgen <resources-folder> [--preview <out.png> <mode 0-2>]\n");
        return 2;
    }
    // Starts up JUCE for fonts and images and shuts it down on destruction. Declared before the
    // typeface and the faceplate, it is destroyed after them.
    ScopedJuceInitialiser_GUI juce;
    // A relative path is resolved against the working directory; an absolute one is used as it is.
    const File folder = File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto layout = readLayout (folder.getChildFile ("layout.json"));
    if (layout.knobs.empty() || layout.width <= 0)
    {
        std::fprintf (stderr, "no layout in %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }
    // The preview works from the saved images, so it returns before the typeface is loaded and
    // writes none of the resources.
    if (argc == 5)
    {
        save (preview (layout, folder, String (argv[4]).getIntValue()), File::getCurrentWorkingDirectory().getChildFile (argv[3]), false);
        return 0;
    }
    MemoryBlock fontData;
    folder.getChildFile ("ArchivoNarrow-Bold.ttf").loadFileAsData (fontData);
    // The typeface is made from the file's bytes, so the artwork uses the font in the resources
    // folder and not one installed on the machine.
    const Type type (Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize()));

    Faceplate faceplate (layout, type);
    // The panel is opaque, so JPEG will do. The remaining images need transparency and are written
    // as PNG.
    save (faceplate.panel (0), folder.getChildFile ("panel_bg.jpg"), true);
    for (int variant = 0; variant <= 2; ++variant)
    {
        auto lit = faceplate.litPanel (variant);
        clearTransparent (lit);
        // These names, and those of the panels below, are the ones the preview loads; a change
        // here has to be made there too.
        save (lit, folder.getChildFile (variant == 0 ? "panel_lit.png" : variant == 1 ? "panel_lit_alt.png" : "panel_lit_alt2.png"), false);
        if (variant > 0)
        {
            auto alt = faceplate.alternatePanel (variant);
            clearTransparent (alt);
            save (alt, folder.getChildFile (variant == 1 ? "panel_alt.png" : "panel_alt2.png"), false);
        }
    }

    // The skirted caps differ in colours and margin only, since drawCap draws the same radii on
    // each canvas.
    save (drawCap (260, { Colour (0xffc0302e), Colour (0xff5e1214), Colour (0xff232325) }, false), folder.getChildFile ("cap_red.png"), false);
    save (drawCap (258, { Colour (0xff3a3c41), Colour (0xff141518), Colour (0xff202123) }, false), folder.getChildFile ("cap_dark.png"), false);
    save (drawCap (258, { Colour (0xff2f66b0), Colour (0xff0f2447), Colour (0xff202124) }, false), folder.getChildFile ("cap_blue.png"), false);
    save (drawCap (174, { Colour (0xff2c2e33), Colour (0xff0e0f11), Colour (0xff202123) }, true), folder.getChildFile ("cap_knurl.png"), false);
    save (drawCapLight (150), folder.getChildFile ("cap_light.png"), false);
    save (drawToggleStrip (false), folder.getChildFile ("toggle_vertical.png"), false);
    save (drawToggleStrip (true), folder.getChildFile ("toggle_horizontal.png"), false);
    return 0;
}
