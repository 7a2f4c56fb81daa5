/*
 * Draws a toggle button as a lamp in a rim and limits clicks to the lamp's surroundings. The
 * constructor makes the component larger than the lamp and stores the lamp's place in local
 * coordinates; hitTest and paintButton both work from that rectangle. Painting goes from back to
 * front: halo, rim, unlit face, inner shadow, lit face, pressed shade. The field lit is read only
 * while painting, so a new value shows at the next repaint.
 */
#include "InButton.h"

#include "FaceplateLookAndFeel.h"

namespace
{
// Clamps before the cast, since a value outside 0..255 does not fit a uint8. 0.65 gives 165.75,
// rounded to 166.
juce::uint8 alphaOf (float a) noexcept
{
    return a <= 0.0f ? (juce::uint8) 0 : a >= 1.0f ? (juce::uint8) 255 : (juce::uint8) juce::roundToInt (255.0f * a);
}

/** The rectangle inset by di on every side (never negative), shifted down by dy. */
juce::Rectangle<float> inset (juce::Rectangle<float> r, float di, float dy)
{
    return { r.getX() + di, r.getY() + di + dy, juce::jmax (r.getWidth() - 2.0f * di, 0.0f),
             juce::jmax (r.getHeight() - 2.0f * di, 0.0f) };
}
} // namespace

InButton::InButton (const FaceplateLayout::Button& layoutButton)
{
    // The margin holds the halo: at k = 1 its path reaches 5 beyond the lamp and the shadow radius
    // adds 16, 21 in all.
    const auto bounds = layoutButton.rect.expanded (26.0f).getSmallestIntegerContainer();
    setBounds (bounds);
    // Bounds are whole numbers, so the lamp keeps the fraction: a left edge at 100.5 gives bounds
    // from 74 and a lamp at 26.5.
    lamp = layoutButton.rect - bounds.getTopLeft().toFloat();
    setTitle (layoutButton.param);
}

InButton::~InButton() = default;

// Accepts the lamp grown by 3 on each side, with the right and bottom edges excluded; the rest of
// the halo margin takes no clicks.
bool InButton::hitTest (int x, int y)
{
    const auto fx = (float) x, fy = (float) y;
    return fx >= lamp.getX() - 3.0f && fy >= lamp.getY() - 3.0f
        && fx < lamp.getX() - 3.0f + juce::jmax (lamp.getWidth() + 6.0f, 0.0f)
        && fy < lamp.getY() - 3.0f + juce::jmax (lamp.getHeight() + 6.0f, 0.0f);
}

void InButton::paintButton (juce::Graphics& g, bool, bool down)
{
    const auto glow = getToggleState() ? lit : 0.0f;
    // Line widths and radii scale with k, which is 1 from a lamp width of 40 up. A width of 20
    // gives k = 0.5, r = 2.5, a rim 1 wide and fr = 1.5.
    const auto k = juce::jlimit (0.3f, 1.0f, lamp.getWidth() / 40.0f);
    const auto r = 5.0f * k;
    const auto face = inset (lamp, 2.0f * k, 0.0f);
    const auto fr = r - 2.0f * k;

    if (glow > 0.0f)
    {
        juce::Path halo;
        halo.addRoundedRectangle (lamp.expanded (r), 2.0f * r);
        juce::DropShadow (juce::Colour (0x0050a5ffu).withAlpha (alphaOf (0.65f * glow)), juce::roundToInt (16.0f * k), {})
            .drawForPath (g, halo);
    }

    g.setColour (palette::buttonBorder);
    g.fillRoundedRectangle (lamp, r);

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff37486a), face.getY(), juce::Colour (0xff1c293f), face.getBottom()));
    g.fillRoundedRectangle (face, fr);

    {
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path clip;
        clip.addRoundedRectangle (face, fr);
        // The rings below are shifted down by k, so the lowest would spill over the rim without
        // this clip. The saved state ends it before the lit face is drawn.
        g.reduceClipRegion (clip);
        g.setGradientFill (juce::ColourGradient::vertical (juce::Colours::black.withAlpha ((juce::uint8) 0x99), face.getY(),
                                                           juce::Colours::transparentBlack, face.getY() + 7.0f * k));
        g.fillRect (face.withHeight (juce::jmax (7.0f * k, 0.0f)));
        const juce::uint8 alphas[] { 0x29, 0x1f, 0x15, 0x0a };
        for (int i = 0; i < 4; ++i)
        {
            g.setColour (juce::Colours::black.withAlpha (alphas[i]));
            g.drawRoundedRectangle (inset (face, (float) i * k + 0.5f, k), juce::jmax (fr - (float) i * k, 0.5f), k);
        }
    }

    if (glow > 0.0f)
    {
        // The layer fades the lit face and its rings as one picture over the unlit face. It must
        // be closed by endTransparencyLayer.
        g.beginTransparencyLayer (glow);
        const juce::Point<float> centre (face.getX() + 0.5f * face.getWidth(), face.getY() + 0.4f * face.getHeight());
        juce::ColourGradient light (juce::Colour (0xffdcf2ff), centre, juce::Colour (0xff1b5fd0), face.getBottomRight(), true);
        light.addColour (0.5, juce::Colour (0xff4aa3ff));
        g.setGradientFill (light);
        g.fillRoundedRectangle (face, fr);
        const juce::uint8 alphas[] { 0x39, 0x28, 0x19, 0x0e, 0x06, 0x02 };
        for (int i = 0; i < 6; ++i)
        {
            g.setColour (juce::Colours::white.withAlpha (alphas[i]));
            g.drawRoundedRectangle (inset (face, (float) i * k + 0.5f, 0.0f), juce::jmax (fr - (float) i * k, 0.5f), k);
        }
        g.endTransparencyLayer();
    }

    if (down)
    {
        // Drawn last so that a press darkens the lit and the unlit face alike, by 46 of 255, about
        // 18 %.
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x2e));
        g.fillRoundedRectangle (face, fr);
    }
}
