/*
 * Shows and toggles one entry of the preset manager's locked list. The padlock keeps no state of
 * its own: painting and clicking both consult the list under the manager's lock, so a change made
 * elsewhere appears at the next repaint. A click changes the list first, then repaints, then
 * notifies the host.
 */
#include "MixLock.h"

#include <cmath>

QuernfeldEffectsAudioProcessorEditor::MixLock::MixLock (quernfeld::presets::PresetManager& presetManager, juce::String id,
                                                        juce::AudioProcessor& host)
    : manager (presetManager), parameterId (std::move (id)), processor (host)
{
    setRepaintsOnMouseActivity (true);
    setTitle ("Lock MIX");
    setTooltip ("Lock MIX between presets");
}

std::unique_ptr<QuernfeldEffectsAudioProcessorEditor::MixLock>
QuernfeldEffectsAudioProcessorEditor::MixLock::forLayout (const FaceplateLayout& layout,
                                                          quernfeld::presets::PresetManager& presetManager,
                                                          juce::AudioProcessor& host)
{
    const FaceplateLayout::Knob* mix = nullptr;
    // The loop runs on after a match, so the last one wins; the label test keeps labels.back()
    // valid below.
    for (const auto& knob : layout.knobs)
        if ((knob.param == "delayMix" || knob.param == "reverbMix") && ! knob.labels.empty())
            mix = &knob;
    if (mix == nullptr)
        return {};

    auto lock = std::make_unique<MixLock> (presetManager, mix->param, host);
    lock->setBounds (boundsBeside (mix->labels.back()));
    return lock;
}

juce::Rectangle<int> QuernfeldEffectsAudioProcessorEditor::MixLock::boundsBeside (juce::Rectangle<float> label) noexcept
{
    // Rounding outwards can add a unit: a right edge of 100.5 gives x from 104.5 to 122.5, so the
    // bounds run from 104 to 123, 19 wide.
    return juce::Rectangle<float> (label.getRight() + 4.0f, label.getCentreY() - 10.0f, 18.0f, 20.0f).getSmallestIntegerContainer();
}

bool QuernfeldEffectsAudioProcessorEditor::MixLock::isLocked() const
{
    const juce::ScopedLock hold (manager.lock);
    return manager.lockedParameters.contains (parameterId);
}

void QuernfeldEffectsAudioProcessorEditor::MixLock::mouseUp (const juce::MouseEvent& e)
{
    // A press that turned into a drag is not a click and leaves the list alone.
    if (e.mouseWasDraggedSinceMouseDown())
        return;

    {
        // Test and change under one hold: a host call between them cannot make us undo its change.
        const juce::ScopedLock hold (manager.lock);
        if (manager.lockedParameters.contains (parameterId))
            manager.lockedParameters.removeString (parameterId);
        else
            manager.lockedParameters.add (parameterId);
    }
    // The hold has ended here, so host code run by the notification is not called with the lock
    // taken by this method.
    repaint();
    // The list is saved with the host's project, so the host must learn that the project changed.
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}

void QuernfeldEffectsAudioProcessorEditor::MixLock::paint (juce::Graphics& g)
{
    const bool locked = isLocked();
    const auto lift = locked ? 0.0f : 3.0f;
    // Locked takes precedence over hover; the unlocked amber is about 70 % opaque (0xb2 of 0xff)
    // until the mouse is over it.
    g.setColour (juce::Colour (locked ? 0xfffff3cfu : isMouseOver() ? 0xffeba73au : 0xb2eba73au));

    // Centres the 11-wide body. At 18 x 20, bx is 3.5, by is 9.75 and top is 6.75 closed or 3.75
    // open.
    const auto bx = (float) getWidth() / 2.0f - 5.5f;
    const auto by = (float) getHeight() - 10.25f;
    const auto top = by - 3.0f - lift;

    juce::Path shackle;
    shackle.startNewSubPath (bx + 2.0f, by);
    shackle.lineTo (bx + 2.0f, top);
    const auto halfPi = juce::MathConstants<float>::halfPi;
    // Half circle of radius 3.4 from the left leg over to the right; the loop stops just short of
    // halfPi, so the line after it closes the gap.
    for (float a = -halfPi; a < halfPi; a += 0.05f)
        shackle.lineTo (bx + 5.5f + 3.4f * std::sin (a), top - 3.4f * std::cos (a));
    shackle.lineTo (bx + 8.9f, top);
    // Without this leg the right end of the raised shackle hangs free, which makes the padlock
    // look open.
    if (locked)
        shackle.lineTo (bx + 9.0f, by);
    g.strokePath (shackle, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    g.fillRoundedRectangle (bx, by, 11.0f, 8.5f, 1.5f);
}
