/*
 * Builds a rotary knob from its layout entry, turns mouse, wheel and key input into parameter
 * changes, and draws the printed labels and the turned cap. Layout rectangles stay in faceplate
 * coordinates; adding origin to a local point, or subtracting it from a layout one, converts
 * between the two. scalePosition() gives the place along the printed scale, which picks the lit
 * label, turns the cap and starts a wheel move. rebind() switches the knob to another parameter
 * and set of printings, even in the middle of a drag, so its order of steps matters.
 */
#include "FaceplateKnob.h"

#include <BinaryData.h>

#include <cmath>
#include <limits>

namespace
{
// The lookup happens at run time because the name is put together from layout data. An unknown
// name gives null data and size 0, and capFor() then falls back to the dark cap.
FaceplateArt::Resource namedResource (const juce::String& name)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (name.toRawUTF8(), size);
    return { data, size };
}

/** Pixel rectangles of layout rectangles at assetScale, not clipped to any picture (the store clips
    what it cuts). */
const juce::Rectangle<int> everywhere { 0, 0, 1 << 24, 1 << 24 };

// Clamps before the cast, so a value outside 0 to 1 cannot wrap round in the byte; 0.24 gives 61.
juce::uint8 alphaByte (float a) noexcept
{
    if (a <= 0.0f)
        return 0;
    if (a >= 1.0f)
        return 0xff;
    return (juce::uint8) juce::roundToInt (a * 255.0f);
}

/** A filled soft shadow disc: a radial gradient of black with alpha inner up to `mid`, then falling to
    `outer` 0.45 of the way from mid to the rim and to nothing at the rim. */
void paintShadow (juce::Graphics& g, juce::Point<float> centre, float radius, juce::uint8 inner, float mid, juce::uint8 outer)
{
    // The cast on the 0 picks withAlpha's byte overload; a bare 0 would be ambiguous between that
    // and the float one.
    juce::ColourGradient gradient (juce::Colours::black.withAlpha (inner), centre,
                                   juce::Colours::black.withAlpha ((juce::uint8) 0), centre.translated (radius, 0.0f), true);
    gradient.addColour (mid, juce::Colours::black.withAlpha (inner));
    // With mid 0.5 this stop lies at 0.5 + 0.45 * 0.5 = 0.725 of the radius.
    gradient.addColour (mid + 0.45 * (1.0 - mid), juce::Colours::black.withAlpha (outer));
    g.setGradientFill (gradient);
    g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre));
}

/** A highlight ring of 18 arcs from -115 to +25 degrees whose light peaks at -45 degrees. */
void paintHighlightRing (juce::Graphics& g, juce::Point<float> centre, float radius, float thickness, float strength)
{
    constexpr int segments = 18;
    constexpr float from = -115.0f, span = 140.0f;
    // Butt ends keep neighbouring arcs from overlapping; rounded ones would lay translucent white
    // twice at each joint and show as dots.
    const juce::PathStrokeType stroke (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    for (int i = 0; i < segments; ++i)
    {
        const auto a0 = from + span * (float) i / (float) segments;
        const auto a1 = from + span * (float) (i + 1) / (float) segments;
        const auto middle = 0.5f * (a0 + a1);
        // Stretches the 70 degrees on either side of the peak to 90, so the cosine is 1 at -45 and
        // 0 at -115 and +25. Squared below, it fades the light out smoothly at both ends.
        const auto c = std::cos (juce::degreesToRadians ((middle + 45.0f) * 90.0f / 70.0f));
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, juce::degreesToRadians (a0),
                           juce::degreesToRadians (a1), true);
        g.setColour (juce::Colours::white.withAlpha (alphaByte (strength * c * c)));
        g.strokePath (arc, stroke);
    }
}
} // namespace

// Only stores what it is given. Bounds, origin, localCentre and names are set by create(), and the
// knob cannot place its labels or cap correctly before that.
FaceplateKnob::FaceplateKnob (FaceplateLayout::Knob layoutKnob, juce::RangedAudioParameter* boundParameter,
                              juce::Image capImage, juce::Image capLightImage, float pixelsPerUnit)
    : juce::Slider (RotaryHorizontalVerticalDrag, NoTextBox),
      layout (std::move (layoutKnob)),
      parameter (boundParameter),
      cap (std::move (capImage)),
      capLight (std::move (capLightImage)),
      assetScale (pixelsPerUnit)
{
}

