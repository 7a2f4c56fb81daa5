/*
 * Shows a clickable notice once the shared update flag is set. A one-second timer compares that
 * flag with the last one shown and repaints on a change. Painting, hit testing and clicks read the
 * live flag instead, so they agree with each other between ticks, and without a check all three do
 * nothing.
 */
#include "FaceplateUpdateTag.h"

FaceplateUpdateTag::FaceplateUpdateTag (quernfeld::UpdateCheck* c, juce::Typeface::Ptr face)
    : check (c),
      typeface (std::move (face)),
      openPage ([] (const juce::URL& page) { page.launchInDefaultBrowser(); })
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    updatePoll.onTick = [this] { poll(); };

    if (check == nullptr)
        return;

    // A fresh cache can set the flag inside this call; the first paint then shows the notice, and
    // the first tick stops the timer.
    check->startOnce();
    updatePoll.startTimer (1000);
}

FaceplateUpdateTag::~FaceplateUpdateTag()
{
    updatePoll.stopTimer();
}

juce::Font FaceplateUpdateTag::font() const
{
    return juce::Font (typeface).withPointHeight (12.0f).withExtraKerningFactor (0.28f);
}

bool FaceplateUpdateTag::available() const
{
    return check != nullptr && check->updateAvailable.load();
}

void FaceplateUpdateTag::poll()
{
    const auto flag = available();
    if (flag != shownAvailable)
    {
        shownAvailable = flag;
        repaint();
    }
    // Once an update has been seen there is nothing more to wait for.
    if (flag)
        updatePoll.stopTimer();
}

void FaceplateUpdateTag::paint (juce::Graphics& g)
{
    if (! available())
        return;

    const auto hot = isMouseOver() && getMouseXYRelative().y > rowAbove;
    g.setColour (juce::Colour (hot ? 0xffecb965 : 0xffe8a83f));
    g.setFont (font());
    g.drawText (notice, juce::Rectangle<float> (0.0f, 22.0f, (float) getWidth(), 20.0f), juce::Justification::centredLeft, false);
}

bool FaceplateUpdateTag::hitTest (int, int y)
{
    // With rowAbove at 21, a click at y 21 falls through and one at y 22 is taken.
    return y > rowAbove && available();
}

void FaceplateUpdateTag::mouseUp (const juce::MouseEvent& e)
{
    // Only ever the page built into the plug-in, whatever the versions list said.
    if (! e.mouseWasDraggedSinceMouseDown() && e.y > rowAbove && available() && openPage)
        openPage (juce::URL (check->downloadUrl));
}
