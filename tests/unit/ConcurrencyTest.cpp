// The processor's threads meeting: the audio thread processing blocks while a host thread
// automates the parameters, another saves and restores the state, and the message thread
// builds, paints and destroys editors and lets the stage display tick. These tests are the
// ones the test command runs under ThreadSanitizer (build/tsan); in a plain build they
// still check that nothing crashes, hangs or lets a non-finite sample out.

#include "MessagePump.h"
#include "StageEditor.h"
#include "StageProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
/** How long each stress runs, in milliseconds (DALVANE_STRESS_MS overrides). */
int stressMilliseconds()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("DALVANE_STRESS_MS", {});
    return text.isNotEmpty() ? juce::jmax (100, text.getIntValue()) : 1500;
}

/** The normalised values a host sends: the ends, the middle and anything between. */
float randomNormalised (std::mt19937& rng)
{
    switch (rng() % 5)
    {
        case 0:  return 0.0f;
        case 1:  return 1.0f;
        case 2:  return 0.5f;
        default: return std::uniform_real_distribution<float> (0.0f, 1.0f) (rng);
    }
}

/** The audio thread: processes noise in blocks of varying length and counts the blocks
    and any sample that is not finite. */
struct AudioLoop
{
    AudioLoop (StageProcessor& p, int maxBlock, unsigned seed) : processor (p), maximum (maxBlock), rng (seed) {}

    void run (const std::atomic<bool>& stop)
    {
        juce::AudioBuffer<float> buffer (2, 2 * maximum);
        juce::MidiBuffer midi;
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        while (! stop.load())
        {
            // Mostly the prepared size; at times shorter, or longer than prepared (the
            // processor takes those in full, growing its dry copy).
            const auto pick = rng() % 8;
            const auto n = pick == 0 ? 1 + (int) (rng() % (unsigned) maximum)
                         : pick == 1 ? maximum + 1 + (int) (rng() % (unsigned) maximum)
                                     : maximum;
            buffer.setSize (2, n, false, false, true);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, noise (rng));

            processor.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        ++nonFinite;

            blocks.fetch_add (1);
        }
    }

    StageProcessor& processor;
    const int maximum;
    std::mt19937 rng;
    std::atomic<int> blocks { 0 };
    int nonFinite = 0;
};

/** Waits until the audio thread has processed at least `count` blocks, pumping messages;
    a failure when it does not get there in time. */
void pumpUntilBlocks (const AudioLoop& audio, int count)
{
    EXPECT_TRUE (pumpUntil ([&] { return audio.blocks.load() >= count; }))
        << "the audio thread processed " << audio.blocks.load() << " of " << count << " blocks within "
        << progressTimeoutMilliseconds << " ms";
}
} // namespace

