// The faceplate knob through its own mouse, wheel and key handlers, bound to the real processor.

#include "WidgetEvents.h"

#include "FaceplateWidgets/FaceplateKnob.h"
#include "FaceplateWidgets/ModeKnob.h"

#include <BinaryData.h>

namespace
{
using Kind = HostRecorder::Event::Kind;

// The layout is parsed on the first call and kept until the program ends, so the references that
// layoutKnob hands out stay valid from one test to the next.
const FaceplateLayout& builtInLayout()
{
    static const auto layout = FaceplateLayout::parse (
        juce::String::fromUTF8 (BinaryData::layout_json, BinaryData::layout_jsonSize));
    return layout;
}

// Finds a knob by the parameter its layout entry names, which for a knob with alternates is the
// base one: "reverbDecay" is found, "roomDecay" is not. An unknown name throws, which fails the
// test at once, since there is no knob to return a reference to.
const FaceplateLayout::Knob& layoutKnob (const juce::String& param)
{
    for (const auto& k : builtInLayout().knobs)
        if (k.param == param)
            return k;
    throw std::runtime_error ("no layout knob " + param.toStdString());
}

// Holds one knob at a time on a plain parent component. The attachment is a separate member, not
// part of the knob, because rebind takes it by reference and replaces it.
class KnobTest : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        // The parent has the size of the layout, 1600 by 720, so one faceplate unit is one pixel
        // here.
        faceplate.setBounds (0, 0, 1600, 720);
    }
    void TearDown() override
    {
        // The attachment refers to the knob and to the processor's parameters, so it goes first,
        // then the knob, and the base class cleans up last.
        attachment.reset();
        knob.reset();
        PluginTest::TearDown();
    }

    // Builds the knob for a layout parameter and binds it. A second call destroys the earlier
    // knob, so references and SyntheticMouse objects made for that one must not be used
    // afterwards.
    FaceplateKnob& make (const juce::String& param)
    {
        // The old attachment must let go of the old knob before the assignment to knob below
        // destroys it.
        attachment.reset();
        knob = FaceplateKnob::create (layoutKnob (param), processor->parameters, 2.0f, &faceplate);
        faceplate.addAndMakeVisible (*knob);
        attachment = std::make_unique<FaceplateKnob::Attachment> (processor->parameters, param, *knob);
        knob->loadAlternatePanels();
        // Drops whatever the binding itself reported, so a test counts only the events it causes.
        host.clear();
        return *knob;
    }

    /** A faceplate point in the knob's own coordinates. */
    juce::Point<float> at (juce::Point<float> faceplatePoint) const { return faceplatePoint - knob->origin; }
    juce::Point<float> centre() const { return at (knob->layout.centre); }
    juce::Point<float> labelCentre (size_t i) const { return at (knob->shownLabels()[i].getCentre()); }

    float normalised (const juce::String& id) const { return param (id).getValue(); }

    // Declared before the knob and the attachment: members are destroyed in reverse order, so the
    // parent outlives its child even without TearDown.
    juce::Component faceplate;
    std::unique_ptr<FaceplateKnob> knob;
    std::unique_ptr<FaceplateKnob::Attachment> attachment;
};
} // namespace

