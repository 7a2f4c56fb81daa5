// The editor: opening it (building the window and painting it once, as showing it does), one full
// paint of the faceplate at 150 % (again, and the first one after a resize), and one tick of its 33 ms timer with nothing moving. Targets:
// opening under 150 ms, the full paint at 150 % under 15 ms (software renderer), and an idle tick
// that repaints nothing (the counter "repaints" counts the areas it invalidated, per tick).

#include "EditorAccess.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
/** The processor and its editor, made and closed as a host does. */
struct OpenEditor
{
    explicit OpenEditor (QuernfeldEffectsAudioProcessor& p)
        : processor (p), editor (dynamic_cast<QuernfeldEffectsAudioProcessorEditor*> (p.createEditorIfNeeded()))
    {
    }

    ~OpenEditor()
    {
        processor.editorBeingDeleted (editor.get());
    }

    QuernfeldEffectsAudioProcessor& processor;
    std::unique_ptr<QuernfeldEffectsAudioProcessorEditor> editor;
};

void paintOnce (juce::Component& c, juce::Image& into)
{
    juce::Graphics g (into);
    c.paintEntireComponent (g, true);
}

/** Build the editor and paint it once at its opening size. With cold set, the panel image is
    decoded again each time, as in the first editor a host opens. */
void openEditor (benchmark::State& state, bool cold)
{
    QuernfeldEffectsAudioProcessor processor;
    for (auto _ : state)
    {
        if (cold)
        {
            state.PauseTiming();
            juce::ImageCache::releaseUnusedImages();
            state.ResumeTiming();
        }

        auto open = std::make_unique<OpenEditor> (processor);
        juce::Image image (juce::Image::RGB, open->editor->getWidth(), open->editor->getHeight(), false);
        paintOnce (*open->editor, image);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));

        state.PauseTiming();
        open.reset();
        state.ResumeTiming();
    }
}

void BM_EditorOpen (benchmark::State& state) { openEditor (state, false); }
void BM_EditorOpenCold (benchmark::State& state) { openEditor (state, true); }

void BM_EditorPaint150 (benchmark::State& state)
{
    QuernfeldEffectsAudioProcessor processor;
    OpenEditor open (processor);
    open.editor->setSize (1800, 871);
    juce::Image image (juce::Image::RGB, 1800, 871, false);
    paintOnce (*open.editor, image); // warm-up

    for (auto _ : state)
    {
        paintOnce (*open.editor, image);
        benchmark::DoNotOptimize (image.getPixelAt (900, 400));
    }
}

/** The first full paint at 150 % after the window had another size: the panel is resampled anew. */
void BM_EditorPaint150AfterResize (benchmark::State& state)
{
    QuernfeldEffectsAudioProcessor processor;
    OpenEditor open (processor);
    juce::Image small (juce::Image::RGB, 1200, 580, false), large (juce::Image::RGB, 1800, 871, false);

    for (auto _ : state)
    {
        state.PauseTiming();
        open.editor->setSize (1200, 580);
        paintOnce (*open.editor, small);
        open.editor->setSize (1800, 871);
        state.ResumeTiming();

        paintOnce (*open.editor, large);
        benchmark::DoNotOptimize (large.getPixelAt (900, 400));
    }
}

void BM_EditorIdleTick (benchmark::State& state)
{
    QuernfeldEffectsAudioProcessor processor;
    OpenEditor open (processor);
    auto& editor = *open.editor;
    EditorAccess::holdTimer (editor);
    editor.setVisible (true);
    for (int i = 0; i < 60; ++i) // the first tick shows the ring; then nothing moves
        EditorAccess::tick (editor);

    RepaintCounter repaints (editor);
    for (auto _ : state)
        EditorAccess::tick (editor);

    state.counters["repaints"] = benchmark::Counter ((double) repaints.count, benchmark::Counter::kAvgIterations);
}
} // namespace

BENCHMARK (BM_EditorOpen)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorOpenCold)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorPaint150)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorPaint150AfterResize)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorIdleTick)->Unit (benchmark::kMicrosecond);
