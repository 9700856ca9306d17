// A torture run of the built Dalvane.vst3 as a host drives it: one instance, re-prepared
// over and over at every sample rate, block size and bus layout it may meet, fed bursts
// of silence, full-scale noise, DC, denormal-range values and NaN/infinity blocks, while
// a host thread automates the parameters, another saves and restores the state, and the
// message thread opens and closes the editor.
//
// Bounded in time: DALVANE_TORTURE_SECONDS (default 60), then on until a restore, an editor
// opening and a non-finite block have each happened, should a busy machine have given the
// threads too little time for that (a minute more at most). Seeded: DALVANE_TORTURE_SEED
// (default 1; "random" picks one from the clock); the seed is printed. The sequences of
// segments, blocks, signals, parameter values and events follow from the seed; how the
// threads interleave does not.
//
// Block lengths run from 1 to the announced maximum. Longer blocks break the VST3 contract
// (numSamples <= maxSamplesPerBlock of setupProcessing), and the framework's VST3 wrapper
// (JUCE 7.0.5, ClientBufferMapperData) copies every input into scratch channels sized to
// that maximum, so a longer block overruns its heap before the plug-in sees it.
// DALVANE_TORTURE_OVERSIZE=1 sends them anyway (up to twice the announced size), for a
// framework that copes; the processor itself takes longer blocks (ConcurrencyTest.cpp
// feeds them to it directly).
//
// Every block must come out finite and within the bound the mix allows (below); the first
// blocks after a non-finite one must carry sound again; no block may take far more CPU
// time than the median block of its size; and after each restore the parameters must read what
// was saved.
//
// The bound. Per sample the output is at most
//     make-up gain (<= 2.2) x filter gain x pan gain (<= 1.4142135) x input peak,
// since the full-band crossfade and the mid/side width stage only form convex
// combinations of what they are given. The filters are a high-pass and a low-pass
// state-variable filter (12 dB/octave each) with Q up to 1.2071. Each one's resonance
// peak is Q / sqrt (1 - 1 / (4 Q^2)) = 1.3262, so the cascade's steady-state gain is at
// most 1.3262^2 = 1.7589. A sudden step or sign flip excites the impulse response rather
// than one frequency: the largest peak gain from any input is the sum of |h[n]| of the
// cascade, which for the TPT structure at Q 1.2071, over every pair of cutoffs from
// 15 Hz up to 0.44 of the sample rate, is 4.2552 (at 15 Hz / 0.39 fs; 3.0558 at Q 0.7071),
// that is 2.42 times the resonance peak. With a further 25 % for coefficients that move
// while the filters ring, the margin on the resonance peak is 3:
//     bound = 2.2 x 1.7589 x 1.4142135 x 3 x input peak = 16.42 x input peak,
// where the input peak is that of the last second of input (the filters' memory).

