// The room model on the audio thread while its background thread hands over newly shaped responses:
// each install moves six buffers into the convolution engines, and the engines take them up and
// cross-fade, all without the heap.

#include "AudioThreadRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace quernfeld::realtime;

TEST (Realtime, RoomInstallsStayOffTheHeap)
{
    QuernfeldEffectsAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    int installs = 0;
    const auto report = runOnAudioThread (processor, [&installs] (AudioThread& audio)
    {
        audio.set ("reverbType", 3.0f);
        audio.set ("reverbMix", 50.0f);
        auto& room = audio.processor.room;

        // Table positions 5, 0, 3, 1, 4: 1.0 s, 0.1 s, 0.4 s, 0.18 s, 0.6 s.
        for (const auto position : { 5.0f, 0.0f, 3.0f, 1.0f, 4.0f })
        {
            audio.set ("roomDecay", position);
            const auto wanted = QuernfeldEffectsAudioProcessor::roomDecaysSeconds[(int) position];
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds (3);

            for (int block = 0; room.decayInUse != wanted && std::chrono::steady_clock::now() < give_up; ++block)
            {
                // The size sweeps across the rooms, so engines leave reach and come back.
                audio.set ("roomSize", (float) (block % 40) * 0.25f);
                audio.input = block % 64 < 48 ? AudioThread::Input::noise : AudioThread::Input::silence;
                audio.process (256);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            installs += room.decayInUse == wanted ? 1 : 0;

            // Keep playing while the engines take the new responses up and cross-fade to them. The
            // convolution's loader thread builds the new engines after polling every 10 ms, so these
            // blocks come at about the pace of a host's (without the pauses they were all done
            // before the last install's engines were built, and their take-up went uncounted).
            for (int block = 0; block < 100; ++block)
            {
                audio.process (block % 2 == 0 ? 256 : 37);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        }
    });

    EXPECT_EQ (installs, 5);
    EXPECT_EQ (report.heapCalls, 0);
    EXPECT_EQ (report.controlRegisterChanges, 0);
}
