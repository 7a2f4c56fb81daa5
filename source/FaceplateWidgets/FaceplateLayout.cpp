/*
 * Turns JSON text into a FaceplateLayout. Small readers take single values, points and rectangles,
 * the knob, alternate and meter readers build on them, and parse fills the record from the root
 * object. No reader reports an error: a bad value goes on into the record as whatever it converted
 * to. Rejection comes once, at the end, when drawable tests the finished record and parse returns
 * a default-constructed layout in place of one that fails.
 */
#include "FaceplateLayout.h"

#include <algorithm>
#include <cmath>

namespace
{
// Every read goes through var's own conversions: a number as a double narrowed to float, a text by
// its number rules, anything absent or of another kind as 0, an empty text or false.
float number (const juce::var& v) { return (float) static_cast<double> (v); }

juce::String text (const juce::var& v) { return v.toString(); }

/** Element i of an array, or nothing when v is not an array or too short. */
juce::var element (const juce::var& v, int i)
{
    // getReference does not tolerate a bad index, so the bounds test has to come first.
    if (auto* array = v.getArray(); array != nullptr && juce::isPositiveAndBelow (i, array->size()))
        return array->getReference (i);
    return {};
}

juce::Point<float> point (const juce::var& v) { return { number (v["x"]), number (v["y"]) }; }

juce::Rectangle<float> rectangle (const juce::var& v)
{
    return { number (v["x"]), number (v["y"]), number (v["w"]), number (v["h"]) };
}

// A value that is not an array is visited zero times, so its list stays empty. Elements of the
// wrong kind are still passed to read, which keeps list positions equal to those in the JSON.
template <typename Read>
void forEachElement (const juce::var& v, Read&& read)
{
    if (auto* array = v.getArray())
        for (auto& e : *array)
            read (e);
}

std::vector<juce::Rectangle<float>> labelRectangles (const juce::var& labels)
{
    std::vector<juce::Rectangle<float>> result;
    // A label is an object holding its rectangle under "rect", whereas a patch is itself the
    // rectangle.
    forEachElement (labels, [&] (const juce::var& e) { result.push_back (rectangle (e["rect"])); });
    return result;
}

FaceplateLayout::Knob::Alternate readAlternate (const juce::var& v)
{
    FaceplateLayout::Knob::Alternate a;
    a.param = text (v["param"]);
    a.switchParam = text (v["switch"]);
    // Reading an absent key would overwrite the default 0.5 with 0, so the key is tested first.
    if (v.hasProperty ("showFrom"))
        a.showFrom = number (v["showFrom"]);
    a.reversed = (bool) v["reversed"];
    a.labels = labelRectangles (v["labels"]);
    forEachElement (v["patches"], [&] (const juce::var& e) { a.patches.push_back (rectangle (e)); });
    return a;
}

FaceplateLayout::Knob readKnob (const juce::var& v)
{
    FaceplateLayout::Knob k;
    k.param = text (v["param"]);
    k.colour = text (v["colour"]);
    k.centre = point (v["centre"]);
    k.scale = number (v["scale"]);
    k.hitRadius = number (v["hitRadius"]);
    k.reversed = (bool) v["reversed"];
    k.labels = labelRectangles (v["labels"]);

    // The pointers refer to the local k and are used up before it is returned. Each key has its
    // own slot: "alternate3" without "alternate2" leaves the second slot empty and does not move
    // up.
    const std::pair<const char*, std::optional<FaceplateLayout::Knob::Alternate>*> slots[] {
        { "alternate", &k.alternate },
        { "alternate2", &k.alternate2 },
        { "alternate3", &k.alternate3 },
        { "alternate4", &k.alternate4 },
    };
    for (auto& [key, slot] : slots)
        if (v.hasProperty (key))
            *slot = readAlternate (v[key]);
    return k;
}

// Hex digits without an alpha part would give a fully transparent colour, so alpha is forced:
// "102030" reads as 0x00102030 and becomes 0xff102030. An absent colour comes out as opaque black.
juce::Colour opaqueHex (const juce::var& v)
{
    return juce::Colour ((juce::uint32) text (v).getHexValue32()).withAlpha ((juce::uint8) 0xff);
}

FaceplateLayout::Meter readMeter (const juce::var& v)
{
    FaceplateLayout::Meter m;
    m.rect = rectangle (v["rect"]);
    m.face = rectangle (v["face"]);
    m.pivot = point (v["pivot"]);
    // Once a meter object is present, the struct's defaults no longer apply to these fields: an
    // absent "needleWidth" gives 0, not 2.
    m.needleLength = number (v["needleLength"]);
    m.needleWidth = number (v["needleWidth"]);
    m.hubRadius = number (v["hubRadius"]);
    m.cornerRadius = number (v["cornerRadius"]);
    m.needleColour = opaqueHex (v["needleColour"]);
    m.hubColour = opaqueHex (v["hubColour"]);

    const auto sweep = v["sweepDegrees"];
    m.sweepStart = number (element (sweep, 0));
    // Keeps the end from lying below the start: [30, 10] gives 30 to 30, and so does [30], whose
    // missing end reads as 0.
    m.sweepEnd = std::max (number (element (sweep, 1)), m.sweepStart);

    forEachElement (v["tickValues"], [&] (const juce::var& e) { m.tickValues.push_back (number (e)); });

    if (v.hasProperty ("vuRange"))
    {
        const auto range = v["vuRange"];
        m.hasVuRange = true;
        m.vuLow = number (element (range, 0));
        m.vuHigh = std::max (number (element (range, 1)), m.vuLow);
        // Read only along with a range: without "vuRange" the default -18 stays, but with it an
        // absent reference becomes 0.
        m.referenceDbfs = number (v["referenceDbfs"]);
    }
    return m;
}

// Narrowing to float can itself produce infinity: 1e39 is a valid JSON number but beyond float's
// range.
bool finite (float x) { return std::isfinite (x); }
bool finite (juce::Point<float> p) { return finite (p.x) && finite (p.y); }
bool finite (juce::Rectangle<float> r) { return finite (r.getX()) && finite (r.getY()) && finite (r.getWidth()) && finite (r.getHeight()); }

bool allFinite (const std::vector<juce::Rectangle<float>>& rects)
{
    // The lambda is needed because finite is overloaded and cannot be passed by name. An empty
    // list passes.
    return std::all_of (rects.begin(), rects.end(), [] (auto r) { return finite (r); });
}

bool finite (const std::optional<FaceplateLayout::Knob::Alternate>& a)
{
    return ! a.has_value() || (finite (a->showFrom) && allFinite (a->labels) && allFinite (a->patches));
}

/** A faceplate that can be scaled to a window and whose controls can be placed. */
bool drawable (const FaceplateLayout& l)
{
    // Zero fails as well as negative, infinite and NaN values, so a size that was absent from the
    // JSON is caught here.
    const auto positiveFinite = [] (float x) { return finite (x) && x > 0.0f; };
    if (! (positiveFinite (l.width) && positiveFinite (l.height) && positiveFinite (l.assetScale)))
        return false;

    for (auto& k : l.knobs)
        if (! (finite (k.centre) && finite (k.scale) && finite (k.hitRadius) && allFinite (k.labels)
               && finite (k.alternate) && finite (k.alternate2) && finite (k.alternate3) && finite (k.alternate4)))
            return false;

    return std::all_of (l.buttons.begin(), l.buttons.end(), [] (auto& b) { return finite (b.rect); })
           && std::all_of (l.switches.begin(), l.switches.end(), [] (auto& s) { return finite (s.slot); });
}
} // namespace

FaceplateLayout FaceplateLayout::parse (const juce::String& json)
{
    FaceplateLayout layout;
    // Text that does not parse gives a void value. Lookups in it are void too, so width becomes 0
    // and drawable turns the layout down.
    const auto root = juce::JSON::parse (json);

    layout.width = number (root["width"]);
    layout.height = number (root["height"]);
    layout.assetScale = number (root["assetScale"]);

    forEachElement (root["knobs"], [&] (const juce::var& e) { layout.knobs.push_back (readKnob (e)); });
    forEachElement (root["buttons"], [&] (const juce::var& e) {
        layout.buttons.push_back ({ text (e["param"]), rectangle (e["rect"]) });
    });
    forEachElement (root["switches"], [&] (const juce::var& e) {
        layout.switches.push_back ({ text (e["param"]), rectangle (e["slot"]) });
    });

    if (root.hasProperty ("meter"))
        layout.meter = readMeter (root["meter"]);
    if (root.hasProperty ("outputMeter"))
        layout.outputMeter = readMeter (root["outputMeter"]);

    // All or nothing: one control with a non-finite place discards the whole layout, including the
    // controls that read well.
    if (! drawable (layout))
        return {};
    return layout;
}