#include "EditorWindow.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
constexpr double sampleRates[] = { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
constexpr int blockSizes[] = { 1, 7, 64, 512, 4096 };

constexpr float maxMakeUp = 2.2f;
constexpr float cascadeResonancePeak = 1.7589f; // 1.3262^2, Q = 1.2071
constexpr float maxPanGain = 1.4142135f;
constexpr float transientMargin = 3.0f;
constexpr float boundFactor = maxMakeUp * cascadeResonancePeak * maxPanGain * transientMargin;

constexpr double blockTimeFactor = 50.0;

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
constexpr double slowdown = 4.0;
#else
constexpr double slowdown = 1.0;
#endif

// Below these floors no single block counts as a stall. They are high because a block's
// time is at the machine's mercy: on a loaded virtual machine the thread's own CPU clock
// goes on while the hypervisor runs someone else, and blocks of 1 to 64 samples in the
// plug-in's plain arithmetic were seen taking 15 to 100 ms of "CPU time" under load (the
// machine's steal time). A stall of the plug-in's own making is systematic instead (every
// denormal tail), and the medians per input kind below catch that one; these floors only
// catch the gross stalls, and the watchdog the hangs.
constexpr double cpuFloorSeconds = 0.25 * slowdown;    // thread CPU time

// Wall time per block is reported, not checked: it counts whatever else the machine runs.

// The median block of one input kind (silence after sound, denormals, DC, ...) against the
// median block of its length, rate and channel count over all inputs: a denormal stall
// makes a whole kind slow, which no amount of scheduling noise does to a median.
constexpr double signalMedianFactor = 8.0;
constexpr long signalMedianMinimumBlocks = 32;
constexpr double signalMedianFloorSeconds = 5.0e-6;

enum class Layout { mono, monoToStereo, stereo };

const char* layoutName (Layout l)
{
    return l == Layout::mono ? "mono" : l == Layout::monoToStereo ? "mono->stereo" : "stereo";
}

juce::AudioProcessor::BusesLayout busesFor (Layout l)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (l == Layout::stereo ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono());
    layout.outputBuses.add (l == Layout::mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    return layout;
}

struct Settings
{
    double seconds = 60.0;
    std::uint32_t seed = 1;
    bool oversizeBlocks = false;
};

Settings readSettings()
{
    Settings s;
    const auto seconds = juce::SystemStats::getEnvironmentVariable ("DALVANE_TORTURE_SECONDS", {});

    if (seconds.isNotEmpty())
        s.seconds = juce::jmax (1.0, seconds.getDoubleValue());

    const auto seed = juce::SystemStats::getEnvironmentVariable ("DALVANE_TORTURE_SEED", {});

    if (seed == "random")
        s.seed = (std::uint32_t) std::chrono::steady_clock::now().time_since_epoch().count();
    else if (seed.isNotEmpty())
        s.seed = (std::uint32_t) seed.getLargeIntValue();

    s.oversizeBlocks = juce::SystemStats::getEnvironmentVariable ("DALVANE_TORTURE_OVERSIZE", {}) == "1";
    return s;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

long voluntarySwitches()
{
    rusage u {};
    getrusage (RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

/** Durations of one kind of block, in logarithmic bins (10 % wide) from 100 ns up, for
    the median; the slowest block is kept exactly. */
struct DurationStats
{
    static constexpr int numBins = 240;

    template <typename DescribeBlock>
    void add (double seconds, DescribeBlock&& where)
    {
        const auto bin = seconds <= 1.0e-7 ? 0 : juce::jlimit (0, numBins - 1, (int) std::ceil (std::log (seconds / 1.0e-7) / std::log (1.1)));
        ++bins[(size_t) bin];
        ++count;

        if (seconds > worst)
        {
            worst = seconds;
            worstWhere = where();
        }
    }

    double median() const
    {
        long seen = 0;

        for (int b = 0; b < numBins; ++b)
        {
            seen += bins[(size_t) b];

            if (seen * 2 >= count)
                return 1.0e-7 * std::pow (1.1, b);
        }

        return worst;
    }

    std::array<long, numBins> bins {};
    long count = 0;
    double worst = 0.0;
    std::string worstWhere;
};

/** Blocks whose times are compared: same rate, same length, same channel count. */
using BlockKind = std::tuple<double, int, int>;

std::string describe (const BlockKind& k)
{
    std::ostringstream s;
    s << std::get<0> (k) << " Hz, " << std::get<1> (k) << " samples, " << std::get<2> (k) << " ch";
    return s.str();
}

struct Failures
{
    void add (const std::string& text)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++count;

        if (messages.size() < 20)
            messages.push_back (text);
    }

    int total() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return count;
    }

    mutable std::mutex mutex;
    std::vector<std::string> messages;
    int count = 0;
};

struct Segment
{
    int index = 0;
    double sampleRate = 44100.0;
    int blockSize = 512;
    Layout layout = Layout::stereo;
};

/** The kinds of input the audio thread feeds, in bursts of several blocks. */
enum class Signal { silence, noise, quietNoise, dc, denormal, sine, nonFinite };

const char* signalName (Signal s)
{
    switch (s)
    {
        case Signal::silence:    return "silence";
        case Signal::noise:      return "noise";
        case Signal::quietNoise: return "quiet noise";
        case Signal::dc:         return "DC";
        case Signal::denormal:   return "denormals";
        case Signal::sine:       return "sine";
        case Signal::nonFinite:  return "NaN/inf";
    }

    return "?";
}

//==============================================================================
/** The host's audio thread: runs segment after segment as the message thread prepares them. */
class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance& p, std::uint32_t seed, bool oversize, Failures& f)
        : plugin (p), rng (seed), oversizeBlocks (oversize), failures (f)
    {
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread() { quit(); }

    void quit()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            quitting = true;
            running = false;
        }

        wake.notify_all();

        if (thread.joinable())
            thread.join();
    }

    /** Starts processing a prepared segment. */
    void start (const Segment& s)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            segment = s;
            running = true;
            paused = false;
        }

        wake.notify_all();
    }

    /** Asks the thread to stop after its current block; poll isPaused() while pumping messages. */
    void requestPause()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        running = false;
    }

    bool isPaused()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return paused;
    }

    std::atomic<long> blocks { 0 };
    std::atomic<long> samples { 0 };
    std::atomic<long> blockedBlocks { 0 };
    std::atomic<double> lastProgress { 0.0 };
    std::atomic<long> nonFiniteBlocks { 0 };

    // Read once the thread has quit.
    std::map<BlockKind, DurationStats> cpuTimes, wallTimes;
    std::map<std::pair<BlockKind, Signal>, DurationStats> signalTimes;
    float worstOverBound = 0.0f;
    long recoveries = 0;

