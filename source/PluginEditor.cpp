#include "PluginEditor.h"
#include "SettingsFile.h"

#include "FaceplateWidgets/DuckRing.h"
#include "FaceplateWidgets/MixLock.h"
#include "FaceplateWidgets/ModeKnob.h"

#include "dsp/DspCore.h"
#include "presets/Paths.h"

#include <BinaryData.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
const juce::Colour backdrop { 0xff140d10 };

/** Kinds of the pictures the store keeps per window pixel size. */
enum AtSize { panelAtSize, lightAtSize };

const FaceplateArt::Resource panelPhoto { BinaryData::panel_bg_jpg, BinaryData::panel_bg_jpgSize };

/** Starts reading what the window shows as it opens and no other window has read yet: the lit
    legends, the caps, the switch strip and the printing of the alternate scales the knobs show now
    (the other alternates follow once the window is open). The panel photograph is decoded when the
    window is first painted (Faceplate::paint). The layout is read here once more, ahead of the
    window's own copy, so that the reading can start before anything else is built. */
bool requestOpeningArt (FaceplateArt& art, QuernfeldEffectsAudioProcessor& processor)
{
    std::vector<FaceplateArt::Resource> cut { { BinaryData::panel_lit_png, BinaryData::panel_lit_pngSize } };
    std::vector<FaceplateArt::Resource> whole {
        { BinaryData::cap_red_png, BinaryData::cap_red_pngSize },
        { BinaryData::cap_dark_png, BinaryData::cap_dark_pngSize },
        { BinaryData::cap_blue_png, BinaryData::cap_blue_pngSize },
        { BinaryData::cap_light_png, BinaryData::cap_light_pngSize }
    };

    const auto layout = FaceplateLayout::parse (juce::String::fromUTF8 (BinaryData::layout_json, BinaryData::layout_jsonSize));
    auto& tree = processor.parameters;
    for (const auto& knob : layout.knobs)
        if (tree.getParameter (knob.param) != nullptr)
        {
            FaceplateKnob::wantPrintings (art, knob, layout.assetScale);
            if (const auto k = QuernfeldEffectsAudioProcessorEditor::DualScale::shownScale (knob, tree); k > 0)
                for (const auto& resource : FaceplateKnob::alternateResources (k))
                    cut.push_back (resource);
        }

    for (const auto& lever : layout.switches)
        if (tree.getParameter (lever.param) != nullptr)
            whole.push_back (lever.slot.getWidth() > lever.slot.getHeight()
                                 ? FaceplateArt::Resource { BinaryData::toggle_horizontal_png, BinaryData::toggle_horizontal_pngSize }
                                 : FaceplateArt::Resource { BinaryData::toggle_vertical_png, BinaryData::toggle_vertical_pngSize });
    art.decodeAhead (cut, whole);
    return true;
}

/** Rows of an image's pixels as an image of their own, to be painted on a thread of its own: an
    image's own pixel data may be used by one thread at a time. Lives no longer than the image. */
class BandOf : public juce::ImagePixelData
{
public:
    BandOf (const juce::Image::BitmapData& image, int top, int bottom)
        : ImagePixelData (image.pixelFormat, image.width, bottom - top),
          rows (image.getLinePointer (top)), lineStride (image.lineStride), pixelStride (image.pixelStride)
    {
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }

    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode) override
    {
        const auto offset = (size_t) x * (size_t) pixelStride + (size_t) y * (size_t) lineStride;
        bitmap.data = rows + offset;
        bitmap.size = (size_t) height * (size_t) lineStride - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = lineStride;
        bitmap.pixelStride = pixelStride;
    }

    juce::ImagePixelData::Ptr clone() override
    {
        juce::Image copy (pixelFormat, width, height, false);
        juce::Graphics (copy).drawImageAt (juce::Image (*this), 0, 0);
        return copy.getPixelData();
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

private:
    juce::uint8* const rows;
    const int lineStride, pixelStride;
};