// The scale runs clockwise over 270 degrees with 0 pointing straight up, so the angle is -135 +
// 270 * position, and positionOfPoint is its inverse for a point around the centre.
TEST (KnobGeometry, AnglesAndPositionsOfTheScale)
{
    EXPECT_FLOAT_EQ (FaceplateKnob::angleOfPosition (0.0f), -135.0f);
    EXPECT_FLOAT_EQ (FaceplateKnob::angleOfPosition (0.5f), 0.0f);
    EXPECT_FLOAT_EQ (FaceplateKnob::angleOfPosition (1.0f), 135.0f);

    const juce::Point<float> c (100.0f, 100.0f);
    EXPECT_NEAR (FaceplateKnob::positionOfPoint (c, { 100.0f, 50.0f }), 0.5f, 1e-6f);  // straight up
    // Straight right is +90 degrees, and 90 / 270 past the middle gives 0.833.
    EXPECT_NEAR (FaceplateKnob::positionOfPoint (c, { 150.0f, 100.0f }), 0.5f + 90.0f / 270.0f, 1e-6f);
    EXPECT_EQ (FaceplateKnob::positionOfPoint (c, { 40.0f, 160.0f }), 0.0f);  // -135 degrees
    // 40 left and 80 down is about -153 degrees, in the gap below the scale. The gap's left half
    // clamps to 0 and, in the next check, its right half to 1.
    EXPECT_EQ (FaceplateKnob::positionOfPoint (c, { 60.0f, 180.0f }), 0.0f);  // further round clamps
    EXPECT_EQ (FaceplateKnob::positionOfPoint (c, { 140.0f, 180.0f }), 1.0f);
}

TEST (KnobGeometry, LabelUnderAPoint)
{
    // Two labels 10 units wide with a gap of 10 between them, so a point in the gap is within
    // reach of both and the choice between them can be tested.
    const FaceplateKnob::Rects labels { { 0.0f, 0.0f, 10.0f, 10.0f }, { 20.0f, 0.0f, 10.0f, 10.0f } };
    EXPECT_EQ (FaceplateKnob::labelAt (labels, { 5.0f, 5.0f }), 0);
    EXPECT_EQ (FaceplateKnob::labelAt (labels, { 5.0f, 18.0f }), 0);   // 8 below: still a hit
    EXPECT_EQ (FaceplateKnob::labelAt (labels, { 5.0f, 18.5f }), -1);  // 8.5 below: none
    // x = 16 is 6 past the first label's edge and 4 short of the second's. At 15 both are 5 away,
    // and the tie goes to the lower index.
    EXPECT_EQ (FaceplateKnob::labelAt (labels, { 16.0f, 5.0f }), 1);   // nearer the second
    EXPECT_EQ (FaceplateKnob::labelAt (labels, { 15.0f, 5.0f }), 0);   // equal scores: the earlier
    EXPECT_EQ (FaceplateKnob::labelAt ({}, { 5.0f, 5.0f }), -1);
}

TEST (KnobGeometry, BoundsCoverLabelsAndPatches)
{
    const auto& drip = layoutKnob ("reverbDrip");
    const auto bounds = FaceplateKnob::boundsFor (drip);
    // 0 stands for the base printing, for which the labels come from the layout knob itself; 1 and
    // 2 are the alternates. One set of bounds must hold them all, because a rebind changes the
    // printing without needing a new size.
    for (int k = 0; k <= 2; ++k)
    {
        const auto* alternate = FaceplateKnob::alternateOf (drip, k);
        // The margin of 9 is wider than the 8 units by which a press may miss a label. JUCE asks
        // hitTest only about points inside the bounds, so tighter bounds would cut off part of the
        // tolerance.
        for (const auto& r : alternate != nullptr ? alternate->labels : drip.labels)
            EXPECT_TRUE (bounds.toFloat().contains (r.expanded (9.0f))) << k;
        if (alternate != nullptr)
            for (const auto& r : alternate->patches)
                EXPECT_TRUE (bounds.toFloat().contains (r)) << k;
    }
    // Half of this side is 1.5 hit radii, enough for the cap circle that the hit area test probes
    // at 1.44 radii.
    const auto side = 3.0f * drip.hitRadius;
    EXPECT_TRUE (bounds.toFloat().contains (juce::Rectangle<float> (side, side).withCentre (drip.centre)));
}

