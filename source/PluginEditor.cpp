#include "PluginEditor.h"

QuernfeldEffectsAudioProcessorEditor::QuernfeldEffectsAudioProcessorEditor (QuernfeldEffectsAudioProcessor& owner)
    : AudioProcessorEditor (owner), controls (owner)
{
    addAndMakeVisible (controls);
    setResizable (true, true);
    setSize (560, 640);
}

QuernfeldEffectsAudioProcessorEditor::~QuernfeldEffectsAudioProcessorEditor() = default;

void QuernfeldEffectsAudioProcessorEditor::resized()
{
    controls.setBounds (getLocalBounds());
}