/** An image of the given format painted by paint (given the context and the image's full size) in
    horizontal bands side by side, each band on its own thread (here, when no thread starts), into
    mapped memory (FaceplateArt::mappedImage). The faceplate's panel and light are made this way
    whenever the window's pixel size changes. */
juce::Image paintInBands (juce::Image::PixelFormat format, int width, int height,
                          const std::function<void (juce::Graphics&)>& paint)
{
    auto image = FaceplateArt::mappedImage (format, width, height, true);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    const auto bands = juce::jlimit (1, 4, height / 128);
    const auto top = [&] (int band) { return height * band / bands; };
    const auto paintBand = [&] (int band)
    {
        juce::Image part (juce::ImagePixelData::Ptr (*new BandOf (pixels, top (band), top (band + 1))));
        juce::Graphics g (part);
        g.setOrigin (0, -top (band));
        paint (g);
    };

    std::vector<std::thread> helpers;
    helpers.reserve ((size_t) bands);
    for (int band = 1; band < bands; ++band)
        helpers.push_back (FaceplateArt::startOrDoHere ([&paintBand, band] { paintBand (band); }));
    paintBand (0);
    for (auto& helper : helpers)
        if (helper.joinable())
            helper.join();
    return image;
}

/** Nearest integer, ties to even (the default rounding mode). */
int roundEven (double x)
{
    return (int) std::nearbyint (x);
}
} // namespace

//==============================================================================
namespace quernfeld::window
{
namespace
{
juce::PropertiesFile::Options options();

/** The store, read from its file when first used. The first file is made while the store itself is
    being made, so JUCE's object counters for it exist before the store and are still there when the
    store goes at unload (otherwise they would report the file as leaked). */
struct Store
{
    Store() : file (std::make_unique<SettingsFile> (settingsFile(), options())) {}

    std::mutex mutex;
    std::unique_ptr<juce::PropertiesFile> file;
};

Store& store()
{
    static Store s;
    return s;
}

juce::PropertiesFile::Options options()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Settings";
    o.filenameSuffix = ".xml";
    o.folderName = "Quernfeld DSP";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 3000;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}
} // namespace

bool isChoice (int percent) noexcept
{
    return std::find (choices.begin(), choices.end(), percent) != choices.end();
}

juce::File settingsFile()
{
    return applicationSupportFolder().getChildFile ("Quernfeld DSP").getChildFile ("Settings.xml");
}

juce::PropertiesFile& settings()
{
    auto& s = store();
    const std::lock_guard<std::mutex> lock (s.mutex);
    return *s.file;
}

void reopenSettings()
{
    auto& s = store();
    const std::lock_guard<std::mutex> lock (s.mutex);
    s.file = std::make_unique<SettingsFile> (settingsFile(), options());
}

int openingPercent (int storedValue, std::optional<int> primaryUsableWidth, float layoutWidth)
{
    if (isChoice (storedValue))
        return storedValue;

    const auto roomFor125 = (double) layoutWidth * 0.75 * 1.25 + 120.0;
    return primaryUsableWidth.has_value() && (double) *primaryUsableWidth >= roomFor125 ? 125 : 100;
}

namespace
{
Size widthAt (double width, double aspect)
{
    return { roundEven (width), roundEven (width / aspect) };
}
} // namespace

Size sizeAt (int percent, float layoutWidth, double aspect)
{
    return widthAt ((double) percent * 0.75 / 100.0 * (double) layoutWidth, aspect);
}

Size smallestSize (float layoutWidth, double aspect)
{
    return widthAt (0.625 * (double) layoutWidth, aspect);
}

Size largestSize (float layoutWidth, double aspect)
{
    return widthAt (1.5 * (double) layoutWidth, aspect);
}
} // namespace quernfeld::window

//==============================================================================
QuernfeldEffectsAudioProcessorEditor::Faceplate::Faceplate (FaceplateArt& store) : art (store)
{
    setOpaque (true);
}