private:
    static double now()
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);

        for (;;)
        {
            paused = true;
            wake.wait (lock, [this] { return running || quitting; });

            if (quitting)
                return;

            paused = false;
            const auto s = segment;
            lock.unlock();
            runSegment (s);
            lock.lock();
        }
    }

    bool keepRunning()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return running && ! quitting;
    }

    void runSegment (const Segment& s)
    {
        const auto inputs = s.layout == Layout::stereo ? 2 : 1;
        const auto outputs = s.layout == Layout::mono ? 1 : 2;
        const auto channels = juce::jmax (inputs, outputs);
        const auto longest = 2 * s.blockSize + 1;

        juce::AudioBuffer<float> buffer (channels, longest);
        juce::AudioBuffer<float> input (channels, longest);
        juce::MidiBuffer midi;

        // The input peaks of the last second, for the bound (the filters ring that long at most).
        std::deque<std::pair<long, float>> history;
        long historySamples = 0;
        const auto window = (long) s.sampleRate;

        int burstLeft = 0;
        Signal signal = Signal::silence;
        float level = 0.0f;
        double phase = 0.0, phaseStep = 0.0;
        int probeSamplesLeft = 0;   // after a non-finite block: sound must come back
        bool probeHeardSound = false;
        long blockInSegment = 0;

        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

        while (keepRunning())
        {
            // The block's length: the announced size mostly, shorter or longer at times.
            int n = s.blockSize;
            const auto lengthPick = rng() % 100;

            if (lengthPick < 25)
                n = 1 + (int) (rng() % (unsigned) s.blockSize);
            else if (lengthPick < 40 && oversizeBlocks)
                n = s.blockSize + 1 + (int) (rng() % (unsigned) (s.blockSize + 1));

            // The block's signal, in bursts; a non-finite block is always followed by a probe.
            if (probeSamplesLeft > 0)
            {
                signal = Signal::noise;
                level = 0.5f;
            }
            else if (burstLeft-- <= 0)
            {
                const auto pick = rng() % 100;
                signal = pick < 15 ? Signal::silence
                       : pick < 40 ? Signal::noise
                       : pick < 55 ? Signal::quietNoise
                       : pick < 68 ? Signal::dc
                       : pick < 80 ? Signal::denormal
                       : pick < 92 ? Signal::sine
                                   : Signal::nonFinite;
                burstLeft = signal == Signal::nonFinite ? 0 : (int) (rng() % 40);
                level = signal == Signal::noise ? 1.0f
                      : signal == Signal::quietNoise ? 0.05f
                      : signal == Signal::dc ? (rng() % 2 == 0 ? 1.0f : -1.0f) * std::uniform_real_distribution<float> (0.1f, 1.0f) (rng)
                      : signal == Signal::sine ? std::uniform_real_distribution<float> (0.1f, 1.0f) (rng)
                      : 0.0f;
                phaseStep = 2.0 * juce::MathConstants<double>::pi
                            * std::exp (std::uniform_real_distribution<double> (std::log (20.0), std::log (0.45 * s.sampleRate)) (rng))
                            / s.sampleRate;
            }

            buffer.setSize (channels, n, false, false, true);
            input.setSize (channels, n, false, false, true);
            input.clear();

            for (int ch = 0; ch < inputs; ++ch)
            {
                auto* x = input.getWritePointer (ch);

                for (int i = 0; i < n; ++i)
                {
                    switch (signal)
                    {
                        case Signal::silence:    x[i] = 0.0f; break;
                        case Signal::noise:
                        case Signal::quietNoise: x[i] = level * uniform (rng); break;
                        case Signal::dc:         x[i] = level; break;
                        case Signal::denormal:   x[i] = uniform (rng) * 1.0e-38f; break;
                        case Signal::sine:       x[i] = level * (float) std::sin (phase + phaseStep * i + ch); break;
                        case Signal::nonFinite:  x[i] = uniform (rng); break;
                    }
                }
            }

            phase = std::fmod (phase + phaseStep * n, 2.0 * juce::MathConstants<double>::pi);

            if (signal == Signal::nonFinite)
            {
                // A few poisoned samples (or all of them) in one input channel.
                const auto ch = (int) (rng() % (unsigned) inputs);
                const auto poisoned = rng() % 3 == 0 ? n : 1 + (int) (rng() % (unsigned) juce::jmin (n, 4));
                const float values[] = { std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity() };

                for (int k = 0; k < poisoned; ++k)
                    input.setSample (ch, (int) (rng() % (unsigned) n), values[rng() % 3]);
            }

            float inputPeak = 0.0f;
            bool inputFinite = true;

            for (int ch = 0; ch < inputs; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const auto v = input.getSample (ch, i);

                    if (std::isfinite (v))
                        inputPeak = juce::jmax (inputPeak, std::abs (v));
                    else
                        inputFinite = false;
                }

            history.emplace_back (n, inputPeak);
            historySamples += n;

            while (historySamples - history.front().first > window && history.size() > 1)
            {
                historySamples -= history.front().first;
                history.pop_front();
            }

            float recentPeak = 0.0f;

            for (const auto& h : history)
                recentPeak = juce::jmax (recentPeak, h.second);

            for (int ch = 0; ch < channels; ++ch)
                buffer.copyFrom (ch, 0, input, ch, 0, n);

            // Process, timed.
            const auto switchesBefore = voluntarySwitches();
            const auto wallBefore = std::chrono::steady_clock::now();
            const auto cpuBefore = threadCpuSeconds();

            plugin.processBlock (buffer, midi);

            const auto cpu = threadCpuSeconds() - cpuBefore;
            const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallBefore).count();

            const auto waited = voluntarySwitches() != switchesBefore;

            if (waited)
                ++blockedBlocks;

            const auto where = [&]
            {
                std::ostringstream text;
                text << "segment " << s.index << " (" << s.sampleRate << " Hz, announced " << s.blockSize << ", "
                     << layoutName (s.layout) << ") block " << blockInSegment << " (" << n << " samples, "
                     << signalName (signal) << "; " << cpu * 1000.0 << " ms CPU, " << wall * 1000.0 << " ms wall"
                     << (waited ? ", waited" : "") << ")";
                return text.str();
            };

            const BlockKind kind { s.sampleRate, n, channels };
            cpuTimes[kind].add (cpu, where);
            wallTimes[kind].add (wall, where);
            signalTimes[{ kind, signal }].add (cpu, where);

            // Checks on the output.
            const auto bound = boundFactor * recentPeak + 1.0e-5f;
            float outputPeak = 0.0f;
            bool outputFinite = true;

            for (int ch = 0; ch < outputs; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const auto v = buffer.getSample (ch, i);

                    if (! std::isfinite (v))
                        outputFinite = false;
                    else
                        outputPeak = juce::jmax (outputPeak, std::abs (v));
                }

            if (! outputFinite)
                failures.add ("non-finite output in " + where());
            else if (outputPeak > bound)
                failures.add ("output peak " + std::to_string (outputPeak) + " above the bound " + std::to_string (bound)
                              + " (input peak of the last second " + std::to_string (recentPeak) + ") in " + where());

            worstOverBound = juce::jmax (worstOverBound, outputPeak / bound);

            if (probeSamplesLeft > 0)
            {
                probeHeardSound = probeHeardSound || outputPeak > 0.0f;
                probeSamplesLeft -= n;

                if (probeSamplesLeft <= 0)
                {
                    if (probeHeardSound)
                        ++recoveries;
                    else
                        failures.add ("silent output for noise input after a non-finite block, up to " + where());
                }
            }

            if (! inputFinite)
            {
                ++nonFiniteBlocks;
                probeSamplesLeft = 64;
                probeHeardSound = false;
            }

            ++blockInSegment;
            samples += n;
            blocks += 1;
            lastProgress = now();
        }
    }

    juce::AudioPluginInstance& plugin;
    std::mt19937 rng;
    const bool oversizeBlocks;
    Failures& failures;

    std::mutex mutex;
    std::condition_variable wake;
    Segment segment;
    bool running = false, paused = true, quitting = false;
    std::thread thread;
};

