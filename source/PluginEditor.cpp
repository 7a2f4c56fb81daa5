#include "PluginEditor.h"

#include "dsp/DspCore.h"
#include "presets/Paths.h"

#include <BinaryData.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace
{
const juce::Colour backdrop { 0xff140d10 };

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
    Store() : file (std::make_unique<juce::PropertiesFile> (settingsFile(), options())) {}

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
    s.file = std::make_unique<juce::PropertiesFile> (settingsFile(), options());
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
QuernfeldEffectsAudioProcessorEditor::Faceplate::Faceplate()
{
    setOpaque (true);
}

void QuernfeldEffectsAudioProcessorEditor::Faceplate::paint (juce::Graphics& g)
{
    g.fillAll (backdrop);

    if (panel.isValid())
    {
        // The panel stretched to the faceplate in high quality, resampled once per pixel size of the
        // window: then each paint copies pixels nearly one to one, which resampling the whole
        // 3200 x 1440 panel on every paint (over 20 ms at 150 %) could not.
        const auto physical = g.getInternalContext().getPhysicalPixelScaleFactor();
        const auto w = juce::jmax (1, juce::roundToInt ((float) getWidth() * physical));
        const auto h = juce::jmax (1, juce::roundToInt ((float) getHeight() * physical));
        if (scaledPanel.getWidth() != w || scaledPanel.getHeight() != h || scaledFrom != panel)
        {
            scaledPanel = panel.rescaled (w, h, juce::Graphics::highResamplingQuality);
            scaledFrom = panel;
        }

        juce::Graphics::ScopedSaveState state (g);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.drawImageTransformed (scaledPanel, juce::AffineTransform::scale ((float) getWidth() / (float) w,
                                                                           (float) getHeight() / (float) h));
    }

    if (onPaint)
        onPaint (g);
}

//==============================================================================
QuernfeldEffectsAudioProcessorEditor::QuernfeldEffectsAudioProcessorEditor (QuernfeldEffectsAudioProcessor& processor)
    : AudioProcessorEditor (processor),
      layout (FaceplateLayout::parse (juce::String::fromUTF8 (BinaryData::layout_json, BinaryData::layout_jsonSize))),
      legend ("SERIAL KVT00027", createFaceplateTypeface()),
      tooltips (this, 700)
{
    faceplate.panel = juce::ImageCache::getFromMemory (BinaryData::panel_bg_jpg, BinaryData::panel_bg_jpgSize);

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

    faceplate.setBounds (0, (int) barHeight, roundEven (layout.width), roundEven (layout.height));
    addAndMakeVisible (faceplate);

    updateScales();

    bypassValue = processor.parameters.getRawParameterValue ("masterBypass");
    lit = bypassedLight();

    legend.setBounds (74, 71, 300, 20);
    faceplate.addAndMakeVisible (legend);

    startTimer (33);

    auto& store = quernfeld::window::settings();
    std::optional<int> usableWidth;
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        usableWidth = display->userArea.getWidth();
    const auto percent = quernfeld::window::openingPercent (store.getIntValue ("windowSize"), usableWidth, layout.width);
    applyWindowSize (percent, aspectOf (layout));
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
    g.fillAll (backdrop);
}

void QuernfeldEffectsAudioProcessorEditor::resized()
{
    const auto sx = (float) getWidth() / layout.width;
    const auto sy = (float) getHeight() / (layout.height + barHeight);
    faceplate.setTransform (juce::AffineTransform::scale (sx, sy));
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

        auto& store = quernfeld::window::settings();
        store.setValue ("windowSize", juce::String (percent)); // unchanged text: nothing to save
        store.saveIfNeeded();
        applyWindowSize (percent, aspect);
    };
}

//==============================================================================
void QuernfeldEffectsAudioProcessorEditor::updateScales()
{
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
}