QuernfeldEffectsAudioProcessorEditor::Faceplate::~Faceplate()
{
    scaledPanel = {};
    light = {};
    art.letGoUnheld();
}

// The panel and the light are kept as images at the window's pixel size, made again only when that
// size changes: each paint then copies their pixels nearly one to one. Resampling the 3200 x 1440
// panel and filling the radial light through the window's scale on every paint took 60 ms at 150 %.
juce::Point<int> QuernfeldEffectsAudioProcessorEditor::Faceplate::pixelSize (juce::Graphics& g) const
{
    const auto physical = g.getInternalContext().getPhysicalPixelScaleFactor();
    return { juce::jmax (1, juce::roundToInt ((float) getWidth() * physical)),
             juce::jmax (1, juce::roundToInt ((float) getHeight() * physical)) };
}

void QuernfeldEffectsAudioProcessorEditor::Faceplate::drawAtPixelSize (juce::Graphics& g, const juce::Image& image) const
{
    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (image, juce::AffineTransform::scale ((float) getWidth() / (float) image.getWidth(),
                                                                 (float) getHeight() / (float) image.getHeight()));
}

void QuernfeldEffectsAudioProcessorEditor::Faceplate::paint (juce::Graphics& g)
{
    {
        // The panel covers the faceplate: only the rim where it meets the window's pixels needs the
        // backdrop beneath it.
        juce::Graphics::ScopedSaveState state (g);
        if (panel.first != nullptr)
            g.excludeClipRegion (getLocalBounds().reduced (2));
        g.fillAll (backdrop);
    }

    if (panel.first != nullptr)
    {
        // The panel stretched to the faceplate in high quality. The photograph is decoded only to
        // make it, and let go.
        const auto size = pixelSize (g);
        if (scaledPanel.getBounds().getBottomRight() != size)
        {
            scaledPanel = {};
            scaledPanel = art.atSize (panelAtSize, size, [this, size]
            {
                const auto from = art.take (panel);
                if (from.isNull())
                    return juce::Image();
                // As Image::rescaled does it, in bands.
                const auto stretch = juce::AffineTransform::scale ((float) size.x / (float) from.getWidth(),
                                                                    (float) size.y / (float) from.getHeight());
                return paintInBands (from.getFormat(), size.x, size.y, [&from, stretch] (juce::Graphics& pg)
                {
                    pg.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
                    pg.drawImageTransformed (from, stretch, false);
                });
            });
        }
        if (scaledPanel.isValid())
            drawAtPixelSize (g, scaledPanel);
    }

    if (onPaint)
        onPaint (g);
}

void QuernfeldEffectsAudioProcessorEditor::Faceplate::paintLight (juce::Graphics& g, float w, float h)
{
    const juce::Rectangle<float> area (w, h);

    // A warm glow from above the top edge, a vignette, and a shade along the bottom.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x1affe2b0), 0.5f * w, -0.15f * h,
                                             juce::Colour (0x00ffe2b0), w, -0.15f * h, true));
    g.fillRect (area);

    juce::ColourGradient vignette (juce::Colour (0x00000000), 0.5f * w, 0.38f * h, juce::Colour (0x3d000000), 1.22f * w, 0.38f * h, true);
    vignette.addColour (0.55, juce::Colour (0x0d000000));
    g.setGradientFill (vignette);
    g.fillRect (area);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0x00000000), 0.0f, 0.72f * h, juce::Colour (0x1f000000), 0.0f, h, false));
    g.fillRect (area);
}

