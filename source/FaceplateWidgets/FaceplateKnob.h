#pragma once

#include "FaceplateLayout.h"
#include "FaceplateArt.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

/** A rotary knob of the faceplate. The printed scale is part of the panel photograph; the knob draws
    the cap turned to the value, its shadows and highlights, the lit printed value nearest the pointer
    and, on an alternate scale, the alternate printing over the base printing. All lengths are faceplate
    layout units (the editor scales the whole faceplate).

    The knob is bound to its parameter by a slider attachment the editor owns; it adds its own drag law,
    wheel and arrow keys, and a press on a printed value jumps there. */
class FaceplateKnob : public juce::Slider
{
public:
    using Rects = std::vector<juce::Rectangle<float>>;
    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    FaceplateKnob (FaceplateLayout::Knob layoutKnob, juce::RangedAudioParameter* boundParameter, juce::Image capImage,
                   juce::Image capLightImage, float pixelsPerUnit);

    /** A knob for a layout entry, or none when the tree lacks its parameter: cap by colour, name, focus,
        bounds, double-click / Alt-click default and value popup (shown inside popupParent). The caller
        adds it to the faceplate and attaches it. */
    static std::unique_ptr<FaceplateKnob> create (const FaceplateLayout::Knob& layoutKnob,
                                                  juce::AudioProcessorValueTreeState& tree, float assetScale,
                                                  juce::Component* popupParent);

    /** The cap picture for a layout colour name. */
    static juce::Image capFor (FaceplateArt& art, const juce::String& colour);

    /** Lets the knob show the printing of the alternates the layout gives it (without this call it
        draws its base scale only). Their pieces are cut when their printings are first read. */
    void loadAlternatePanels();

    /** Registers with the store the rectangles of the printings a layout knob can show: the lit
        legend under each label of each of its scales, and the area of each alternate's patches. */
    static void wantPrintings (FaceplateArt& art, const FaceplateLayout::Knob& knob, float assetScale);

    /** Binds the knob to the parameter `id` of the tree, showing scale `alternateIndex` (0 = base) and
        named `knobName`; the attachment in `slot` is replaced. A drag in progress ends its gesture
        on the old parameter and goes on as a gesture of the new one. An id the tree lacks leaves the knob
        unbound: no attachment, and every handler does nothing. */
    void rebind (juce::AudioProcessorValueTreeState& tree, const juce::String& id, int alternateIndex,
                 const juce::String& knobName, std::unique_ptr<Attachment>& slot);

    //==============================================================================
    // Geometry of the printed scale, in faceplate units.

    /** The angle (degrees clockwise from 12 o'clock) of scale position p: -135 at 0, +135 at 1. */
    static float angleOfPosition (float p) noexcept;
    /** The scale position (0..1) a faceplate point points at, seen from the knob centre. */
    static float positionOfPoint (juce::Point<float> centre, juce::Point<float> point) noexcept;
    /** The printed label under a faceplate point: within 8 units of its rectangle, the lowest score
        (distance plus 0.01 x distance to its centre) wins, the earlier label on a tie; -1 for none. */
    static int labelAt (const Rects& labels, juce::Point<float> point) noexcept;
    /** The label whose position lies nearest scale position p (the earlier on a tie); -1 for none. */
    static int nearestLabel (const Rects& labels, juce::Point<float> centre, float p) noexcept;
    /** Component bounds for a layout knob: its hit square, its labels and its alternates' labels and patches. */
    static juce::Rectangle<int> boundsFor (const FaceplateLayout::Knob& knob);
    /** Change of slider proportion for a drag step: right and up count positive, 220 units for the whole
        range (1100 fine), the other way round on a reversed scale. */
    static double dragDelta (juce::Point<float> from, juce::Point<float> to, bool fine, bool reversed) noexcept;
    /** Pixel rectangle of an image under a layout rectangle, clipped to the image. */
    static juce::Rectangle<int> pixelsUnder (juce::Rectangle<float> r, float assetScale, juce::Rectangle<int> image) noexcept;
    /** The built-in {printed, lit} images of alternate k (1..4) as {data, size} pairs; null where the
        build has none. */
    static std::array<std::pair<const void*, int>, 2> alternateResources (int k);
    /** The built-in lit legends of scale k (0 = base, 1..4 = alternate). */
    static FaceplateArt::Resource litResource (int k);
    /** Pixel rectangle of the printing under the lit legend of a label (the label grown by 2). */
    static juce::Rectangle<int> litPixels (juce::Rectangle<float> label, float assetScale) noexcept;
    /** Pixel rectangle of the printing that holds all of a set of patches (their pixels' bounding box). */
    static juce::Rectangle<int> patchPixels (const Rects& patches, float assetScale) noexcept;
    /** Alternate k (1..4) of a layout knob, or nullptr. */
    static const FaceplateLayout::Knob::Alternate* alternateOf (const FaceplateLayout::Knob& knob, int k) noexcept;

    /** Slider value as a 0..1 position along the printed arc of the shown scale. */
    float scalePosition() const;
    const Rects& shownLabels() const noexcept;
    bool shownReversed() const noexcept;
    /** A drag of the knob has an open change gesture (pressed and not yet released). */
    bool isDragging() const noexcept { return getThumbBeingDragged() >= 0; }

    //==============================================================================
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;

    FaceplateLayout::Knob layout;
    juce::RangedAudioParameter* parameter = nullptr;
    juce::Image cap;
    juce::Image capLight;
    bool alternatesWanted = false; // loadAlternatePanels was called: the alternates' printing shows
    int activeAlternate = 0;
    bool keyboardFocus = false;
    float assetScale = 2.0f;
    juce::Point<float> localCentre;
    juce::Point<float> origin;
    bool pressOnLabel = false;
    double wheelPosition = -1.0;
    double dragPosition = 0.0;
    juce::Point<float> lastMouse;

private:
    const FaceplateLayout::Knob::Alternate* shownAlternate() const noexcept;
    /** Sets the slider to scale proportion p as one complete gesture of the bound parameter. */
    void setAsGesture (double p);
    /** The shadows, the cap turned to scale position p, its highlight rings and its light. */
    void paintCap (juce::Graphics& g, float p) const;
    /** Draws paintCap's picture from an image kept at the window's pixel grid, made again when the
        position, the pixel scale or the knob's place on the pixel grid changes. False when the
        context's pixels cannot be matched (the caller then draws directly). */
    bool drawCachedCap (juce::Graphics& g, float p);
    /** Draws a piece of a printing at its faceplate place. */
    void drawPiece (juce::Graphics& g, const FaceplateArt::Piece& piece) const;
    /** The alternate printing over the base printing: all patches of scale k as one area, so no seam
        shows where two of them meet. */
    void drawPatches (juce::Graphics& g, int k, const Rects& patches) const;
    bool usable() const noexcept { return parameter != nullptr && isEnabled(); }

    struct CachedCap
    {
        juce::Image image;                // the cap's picture on its pixel rectangle
        juce::Rectangle<int> pixels;      // that rectangle, in the window's pixels
        juce::AffineTransform transform;  // knob -> window pixels it was drawn with
        float position = -1.0f;
        juce::Image from;                 // the cap image it was made from
    };
    CachedCap cachedCap;
    juce::SharedResourcePointer<FaceplateArt> art; // the printings' pieces, shared by every window

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FaceplateKnob)
};
