// Pictures of the whole editor, painted headless: the processor and its editor are built as a host
// builds them, put into a state, ticked as the editor's timer would, and painted into PNG files.
//
//   quernfeld_snapshot [output folder]      (default: ./snapshots)
//
// Runs with HOME in a temporary folder, so it neither reads nor writes the user's presets or
// settings, and with the update check's cache there stamped as checked just now, so it never goes
// out to the network. Add a shot to the table to picture another state.

#include "EditorAccess.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "PrivateHome.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace
{
struct Shot
{
    const char* name;
    int percent;
    std::function<void (QuernfeldEffectsAudioProcessor&)> setUp;
    /** Run on the open editor, once it has its size. */
    std::function<void (QuernfeldEffectsAudioProcessorEditor&)> inEditor = {};
};

void setPlain (QuernfeldEffectsAudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.parameters.getParameter (id);
    if (parameter == nullptr)
    {
        std::fprintf (stderr, "no parameter %s\n", id);
        std::exit (1);
    }
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

auto mode (float index)
{
    return [index] (QuernfeldEffectsAudioProcessor& p) { setPlain (p, "reverbType", index); };
}

const Shot shots[] {
    { "editor-100", 100, {} },
    { "editor-125", 125, {} },
    { "editor-150", 150, {} },
    { "mode-spring", 125, mode (0) },
    { "mode-plate", 125, mode (1) },
    { "mode-hall", 125, mode (2) },
    { "mode-room", 125, mode (3) },
    { "bypassed", 125, [] (QuernfeldEffectsAudioProcessor& p) { setPlain (p, "masterBypass", 1.0f); } },
    { "ducking", 125, [] (QuernfeldEffectsAudioProcessor& p)
      {
          setPlain (p, "reverbDuck", -20.0f);
          p.duckMeters[1].store (0.6f);   // as the audio thread leaves it while the input ducks the reverb
      } },
    { "mix-locked", 125, [] (QuernfeldEffectsAudioProcessor& p)
      {
          const juce::ScopedLock hold (p.presetManager.lock);
          p.presetManager.lockedParameters.add ("reverbMix");
      } },
    // The day's check found a newer version: the notice under the serial plate.
    { "update-available", 125, [] (QuernfeldEffectsAudioProcessor&) { stampUpdateCache ("Quernfeld Reverb 1.3.0\n"); } },
    // A user preset turned since it was saved: the bar marks it " *".
    { "preset-modified", 125, [] (QuernfeldEffectsAudioProcessor& p)
      {
          p.presetManager.save ("Big Plate");
          setPlain (p, "reverbMix", 72.0f);
      } },
    { "help-open", 125, {}, [] (QuernfeldEffectsAudioProcessorEditor& e)
      { EditorAccess::presetBar (e).click (quernfeld::presets::PresetBar::helpZone); } },
    // "Save as..." with a user preset current: the name dialog over the faceplate, the name selected.
    { "save-dialog", 125, [] (QuernfeldEffectsAudioProcessor& p) { p.presetManager.save ("Big Plate"); },
      [] (QuernfeldEffectsAudioProcessorEditor& e) { EditorAccess::presetBar (e).menuChosen (1, {}); } },
    // The delete confirmation, with its question mark.
    { "delete-dialog", 100, [] (QuernfeldEffectsAudioProcessor& p) { p.presetManager.save ("Big Plate"); },
      [] (QuernfeldEffectsAudioProcessorEditor& e)
      {
          auto& bar = EditorAccess::presetBar (e);
          bar.confirmDelete (*bar.currentUserEntry());
      } },
};

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

int takeShot (const Shot& shot, const juce::File& folder)
{
    // No update is known unless the shot says so.
    if (! stampUpdateCache())
    {
        std::fprintf (stderr, "cannot write the update cache\n");
        return 1;
    }

    QuernfeldEffectsAudioProcessor processor;
    if (shot.setUp)
        shot.setUp (processor);
    // The coupled switches follow on the message loop.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    std::unique_ptr<juce::AudioProcessorEditor> base (processor.createEditorIfNeeded());
    auto* editor = dynamic_cast<QuernfeldEffectsAudioProcessorEditor*> (base.get());
    if (editor == nullptr)
    {
        std::fprintf (stderr, "the processor made no faceplate editor\n");
        return 1;
    }

    EditorAccess::holdTimer (*editor);
    EditorAccess::chooseWindowSize (*editor, shot.percent);
    if (shot.inEditor)
        shot.inEditor (*editor);
    for (int i = 0; i < 30; ++i) // a second of the editor's life: fades and rings settle
        EditorAccess::tick (*editor);
    // The other timers of the window (the preset bar's poll, the switches' travel) have their turn.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    const auto file = folder.getChildFile (juce::String (shot.name) + ".png");
    const auto ok = writePng (image, file);

    processor.editorBeingDeleted (editor);
    base.reset();

    if (! ok)
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }
    std::printf ("%s  %d x %d\n", file.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : "snapshots");

    const auto home = usePrivateHome();
    if (home == juce::File())
        return 2;

    int failures = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        if (! folder.createDirectory())
        {
            std::fprintf (stderr, "cannot create %s\n", folder.getFullPathName().toRawUTF8());
            return 1;
        }
        for (auto& shot : shots)
            failures += takeShot (shot, folder);
    }
    home.deleteRecursively();
    return failures == 0 ? 0 : 1;
}
