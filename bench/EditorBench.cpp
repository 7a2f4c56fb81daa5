// The editor: opening it (building the window and painting it once, as showing it does), one full
// paint of the faceplate at 150 % (again, and the first one after a resize), and one tick of its 33 ms timer with nothing moving. Targets:
// opening under 150 ms, the full paint at 150 % under 15 ms (software renderer), and an idle tick
// that repaints nothing (the counter "repaints" counts the areas it invalidated, per tick).
//
// Memory: the resident size the process gains by opening an editor at 125 % and showing every mode
// in it, and by a second such editor beside it (targets: 50 MB and 10 MB more). Run it alone, in a
// fresh process, since memory the earlier cases freed may still be counted as resident:
//   quernfeld_bench --benchmark_filter=EditorMemory
//
// Stall: the message thread's longest wait for its 1 ms timer from 0.5 s to 3 s after an editor
// opened in a process whose heap holds 2 GB, every other block of it freed (a long-running host's
// heap, resident and full of holes). Target: "stallMs" at most 100 ms. It needs 2 GB of memory:
//   quernfeld_bench --benchmark_filter=EditorStall

#include "EditorAccess.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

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

/** Build the editor and paint it once at its opening size. Alone, it is the process's first window
    and decodes every picture it shows (they go with the last window); beside another open window
    at the same size, it draws from that window's pictures. */
void openEditor (benchmark::State& state, bool besideAnother)
{
    QuernfeldEffectsAudioProcessor processor, other;
    std::unique_ptr<OpenEditor> already;
    if (besideAnother)
    {
        already = std::make_unique<OpenEditor> (other);
        juce::Image image (juce::Image::RGB, already->editor->getWidth(), already->editor->getHeight(), false);
        paintOnce (*already->editor, image);
    }

    for (auto _ : state)
    {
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
void BM_EditorOpenBesideAnother (benchmark::State& state) { openEditor (state, true); }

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

/** The process's resident memory, in MB. */
double residentMB()
{
    long pages = 0, resident = 0;
    if (auto* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

/** An editor open at 125 % that has shown every mode (so every printed scale it has), painted each
    time as the window would be, with its background work given time to finish. */
std::unique_ptr<OpenEditor> openAt125ThroughAllModes (QuernfeldEffectsAudioProcessor& processor)
{
    auto open = std::make_unique<OpenEditor> (processor);
    auto& editor = *open->editor;
    EditorAccess::holdTimer (editor);
    editor.setSize (1500, 726);
    juce::Image image (juce::Image::RGB, 1500, 726, false);
    auto* mode = processor.parameters.getParameter ("reverbType");
    const auto startMode = mode->getValue();
    for (const auto m : { 0.0f, 1.0f, 2.0f, 3.0f })
    {
        mode->setValueNotifyingHost (mode->convertTo0to1 (m));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
        EditorAccess::tick (editor);
        paintOnce (editor, image);
    }
    mode->setValueNotifyingHost (startMode);
    EditorAccess::tick (editor);
    paintOnce (editor, image);
    // The panel's photograph is let go a second after the window last needed it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
    return open;
}

void BM_EditorMemory (benchmark::State& state)
{
    QuernfeldEffectsAudioProcessor first, second;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    for (auto _ : state)
    {
        const auto before = residentMB();
        auto one = openAt125ThroughAllModes (first);
        const auto withOne = residentMB();
        auto two = openAt125ThroughAllModes (second);
        const auto withTwo = residentMB();
        two.reset();
        one.reset();

        state.counters["openMB"] = withOne - before;
        state.counters["secondMB"] = withTwo - withOne;
    }
}

/** A heap of `bytes` in 16 KB blocks with every other block freed again, the rest kept (and all
    of it written, so resident) until this goes. */
class FragmentedHeap
{
public:
    explicit FragmentedHeap (size_t bytes)
    {
        constexpr size_t block = 16 * 1024;
        blocks.resize (bytes / block);
        for (auto& b : blocks)
        {
            b = static_cast<char*> (std::malloc (block));
            if (b != nullptr)
                std::memset (b, 0x5a, block);
        }
        for (size_t i = 0; i < blocks.size(); i += 2)
        {
            std::free (blocks[i]);
            blocks[i] = nullptr;
        }
    }

    ~FragmentedHeap()
    {
        for (auto* b : blocks)
            std::free (b);
    }

private:
    std::vector<char*> blocks;
};

/** The longest time between two calls of a 1 ms timer on the message thread, counting the calls
    that come from `from` to `until` (milliseconds of the hi-res counter). */
struct StallMeter : private juce::Timer
{
    StallMeter (double fromMs, double untilMs) : from (fromMs), until (untilMs) { startTimer (1); }
    ~StallMeter() override { stopTimer(); }

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (now >= from && now <= until && last > 0.0)
            longest = juce::jmax (longest, now - last);
        last = now;
    }

    const double from, until;
    double last = 0.0, longest = 0.0;
};

void BM_EditorStall (benchmark::State& state)
{
    const FragmentedHeap heap (size_t (2) << 30);
    QuernfeldEffectsAudioProcessor processor;
    auto* messages = juce::MessageManager::getInstance();
    messages->runDispatchLoopUntil (200);
    for (auto _ : state)
    {
        // Opened and shown as a host does, then left with the message loop running (its timers
        // included) as a host leaves it.
        auto open = std::make_unique<OpenEditor> (processor);
        juce::Image image (juce::Image::RGB, open->editor->getWidth(), open->editor->getHeight(), false);
        paintOnce (*open->editor, image);
        const auto opened = juce::Time::getMillisecondCounterHiRes();
        StallMeter meter (opened + 500.0, opened + 3000.0);
        messages->runDispatchLoopUntil (3100);
        state.counters["stallMs"] = meter.longest;

        state.PauseTiming();
        open.reset();
        state.ResumeTiming();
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
BENCHMARK (BM_EditorOpenBesideAnother)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorPaint150)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorPaint150AfterResize)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorIdleTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EditorMemory)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorStall)->Iterations (1)->Unit (benchmark::kMillisecond);
