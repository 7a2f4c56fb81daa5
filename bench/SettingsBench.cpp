// The window's settings store as a process first reads it (the first editor's opening does): from a
// file of the one entry the window writes, from the largest file it reads (64 KiB of small entries)
// and from larger files of small entries, which it leaves unread. "heapBytes" is the heap the store
// holds once read; "entries" what it read. Target: under 5 ms at 64 KiB, nothing read above it.

#include "PluginEditor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace
{
/** A settings file of about `bytes` bytes: "windowSize" first, then small entries. */
void writeSettings (const juce::File& file, juce::int64 bytes)
{
    juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"windowSize\" val=\"150\"/>\n");
    juce::MemoryOutputStream out;
    out << text;
    for (int i = 0; (juce::int64) out.getDataSize() + 48 < bytes; ++i)
        out << "  <VALUE name=\"k" << i << "\" val=\"" << i << "\"/>\n";
    out << "</PROPERTIES>\n";
    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
}

void BM_SettingsOpen (benchmark::State& state)
{
    const auto file = quernfeld::window::settingsFile();

    // The heap an empty store holds, against the one read from the file.
    file.deleteFile();
    quernfeld::window::reopenSettings();
    const auto empty = mallinfo2().uordblks;
    writeSettings (file, state.range (0) * 1024);
    quernfeld::window::reopenSettings();
    state.counters["heapBytes"] = (double) mallinfo2().uordblks - (double) empty;
    state.counters["entries"] = quernfeld::window::settings().getAllProperties().size();

    for (auto _ : state)
    {
        quernfeld::window::reopenSettings();
        benchmark::DoNotOptimize (quernfeld::window::settings().getIntValue ("windowSize"));
    }

    file.deleteFile();
    quernfeld::window::reopenSettings();
}
} // namespace

BENCHMARK (BM_SettingsOpen)->ArgName ("KiB")->Arg (1)->Arg (64)->Arg (4096)->Arg (16384)->Unit (benchmark::kMillisecond);
