#pragma once

#include "PluginEditor.h"
#include "FaceplateWidgets/FaceplateKnob.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

using SliderAttachments = std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>>;

/** A knob that keeps its printed scale and drives, in each reverb mode, the parameter its table names
    (LOW CUT and PRE-DELAY). */
struct QuernfeldEffectsAudioProcessorEditor::ModeKnob
{
    FaceplateKnob* knob = nullptr;
    size_t attachment = 0;                     // the knob's entry in the editor's slider attachments
    const std::atomic<float>* mode = nullptr;  // raw "reverbType"
    std::array<juce::String, 7> ids;           // parameter for mode 0..6
    int current = 0;                           // mode the knob is bound for

    /** The record for a knob just attached at index `attachment`, when its parameter changes job with
        the mode ("springLowCut", "platePreDelay") and the tree has what its table needs. */
    static std::optional<ModeKnob> forKnob (FaceplateKnob& knob, size_t attachment, juce::AudioProcessorValueTreeState& tree);

    /** Mode index of a raw mode value: the nearest integer (halves to even) within 0..6; a value that is
        not finite counts as the first mode. */
    static int indexOf (float raw) noexcept;

    /** Rebinds the knob when the mode has moved since the last call. */
    void update (juce::AudioProcessorValueTreeState& tree, SliderAttachments& attachments);
};

/** A knob with alternate printed scales, each driving its own parameter, chosen by a switch parameter
    against thresholds (DRIP / DENSITY / SIZE and DECAY). */
struct QuernfeldEffectsAudioProcessorEditor::DualScale
{
    FaceplateKnob* knob = nullptr;
    size_t attachment = 0;
    const std::atomic<float>* switchValue = nullptr;   // raw value of the first alternate's switch, or none
    std::array<float, 3> showFrom { 0.5f, 1e9f, 1e9f };
    std::array<juce::String, 5> params;                // base, then alternates 1..4 ("" when absent)
    juce::String current;                              // id last bound by this record

    /** The record for a knob that has a first alternate (its alternate images loaded), else none. */
    static std::optional<DualScale> forKnob (FaceplateKnob& knob, size_t attachment, juce::AudioProcessorValueTreeState& tree);

    /** The record for a layout knob, not yet tied to a control; none without a first alternate. */
    static std::optional<DualScale> forLayout (const FaceplateLayout::Knob& layoutKnob, juce::AudioProcessorValueTreeState& tree);

    /** The scale a layout knob shows now (0 = base, 1..4 = alternate), before any control exists. */
    static int shownScale (const FaceplateLayout::Knob& layoutKnob, juce::AudioProcessorValueTreeState& tree);

    /** The scale (0 = base, 1..3 = alternate) for a switch value, the higher alternates first; a value
        that is not finite counts as 0. */
    int scaleFor (float v) const noexcept;

    /** Rebinds the knob and shows the chosen scale when the choice has changed. */
    void update (juce::AudioProcessorValueTreeState& tree, SliderAttachments& attachments);
};
