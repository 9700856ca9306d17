#include "EditorWindow.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

namespace
{
// The themes' primary colours: the knobs' pointer and hub are drawn in it.
const juce::Colour cynPrimary (0xFFE4F1F3);
const juce::Colour monPrimary (0xFFEFECE6);
const juce::Colour redPrimary (0xFFF2E9E2);
const juce::Colour knobFace (0xFF171412);

/*  Runs the plug-in's audio on a thread of its own, as a host's audio thread does: a
    stereo sine in blocks of 256 samples at 48 kHz, one block about every 5 ms. With
    automation on, it also moves "Height" from that thread every 20 blocks, so that
    the panel's listener is called on the audio thread while editors come and go. */
class AudioThread
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 256;

    AudioThread (juce::AudioPluginInstance& p, bool automateHeight)
        : plugin (p), height (automateHeight ? host::findParameter (p, "Height") : nullptr)
    {
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

    std::int64_t blocks() const noexcept { return blockCount.load(); }
    double worstBlockMicroseconds() const noexcept { return worstMicros.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;
        auto next = std::chrono::steady_clock::now();

        while (running.load())
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto s = (float) (0.25 * std::sin (phase));
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
                phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / sampleRate;
            }

            const auto n = blockCount.load();

            if (height != nullptr && n % 20 == 0)
                height->setValue ((float) ((n / 20) % 5) * 0.25f);

            const auto start = std::chrono::steady_clock::now();
            plugin.processBlock (buffer, midi);
            const auto took = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();

            if (took > worstMicros.load())
                worstMicros = took;

            blockCount.fetch_add (1);

            next += std::chrono::microseconds ((int) (1.0e6 * blockSize / sampleRate));
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioPluginInstance& plugin;
    juce::AudioProcessorParameter* height;
    std::atomic<bool> running { true };
    std::atomic<std::int64_t> blockCount { 0 };
    std::atomic<double> worstMicros { 0.0 };
    std::thread thread;
};

std::unique_ptr<juce::AudioPluginInstance> makePlugin()
{
    return host::createPreparedPlugin (AudioThread::sampleRate, AudioThread::blockSize, host::stereoLayout());
}

/** The XML of the plug-in's own state block, from the host's side. */
std::unique_ptr<juce::XmlElement> pluginState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    return host::pluginStateXml (hostState);
}

/** Restores the plug-in with its own state block made from the given XML, as a host
    restores a saved project. */
void setPluginState (juce::AudioPluginInstance& plugin, const juce::XmlElement& params)
{
    juce::MemoryBlock block, hostState;
    juce::AudioProcessor::copyXmlToBinary (params, block);
    plugin.getStateInformation (hostState);

    const auto edited = host::withPluginBlock (hostState, block);
    ASSERT_FALSE (edited.isEmpty());
    plugin.setStateInformation (edited.getData(), (int) edited.getSize());
}

juce::String themeInState (juce::AudioPluginInstance& plugin)
{
    if (auto xml = pluginState (plugin))
        return xml->getStringAttribute ("theme", "(none)");

    return "(no state)";
}

/** The pan knob's hub, at the panel's (139, 389) scaled: drawn in the theme's primary colour. */
juce::Colour hubColour (host::EditorWindow& window, float scale)
{
    return window.pixelAt ((int) std::floor (140.0f * scale) - 1, (int) std::floor (390.0f * scale) - 1);
}

bool sizesAre (host::EditorWindow& window, int w, int h)
{
    return window.getHostSize() == juce::Rectangle<int> (w, h)
        && window.getPluginWindowSize() == juce::Rectangle<int> (w, h);
}

std::string describe (juce::Colour c)
{
    return c.toDisplayString (false).toStdString();
}

int countEntries (const char* directory)
{
    return juce::File (directory).getNumberOfChildFiles (juce::File::findFilesAndDirectories);
}

std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}
} // namespace

//==============================================================================
// Every test here opens windows, so needs an X display.
using EditorWindow = host::WindowTest;