// A colour that matches no case, or a knurled one whose picture is not found, ends at the dark
// cap.
juce::Image FaceplateKnob::capFor (FaceplateArt& art, const juce::String& colour)
{
    if (colour == "red")
        return art.whole ({ BinaryData::cap_red_png, BinaryData::cap_red_pngSize });
    if (colour == "blue")
        return art.whole ({ BinaryData::cap_blue_png, BinaryData::cap_blue_pngSize });
    if (colour.startsWith ("knurl"))
    {
        auto image = art.whole (namedResource ("cap_" + colour + "_png"));
        if (image.isValid())
            return image;
    }
    return art.whole ({ BinaryData::cap_dark_png, BinaryData::cap_dark_pngSize });
}

// Returns null when the tree has no parameter of the layout's name, so the caller must check. No
// attachment is made here; rebind() makes one in a slot the caller owns.
std::unique_ptr<FaceplateKnob> FaceplateKnob::create (const FaceplateLayout::Knob& layoutKnob,
                                                      juce::AudioProcessorValueTreeState& tree, float assetScale,
                                                      juce::Component* popupParent)
{
    auto* p = tree.getParameter (layoutKnob.param);
    if (p == nullptr)
        return {};

    const juce::SharedResourcePointer<FaceplateArt> art;
    // Announces the areas before the knob exists, and so before its first paint asks for them.
    wantPrintings (*art, layoutKnob, assetScale);
    auto knob = std::make_unique<FaceplateKnob> (
        layoutKnob, p, capFor (*art, layoutKnob.colour),
        art->whole ({ BinaryData::cap_light_png, BinaryData::cap_light_pngSize }), assetScale);

    knob->setName (layoutKnob.param);
    knob->setTitle (p->getName (64));
    knob->setWantsKeyboardFocus (true);

    const auto bounds = boundsFor (layoutKnob);
    knob->setBounds (bounds);
    // Labels stay in faceplate coordinates while the cap is drawn around a local centre: with
    // bounds starting at 100 and the centre at 160, localCentre is 60.
    knob->origin = bounds.getTopLeft().toFloat();
    knob->localCentre = layoutKnob.centre - knob->origin;

    // The slider takes real values, so the normalised default is converted first. The modifier
    // makes a single Alt-click reset the knob as well.
    knob->setDoubleClickReturnValue (true, p->convertFrom0to1 (p->getDefaultValue()), juce::ModifierKeys::altModifier);
    knob->setPopupDisplayEnabled (true, true, popupParent, 1500);
    return knob;
}

// Loads no picture itself: it sets the flag without which paint() draws neither the patches nor
// the lit label of an alternate.
void FaceplateKnob::loadAlternatePanels()
{
    alternatesWanted = alternateOf (layout, 1) != nullptr;
}

// Uses the same litPixels() and patchPixels() as painting does, so the areas announced here are
// those later asked for. Change the rounding or margins there, not in one of the callers.
void FaceplateKnob::wantPrintings (FaceplateArt& art, const FaceplateLayout::Knob& knob, float scale)
{
    const auto wantLit = [&] (int k, const Rects& labels)
    {
        std::vector<juce::Rectangle<int>> areas;
        for (const auto& label : labels)
            areas.push_back (litPixels (label, scale));
        art.want (litResource (k), areas);
    };

    wantLit (0, knob.labels);
    for (int k = 1; k <= 4; ++k)
        if (const auto* alternate = alternateOf (knob, k))
        {
            wantLit (k, alternate->labels);
            // Patches are announced as one joined area because drawPatches() fetches them as one
            // piece; labels are announced singly because one is lit at a time.
            if (! alternate->patches.empty())
                art.want (alternateResources (k)[0], { patchPixels (alternate->patches, scale) });
        }
}

// Index 0 is the base printing and 1 to 4 are the alternates, whose lit picture is the second
// entry of the pair.
FaceplateArt::Resource FaceplateKnob::litResource (int k)
{
    if (k == 0)
        return { BinaryData::panel_lit_png, BinaryData::panel_lit_pngSize };
    return alternateResources (k)[1];
}