//==============================================================================
/** The four parameters as the host sees them. */
std::array<juce::AudioProcessorParameter*, 4> findParameters (juce::AudioPluginInstance& plugin)
{
    return { host::findParameter (plugin, "Pan"), host::findParameter (plugin, "Height"),
             host::findParameter (plugin, "Depth"), host::findParameter (plugin, "Width") };
}

std::array<float, 4> readValues (const std::array<juce::AudioProcessorParameter*, 4>& params)
{
    return { params[0]->getValue(), params[1]->getValue(), params[2]->getValue(), params[3]->getValue() };
}

std::string describe (const std::array<float, 4>& v)
{
    std::ostringstream s;
    s << "pan " << v[0] << ", height " << v[1] << ", depth " << v[2] << ", width " << v[3];
    return s.str();
}

/** The parameter values a host-side state holds, as the host sees them (normalised):
    read from the plug-in's own block inside it, which is what a
    restore brings back. The host's own copy of a value it set can still be on its way to
    the plug-in when the state is taken, so that copy is not what was saved. */
std::optional<std::array<float, 4>> savedValues (const juce::MemoryBlock& hostState)
{
    const auto inner = host::pluginStateXml (hostState);

    if (inner == nullptr)
        return std::nullopt;

    const char* ids[] = { "pan", "height", "depth", "width" };
    std::array<float, 4> values {};

    for (size_t i = 0; i < 4; ++i)
    {
        auto* child = inner->getChildByAttribute ("id", ids[i]);

        if (child == nullptr || ! child->hasAttribute ("value"))
            return std::nullopt;

        const auto raw = (float) child->getDoubleAttribute ("value");
        values[i] = i == 0 ? (raw + 100.0f) / 200.0f : i == 1 ? raw / 4.0f : raw / 100.0f;
    }

    return values;
}
} // namespace