TEST_F (EditorWindow, OpensScalesAndShowsTheStoredThemeAgainAfterReopening)
{
    auto plugin = makePlugin();
    ASSERT_NE (plugin, nullptr);
    AudioThread audio (*plugin, false);

    {
        host::EditorWindow window (*plugin);
        ASSERT_TRUE (window.isOpen());

        EXPECT_TRUE (host::EditorWindow::waitUntil ([&] { return sizesAre (window, 760, 500); }))
            << "host " << window.getHostSize().toString() << ", plug-in " << window.getPluginWindowSize().toString();

        // A new instance has no stored theme: "CYN".
        EXPECT_TRUE (host::EditorWindow::waitUntil ([&] { return hubColour (window, 1.0f) == cynPrimary; }))
            << describe (hubColour (window, 1.0f));

        // A click on the "RED" swatch through the X server.
        window.click ({ 682, 26 });
        EXPECT_TRUE (host::EditorWindow::waitUntil ([&] { return hubColour (window, 1.0f) == redPrimary; }))
            << describe (hubColour (window, 1.0f));

        // The host makes the window 1.5 times larger; the panel follows as a whole.
        window.resize (1140, 750);
        EXPECT_TRUE (host::EditorWindow::waitUntil ([&] { return sizesAre (window, 1140, 750); }))
            << "host " << window.getHostSize().toString() << ", plug-in " << window.getPluginWindowSize().toString();

        EXPECT_TRUE (host::EditorWindow::waitUntil ([&] { return hubColour (window, 1.5f) == redPrimary; }))
            << describe (hubColour (window, 1.5f));

        // The knob's face, 10 logical pixels right of its centre (pointer straight up), at 1.5 x (150, 390).
        EXPECT_EQ (window.pixelAt (225, 585), knobFace) << describe (window.pixelAt (225, 585));

        // A press at the scaled "MON" swatch reaches the panel's hit area.
        window.click ({ 990, 38 });
        EXPECT_TRUE (host::EditorWindow::waitUntil ([&] { return hubColour (window, 1.5f) == monPrimary; }))
            << describe (hubColour (window, 1.5f));

        if (auto dir = juce::SystemStats::getEnvironmentVariable ("DALVANE_SCREENSHOTS", {}); dir.isNotEmpty())
            host::savePng (window.capture(), juce::File (dir).getChildFile ("editor-1140x750.png"));

        // A size off the steps: the plug-in snaps it (width 1000 picks 1.25), and the host's
        // window follows once the plug-in's answer has come back through the message loop.
        window.resize (1000, 658);
        EXPECT_TRUE (host::EditorWindow::waitUntil ([&] { return sizesAre (window, 950, 625); }))
            << "host " << window.getHostSize().toString() << ", plug-in " << window.getPluginWindowSize().toString();
        EXPECT_TRUE (host::EditorWindow::waitUntil ([&] { return hubColour (window, 1.25f) == monPrimary; }))
            << describe (hubColour (window, 1.25f));
    }

    // Closed; the processor runs on, and its state carries the theme.
    const auto blocksWhenClosed = audio.blocks();
    EXPECT_EQ (themeInState (*plugin), "1");

    {
        host::EditorWindow window (*plugin);
        EXPECT_TRUE (host::EditorWindow::waitUntil ([&] { return sizesAre (window, 760, 500); }))
            << "host " << window.getHostSize().toString() << ", plug-in " << window.getPluginWindowSize().toString();
        EXPECT_TRUE (host::EditorWindow::waitUntil ([&] { return hubColour (window, 1.0f) == monPrimary; }))
            << describe (hubColour (window, 1.0f));
    }

    // A state restored while the editor is closed shows its theme at the next opening.
    {
        auto params = pluginState (*plugin);
        ASSERT_NE (params, nullptr);
        params->setAttribute ("theme", 2);
        setPluginState (*plugin, *params);
        ASSERT_EQ (themeInState (*plugin), "2");
    }

    {
        host::EditorWindow window (*plugin);
        EXPECT_TRUE (host::EditorWindow::waitUntil ([&] { return hubColour (window, 1.0f) == redPrimary; }))
            << describe (hubColour (window, 1.0f));
    }

    // The processor ran on through all this (the audio thread waits for no editor).
    EXPECT_TRUE (host::EditorWindow::waitUntil ([&] { return audio.blocks() > blocksWhenClosed; }))
        << "no audio block since the first editor closed, within " << host::progressTimeoutMilliseconds << " ms";
}