juce::Rectangle<int> FaceplateKnob::litPixels (juce::Rectangle<float> label, float scale) noexcept
{
    // The margin is added in layout units, before scaling: a label from 10 to 20 at scale 2 covers
    // pixels 16 to 44.
    return pixelsUnder (label.expanded (2.0f), scale, everywhere);
}

juce::Rectangle<int> FaceplateKnob::patchPixels (const Rects& patches, float scale) noexcept
{
    juce::Rectangle<int> area;
    // The union ignores an empty rectangle, so the empty start does not drag the area out to 0, 0.
    // Without patches the result stays empty.
    for (const auto& r : patches)
        area = area.getUnion (pixelsUnder (r, scale, everywhere));
    return area;
}

// The first entry is the plain printing, the second the lit one. Alternate 1 is named directly;
// the others are looked up by a name such as panel_alt2_png, and one that is not found leaves null
// data and size 0.
std::array<std::pair<const void*, int>, 2> FaceplateKnob::alternateResources (int k)
{
    if (k == 1)
        return { { { BinaryData::panel_alt_png, BinaryData::panel_alt_pngSize },
                   { BinaryData::panel_lit_alt_png, BinaryData::panel_lit_alt_pngSize } } };

    std::array<std::pair<const void*, int>, 2> found {};
    const juce::String names[] { "panel_alt" + juce::String (k) + "_png", "panel_lit_alt" + juce::String (k) + "_png" };
    for (size_t i = 0; i < 2; ++i)
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource (names[i].toRawUTF8(), size);
        found[i] = { data, size };
    }
    return found;
}

// Moves the knob to another parameter and printing. The slot must hold this knob's current
// attachment, if it has one. An id the tree does not know leaves the slot empty and parameter
// null, a state the input handlers check for.
void FaceplateKnob::rebind (juce::AudioProcessorValueTreeState& tree, const juce::String& id, int alternateIndex,
                            const juce::String& knobName, std::unique_ptr<Attachment>& slot)
{
    // The host must see the drag's gesture closed on the parameter it began on.
    const bool dragOpen = isDragging();
    if (dragOpen && slot != nullptr && parameter != nullptr)
        parameter->endChangeGesture();

    // The old attachment goes before the new one comes: with both on one slider, setting up the
    // new range and value would also write to the old parameter.
    slot.reset();
    // An alternate the layout does not have falls back to 0, the base printing.
    activeAlternate = alternateOf (layout, alternateIndex) != nullptr ? alternateIndex : 0;
    parameter = tree.getParameter (id);
    setName (knobName);
    // A negative value makes the next wheel move start from the new parameter's position.
    wheelPosition = -1.0;

    if (parameter != nullptr)
    {
        slot = std::make_unique<Attachment> (tree, id, *this);
        setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()),
                                   juce::ModifierKeys::altModifier);
        if (dragOpen)
        {
            // The rest of the drag moves the new parameter, from where it stands; the release ends it.
            parameter->beginChangeGesture();
            // Read after the new attachment has set the slider; a position left from the old
            // parameter would make the knob jump at the next mouse move.
            dragPosition = valueToProportionOfLength (getValue());
        }
    }
    repaint();
}

//==============================================================================
float FaceplateKnob::angleOfPosition (float p) noexcept
{
    // Position 0 points to -135 degrees, 0.5 straight up and 1 to +135.
    return p * 270.0f - 135.0f;
}

float FaceplateKnob::positionOfPoint (juce::Point<float> centre, juce::Point<float> point) noexcept
{
    const auto d = point - centre;
    // Swapping the arguments and negating y, which grows downward, measures clockwise from
    // straight up. A point directly to the right gives 90 degrees and so 225 / 270 = 0.833; one in
    // the gap at the bottom is clamped to an end of the scale.
    const auto angle = juce::radiansToDegrees (std::atan2 (d.x, -d.y));
    return juce::jlimit (0.0f, 1.0f, (angle + 135.0f) / 270.0f);
}

