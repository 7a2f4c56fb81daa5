#pragma once

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/** What the processor told its host, in order. */
struct HostRecorder : juce::AudioProcessorListener
{
    struct Event
    {
        enum Kind { gestureBegin, valueChanged, gestureEnd, programChanged, otherChange } kind;
        int index = -1;
        float value = 0.0f;
        std::thread::id thread = std::this_thread::get_id();
    };

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    std::vector<Event> events() const;
    void clear();
    int count (Event::Kind kind, int index = -1) const;

private:
    mutable std::mutex mutex;
    std::vector<Event> recorded;
};

/** Pumps the message loop for a while so async updates and timers run. */
void pumpMessages (int milliseconds = 50);

/** The folder that holds the preset folders of every Quernfeld product (under the test's HOME). */
juce::File presetsRoot();

/** What a preset or state load can change: every parameter's normalised value, the current preset
    with its modified flag, and the locked list. */
struct PresetState
{
    std::vector<float> values;
    juce::String name;
    int index = -1;
    juce::File file;
    bool modified = false;
    juce::StringArray locked;

    /** Values within 1e-6, everything else exactly. */
    bool operator== (const PresetState& o) const;
};

/** A processor built on the message thread, with a host recorder attached. Each test starts and ends
    without user presets: presetsRoot() is removed before and after. */
class PluginTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    juce::RangedAudioParameter& param (const juce::String& id) const;
    float value (const juce::String& id) const;
    /** Sets a parameter in its own units, as a host would (with notification). */
    void set (const juce::String& id, float plainValue) const;
    int indexOf (const juce::String& id) const;

    quernfeld::presets::PresetManager& presets() const;
    /** Adds id to the preset manager's locked list, as the padlock does. */
    void lock (const juce::String& id) const;
    PresetState presetState() const;

    std::unique_ptr<QuernfeldEffectsAudioProcessor> processor;
    HostRecorder host;
};

/** A processor with its editor, built and destroyed as a host does: the processor creates the
    editor, and before deleting it the host tells the processor (editorBeingDeleted). The window
    settings start from a fresh, absent file in each test. */
class EditorTest : public PluginTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** Opens the editor (closing any open one first). */
    QuernfeldEffectsAudioProcessorEditor& openEditor();
    void closeEditor();

    /** The whole editor painted into an image at its size. */
    juce::Image paintEditor();

    /** Writes text as the stored window size and makes the store read it, as a new process would. */
    static void storeWindowSize (const juce::String& text);

    std::unique_ptr<QuernfeldEffectsAudioProcessorEditor> editor;
};
