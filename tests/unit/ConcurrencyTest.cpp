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
#include <limits>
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

// Restores that make the binding settle values, from a host thread, while another thread
// automates those same parameters and the message thread runs the parameter tree's timer,
// which writes the values into the tree's children: blocks whose value texts lie a float
// step from values the automation visits (the binding keeps the value and puts the text
// back), and blocks that leave parameters out (the binding gives the new children the
// values held). Under ThreadSanitizer this shows that every write to the live tree meets
// the timer's writes under the tree's own lock.
TEST (Concurrency, SettlingRestoresMeetAutomationAndTheTreeTimer)
{
    StageProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 128);
    processor.prepareToPlay (48000.0, 128);

    // The values the automation visits, as the parameters hold them.
    const char* const ids[] = { "pan", "depth", "width" };
    const float targets[][2] = { { -40.0f, 25.0f }, { 20.0f, 70.0f }, { 10.0f, 80.0f } };
    float visited[3][2] {};

    for (int p = 0; p < 3; ++p)
    {
        auto* parameter = processor.parameters.getParameter (ids[p]);

        for (int k = 0; k < 2; ++k)
        {
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (targets[p][k]));
            visited[p][k] = processor.parameters.getRawParameterValue (ids[p])->load();
        }
    }

    // Blocks with texts one float step above a visited value, whole or with parameters left out.
    const auto nearText = [] (float value)
    {
        return juce::String (std::nextafter (value, std::numeric_limits<float>::infinity()), 17);
    };

    std::vector<juce::MemoryBlock> blocks;
    std::mt19937 blockRng (5u);

    for (int b = 0; b < 24; ++b)
    {
        juce::XmlElement params ("PARAMS");
        params.setAttribute ("theme", (int) (blockRng() % 3));

        for (int p = 0; p < 3; ++p)
        {
            if (b % 2 == 1 && blockRng() % 2 == 0)
                continue;   // a partial block

            auto* child = params.createNewChildElement ("PARAM");
            child->setAttribute ("id", ids[p]);
            child->setAttribute ("value", nearText (visited[p][blockRng() % 2]));
        }

        if (b % 2 == 0)
        {
            auto* child = params.createNewChildElement ("PARAM");
            child->setAttribute ("id", "height");
            child->setAttribute ("value", (int) (blockRng() % 5));
        }

        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (params, block);
        blocks.push_back (block);
    }

    // The timer's flushes, as writes to the tree made on the message thread.
    struct FlushCounter final : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override
        {
            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                flushes.fetch_add (1);
        }

        std::atomic<int> flushes { 0 };
    } counter;

    processor.parameters.state.addListener (&counter);

    std::atomic<bool> stop { false };
    std::atomic<int> automations { 0 }, restores { 0 };
    AudioLoop audio (processor, 128, 6u);

    std::thread audioThread ([&] { audio.run (stop); });

    std::thread automationThread ([&]
    {
        std::mt19937 rng (7u);

        while (! stop.load())
        {
            const auto p = (int) (rng() % 3);
            auto* parameter = processor.parameters.getParameter (ids[p]);
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (targets[p][rng() % 2]));
            parameter->endChangeGesture();
            automations.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (rng() % 200));
        }
    });

    std::thread hostThread ([&]
    {
        std::mt19937 rng (8u);

        while (! stop.load())
        {
            const auto& block = blocks[rng() % blocks.size()];
            processor.setStateInformation (block.getData(), (int) block.getSize());
            restores.fetch_add (1);

            if (rng() % 4 == 0)
            {
                juce::MemoryBlock saved;
                processor.getStateInformation (saved);
            }

            std::this_thread::sleep_for (std::chrono::microseconds (rng() % 500));
        }
    });

    // Runs the message thread until each side has made its progress.
    const auto enough = [&] { return restores.load() >= 400 && automations.load() >= 400 && counter.flushes.load() >= 40; };
    pumpUntil (enough, 4 * progressTimeoutMilliseconds);

    stop = true;
    audioThread.join();
    automationThread.join();
    hostThread.join();
    pumpMessages (20);
    processor.parameters.state.removeListener (&counter);

    ASSERT_TRUE (enough()) << "restores " << restores.load() << ", automation steps " << automations.load()
                           << ", timer writes " << counter.flushes.load() << " before the deadline";
    EXPECT_EQ (audio.nonFinite, 0);

    for (auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();
        EXPECT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << parameter->getName (32);
    }

    // What the tree ended on saves as a block that loads again, to the values held or, for
    // a text put back, to the float step above them.
    juce::MemoryBlock last;
    processor.getStateInformation (last);
    StageProcessor reloaded;
    reloaded.setStateInformation (last.getData(), (int) last.getSize());

    for (auto* id : ids)
        EXPECT_NEAR (reloaded.parameters.getRawParameterValue (id)->load(),
                     processor.parameters.getRawParameterValue (id)->load(), 1.0e-4f) << id;
}