// Index of the label under or within 8 units of a faceplate point, or -1. On an exact tie the
// earlier label wins.
int FaceplateKnob::labelAt (const Rects& labels, juce::Point<float> point) noexcept
{
    int best = -1;
    float bestScore = std::numeric_limits<float>::max();
    for (size_t i = 0; i < labels.size(); ++i)
    {
        const auto& r = labels[i];
        // The nearest point of the rectangle is the point itself when it lies inside, so the
        // distance there is 0.
        const auto dist = point.getDistanceFrom (r.getConstrainedPoint (point));
        if (dist > 8.0f)
            continue;
        // The small share of the centre distance decides between labels that are equally near,
        // such as two that both contain the point.
        const auto score = dist + 0.01f * point.getDistanceFrom (r.getCentre());
        if (score < bestScore)
        {
            bestScore = score;
            best = (int) i;
        }
    }
    return best;
}

// Compares places along the sweep, not distances on the panel, so labels printed at different
// radii compete fairly. For labels at 0, 0.5 and 1, position 0.3 gives index 1. Without labels the
// result is -1.
int FaceplateKnob::nearestLabel (const Rects& labels, juce::Point<float> centre, float p) noexcept
{
    int best = -1;
    float bestDistance = std::numeric_limits<float>::max();
    for (size_t i = 0; i < labels.size(); ++i)
    {
        const auto distance = std::abs (positionOfPoint (centre, labels[i].getCentre()) - p);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = (int) i;
        }
    }
    return best;
}

juce::Rectangle<int> FaceplateKnob::boundsFor (const FaceplateLayout::Knob& knob)
{
    // Half of this side is 1.5 hit radii, just over the 1.45 that hitTest() accepts; the mouse
    // cannot reach a component outside its bounds.
    const auto side = 3.0f * knob.hitRadius;
    auto area = juce::Rectangle<float> (side, side).withCentre (knob.centre);
    // The margin of 9 likewise exceeds the 8 units within which labelAt() catches a point.
    for (const auto& r : knob.labels)
        area = area.getUnion (r.expanded (9.0f));
    // Alternates are included whether shown or not, so rebind() can switch between them without
    // resizing the knob or moving its origin.
    for (int k = 1; k <= 4; ++k)
        if (const auto* alternate = alternateOf (knob, k))
        {
            for (const auto& r : alternate->labels)
                area = area.getUnion (r.expanded (9.0f));
            for (const auto& r : alternate->patches)
                area = area.getUnion (r.expanded (1.0f));
        }
    return area.getSmallestIntegerContainer();
}

double FaceplateKnob::dragDelta (juce::Point<float> from, juce::Point<float> to, bool fine, bool reversed) noexcept
{
    // Right and up both count as more. Moving 11 right and 11 up is 22 units, a tenth of the
    // sweep, or 0.02 of it in fine mode.
    const double units = (double) (to.x - from.x) + (double) (from.y - to.y);
    const double delta = units / (fine ? 1100.0 : 220.0);
    return reversed ? -delta : delta;
}

juce::Rectangle<int> FaceplateKnob::pixelsUnder (juce::Rectangle<float> r, float scale, juce::Rectangle<int> image) noexcept
{
    // Rounds outward so that pixels only partly under the rectangle are included: 10.3 to 12.1 at
    // scale 2 is 20.6 to 24.2, giving pixels 20 to 25.
    const auto left = (int) std::floor (r.getX() * scale);
    const auto top = (int) std::floor (r.getY() * scale);
    const auto right = (int) std::ceil (r.getRight() * scale);
    const auto bottom = (int) std::ceil (r.getBottom() * scale);
    return juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom).getIntersection (image);
}

const FaceplateLayout::Knob::Alternate* FaceplateKnob::alternateOf (const FaceplateLayout::Knob& knob, int k) noexcept
{
    const std::optional<FaceplateLayout::Knob::Alternate>* slots[] { &knob.alternate, &knob.alternate2,
                                                                      &knob.alternate3, &knob.alternate4 };
    // The range is tested before the array is indexed, so 0 and anything above 4 simply mean no
    // alternate.
    if (k < 1 || k > 4 || ! slots[k - 1]->has_value())
        return nullptr;
    // Points into the knob passed in, so the result is good only while that layout entry lives and
    // keeps its alternate.
    return &**slots[k - 1];
}

//==============================================================================
const FaceplateLayout::Knob::Alternate* FaceplateKnob::shownAlternate() const noexcept
{
    return alternateOf (layout, activeAlternate);
}

