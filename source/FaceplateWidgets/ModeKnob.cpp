/*
 * Moves knobs to another parameter when a controlling parameter changes. Both record types point
 * at a knob and remember the index of its slider attachment. They are polled, not notified: the
 * editor calls update once while it is built and then on each timer tick. An update reads the raw
 * value, returns early if the choice stands, and otherwise has the knob rebind through its
 * attachment slot.
 */
#include "ModeKnob.h"

#include <cmath>

using Editor = QuernfeldEffectsAudioProcessorEditor;

std::optional<Editor::ModeKnob> Editor::ModeKnob::forKnob (FaceplateKnob& knob, size_t attachment,
                                                           juce::AudioProcessorValueTreeState& tree)
{
    const auto* mode = tree.getRawParameterValue ("reverbType");
    if (mode == nullptr)
        return {};

    const auto& param = knob.layout.param;
    // The knob was just attached to the table's entry 0, so current starts at 0 and mode 0 needs
    // no rebind.
    if (param == "springLowCut")
        return ModeKnob { &knob, attachment, mode,
                          { "springLowCut", "plateLowCut", "hallLowCut", "roomLowCut", "roomLowCut", "roomLowCut", "roomLowCut" }, 0 };
    // Here the existing attachment matches entry 1, so current starts at 1; if the mode is 0, the
    // first update moves the knob to "springPreDelay".
    if (param == "platePreDelay" && tree.getParameter ("springPreDelay") != nullptr)
        return ModeKnob { &knob, attachment, mode,
                          { "springPreDelay", "platePreDelay", "platePreDelay", "platePreDelay", "platePreDelay",
                            "platePreDelay", "platePreDelay" }, 1 };
    return {};
}

int Editor::ModeKnob::indexOf (float raw) noexcept
{
    // NaN would pass through jlimit and make the cast to int undefined. The clamp keeps the index
    // inside the seven-entry table: 2.5 gives 2, 3.5 gives 4, 9 gives 6.
    if (! std::isfinite (raw))
        return 0;
    return (int) std::nearbyint (juce::jlimit (0.0f, 6.0f, raw));   // default rounding: halves to even
}

void Editor::ModeKnob::update (juce::AudioProcessorValueTreeState& tree, SliderAttachments& attachments)
{
    const auto i = indexOf (mode->load());
    if (i == current)
        return;
    current = i;
    knob->rebind (tree, ids[(size_t) i], 0, knob->layout.param, attachments[attachment]);
}

//==============================================================================
std::optional<Editor::DualScale> Editor::DualScale::forKnob (FaceplateKnob& knob, size_t attachment,
                                                             juce::AudioProcessorValueTreeState& tree)
{
    // forLayout leaves the knob pointer null, and update dereferences it, so a record must get its
    // knob here before it is updated.
    auto dual = forLayout (knob.layout, tree);
    if (dual.has_value())
    {
        dual->knob = &knob;
        dual->attachment = attachment;
    }
    return dual;
}

std::optional<Editor::DualScale> Editor::DualScale::forLayout (const FaceplateLayout::Knob& layoutKnob,
                                                               juce::AudioProcessorValueTreeState& tree)
{
    const auto* first = FaceplateKnob::alternateOf (layoutKnob, 1);
    if (first == nullptr)
        return {};

    DualScale dual;
    dual.switchValue = tree.getRawParameterValue (first->switchParam);
    dual.params[0] = layoutKnob.param;
    // Alternate k keeps its id at k but its threshold at k - 1, since the base has none. The k <=
    // 3 test stays within the three thresholds.
    for (int k = 1; k <= 4; ++k)
        if (const auto* alternate = FaceplateKnob::alternateOf (layoutKnob, k))
        {
            dual.params[(size_t) k] = alternate->param;
            if (k <= 3)
                dual.showFrom[(size_t) k - 1] = alternate->showFrom;
        }
    return dual;
}

int Editor::DualScale::shownScale (const FaceplateLayout::Knob& layoutKnob, juce::AudioProcessorValueTreeState& tree)
{
    const auto dual = forLayout (layoutKnob, tree);
    if (! dual.has_value())
        return 0;
    const auto m = dual->scaleFor (dual->switchValue != nullptr ? dual->switchValue->load() : 0.0f);
    return FaceplateKnob::alternateOf (layoutKnob, m) != nullptr ? m : 0;
}

int Editor::DualScale::scaleFor (float v) const noexcept
{
    if (! std::isfinite (v))
        v = 0.0f;
    // Thresholds are tried from the highest down, skipping alternates with an empty id. With
    // thresholds 0.5 and 1.5 and no third alternate, 2 gives scale 2, 1 gives scale 1 and 0 gives
    // the base.
    if (params[3].isNotEmpty() && v >= showFrom[2])
        return 3;
    if (params[2].isNotEmpty() && v >= showFrom[1])
        return 2;
    return v >= showFrom[0] ? 1 : 0;
}

void Editor::DualScale::update (juce::AudioProcessorValueTreeState& tree, SliderAttachments& attachments)
{
    const auto m = scaleFor (switchValue != nullptr ? switchValue->load() : 0.0f);
    const auto& id = params[(size_t) m];
    // Since current starts empty, the first update binds a named parameter even if the knob
    // already shows the right scale.
    if (m == knob->activeAlternate && id == current)
        return;

    current = id;
    const auto shown = FaceplateKnob::alternateOf (knob->layout, m) != nullptr ? m : 0;
    const auto name = shown == 0 ? knob->layout.param : FaceplateKnob::alternateOf (knob->layout, shown)->param;
    knob->rebind (tree, id, shown, name, attachments[attachment]);
}
