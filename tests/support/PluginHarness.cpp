#include "PluginHarness.h"

#include "presets/Paths.h"

#include <juce_events/juce_events.h>

#include <cmath>

void HostRecorder::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    const std::lock_guard<std::mutex> lock (mutex);
    recorded.push_back ({ Event::valueChanged, index, value });
}

void HostRecorder::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    const std::lock_guard<std::mutex> lock (mutex);
    recorded.push_back ({ details.programChanged ? Event::programChanged : Event::otherChange, -1, 0.0f });
}

void HostRecorder::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    const std::lock_guard<std::mutex> lock (mutex);
    recorded.push_back ({ Event::gestureBegin, index, 0.0f });
}

void HostRecorder::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    const std::lock_guard<std::mutex> lock (mutex);
    recorded.push_back ({ Event::gestureEnd, index, 0.0f });
}

std::vector<HostRecorder::Event> HostRecorder::events() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return recorded;
}

void HostRecorder::clear()
{
    const std::lock_guard<std::mutex> lock (mutex);
    recorded.clear();
}

int HostRecorder::count (Event::Kind kind, int index) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return (int) std::count_if (recorded.begin(), recorded.end(),
                                [&] (const Event& e) { return e.kind == kind && (index < 0 || e.index == index); });
}

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

juce::File presetsRoot()
{
    return quernfeld::applicationSupportFolder().getChildFile ("Quernfeld DSP");
}

namespace
{
/** The shared test main (TestMain.cpp) points HOME at a fresh temporary folder; a binary with a main
    of its own must do the same before a test may remove any presets. */
bool homeIsTheTestFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFileName().startsWith ("quernfeld-home-");
}
} // namespace

void PluginTest::SetUp()
{
    ASSERT_TRUE (homeIsTheTestFolder()) << "HOME is not the tests' temporary folder";
    presetsRoot().deleteRecursively();
    processor = std::make_unique<QuernfeldEffectsAudioProcessor>();
    processor->addListener (&host);
}

void PluginTest::TearDown()
{
    if (processor != nullptr)
        processor->removeListener (&host);
    processor.reset();
    pumpMessages (1);
    if (homeIsTheTestFolder())
        presetsRoot().deleteRecursively();
}

juce::RangedAudioParameter& PluginTest::param (const juce::String& id) const
{
    auto* p = processor->parameters.getParameter (id);
    if (p == nullptr)
        throw std::runtime_error ("no parameter " + id.toStdString());
    return *p;
}

float PluginTest::value (const juce::String& id) const
{
    return processor->parameters.getRawParameterValue (id)->load();
}

void PluginTest::set (const juce::String& id, float plainValue) const
{
    auto& p = param (id);
    p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
}

int PluginTest::indexOf (const juce::String& id) const
{
    return param (id).getParameterIndex();
}

quernfeld::presets::PresetManager& PluginTest::presets() const
{
    return processor->presetManager;
}

void PluginTest::lock (const juce::String& id) const
{
    const juce::ScopedLock sl (presets().lock);
    presets().lockedParameters.add (id);
}

PresetState PluginTest::presetState() const
{
    PresetState s;
    for (auto* p : presets().rangedParameters())
        s.values.push_back (p->getValue());
    const juce::ScopedLock sl (presets().lock);
    s.name = presets().currentName;
    s.index = presets().currentIndex;
    s.file = presets().currentFile;
    s.locked = presets().lockedParameters;
    s.modified = presets().isModified();
    return s;
}

bool PresetState::operator== (const PresetState& o) const
{
    if (values.size() != o.values.size())
        return false;
    for (size_t i = 0; i < values.size(); ++i)
        if (std::abs (values[i] - o.values[i]) > 1.0e-6f)
            return false;
    return name == o.name && index == o.index && file == o.file && modified == o.modified && locked == o.locked;
}

void EditorTest::SetUp()
{
    PluginTest::SetUp();
    quernfeld::window::settingsFile().deleteFile();
    quernfeld::window::reopenSettings();
}

void EditorTest::TearDown()
{
    closeEditor();
    quernfeld::window::settingsFile().deleteFile();
    quernfeld::window::reopenSettings();
    PluginTest::TearDown();
}

QuernfeldEffectsAudioProcessorEditor& EditorTest::openEditor()
{
    closeEditor();
    auto* created = dynamic_cast<QuernfeldEffectsAudioProcessorEditor*> (processor->createEditorIfNeeded());
    if (created == nullptr)
        throw std::runtime_error ("the processor made no faceplate editor");
    editor.reset (created);
    return *editor;
}

void EditorTest::closeEditor()
{
    if (editor == nullptr)
        return;
    processor->editorBeingDeleted (editor.get());
    editor.reset();
}

juce::Image EditorTest::paintEditor()
{
    return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
}

void EditorTest::storeWindowSize (const juce::String& text)
{
    juce::PropertiesFile file (quernfeld::window::settingsFile(), {});
    file.setValue ("windowSize", text);
    file.save();
    quernfeld::window::reopenSettings();
}