// Labels of the printing now in force. Hit testing, clicks and painting all go through here, so
// they agree on which labels exist.
const FaceplateKnob::Rects& FaceplateKnob::shownLabels() const noexcept
{
    if (const auto* alternate = shownAlternate())
        return alternate->labels;
    return layout.labels;
}

bool FaceplateKnob::shownReversed() const noexcept
{
    if (const auto* alternate = shownAlternate())
        return alternate->reversed;
    return layout.reversed;
}

// Place along the printed scale, which on a reversed scale runs against the slider: slider
// proportion 0.25 is printed position 0.75.
float FaceplateKnob::scalePosition() const
{
    auto& self = const_cast<FaceplateKnob&> (*this); // JUCE's conversions are not const
    // An empty range has no proportion to compute, so the knob then stands at the value's low end.
    if (! (getMinimum() < getMaximum()))
        return shownReversed() ? 1.0f : 0.0f;
    const auto p = (float) self.valueToProportionOfLength (getValue());
    return shownReversed() ? 1.0f - p : p;
}

// Takes a slider proportion, with any reversal already undone, and needs a parameter that is not
// null.
void FaceplateKnob::setAsGesture (double p)
{
    parameter->beginChangeGesture();
    // Synchronous, so that the attachment passes the value on before the gesture is closed.
    setValue (proportionOfLengthToValue (p), juce::sendNotificationSync);
    parameter->endChangeGesture();
}

//==============================================================================
void FaceplateKnob::mouseMove (const juce::MouseEvent& e)
{
    // The event is in the knob's coordinates and the labels in the faceplate's, hence the added
    // origin.
    const bool onLabel = parameter != nullptr && labelAt (shownLabels(), e.position + origin) >= 0;
    setMouseCursor (onLabel ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    if (parameter != nullptr)
        juce::Slider::mouseMove (e);
}

void FaceplateKnob::mouseDown (const juce::MouseEvent& e)
{
    pressOnLabel = false;
    if (parameter == nullptr)
        return;

    const auto& labels = shownLabels();
    const auto label = labelAt (labels, e.position + origin);
    // With a single label there is nothing to choose between, so that press starts an ordinary
    // drag, as do presses off the labels. Ctrl and right-button presses are left to the slider.
    if (label >= 0 && isEnabled() && ! e.mods.isCtrlDown() && ! e.mods.isRightButtonDown() && labels.size() > 1)
    {
        pressOnLabel = true;
        auto p = (double) positionOfPoint (layout.centre, labels[(size_t) label].getCentre());
        // The label gives a printed position, while setAsGesture() expects the slider's: 0.833 on
        // a reversed scale becomes 0.167.
        if (shownReversed())
            p = 1.0 - p;
        setAsGesture (p);
        // The slider never sees this press, so no drag is open; pressOnLabel makes mouseDrag() and
        // mouseUp() leave it alone too.
        return;
    }

    dragPosition = valueToProportionOfLength (getValue());
    lastMouse = e.position;
    juce::Slider::mouseDown (e);
}

void FaceplateKnob::mouseDrag (const juce::MouseEvent& e)
{
    // Only a press that opened a drag moves the knob. An Alt-click or a double-click returns to the
    // default as a gesture of its own and leaves no drag open: a tremor before the release must
    // neither undo the reset nor change the value outside a gesture.
    if (pressOnLabel || ! usable() || ! isDragging() || e.mods.isCtrlDown() || e.mods.isRightButtonDown())
        return;

    // Measured from the last event, not from the press, so pressing or releasing Shift changes the
    // speed from here on without a jump.
    const auto delta = dragDelta (lastMouse, e.position, e.mods.isShiftDown(), shownReversed());
    lastMouse = e.position;
    // The sum is kept apart from the slider's value, which may be rounded to a step; otherwise
    // small moves on a coarse parameter would be lost each time. The clamp lets the knob turn back
    // at once after the mouse overshoots an end.
    dragPosition = juce::jlimit (0.0, 1.0, dragPosition + delta);
    setValue (proportionOfLengthToValue (dragPosition), juce::sendNotificationSync);
}

void FaceplateKnob::mouseUp (const juce::MouseEvent& e)
{
    // A press on a label was not passed to the slider, so its release is not passed on either.
    if (! pressOnLabel)
        juce::Slider::mouseUp (e);
    pressOnLabel = false;
}

void FaceplateKnob::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (usable())
        juce::Slider::mouseDoubleClick (e);
}