// Right and up both add to the value, left and down subtract. 110 units are half of 220, so 30
// becomes 80; with Shift they are a tenth of 1100, so 30 becomes 40.
TEST_F (KnobTest, DragMovesBy220UnitsPerRangeAndFineBy1100)
{
    auto& k = make ("reverbMix");   // 0..100 %, 30 at start
    struct Case { const char* what; juce::Point<float> move; bool fine; float expected; };
    const Case cases[] {
        { "110 right", { 110.0f, 0.0f }, false, 80.0f },
        { "110 up", { 0.0f, -110.0f }, false, 80.0f },
        { "110 right with Shift", { 110.0f, 0.0f }, true, 40.0f },
        { "110 right and 110 down cancel", { 110.0f, 110.0f }, false, 30.0f },
        { "far left stops at the end", { -1000.0f, 0.0f }, false, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        set ("reverbMix", 30.0f);
        // Cleared after the value is set, so the gesture counts below cover the drag alone.
        host.clear();
        SyntheticMouse mouse (k);
        const auto start = centre();
        mouse.press (start, c.fine ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys());
        // Ten small moves must add up to the same result as one large move, and all inside a
        // single gesture.
        for (int step = 1; step <= 10; ++step)
            mouse.dragTo (start + c.move * ((float) step / 10.0f));
        mouse.release (start + c.move);
        EXPECT_NEAR (value ("reverbMix"), c.expected, 1e-3f);
        EXPECT_EQ (host.count (Kind::gestureBegin), 1);
        EXPECT_EQ (host.count (Kind::gestureEnd), 1);
        expectBalancedGestures (host.events());
    }
}

TEST_F (KnobTest, PressOnAPrintedValueJumpsThereAsOneGesture)
{
    auto& k = make ("reverbMix");   // printed 0, 25, 50, 75, 100
    SyntheticMouse mouse (k);
    // Index 2 is the printed 50. The value and both ends of the gesture are checked before the
    // release, because the jump is complete on the press.
    mouse.press (labelCentre (2));
    EXPECT_EQ (value ("reverbMix"), 50.0f);
    EXPECT_EQ (host.count (Kind::gestureBegin), 1);
    EXPECT_EQ (host.count (Kind::gestureEnd), 1);

    // The rest of that press moves nothing and ends nothing more.
    mouse.dragTo (labelCentre (2) + juce::Point<float> (80.0f, -40.0f));
    mouse.release (labelCentre (2) + juce::Point<float> (80.0f, -40.0f));
    // The 80 right and 40 up would have added 120 units, more than half the range, if the press
    // had also started a drag.
    EXPECT_EQ (value ("reverbMix"), 50.0f);
    EXPECT_EQ (host.count (Kind::gestureEnd), 1);

    mouse.click (labelCentre (4));
    EXPECT_EQ (value ("reverbMix"), 100.0f);
    mouse.click (labelCentre (0));  // lies at -135 degrees: the minimum
    EXPECT_EQ (value ("reverbMix"), 0.0f);
    expectBalancedGestures (host.events());

    // A right-button press or Ctrl on a label does not jump.
    mouse.click (labelCentre (4), juce::ModifierKeys::ctrlModifier);
    // Label 4 is the printed 100, so a value still at 0 shows that the click did not jump.
    EXPECT_EQ (value ("reverbMix"), 0.0f);
}

TEST_F (KnobTest, HitAreaIsTheCapCircleAndThePrintedValues)
{
    auto& k = make ("reverbMix");
    const auto& label = k.layout.labels.back();
    const auto outside = label.getBottomRight() + juce::Point<float> (0.0f, 8.0f);  // 8 below its corner
    // Makes sure the point lies beyond the cap circle, so that the hit expected next can come only
    // from the label's tolerance.
    ASSERT_GT (outside.getDistanceFrom (k.layout.centre), 1.45f * k.layout.hitRadius);
    // hitTest takes whole pixels. Rounding down keeps the point within 8 units of the label, while
    // rounding up in the next check keeps it at least 9 away; rounding the other way could carry
    // either across the limit.
    EXPECT_TRUE (k.hitTest ((int) std::floor (at (outside).x), (int) std::floor (at (outside).y)));
    const auto further = label.getBottomRight() + juce::Point<float> (0.0f, 9.0f);
    EXPECT_FALSE (k.hitTest ((int) std::ceil (at (further).x), (int) std::ceil (at (further).y)));
    EXPECT_TRUE (k.hitTest ((int) centre().x, (int) centre().y));
    const auto rim = k.layout.centre + juce::Point<float> (0.0f, -1.44f * k.layout.hitRadius);
    // The point is straight above the centre, so rounding y up moves it towards the centre and it
    // stays inside the circle.
    EXPECT_TRUE (k.hitTest ((int) at (rim).x, (int) std::ceil (at (rim).y)));
}

TEST_F (KnobTest, WheelStepsAddUpUntilTheValueMoves)
{
    auto& k = make ("reverbMix");   // steps of 1 %, 30 at start
    SyntheticMouse mouse (k);
    // A wheel step moves the scale by 0.6 of its delta. The knob remembers the unrounded target,
    // 0.303 and then 0.306; starting each time from the rounded value would leave small steps
    // stuck at 30.
    mouse.wheel (0.005f);   // +0.003 of the scale: rounds back to 30
    EXPECT_EQ (value ("reverbMix"), 30.0f);
    mouse.wheel (0.005f);   // 0.306 of the scale: 31
    EXPECT_EQ (value ("reverbMix"), 31.0f);
    // Each wheel event is a gesture of its own, even the first one, which left the value where it
    // was.
    EXPECT_EQ (host.count (Kind::gestureBegin), 2);
    expectBalancedGestures (host.events());

    // Moved elsewhere by more than 0.02 of the scale, the next wheel step starts from there.
    set ("reverbMix", 80.0f);
    mouse.wheel (0.005f);
    // The remembered 0.306 is far from 0.8, so it is dropped: 0.803 rounds back to 80, and the
    // next step's 0.806 gives 81.
    EXPECT_EQ (value ("reverbMix"), 80.0f);
    mouse.wheel (0.005f);
    EXPECT_EQ (value ("reverbMix"), 81.0f);
    mouse.wheel (-0.5f);    // down to the end, not past it
    // -0.5 moves the scale by -0.3, from 0.806 to 0.506, which rounds to 51. The end is reached
    // with the next step, whose -1.2 is clamped at 0.
    EXPECT_EQ (value ("reverbMix"), 51.0f);
    mouse.wheel (-2.0f);
    EXPECT_EQ (value ("reverbMix"), 0.0f);

    // A sideways wheel counts, right turning down; a reversed wheel the other way round.
    auto& type = make ("reverbType");
    // The call to make destroyed the mix knob, so from here on only typeMouse may be used. The
    // type runs from 0 to 3: a sideways -0.5 adds 0.3 of that, 0.9, which rounds to 1, and the
    // reversed -0.6 adds another 0.36, which brings it to 2.
    set ("reverbType", 0.0f);
    SyntheticMouse typeMouse (type);
    typeMouse.wheel (0.0f, -0.5f);
    EXPECT_EQ (value ("reverbType"), 1.0f);
    typeMouse.wheel (-0.6f, 0.0f, true);
    EXPECT_EQ (value ("reverbType"), 2.0f);
}

// A choice parameter moves by one whole choice, with or without Shift. Others move by 0.02 of
// their range, 2 % for the mix, or by 0.004 with Shift, and stop at the ends.
TEST_F (KnobTest, ArrowKeysStepChoicesOrFiftiethsOfTheRange)
{
    struct Case { const char* param; juce::KeyPress key; float start, expected; };
    const Case cases[] {
        { "reverbType", juce::KeyPress (juce::KeyPress::upKey), 0.0f, 1.0f },
        { "reverbType", juce::KeyPress (juce::KeyPress::rightKey, juce::ModifierKeys::shiftModifier, 0), 1.0f, 2.0f },
        { "reverbType", juce::KeyPress (juce::KeyPress::upKey), 3.0f, 3.0f },   // stops at the end
        { "reverbType", juce::KeyPress (juce::KeyPress::leftKey), 2.0f, 1.0f },
        { "reverbMix", juce::KeyPress (juce::KeyPress::upKey), 30.0f, 32.0f },
        { "reverbMix", juce::KeyPress (juce::KeyPress::downKey), 30.0f, 28.0f },
        { "outputGain", juce::KeyPress (juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0), 0.0f, 0.1f },
        // 0.004 of the mix range is less than its 1 % step: a fine step is at least one step.
        { "reverbMix", juce::KeyPress (juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0), 30.0f, 31.0f },
        { "reverbMix", juce::KeyPress (juce::KeyPress::downKey), 1.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.param) + " " + c.key.getTextDescription());
        // A new knob for each case, so no state is carried over from the key before.
        auto& k = make (c.param);
        set (c.param, c.start);
        host.clear();
        EXPECT_TRUE (k.keyPressed (c.key));
        EXPECT_NEAR (value (c.param), c.expected, 1e-4f);
        EXPECT_NEAR (k.getValue(), c.expected, 1e-4f);   // the attachment follows at once
        // Holds for the case already at its last choice too: the key still makes one complete
        // gesture though the value cannot move.
        EXPECT_EQ (host.count (Kind::gestureBegin), 1);
        expectBalancedGestures (host.events());
    }
}