TEST_F (EditorWindow, OpeningAndClosing200TimesWhileAudioRunsLeaksNothingAndKeepsAudioGoing)
{
    auto plugin = makePlugin();
    ASSERT_NE (plugin, nullptr);
    AudioThread audio (*plugin, true);

    auto cycle = [&]
    {
        host::EditorWindow window (*plugin);
        EXPECT_TRUE (window.isOpen());
        host::EditorWindow::pump (5);
    };

    // Warm up: the first editors fill the framework's one-off caches (fonts, atoms, pools).
    for (int i = 0; i < 10; ++i)
        cycle();

    host::EditorWindow::pump (100);
    host::EditorWindow::pumpPostedMessages();
    const auto windowsBefore = host::EditorWindow::countWindowsOfThisProcess();
    const auto filesBefore = countEntries ("/proc/self/fd");
    const auto threadsBefore = countEntries ("/proc/self/task");
    const auto heapBefore = heapInUse();

    const auto windowsAre = [&] (int expected)
    {
        return host::EditorWindow::waitUntil ([&] { return host::EditorWindow::countWindowsOfThisProcess() == expected; });
    };

    {
        // An open editor does show in the count of this process's windows.
        host::EditorWindow window (*plugin);
        EXPECT_GT (host::EditorWindow::countWindowsOfThisProcess(), windowsBefore);
    }

    EXPECT_TRUE (windowsAre (windowsBefore)) << host::EditorWindow::countWindowsOfThisProcess() << " windows, "
                                             << windowsBefore << " before";

    // In groups of (at least) 20 editors: each group goes on until the audio thread has
    // finished a block while its editors opened and closed, within the deadline.
    constexpr int cycles = 200;
    constexpr int group = 20;
    int stalledGroups = 0, opened = 0;

    for (int g = 0; g < cycles / group; ++g)
    {
        const auto blocksBefore = audio.blocks();
        const auto giveUpAt = juce::Time::getMillisecondCounter() + (juce::uint32) host::progressTimeoutMilliseconds;

        for (int i = 0; i < group || (audio.blocks() == blocksBefore && juce::Time::getMillisecondCounter() < giveUpAt); ++i)
        {
            cycle();
            ++opened;
        }

        if (audio.blocks() == blocksBefore)
            ++stalledGroups;
    }

    host::EditorWindow::pump (100);
    host::EditorWindow::pumpPostedMessages();

    EXPECT_EQ (stalledGroups, 0) << "groups of editors during which the audio thread finished no block within "
                                 << host::progressTimeoutMilliseconds << " ms";
    EXPECT_TRUE (windowsAre (windowsBefore)) << host::EditorWindow::countWindowsOfThisProcess() << " windows, "
                                             << windowsBefore << " before";
    EXPECT_EQ (countEntries ("/proc/self/fd"), filesBefore);
    EXPECT_EQ (countEntries ("/proc/self/task"), threadsBefore);

    // Each editor holds several megabytes (its window's image, two typefaces): keeping even
    // one in twenty would show here. Small leaks are the sanitizer build's to find.
    const auto heapGrowth = (double) heapInUse() - (double) heapBefore;
    EXPECT_LT (heapGrowth, 8.0 * 1024 * 1024);

    audio.stop();

    // Figures for the record, not checked: they depend on the machine and its load.
    std::cout << "[ editor open/close x" << opened << " with audio ] blocks " << audio.blocks()
              << ", worst block " << audio.worstBlockMicroseconds() << " us, heap growth "
              << heapGrowth / 1024.0 << " KiB" << std::endl;
    testing::Test::RecordProperty ("worstBlockMicroseconds", (int) audio.worstBlockMicroseconds());
}