void QuernfeldEffectsAudioProcessorEditor::Faceplate::paintOverChildren (juce::Graphics& g)
{
    // The three layers drawn once, straight at the pixel size, into one transparent image: laid
    // over the faceplate they give what the three fills would.
    const auto size = pixelSize (g);
    if (light.getBounds().getBottomRight() != size)
    {
        light = {};
        light = art.atSize (lightAtSize, size, [size]
        {
            return paintInBands (juce::Image::ARGB, size.x, size.y, [size] (juce::Graphics& lg)
            {
                paintLight (lg, (float) size.x, (float) size.y);
            });
        });
    }
    drawAtPixelSize (g, light);
}

//==============================================================================
QuernfeldEffectsAudioProcessorEditor::QuernfeldEffectsAudioProcessorEditor (QuernfeldEffectsAudioProcessor& processor)
    : AudioProcessorEditor (processor),
      artRequested (requestOpeningArt (*art, processor)),
      layout (FaceplateLayout::parse (juce::String::fromUTF8 (BinaryData::layout_json, BinaryData::layout_jsonSize))),
      faceplate (*art),
      legend ("SERIAL KVT00027", createFaceplateTypeface()),
      updateTag (processor.shared->updateCheck.get(), createFaceplateTypeface()), // starts the daily check
      tooltips (this, 700),
      presetBar (processor.presetManager)
{
    faceplate.panel = panelPhoto;

    setLookAndFeel (&lookAndFeel);

    // The DUCK knob: the last one in the layout that drives a duck parameter.
    duckSource = &processor;
    for (auto& knob : layout.knobs)
        if (knob.param == "delayDuck" || knob.param == "reverbDuck")
            duckKnob = &knob;
    if (duckKnob != nullptr)
    {
        duckParameter = processor.parameters.getParameter (duckKnob->param);
        duckMeter = duckKnob->param == "reverbDuck" ? 1 : 0;
    }

    faceplate.onPaint = [this] (juce::Graphics& g)
    {
        if (duckKnob != nullptr && duckParameter != nullptr)
            paintDuckRing (g, duckKnob->centre, duckKnob->scale, duckParameter->getValue(), duckLevel);
    };

    faceplate.setBounds (0, (int) barHeight, roundEven (layout.width), roundEven (layout.height));
    addAndMakeVisible (faceplate);
    buildControls (processor);

    updateScales();

    bypassValue = processor.parameters.getRawParameterValue ("masterBypass");
    lit = bypassedLight();
    for (auto& button : inButtons)
        button->lit = lit;

    legend.setBounds (74, 71, 300, 20);
    faceplate.addAndMakeVisible (legend);

    updateTag.setBounds (74, 93, 230, 42);
    faceplate.addAndMakeVisible (updateTag);

    mixLock = MixLock::forLayout (layout, processor.presetManager, processor);
    if (mixLock != nullptr)
        faceplate.addAndMakeVisible (*mixLock);

    presetBar.setBounds (0, 0, roundEven (layout.width), (int) barHeight);
    addBarContent (presetBar);
    addAndMakeVisible (presetBar);

    startTimer (33);

    auto& store = quernfeld::window::settings();
    std::optional<int> usableWidth;
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        usableWidth = display->userArea.getWidth();
    const auto percent = quernfeld::window::openingPercent (store.getIntValue ("windowSize"), usableWidth, layout.width);
    presetBar.windowPercent = percent;
    presetBar.onWindowSize = windowSizeCallback();
    applyWindowSize (percent, aspectOf (layout));

    // The printing of the scales not shown yet is cut in the background, ready for a change of mode.
    std::vector<FaceplateArt::Resource> alternates;
    for (auto& knob : knobs)
        for (int k = 1; k <= 4; ++k)
            if (FaceplateKnob::alternateOf (knob->layout, k) != nullptr)
                for (const auto& resource : FaceplateKnob::alternateResources (k))
                    alternates.push_back (resource);
    art->decodeAhead (alternates);
}

QuernfeldEffectsAudioProcessorEditor::~QuernfeldEffectsAudioProcessorEditor()
{
    setLookAndFeel (nullptr);
}

double QuernfeldEffectsAudioProcessorEditor::aspectOf (const FaceplateLayout& l)
{
    return (double) (l.width / (l.height + barHeight));
}

void QuernfeldEffectsAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The faceplate is opaque and paints all of its area; JUCE does not leave a scaled child out of
    // its parent's paint, so its inside is left out here.
    g.excludeClipRegion (getLocalArea (&faceplate, faceplate.getLocalBounds()).reduced (2));
    g.fillAll (backdrop);
}

void QuernfeldEffectsAudioProcessorEditor::resized()
{
    const auto sx = (float) getWidth() / layout.width;
    const auto sy = (float) getHeight() / (layout.height + barHeight);
    faceplate.setTransform (juce::AffineTransform::scale (sx, sy));
    presetBar.setTransform (juce::AffineTransform::scale (sx, sy));
    // An open help overlay follows the window: it covers the whole editor at the new scale.
    presetBar.placeHelp();
}

void QuernfeldEffectsAudioProcessorEditor::addBarContent (quernfeld::presets::PresetBar& bar)
{
    using Tip = quernfeld::presets::PresetBar::Tip;

    bar.versionText = "Version 1.2.0 (KVT00027)";
    bar.tips.push_back ({ "Click IN or POWER", "Switches both together" });
    bar.tips.push_back ({ "Click the padlock by MIX", "Presets leave MIX as it is (keep 100% on a send)" });

    bar.sections.push_back ({ "Reverb", std::vector<Tip> {
        { "MODE", "Spring, Plate, Hall or Room. Some knobs change job with the mode." },
        { "DECAY", "How long the tail lasts." },
        { "DWELL", "Spring: how hard the springs are driven." },
        { "DRIP / DENSITY / SIZE", "Spring: the splashy drip. Plate and Hall: how dense the tail is. Room: from a closet to a small room." },
        { "TONE", "Darker or brighter reverb." },
        { "PRE-DELAY", "A gap before the reverb starts, to keep the dry sound clear." },
        { "MOD SPEED and MOD AMOUNT", "Slow movement in the tail for a lusher sound: how fast, and how much." },
        { "WIDTH", "Stereo spread of the reverb." },
        { "DUCK", "Turn it down from 0 and the reverb dips while you play. The blue ring shows how much." },
        { "MIX", "Dry against reverb." } } });
    bar.sections.push_back ({ "Filters", std::vector<Tip> {
        { "LOW CUT", "Thins the low end of the effect only, so it doesn't muddy the mix." },
        { "HIGH CUT", "Darkens the top of the effect only." } } });
    bar.sections.push_back ({ "Output", std::vector<Tip> {
        { "LEVEL", "Final output level." },
        { "IN and POWER", "Switch the effect in or out (they move together)." } } });
}

void QuernfeldEffectsAudioProcessorEditor::applyWindowSize (int percent, double aspect)
{
    using namespace quernfeld::window;

    // The host may resize the window; JUCE adds its corner resizer the first time.
    setResizable (true, true);
    const auto smallest = smallestSize (layout.width, aspect);
    const auto largest = largestSize (layout.width, aspect);
    setResizeLimits (smallest.width, smallest.height, largest.width, largest.height);
    getConstrainer()->setFixedAspectRatio (aspect);

    const auto size = sizeAt (percent, layout.width, aspect);
    setSize (size.width, size.height);
}

std::function<void (int)> QuernfeldEffectsAudioProcessorEditor::windowSizeCallback()
{
    return [this, aspect = aspectOf (layout)] (int percent)
    {
        if (! quernfeld::window::isChoice (percent))
            return;

        // Written at once; the text already stored changes nothing and writes nothing.
        quernfeld::window::settings().setValue ("windowSize", juce::String (percent));
        applyWindowSize (percent, aspect);
    };
}