TEST_F (KnobTest, DoubleClickAndAltClickReturnToTheDefault)
{
    auto& k = make ("reverbMix");
    set ("reverbMix", 77.0f);
    SyntheticMouse mouse (k);
    mouse.doubleClick (centre());
    EXPECT_EQ (value ("reverbMix"), 30.0f);
    // Moved away from the default again, otherwise the Alt-click would have nothing to undo.
    set ("reverbMix", 77.0f);
    mouse.click (centre(), juce::ModifierKeys::altModifier);
    EXPECT_EQ (value ("reverbMix"), 30.0f);
    expectBalancedGestures (host.events());
}

TEST_F (KnobTest, MovementAfterAResetBeforeTheReleaseChangesNothing)
{
    // The hand rarely holds still between press and release: a small tremor, or a real move.
    struct Case
    {
        const char* name;
        bool doubleClick;
        // In faceplate units to the right. In the double-click cases a movement above 2 asks for a
        // third press, which drags that far.
        float movement;
    };
    const Case cases[] { { "Alt-click, 2-unit tremor", false, 2.0f },
                         { "Alt-click, then a 60-unit drag", false, 60.0f },
                         { "double-click, 2-unit tremor on the second press", true, 2.0f },
                         { "double-click, then a third press dragged 60 units", true, 60.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& k = make ("reverbMix");
        set ("reverbMix", 77.0f);
        host.clear();
        SyntheticMouse mouse (k);
        const auto start = centre();
        const auto moved = start.translated (c.movement, 0.0f);
        if (c.doubleClick)
        {
            mouse.click (start);
            mouse.press (start);
            // Two units are 0.9 % of the range, enough to shift the value by one step during the
            // second press. The reset comes after the release and must still end at exactly 30.
            mouse.dragTo (start.translated (std::min (c.movement, 2.0f), 0.0f));
            mouse.release (start);
            k.mouseDoubleClick (mouse.event (start, {}, 2));   // JUCE sends it after the release
            EXPECT_EQ (value ("reverbMix"), 30.0f);
            if (c.movement > 2.0f)
            {
                // A new press drags from the default.
                mouse.press (start);
                mouse.dragTo (moved);
                mouse.release (moved);
                // 60 units give 30 + 27.3 = 57.3. The parameter rounds to whole percents, so the
                // tolerance has to be a little over half a step.
                EXPECT_NEAR (value ("reverbMix"), 30.0f + 100.0f * c.movement / 220.0f, 0.6f);
            }
        }
        else
        {
            mouse.press (start, juce::ModifierKeys::altModifier);
            // The Alt press has already reset the value. Were the rest of the press taken as a
            // drag, 60 units would add about 27 %.
            mouse.dragTo (start.translated (1.0f, -1.0f));
            mouse.dragTo (moved);
            mouse.release (moved);
            EXPECT_EQ (value ("reverbMix"), 30.0f);
        }
        expectChangesInsideGestures (host.events());
        expectBalancedGestures (host.events());
    }
}

TEST_F (KnobTest, RebindToAnotherParameterTakesItsDefaultAndPosition)
{
    auto& k = make ("reverbDecay");
    // The attachment is passed by reference because rebind replaces it. The number picks the
    // alternate printing, here the second one, and the last name becomes the component's name.
    k.rebind (processor->parameters, "roomDecay", 2, "roomDecay", attachment);
    EXPECT_EQ (k.parameter, &param ("roomDecay"));
    EXPECT_EQ (k.activeAlternate, 2);
    EXPECT_EQ (k.getName(), "roomDecay");
    EXPECT_FLOAT_EQ ((float) k.getValue(), value ("roomDecay"));

    // Moves the parameter off its default, so that the double-click shows which parameter's
    // default the knob now uses.
    set ("roomDecay", 5.0f);
    SyntheticMouse mouse (k);
    mouse.doubleClick (centre());
    EXPECT_FLOAT_EQ (value ("roomDecay"), 2.0f);          // roomDecay's own default
    EXPECT_FLOAT_EQ (value ("reverbDecay"), 3.0f);        // untouched
    expectBalancedGestures (host.events());
}

TEST_F (KnobTest, RebindToAMissingParameterLeavesTheKnobInert)
{
    auto& k = make ("reverbDecay");
    k.rebind (processor->parameters, "noSuchParameter", 1, "hallDecay", attachment);
    EXPECT_EQ (k.parameter, nullptr);
    // No attachment is left bound, so neither the old parameter nor the missing one is reached by
    // what follows.
    EXPECT_EQ (attachment, nullptr);

    SyntheticMouse mouse (k);
    mouse.click (labelCentre (3));
    mouse.press (centre());
    mouse.dragTo (centre() + juce::Point<float> (50.0f, 0.0f));
    mouse.release (centre() + juce::Point<float> (50.0f, 0.0f));
    mouse.wheel (0.5f);
    mouse.doubleClick (centre());
    // The key still counts as handled although nothing changes.
    EXPECT_TRUE (k.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_TRUE (host.events().empty());

    // And it comes back to life when bound again.
    k.rebind (processor->parameters, "hallDecay", 1, "hallDecay", attachment);
    // The same key that did nothing before now opens a gesture on "hallDecay", so the inert state
    // was not permanent.
    EXPECT_TRUE (k.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (host.count (Kind::gestureBegin, indexOf ("hallDecay")), 1);
}

TEST_F (KnobTest, RebindDuringADragClosesTheGestureOnTheOldParameter)
{
    auto& k = make ("reverbDecay");
    SyntheticMouse mouse (k);
    mouse.press (centre());
    mouse.dragTo (centre() + juce::Point<float> (20.0f, 0.0f));
    // Rebinds with the button still down. The host must see the old parameter's gesture end, since
    // the release that follows reaches only the new one.
    k.rebind (processor->parameters, "hallDecay", 1, "hallDecay", attachment);
    // Read after the rebind and before any further movement, as the starting point for the
    // remaining drag.
    const auto hallBefore = value ("hallDecay");
    // From 20 to 42 is 22 units, a tenth of the 220 for a full range. Counting from the press
    // instead would move the new parameter by 42 units.
    mouse.dragTo (centre() + juce::Point<float> (42.0f, 0.0f));
    mouse.release (centre() + juce::Point<float> (42.0f, 0.0f));

    expectBalancedGestures (host.events());
    EXPECT_EQ (host.count (Kind::gestureBegin, indexOf ("reverbDecay")), 1);
    EXPECT_EQ (host.count (Kind::gestureEnd, indexOf ("reverbDecay")), 1);
    EXPECT_EQ (host.count (Kind::gestureBegin, indexOf ("hallDecay")), 1);
    EXPECT_EQ (host.count (Kind::gestureEnd, indexOf ("hallDecay")), 1);
    // The end of the drag moved the new parameter by its own 22 units, from where it stood.
    EXPECT_NEAR (param ("hallDecay").getValue(), param ("hallDecay").convertTo0to1 (hallBefore) + 22.0f / 220.0f, 1e-4f);
}

TEST_F (KnobTest, PaintTurnsTheCapWithTheValue)
{
    auto& k = make ("reverbMix");
    // Sets the value through the parameter, so the picture also depends on the attachment bringing
    // it to the knob. The image starts fully transparent.
    const auto render = [&] (float mix)
    {
        set ("reverbMix", mix);
        juce::Image image (juce::Image::ARGB, k.getWidth(), k.getHeight(), true);
        juce::Graphics g (image);
        k.paintEntireComponent (g, false);
        return image;
    };
    const auto low = render (0.0f);
    const auto high = render (100.0f);
    // The pointer (bright line at the cap's edge) lies at -135 degrees for 0 and at +135 for 100.
    const auto pointerPixel = [&] (float degrees)
    {
        const auto r = 26.0f * k.layout.scale;
        const auto a = juce::degreesToRadians (degrees);
        // Angles run clockwise from the top and y grows downwards, hence the sine for x and the
        // negative cosine for y: +135 degrees lies at the lower right.
        const auto p = k.localCentre + juce::Point<float> (r * std::sin (a), -r * std::cos (a));
        return juce::Point<int> ((int) p.x, (int) p.y);
    };
    int differing = 0;
    // Each of the two spots has the pointer in one picture and bare cap in the other, so both must
    // differ.
    for (auto degrees : { -135.0f, 135.0f })
    {
        const auto p = pointerPixel (degrees);
        differing += low.getPixelAt (p.x, p.y) != high.getPixelAt (p.x, p.y) ? 1 : 0;
    }
    EXPECT_EQ (differing, 2);
    // The cap covers its centre in both, the shadow lies below the cap.
    EXPECT_EQ (low.getPixelAt ((int) k.localCentre.x, (int) k.localCentre.y).getAlpha(), 255);
}

// Neighbouring patches of an alternate printing meet on window pixels that each of them covers only in
// part. However the window is scaled, no window pixel inside the patches may let the base printing
// beneath show through: the knob painted over two different grounds must give the same pixels there.
TEST_F (KnobTest, AlternatePatchesShowNoSeamWhereTheyMeet)
{
    struct Case { const char* knob; const char* id; int alternate; };
    // The alternate number must match the parameter's place in the layout, because it decides
    // which patches are painted and which are checked.
    const Case cases[] { { "reverbDecay", "roomDecay", 2 }, { "reverbDrip", "roomSize", 2 },
                         { "reverbDecay", "hallDecay", 1 }, { "reverbDrip", "reverbDensity", 1 } };
    for (const auto& c : cases)
        for (const auto windowScale : { 0.9375f, 0.75f, 1.125f }) // 125 %, 100 %, 150 %
        {
            SCOPED_TRACE (juce::String (c.id) + " at " + juce::String (windowScale));
            auto& k = make (c.knob);
            k.rebind (processor->parameters, c.id, c.alternate, c.id, attachment);
            ASSERT_EQ (k.activeAlternate, c.alternate);

            const auto render = [&] (juce::Colour ground)
            {
                // The image has no alpha, so whatever the knob leaves partly uncovered is mixed
                // with the ground and shows up as a colour difference. It need not be cleared,
                // since the ground fills it.
                juce::Image image (juce::Image::RGB, (int) std::ceil ((float) k.getWidth() * windowScale),
                                   (int) std::ceil ((float) k.getHeight() * windowScale), false);
                juce::Graphics g (image);
                g.fillAll (ground);
                g.addTransform (juce::AffineTransform::scale (windowScale));
                k.paintEntireComponent (g, false);
                return image;
            };
            const auto onBlack = render (juce::Colours::black);
            const auto onWhite = render (juce::Colours::white);

            // The patches, in the knob's own coordinates, as the whole pixels of the printing they cover.
            juce::RectangleList<float> patches;
            // Widens each patch to whole pixels of the printing, limited to its 3200 by 1440
            // image, then divides by the asset scale and subtracts the origin to get the knob's
            // own units.
            for (const auto& r : FaceplateKnob::alternateOf (k.layout, c.alternate)->patches)
                patches.add (FaceplateKnob::pixelsUnder (r, k.assetScale, { 0, 0, 3200, 1440 }).toFloat()
                                 .transformedBy (juce::AffineTransform::scale (1.0f / k.assetScale)) - k.origin);

            int inside = 0, showingThrough = 0;
            for (int y = 0; y < onBlack.getHeight(); ++y)
                for (int x = 0; x < onBlack.getWidth(); ++x)
                {
                    // Maps a window pixel back to knob units: at a scale of 0.75 it is 1.33 units
                    // wide and can straddle two patches.
                    const auto pixel = juce::Rectangle<float> ((float) x, (float) y, 1.0f, 1.0f)
                                           .transformedBy (juce::AffineTransform::scale (1.0f / windowScale));
                    // The test is against the union of the patches, so a pixel lying across a
                    // joint counts, while one on the outer edge, where the base may rightly show,
                    // is left out.
                    if (! patches.containsRectangle (pixel))
                        continue;
                    ++inside;
                    const auto a = onBlack.getPixelAt (x, y), b = onWhite.getPixelAt (x, y);
                    // A difference of 1 is allowed for rounding. A seam would be far larger: two
                    // patches each covering half a pixel, blended one after the other, leave a
                    // quarter of the ground, about 64 of 255.
                    if (std::abs (a.getRed() - b.getRed()) > 1 || std::abs (a.getGreen() - b.getGreen()) > 1
                        || std::abs (a.getBlue() - b.getBlue()) > 1)
                        ++showingThrough;
                }
            // Without this, a mistake in the mapping that left no pixels to compare would let the
            // test pass.
            EXPECT_GT (inside, 500);
            EXPECT_EQ (showingThrough, 0);
        }
}

TEST_F (KnobTest, ModeValueThatIsNotFiniteCountsAsTheFirstMode)
{
    auto& k = make ("springLowCut");
    SliderAttachments attachments;
    // update works on a list of attachments, so the fixture's own moves into it and the fixture's
    // pointer is left empty.
    attachments.push_back (std::move (attachment));
    std::atomic<float> mode { 3.0f };
    // Holds one parameter name per mode, found by the mode's number: 3 gives "roomLowCut" and 0
    // gives "springLowCut".
    QuernfeldEffectsAudioProcessorEditor::ModeKnob record { &k, 0, &mode,
        { "springLowCut", "plateLowCut", "hallLowCut", "roomLowCut", "roomLowCut", "roomLowCut", "roomLowCut" }, 0 };
    record.update (processor->parameters, attachments);
    EXPECT_EQ (k.parameter, &param ("roomLowCut"));

    for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity() })
    {
        // Goes back to mode 3 before each bad value. Otherwise the knob would already be on the
        // first mode from the round before, and the check would prove nothing.
        mode = 3.0f;
        record.update (processor->parameters, attachments);
        // Converting such a value to an integer is undefined in C++, so it has to be caught before
        // it can serve as an index.
        mode = bad;
        record.update (processor->parameters, attachments);
        EXPECT_EQ (record.current, 0);
        EXPECT_EQ (k.parameter, &param ("springLowCut"));
        EXPECT_NE (attachments[0], nullptr);
    }
    // The attachment refers to the knob, so it is released while the fixture still holds that
    // knob.
    attachments.clear();
}