void FaceplateKnob::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (! usable())
        return;

    // The axis with the larger movement counts, and a horizontal one is negated.
    auto amount = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;
    if (wheel.isReversed)
        amount = -amount;

    const auto shown = (double) scalePosition();
    // The position is remembered between events so that fine wheel movements add up. It starts
    // again from the shown value when unset, or when the two are more than 0.02 apart, as after a
    // change made by other means.
    if (wheelPosition < 0.0 || std::abs (wheelPosition - shown) > 0.02)
        wheelPosition = shown;
    // Runs along the printed scale, so the same turn moves the pointer the same way on a reversed
    // knob; the reversal is undone below. An amount of 0.1 moves it by 0.06.
    wheelPosition = juce::jlimit (0.0, 1.0, wheelPosition + 0.6 * (double) amount);

    setAsGesture (shownReversed() ? 1.0 - wheelPosition : wheelPosition);
}

// Takes the mouse on a disc around the cap and on the labels now shown. The rest of the bounds,
// including places of labels that belong to other printings, lets it through to what lies below.
bool FaceplateKnob::hitTest (int x, int y)
{
    const auto point = juce::Point<float> ((float) x, (float) y);
    if (point.getDistanceFrom (localCentre) <= 1.45f * layout.hitRadius)
        return true;
    return labelAt (shownLabels(), point + origin) >= 0;
}

bool FaceplateKnob::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    const bool up = code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey;
    const bool down = code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey;
    if (! up && ! down)
        return juce::Slider::keyPressed (key);
    // The arrow keys count as handled even without a parameter, so they are not offered to the
    // parent.
    if (parameter == nullptr)
        return true;

    // One choice or position per press on a coarse scale; otherwise a fiftieth of the range, a
    // 250th with Shift, but never less than one step of the parameter (which would round it away).
    const auto steps = parameter->getNumSteps();
    const auto& range = parameter->getNormalisableRange();
    // Size of one interval in normalised terms, measured at the bottom of the range; 0 when the
    // range has no interval.
    const auto oneStep = range.interval > 0.0f ? range.convertTo0to1 (range.start + range.interval) - range.convertTo0to1 (range.start)
                                               : 0.0f;
    // Three choices give 1 / 2 = 0.5 per press. On a continuous scale from 0 to 20 with interval
    // 1, oneStep is 0.05 and replaces the smaller 0.02.
    const auto step = steps >= 2 && steps <= 63 ? 1.0f / (float) (steps - 1)
                                                : juce::jmax (key.getModifiers().isShiftDown() ? 0.004f : 0.02f, oneStep);
    const auto v = juce::jlimit (0.0f, 1.0f, parameter->getValue() + (up ? step : -step));
    parameter->beginChangeGesture();
    // This only stores the value; the next call tells the host and the other listeners.
    parameter->setValue (v);
    parameter->sendValueChangedMessageToListeners (v);
    parameter->endChangeGesture();
    return true;
}

void FaceplateKnob::focusGained (FocusChangeType cause)
{
    // Remembers how the focus came, because hasKeyboardFocus() alone cannot tell Tab from a mouse
    // click.
    keyboardFocus = cause == focusChangedByTabKey;
    repaint();
}

void FaceplateKnob::focusLost (FocusChangeType)
{
    keyboardFocus = false;
    repaint();
}

//==============================================================================
void FaceplateKnob::drawPiece (juce::Graphics& g, const FaceplateArt::Piece& piece) const
{
    if (piece.image.isNull() || piece.area.isEmpty())
        return;
    // The area is in printing pixels: dividing by assetScale gives faceplate units, and
    // subtracting origin gives the knob's own. At scale 2, pixel 100 with origin 30 lands at 20.
    g.drawImageTransformed (piece.image,
                            juce::AffineTransform::scale (1.0f / assetScale)
                                .translated ((float) piece.area.getX() / assetScale - origin.x,
                                             (float) piece.area.getY() / assetScale - origin.y));
}