//==============================================================================
// Opens the editor, so needs an X display.
using Torture = host::WindowTest;

TEST_F (Torture, EveryRateBlockAndLayoutWithAutomationStateAndEditorTraffic)
{
    const auto settings = readSettings();
    std::cout << "[ torture ] seed " << settings.seed << ", " << settings.seconds
              << " s (DALVANE_TORTURE_SEED / DALVANE_TORTURE_SECONDS)" << std::endl;
    testing::Test::RecordProperty ("seed", std::to_string (settings.seed));

    juce::String error;
    auto plugin = host::createPlugin (44100.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    const auto params = findParameters (*plugin);

    for (auto* p : params)
        ASSERT_NE (p, nullptr);

    std::mt19937 rng (settings.seed);
    Failures failures;
    AudioThread audio (*plugin, settings.seed + 1, settings.oversizeBlocks, failures);

    std::atomic<bool> stop { false };
    std::mutex automationGate; // held by the automation thread per change, by the state thread per check
    std::atomic<long> automations { 0 }, restores { 0 }, saves { 0 };

    // A host thread automating the four parameters: the ends, the middle and anything between.
    std::thread automationThread ([&, seed = settings.seed + 2]
    {
        std::mt19937 r (seed);

        while (! stop.load())
        {
            {
                const std::lock_guard<std::mutex> lock (automationGate);
                auto* p = params[r() % 4];
                const auto pick = r() % 6;
                const auto value = pick == 0 ? 0.0f : pick == 1 ? 1.0f : pick == 2 ? 0.5f
                                 : std::uniform_real_distribution<float> (0.0f, 1.0f) (r);
                p->setValueNotifyingHost (value);
                ++automations;
            }

            if (r() % 4 != 0)
                std::this_thread::sleep_for (std::chrono::microseconds (r() % 3000));
        }
    });

    // A host thread saving the state mid-stream and restoring it (or an earlier one).
    std::thread stateThread ([&, seed = settings.seed + 3]
    {
        std::mt19937 r (seed);
        std::vector<std::pair<juce::MemoryBlock, std::array<float, 4>>> saved;

        while (! stop.load())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (30 + r() % 200));

            if (stop.load())
                break;

            const std::lock_guard<std::mutex> lock (automationGate);

            // Let the audio thread hand the host's last automation values to the plug-in
            // first (the host passes them with the next block), unless audio is paused.
            const auto blocksBefore = audio.blocks.load();
            const auto waitEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds (300);

            while (audio.blocks.load() < blocksBefore + 2 && std::chrono::steady_clock::now() < waitEnd && ! stop.load())
                std::this_thread::sleep_for (std::chrono::microseconds (200));

            if (audio.blocks.load() < blocksBefore + 2)
                continue;

            juce::MemoryBlock block;

            {
                // As for the restore below: no echo from the message thread in between.
                const juce::MessageManagerLock messageThread;
                plugin->getStateInformation (block);
            }

            ++saves;
            const auto values = savedValues (block);

            if (! values.has_value())
            {
                failures.add ("save " + std::to_string (saves.load()) + " holds no readable parameter values");
                continue;
            }

            saved.emplace_back (block, *values);

            if (saved.size() > 8)
                saved.erase (saved.begin());

            const auto& [restoreBlock, expected] = saved[r() % saved.size()];
            std::array<float, 4> actual;

            {
                // JUCE's VST3 hosting forwards the plug-in's reported parameter changes to
                // its edit controller later, on the message thread; a change reported by a
                // block that ran during the restore can arrive after it and overwrite it
                // (host-side, in the framework). Holding the message thread while restoring
                // and reading keeps that echo out of what is checked here.
                const juce::MessageManagerLock messageThread;
                plugin->setStateInformation (restoreBlock.getData(), (int) restoreBlock.getSize());
                actual = readValues (params);
            }

            ++restores;

            // Compare "Height" as a band, as the plug-in holds it.
            const auto band = [] (float normalised) { return juce::roundToInt (normalised * 4.0f); };

            for (size_t i = 0; i < 4; ++i)
            {
                const auto differs = i == 1 ? band (actual[i]) != band (expected[i])
                                            : std::abs (actual[i] - expected[i]) > 1.0e-4f;

                if (differs)
                {
                    failures.add ("after restore " + std::to_string (restores.load()) + " the parameters read "
                                  + describe (actual) + " instead of the saved " + describe (expected));
                    break;
                }
            }
        }
    });

    // The message thread: segments, and the editor opened and closed while audio runs. For
    // the run's time, and on (within a deadline) until every kind of traffic has happened at
    // least once, however little time the machine gave the threads.
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (settings.seconds));
    const auto overtime = std::chrono::duration<double> (2.0 * host::progressTimeoutMilliseconds / 1000.0 * slowdown);
    const auto giveUpAt = deadline + std::chrono::duration_cast<Clock::duration> (overtime);
    const auto watchdogSeconds = host::progressTimeoutMilliseconds / 1000.0 * slowdown;
    int segments = 0, editorOpenings = 0;
    std::unique_ptr<host::EditorWindow> editor;
    bool hung = false;

    auto pumpUntil = [&] (const std::function<bool()>& done, double timeoutSeconds)
    {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (timeoutSeconds));

        while (! done())
        {
            if (Clock::now() > end)
                return false;

            host::EditorWindow::pump (2);
        }

        return true;
    };

    const auto everyKindHappened = [&]
    {
        return restores.load() > 0 && editorOpenings > 0 && audio.nonFiniteBlocks.load() > 0;
    };

    while ((Clock::now() < deadline || ! everyKindHappened()) && Clock::now() < giveUpAt
           && failures.total() == 0 && ! hung)
    {
        Segment s;
        s.index = segments++;
        s.sampleRate = sampleRates[rng() % std::size (sampleRates)];
        s.blockSize = blockSizes[rng() % std::size (blockSizes)];
        s.layout = (Layout) (rng() % 3);

        plugin->releaseResources();

        if (! plugin->setBusesLayout (busesFor (s.layout)))
        {
            failures.add (std::string ("the plug-in refused the ") + layoutName (s.layout) + " layout");
            break;
        }

        plugin->setRateAndBufferSizeDetails (s.sampleRate, s.blockSize);
        plugin->prepareToPlay (s.sampleRate, s.blockSize);
        audio.start (s);

        const auto segmentEnd = juce::jmin (Clock::now() < deadline ? deadline : giveUpAt,
                                            Clock::now() + std::chrono::milliseconds (300 + rng() % 1700));
        auto nextEditorEvent = Clock::now() + std::chrono::milliseconds (rng() % 600);

        while (Clock::now() < segmentEnd && failures.total() == 0)
        {
            host::EditorWindow::pump (10);

            if (Clock::now() >= nextEditorEvent)
            {
                if (editor == nullptr)
                {
                    editor = std::make_unique<host::EditorWindow> (*plugin, juce::Point<int> (20 + (int) (rng() % 200), 20 + (int) (rng() % 200)));
                    ++editorOpenings;
                }
                else
                {
                    editor.reset();
                }

                nextEditorEvent = Clock::now() + std::chrono::milliseconds (50 + rng() % 700);
            }

            // Watchdog: the audio thread must keep finishing blocks.
            const auto now = std::chrono::duration<double> (Clock::now().time_since_epoch()).count();

            if (audio.blocks.load() > 0 && now - audio.lastProgress.load() > watchdogSeconds)
            {
                failures.add ("the audio thread finished no block for " + std::to_string (watchdogSeconds)
                              + " s in segment " + std::to_string (s.index)
                              + "; seed " + std::to_string (settings.seed));
                hung = true;
                break;
            }
        }

        audio.requestPause();

        if (! pumpUntil ([&] { return audio.isPaused(); }, watchdogSeconds))
        {
            failures.add ("the audio thread did not come back from processBlock within " + std::to_string (watchdogSeconds)
                          + " s in segment " + std::to_string (s.index));
            hung = true;
        }
    }

    if (hung)
    {
        // A block that never returns cannot be joined: report and stop here.
        for (const auto& m : failures.messages)
            std::cerr << "[ torture ] " << m << std::endl;

        std::cerr << "[ torture ] hung; seed " << settings.seed << std::endl;
        std::abort();
    }

    editor.reset();
    stop = true;

    // Keep the message loop going while the host threads finish: the state calls lock it.
    auto joinWhilePumping = [&] (std::thread& t)
    {
        std::atomic<bool> joined { false };
        std::thread joiner ([&] { t.join(); joined = true; });
        pumpUntil ([&] { return joined.load(); }, 60.0);
        joiner.join();
    };

    joinWhilePumping (automationThread);
    joinWhilePumping (stateThread);
    audio.quit();
    plugin->releaseResources();

    // Block times against the median of blocks of the same length, rate and channel count:
    // CPU time checked, wall time only reported.
    double worstCpuRatio = 0.0, worstWallRatio = 0.0;
    std::string worstCpuWhere, worstWallWhere;

    const auto checkBlockTimes = [&] (const auto& timesByKind, std::optional<double> floorSeconds, const char* unit,
                                      double& worstRatio, std::string& worstWhere)
    {
        for (const auto& [key, stats] : timesByKind)
        {
            const auto ratio = stats.worst / juce::jmax (stats.median(), 1.0e-7);

            if (stats.count >= 8 && ratio > worstRatio)
            {
                worstRatio = ratio;
                worstWhere = stats.worstWhere;
            }

            if (floorSeconds.has_value() && stats.worst > blockTimeFactor * stats.median() && stats.worst > *floorSeconds)
                failures.add ("a block took " + std::to_string (stats.worst * 1000.0) + " ms" + unit + ", "
                              + std::to_string (ratio) + " times the median of its kind (" + describe (key) + "): " + stats.worstWhere);
        }
    };

    checkBlockTimes (audio.cpuTimes, cpuFloorSeconds, " of CPU time", worstCpuRatio, worstCpuWhere);
    checkBlockTimes (audio.wallTimes, std::nullopt, "", worstWallRatio, worstWallWhere);

    double worstSignalRatio = 0.0;
    std::string worstSignalWhere;

    for (const auto& [kindAndSignal, stats] : audio.signalTimes)
    {
        const auto& all = audio.cpuTimes[kindAndSignal.first];

        if (stats.count < signalMedianMinimumBlocks || all.median() < signalMedianFloorSeconds)
            continue;

        const auto ratio = stats.median() / all.median();

        if (ratio > worstSignalRatio)
        {
            worstSignalRatio = ratio;
            worstSignalWhere = std::string (signalName (kindAndSignal.second)) + " at " + describe (kindAndSignal.first);
        }

        if (ratio > signalMedianFactor)
            failures.add (std::string ("blocks of ") + signalName (kindAndSignal.second) + " take " + std::to_string (ratio)
                          + " times the median block of their kind (" + describe (kindAndSignal.first) + ")");
    }

    const auto elapsed = std::chrono::duration<double> (Clock::now() - started).count();

    std::cout << "[ torture ] seed " << settings.seed << ": " << audio.blocks.load() << " blocks ("
              << audio.samples.load() << " samples) in " << segments << " segments over " << elapsed << " s, "
              << restores.load() << " restores, " << editorOpenings << " editor openings, "
              << automations.load() << " automation changes, " << audio.nonFiniteBlocks.load() << " non-finite blocks ("
              << audio.recoveries << " recovered), worst block time over median " << worstCpuRatio << "x CPU / "
              << worstWallRatio << "x wall (slowest input kind " << worstSignalRatio << "x its median), worst output over bound " << audio.worstOverBound << ", "
              << audio.blockedBlocks.load() << " blocks waited on the audio thread" << std::endl;

    if (worstCpuRatio > 0.0)
        std::cout << "[ torture ] slowest block for its kind (CPU): " << worstCpuWhere << "; slowest input kind: "
                  << worstSignalWhere << std::endl;

    for (const auto& m : failures.messages)
        ADD_FAILURE() << m << " [seed " << settings.seed << "]";

    EXPECT_EQ (failures.total(), 0) << "seed " << settings.seed;

    const auto notWithin = "within " + std::to_string (overtime.count()) + " s past the run's time";
    EXPECT_GT (restores.load(), 0) << notWithin;
    EXPECT_GT (editorOpenings, 0) << notWithin;
    EXPECT_GT (audio.nonFiniteBlocks.load(), 0) << notWithin;
}