//==============================================================================
void QuernfeldEffectsAudioProcessorEditor::buildControls (QuernfeldEffectsAudioProcessor& processor)
{
    auto& tree = processor.parameters;
    for (const auto& entry : layout.knobs)
    {
        auto knob = FaceplateKnob::create (entry, tree, layout.assetScale, &faceplate);
        if (knob == nullptr)
            continue;   // this edition has no such parameter
        faceplate.addAndMakeVisible (*knob);
        sliderAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, entry.param, *knob));
        const auto attachment = sliderAttachments.size() - 1;

        knob->loadAlternatePanels();
        if (auto dual = DualScale::forKnob (*knob, attachment, tree))
            dualScales.push_back (*dual);
        if (auto mode = ModeKnob::forKnob (*knob, attachment, tree))
            modeKnobs.push_back (*mode);
        knobs.push_back (std::move (knob));
    }

    for (const auto& entry : layout.buttons)
    {
        if (tree.getParameter (entry.param) == nullptr)
            continue;
        auto button = std::make_unique<InButton> (entry);
        faceplate.addAndMakeVisible (*button);
        buttonAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, entry.param, *button));
        inButtons.push_back (std::move (button));
    }

    for (const auto& entry : layout.switches)
    {
        auto* parameter = tree.getParameter (entry.param);
        if (parameter == nullptr)
            continue;
        auto lever = std::make_unique<ChromeSwitch> (entry);
        faceplate.addAndMakeVisible (*lever);
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
        if (choice != nullptr && choice->choices.size() == 3)
            lever->attachSelector (*parameter);
        else
            buttonAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, entry.param, *lever));
        lever->snapLever();
        switches.push_back (std::move (lever));
    }
}

void QuernfeldEffectsAudioProcessorEditor::updateScales()
{
    auto& tree = static_cast<QuernfeldEffectsAudioProcessor&> (processor).parameters;
    for (auto& mode : modeKnobs)
        mode.update (tree, sliderAttachments);
    for (auto& dual : dualScales)
        dual.update (tree, sliderAttachments);
}

float QuernfeldEffectsAudioProcessorEditor::bypassedLight() const
{
    return bypassValue != nullptr && bypassValue->load() >= 0.5f ? 0.0f : 1.0f;
}

void QuernfeldEffectsAudioProcessorEditor::timerCallback()
{
    updateScales();
    updateDuckRing();
    updateLight();
}

void QuernfeldEffectsAudioProcessorEditor::updateDuckRing()
{
    if (duckKnob == nullptr || duckParameter == nullptr || duckSource == nullptr)
        return;

    const auto raw = duckSource->duckMeters[duckMeter].load (std::memory_order_relaxed);
    const auto target = std::isfinite (raw) ? raw * lit : 0.0f;

    // Rises in about a tick and a half, falls over about a third of a second.
    static const float rise = 1.0f - std::exp (-3.3333335f);
    static const float fall = 1.0f - std::exp (-0.22222222f);
    const auto previous = duckLevel;
    duckLevel += (target - duckLevel) * (target > duckLevel ? rise : fall);

    const auto shown = duckParameter->getValue();
    if (std::abs (duckLevel - previous) > 0.002f || ! quernfeld::approximatelyEqual (shown, duckShownValue))
    {
        duckShownValue = shown;
        const auto halfSide = 52.0f * duckKnob->scale;
        const auto square = juce::Rectangle<float> (duckKnob->centre.x - halfSide, duckKnob->centre.y - halfSide,
                                                     2.0f * halfSide, 2.0f * halfSide);
        faceplate.repaint (square.getSmallestIntegerContainer().getIntersection (faceplate.getLocalBounds()));
    }
}

void QuernfeldEffectsAudioProcessorEditor::updateLight()
{
    const auto target = bypassedLight();
    if (quernfeld::approximatelyEqual (lit, target))
        return;

    lit += (target - lit) * 0.3f;
    if (std::abs (target - lit) < 0.01f)
        lit = target;
    for (auto& button : inButtons)
    {
        button->lit = lit;
        button->repaint();
    }
}