void FaceplateKnob::drawPatches (juce::Graphics& g, int k, const Rects& patches) const
{
    const auto printed = art->piece (alternateResources (k)[0], patchPixels (patches, assetScale));
    // Without the picture the base printing simply stays visible.
    if (printed.image.isNull())
        return;

    // Each patch covers the whole pixels of the printing under it. Drawn one by one, two patches
    // that meet would each cover part of the window pixel on their common edge, and the base
    // printing would show through there; drawn as one outline, that pixel is covered.
    juce::Path outline;
    for (const auto& r : patches)
    {
        const auto pixels = pixelsUnder (r, assetScale, printed.area);
        if (! pixels.isEmpty())
            outline.addRectangle (pixels.toFloat().transformedBy (juce::AffineTransform::scale (1.0f / assetScale)) - origin);
    }
    // The clip must end with the patches, or the labels and cap painted afterwards would be cut to
    // their outline.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (outline);
    drawPiece (g, printed);
}

void FaceplateKnob::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    const auto* alternate = shownAlternate();
    const auto position = scalePosition();

    // 1. The alternate printing over the base printing.
    const auto shown = alternate != nullptr ? activeAlternate : 0;
    if (alternate != nullptr && alternatesWanted && ! alternate->patches.empty())
        drawPatches (g, shown, alternate->patches);

    // 2. The lit printed value nearest the pointer.
    const auto& labels = shownLabels();
    const auto nearest = nearestLabel (labels, layout.centre, position);
    // An alternate's label is lit only once its printings are wanted.
    if (nearest >= 0 && (alternate == nullptr || alternatesWanted))
        drawPiece (g, art->piece (litResource (shown), litPixels (labels[(size_t) nearest], assetScale)));

    // 3. Focus ring, only when focus came by the keyboard.
    if (keyboardFocus && hasKeyboardFocus (false))
    {
        const auto diameter = 2.11f * layout.hitRadius;
        g.setColour (juce::Colour (0xffffc65a));
        g.drawEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (localCentre),
                       juce::jmax (0.06f * layout.hitRadius, 1.5f));
    }

    if (! cap.isValid())
        return;

    // 4. and 5.
    if (! drawCachedCap (g, position))
        paintCap (g, position);
}

// Works purely in the knob's coordinates, so the same code serves the window directly and the
// cached picture. It is painted from the bottom up.
void FaceplateKnob::paintCap (juce::Graphics& g, float p) const
{
    // 4. Shadows, the turned cap and its highlight rings.
    const auto sc = layout.scale;
    const auto radius = 37.0f * sc;
    paintShadow (g, localCentre.translated (3.5f * sc, 10.0f * sc), 1.6f * radius, 0x80, 0.5f, 0x2d);
    // Full strength reaches 0.95 / 1.14 of this disc, which is 0.95 of the cap's radius, so the
    // fall-off shows around the rim and not under the cap.
    paintShadow (g, localCentre.translated (0.5f * sc, 2.0f * sc), 1.14f * radius, 0xb2, 0.95f / 1.14f, 0x3e);

    const auto placed = [&] (const juce::Image& image)
    {
        // Moves the picture's centre to 0, 0 before scaling, so that the rotation added for the
        // cap turns it about its own middle.
        return juce::AffineTransform::translation (-0.5f * (float) image.getWidth(), -0.5f * (float) image.getHeight())
            .scaled (sc / assetScale);
    };
    g.drawImageTransformed (cap, placed (cap)
                                     .rotated (juce::degreesToRadians (angleOfPosition (p)))
                                     .translated (localCentre));

    paintHighlightRing (g, localCentre, 44.0f * sc - 0.6f, 1.0f, 0.14f);
    paintHighlightRing (g, localCentre, 36.1f * sc, 1.3f * sc, 0.24f);

    // 5. The light on the cap does not turn with it.
    if (capLight.isValid())
        g.drawImageTransformed (capLight, placed (capLight).translated (localCentre));
}