//==============================================================================
// Every thread a host uses at once on one instance. The parameters are set as a host's
// automation sets them (inside a gesture, notifying the host), the state is saved and
// restored from a thread of its own, and editors come and go on the message thread with
// the stage display's timer running and the panel painted into an image.
TEST (Concurrency, AudioRunsWhileParametersStateAndEditorsChangeOnOtherThreads)
{
    StageProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);

    std::atomic<bool> stop { false };
    AudioLoop audio (processor, 256, 1u);
    std::atomic<int> automations { 0 }, restores { 0 };

    std::thread audioThread ([&] { audio.run (stop); });

    std::thread automationThread ([&]
    {
        std::mt19937 rng (2u);
        const auto& params = processor.getParameters();

        while (! stop.load())
        {
            auto* p = params[(int) (rng() % (unsigned) params.size())];
            p->beginChangeGesture();
            p->setValueNotifyingHost (randomNormalised (rng));
            p->endChangeGesture();
            automations.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (rng() % 300));
        }
    });

    std::thread stateThread ([&]
    {
        std::mt19937 rng (3u);
        std::vector<juce::MemoryBlock> saved;

        while (! stop.load())
        {
            juce::MemoryBlock block;
            processor.getStateInformation (block);
            saved.push_back (block);

            const auto& pick = saved[rng() % saved.size()];
            processor.setStateInformation (pick.getData(), (int) pick.getSize());
            restores.fetch_add (1);

            if (saved.size() > 16)
                saved.erase (saved.begin());

            std::this_thread::sleep_for (std::chrono::milliseconds (1 + rng() % 5));
        }
    });

    // The message thread: open an editor, let its timers run, paint it, close it. For at
    // least the stress time, and on until every other thread has done its part while
    // editors came and went (or the deadline passes on a machine that gives them no time).
    int editors = 0;
    const auto everyThreadWorked = [&]
    {
        return editors >= 3 && audio.blocks.load() >= 50 && automations.load() > 0 && restores.load() > 0;
    };

    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) stressMilliseconds();
    const auto giveUpAt = end + (juce::uint32) progressTimeoutMilliseconds;

    while ((juce::Time::getMillisecondCounter() < end || ! everyThreadWorked())
           && juce::Time::getMillisecondCounter() < giveUpAt)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        ++editors;

        pumpMessages (40);
        const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
        EXPECT_TRUE (snapshot.isValid());
        pumpMessages (20);

        editor.reset();
        pumpMessages (5);
    }

    EXPECT_TRUE (everyThreadWorked())
        << "within " << progressTimeoutMilliseconds << " ms past the stress time: " << editors << " editors, "
        << audio.blocks.load() << " blocks, " << automations.load() << " automation changes, "
        << restores.load() << " restores";

    stop = true;
    audioThread.join();
    automationThread.join();
    stateThread.join();
    pumpMessages (20); // repaint calls posted by the "height" listener drain here

    EXPECT_GE (audio.blocks.load(), 50);
    EXPECT_GT (automations.load(), 0);
    EXPECT_GT (restores.load(), 0);
    EXPECT_EQ (audio.nonFinite, 0);

    const auto level = processor.outputLevel.load();
    EXPECT_TRUE (std::isfinite (level) && level >= 0.0f) << level;
}

// A restore from a host thread while the audio thread runs reaches the audio path only
// through the parameters' values: once everything is quiet, the processor holds exactly
// the values of the block that was restored last, and saving again gives that block.
TEST (Concurrency, LastRestoreWinsWhileAudioRuns)
{
    StageProcessor processor;
    processor.setRateAndBufferSizeDetails (44100.0, 64);
    processor.prepareToPlay (44100.0, 64);

    // Two states to flip between: the defaults, and pan -40, band 4, depth 80, width 10.
    juce::MemoryBlock defaults, moved;
    processor.getStateInformation (defaults);

    const std::pair<const char*, float> movedValues[] = { { "pan", -40.0f }, { "height", 4.0f },
                                                           { "depth", 80.0f }, { "width", 10.0f } };

    for (const auto& [id, value] : movedValues)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    processor.getStateInformation (moved);

    std::atomic<bool> stop { false };
    AudioLoop audio (processor, 64, 4u);
    std::thread audioThread ([&] { audio.run (stop); });

    std::thread stateThread ([&]
    {
        for (int i = 0; i < 200; ++i)
        {
            const auto& block = (i % 2 == 0) ? defaults : moved;
            processor.setStateInformation (block.getData(), (int) block.getSize());
        }
    });

    pumpUntilBlocks (audio, 20);
    stateThread.join();
    pumpUntilBlocks (audio, audio.blocks.load() + 5);
    stop = true;
    audioThread.join();
    pumpMessages (20);

    // 200 restores, the last one (i = 199) of the moved block.
    EXPECT_FLOAT_EQ (processor.panValue->load(), -40.0f);
    EXPECT_FLOAT_EQ (processor.heightValue->load(), 4.0f);
    EXPECT_FLOAT_EQ (processor.depthValue->load(), 80.0f);
    EXPECT_FLOAT_EQ (processor.widthValue->load(), 10.0f);
    EXPECT_EQ (audio.nonFinite, 0);

    juce::MemoryBlock again;
    processor.getStateInformation (again);
    EXPECT_EQ (again, moved);
}