// Shadows, cap and rings take most of a knob's paint, and most paints (the light fading, the ring
// moving, the window uncovered) leave them as they were: the picture is kept at the window's pixel
// grid, so that laying it down is a plain copy of its pixels.
bool FaceplateKnob::drawCachedCap (juce::Graphics& g, float p)
{
    // Where this knob's pixels fall: its transform to the top-level component (the faceplate's scale
    // included), times whatever uniform scale the context adds on top, e.g. the display's.
    auto* top = getTopLevelComponent();
    const auto o = top->getLocalPoint (this, juce::Point<float>());
    // Points 100 units away, divided by 100 again later, give the scale with less rounding error
    // than points one unit away.
    const auto ax = top->getLocalPoint (this, juce::Point<float> (100.0f, 0.0f)) - o;
    const auto ay = top->getLocalPoint (this, juce::Point<float> (0.0f, 100.0f)) - o;
    if (std::abs (ax.y) > 1.0e-3f || std::abs (ay.x) > 1.0e-3f || ax.x <= 0.0f || ay.y <= 0.0f)
        return false;   // turned or sheared: draw directly

    const auto ours = std::sqrt ((ax.x / 100.0f) * (ay.y / 100.0f));
    // What the context adds beyond the component transforms: a faceplate scale of 1.5 on a display
    // of scale 2 gives 3 / 1.5 = 2.
    const auto k = g.getInternalContext().getPhysicalPixelScaleFactor() / ours;
    const auto toPixels = juce::AffineTransform (k * ax.x / 100.0f, 0.0f, k * o.x, 0.0f, k * ay.y / 100.0f, k * o.y);

    // The area the picture can cover: the wider shadow, the turned cap, the rings and the light.
    const auto sc = layout.scale;
    // Half the diagonal reaches the corners of the picture at whatever angle the cap is turned.
    const auto capHalf = 0.5f * std::hypot ((float) cap.getWidth(), (float) cap.getHeight()) * sc / assetScale;
    auto area = juce::Rectangle<float> (2.0f * capHalf, 2.0f * capHalf).withCentre (localCentre)
                    .getUnion (juce::Rectangle<float> (3.2f * 37.0f * sc, 3.2f * 37.0f * sc)
                                   .withCentre (localCentre.translated (3.5f * sc, 10.0f * sc)))
                    .getUnion (juce::Rectangle<float> (90.0f * sc, 90.0f * sc).withCentre (localCentre))
                    .expanded (2.0f)
                    .getIntersection (getLocalBounds().toFloat());
    // Reports success because there is nothing to draw; false would send paint() to paintCap().
    if (area.isEmpty())
        return true;

    const auto pixels = area.transformedBy (toPixels).getSmallestIntegerContainer().expanded (1);
    // Compares only the fractions of a pixel: a move from 10.25 to 13.25 keeps the picture, one
    // from 10.25 to 10.5 does not, since its edges would fall differently on the grid.
    const auto fractionMoved = [] (float a, float b) { return std::abs ((a - std::floor (a)) - (b - std::floor (b))) > 1.0e-4f; };
    const auto& t = cachedCap.transform;
    const bool stale = cachedCap.image.isNull() || cachedCap.from != cap || cachedCap.position != p
                    || cachedCap.pixels.getWidth() != pixels.getWidth() || cachedCap.pixels.getHeight() != pixels.getHeight()
                    || std::abs (t.mat00 - toPixels.mat00) > 1.0e-5f || std::abs (t.mat11 - toPixels.mat11) > 1.0e-5f
                    || fractionMoved (t.mat02, toPixels.mat02) || fractionMoved (t.mat12, toPixels.mat12);
    if (stale)
    {
        cachedCap.image = juce::Image (juce::Image::ARGB, pixels.getWidth(), pixels.getHeight(), true);
        juce::Graphics cg (cachedCap.image);
        // Shifts the window's pixel grid so that the corner of the area falls on the picture's
        // first pixel, keeping the fraction of a pixel.
        cg.addTransform (toPixels.translated ((float) -pixels.getX(), (float) -pixels.getY()));
        cg.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        paintCap (cg, p);
        cachedCap.from = cap;
        cachedCap.position = p;
    }
    // The knob may have moved by whole pixels since: the picture moves with it.
    cachedCap.pixels = pixels;
    // Updated on each draw, after the comparison above has used the old one through t.
    cachedCap.transform = toPixels;

    // Pixel q of the picture lies at knob point toPixels^-1 (q + pixels' corner): a whole-pixel copy.
    juce::Graphics::ScopedSaveState state (g);
    // Pixels already match the grid one to one, so smoothing could only blur them.
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (cachedCap.image,
                            juce::AffineTransform::translation ((float) pixels.getX(), (float) pixels.getY())
                                .followedBy (toPixels.inverted()));
    return true;
}
