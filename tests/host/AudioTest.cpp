// Audio through the built Dalvane.vst3, as a host hears it once the ramps have settled.
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace
{
// Every frequency and duration below is counted at this rate, and each test prepares the plug-in
// at it, so the filter figures here match what it runs: 4800 samples are 0.1 s.
constexpr double sampleRate = 48000.0;
// run() steps in whole blocks of this size, so a length that is not a multiple is rounded up:
// settle's 4800 samples run as 10 blocks, 5120 samples.
constexpr int blockSize = 512;
constexpr double pi = 3.14159265358979323846;

// One mono input bus and one mono output bus, for the one-channel case where depth 0 must return
// the input bit for bit.
juce::AudioProcessor::BusesLayout monoLayout()
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    return layout;
}

/** Sets the four parameters as a host does, in their displayed units. */
void setParameters (juce::AudioPluginInstance& plugin, float pan, int band, float depth, float width)
{
    // Maps each displayed value onto 0..1: pan -100..100 becomes (pan + 100) / 200, so 40 gives
    // 0.7; band 0..4 becomes band / 4, so 3 gives 0.75; depth and width in percent are divided by
    // 100.
    const struct { const char* name; float normalised; } values[] = {
        { "Pan", (pan + 100.0f) / 200.0f },
        { "Height", (float) band / 4.0f },
        { "Depth", depth / 100.0f },
        { "Width", width / 100.0f },
    };

    for (const auto& v : values)
    {
        auto* parameter = host::findParameter (plugin, v.name);
        // A failed ASSERT_NE here returns from setParameters only; the calling test records the
        // failure and goes on.
        ASSERT_NE (parameter, nullptr) << v.name;
        parameter->setValueNotifyingHost (v.normalised);
    }
}

/** Runs `numSamples` samples through the plug-in in blocks; `fill` writes the input of
    each block and `check` sees each output block. */
template <typename Fill, typename Check>
void run (juce::AudioPluginInstance& plugin, int numChannels, int numSamples, Fill&& fill, Check&& check)
{
    // One buffer serves every block, so fill must write each sample it relies on; otherwise the
    // block still holds the previous output. The MIDI buffer stays empty.
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < numSamples; start += blockSize)
    {
        fill (buffer, start);
        plugin.processBlock (buffer, midi);
        check (buffer, start);
    }
}

/** Lets every ramp settle (0.1 s; the longest ramp lasts 0.03 s). */
void settle (juce::AudioPluginInstance& plugin, int numChannels)
{
    // (int) sampleRate / 10 is 4800 samples of silence, run as 10 blocks, 5120 samples.
    run (plugin, numChannels, (int) sampleRate / 10,
         [] (juce::AudioBuffer<float>& b, int) { b.clear(); },
         [] (const juce::AudioBuffer<float>&, int) {});
}

/** Amplitude of the component at `hz` in `samples`, by a least-squares fit of a sine
    and a cosine. */
double fitAmplitude (const std::vector<float>& samples, double hz)
{
    // Least squares for y = a sin + b cos gives the normal equations [ss sc; sc cc][a b] = [ys
    // yc], solved here by Cramer's rule. Fitting both terms makes the amplitude independent of the
    // sine's phase and of a window that holds no whole number of periods.
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;

    for (size_t i = 0; i < samples.size(); ++i)
    {
        const double phase = 2.0 * pi * hz * (double) i / sampleRate;
        const double s = std::sin (phase), c = std::cos (phase), y = samples[i];
        ss += s * s; cc += c * c; sc += s * c; ys += y * s; yc += y * c;
    }

    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    return std::sqrt (a * a + b * b);
}

//==============================================================================
/** Magnitude of the state-variable filter at `hz` (bilinear transform, cutoff
    prewarped): with r = tan (pi f / fs) / tan (pi fc / fs) and k = 1 / Q,
    high-pass r^2 / |1 - r^2 + j k r| and low-pass 1 / |1 - r^2 + j k r|. */
double getHighPassGain (double hz, double cutoff, double q)
{
    // At hz equal to the cutoff r is 1, the denominator is |j / q| and the gain is q: with
    // resonance 1.2071 each pocket edge stands about 1.6 dB above the passband.
    const double r = std::tan (pi * hz / sampleRate) / std::tan (pi * cutoff / sampleRate);
    return r * r / std::abs (std::complex<double> (1.0 - r * r, r / q));
}

double getLowPassGain (double hz, double cutoff, double q)
{
    // Same denominator as the high-pass, with 1 in place of r squared, so far above the cutoff the
    // gain falls as 1 / r^2.
    const double r = std::tan (pi * hz / sampleRate) / std::tan (pi * cutoff / sampleRate);
    return 1.0 / std::abs (std::complex<double> (1.0 - r * r, r / q));
}

/** Pocket edges of the five bands at depth 45 and 100 (20 Hz .. 22 kHz moved towards
    the band's octave on a log axis), with the make-up gain and the resonance. */
struct DepthFigures
{
    float depth;
    double lowHz[5], highHz[5];
    // compensation multiplies the expected gain; resonance is the Q given to both filters.
    double compensation, resonance;
};

// At depth 100 each band's edges lie an octave apart (63.64 to 127.28 Hz). At 45 they lie 45% of
// the way there from 20 Hz and 22 kHz on a log axis: 20^0.55 * 63.64^0.45 = 33.67 and 22000^0.55 *
// 127.28^0.45 = 2165. Resonance is 0.7071 + 0.5 * depth / 100.
const DepthFigures depthFigures[] = {
    { 45.0f, { 33.67, 54.27, 87.42, 141.88, 231.02 }, { 2165.08, 3489.81, 5621.37, 9123.35, 14855.08 }, 1.1996, 0.9321 },
    { 100.0f, { 63.64, 183.85, 530.33, 1555.63, 4596.20 }, { 127.28, 367.70, 1060.66, 3111.27, 9192.38 }, 2.2, 1.2071 },
};

// Comparing in decibels makes the 0.5 dB tolerance relative, so quiet and loud parts of the
// response are held to the same ratio.
double toDb (double gain) { return 20.0 * std::log10 (gain); }
} // namespace

//==============================================================================
TEST (HostAudio, SteadyStateGainsFollowThePocketFiltersWidthAndPan)
{
    // 28 sines from 40 Hz to 16 kHz, 400^(1/27) apart (3.1 per octave).
    std::vector<double> frequencies;

    for (int k = 0; k < 28; ++k)
        frequencies.push_back (40.0 * std::pow (400.0, k / 27.0));

    // run() rounds 12000 samples up to 24 blocks, 12288 samples, so the fit sees the 5088 from
    // index 7200 on.
    const int settleSamples = 7200;    // 0.15 s for the filters' own transients
    const int measureSamples = 4800;   // 0.1 s, four periods of the lowest sine
    const double amplitude = 0.5;

    // One plug-in serves all 20 settings and 28 frequencies; each setting is followed by silence
    // so that the previous setting's ramps have ended.
    auto plugin = host::createPreparedPlugin (sampleRate, blockSize, host::stereoLayout());
    ASSERT_NE (plugin, nullptr);

    // 2 depths, 5 bands and 2 widths: 20 settings of 28 sines, 560 runs.
    for (const auto& figures : depthFigures)
        for (int band = 0; band < 5; ++band)
            for (const float width : { 0.0f, 100.0f })
            {
                SCOPED_TRACE ("depth " + juce::String (figures.depth) + ", band " + juce::String (band)
                              + ", width " + juce::String (width));

                setParameters (*plugin, 0.0f, band, figures.depth, width);
                settle (*plugin, 2);

                // Channel 0's pocket lies lower by the spread and channel 1's higher.
                const double spread = 0.18 * (width / 100.0) * (figures.depth / 100.0);
                // At depth 45 and width 100 the spread is 0.081 octave, so the edges are scaled by
                // 0.945 on channel 0 and 1.058 on channel 1; at width 0 both factors are 1 and the
                // channels share one pocket.
                const double shift[2] = { std::exp2 (-spread), std::exp2 (spread) };

                for (const double hz : frequencies)
                {
                    std::vector<float> outputs[2];
                    // Declared outside the fill lambda, so the sine's phase carries on across
                    // blocks; it restarts at zero for each frequency.
                    double phase = 0.0;
                    const double increment = 2.0 * pi * hz / sampleRate;

                    run (*plugin, 2, settleSamples + measureSamples,
                         [&] (juce::AudioBuffer<float>& b, int)
                         {
                             for (int i = 0; i < blockSize; ++i)
                             {
                                 const auto v = (float) (amplitude * std::sin (phase));
                                 phase += increment;
                                 b.setSample (0, i, v);
                                 b.setSample (1, i, v);
                             }
                         },
                         [&] (const juce::AudioBuffer<float>& b, int start)
                         {
                             // Only samples at or after the settling span are kept, per channel.
                             for (int i = 0; i < blockSize; ++i)
                                 if (start + i >= settleSamples)
                                     for (int ch = 0; ch < 2; ++ch)
                                         outputs[ch].push_back (b.getSample (ch, i));
                         });

                    for (int ch = 0; ch < 2; ++ch)
                    {
                        // The channel's shift moves both edges of its pocket by the same factor.
                        const double low = figures.lowHz[band] * shift[ch];
                        const double high = figures.highHz[band] * shift[ch];
                        const double expected = figures.compensation * getHighPassGain (hz, low, figures.resonance)
                                                * getLowPassGain (hz, high, figures.resonance);
                        // Divided by the input amplitude, the fitted amplitude becomes the
                        // measured gain.
                        const double measured = fitAmplitude (outputs[ch], hz) / amplitude;

                        EXPECT_NEAR (toDb (measured), toDb (expected), 0.5)
                            << "channel " << ch << " at " << hz << " Hz";
                    }
                }
            }
}

TEST (HostAudio, DepthZeroGivesBackTheInput)
{
    // One channel: exactly the input.
    {
        // Pan 40, band 3 and width 100 are set, so the check shows that depth 0 still returns the
        // input unchanged.
        auto plugin = host::createPreparedPlugin (sampleRate, blockSize, monoLayout());
        ASSERT_NE (plugin, nullptr);
        setParameters (*plugin, 40.0f, 3, 0.0f, 100.0f);
        settle (*plugin, 1);

        juce::AudioBuffer<float> input (1, blockSize);
        int mismatches = 0;

        run (*plugin, 1, 8 * blockSize,
             [&] (juce::AudioBuffer<float>& b, int start)
             {
                 for (int i = 0; i < blockSize; ++i)
                     b.setSample (0, i, (float) (0.6 * std::sin (0.013 * (start + i)) + 0.3 * std::sin (1.9 * (start + i))));

                 // The copy is taken before processBlock works on the buffer in place, so check
                 // compares the output with this block's own input.
                 input.makeCopyOf (b);
             },
             [&] (const juce::AudioBuffer<float>& b, int)
             {
                 // Bitwise comparison: a block counts as a mismatch if any of its 512 samples
                 // differs by even one bit.
                 mismatches += std::memcmp (b.getReadPointer (0), input.getReadPointer (0), sizeof (float) * blockSize) != 0;
             });

        EXPECT_EQ (mismatches, 0);
    }

    // A stereo pair at width 100 and pan 0: within float rounding.
    {
        auto plugin = host::createPreparedPlugin (sampleRate, blockSize, host::stereoLayout());
        ASSERT_NE (plugin, nullptr);
        setParameters (*plugin, 0.0f, 1, 0.0f, 100.0f);
        settle (*plugin, 2);

        juce::AudioBuffer<float> input (2, blockSize);
        float largestError = 0.0f, largestInput = 0.0f;

        run (*plugin, 2, 8 * blockSize,
             [&] (juce::AudioBuffer<float>& b, int start)
             {
                 for (int i = 0; i < blockSize; ++i)
                 {
                     b.setSample (0, i, (float) (0.7 * std::sin (0.021 * (start + i))));
                     b.setSample (1, i, (float) (0.5 * std::sin (0.37 * (start + i))));
                 }

                 input.makeCopyOf (b);
             },
             [&] (const juce::AudioBuffer<float>& b, int)
             {
                 for (int ch = 0; ch < 2; ++ch)
                     for (int i = 0; i < blockSize; ++i)
                     {
                         largestError = std::max (largestError, std::abs (b.getSample (ch, i) - input.getSample (ch, i)));
                         largestInput = std::max (largestInput, std::abs (input.getSample (ch, i)));
                     }
             });

        // Channel 0 peaks near 0.7, so the input is large enough for the error bound to mean
        // something.
        EXPECT_GT (largestInput, 0.5f);
        // 2e-7 is about 1.7 times float's epsilon of 1.19e-7, a bound relative to samples of up to
        // 0.7.
        EXPECT_LE (largestError, 2.0e-7f);
    }
}

TEST (HostAudio, PanFullLeftSilencesChannel1AndWidth0MakesTwinChannels)
{
    // Full left at width 100 must leave channel 1 exactly silent; width 0 must make both outputs
    // equal bit for bit.
    const struct { float pan, width; bool rightSilent, twins; } rows[] = {
        { -100.0f, 100.0f, true, false },
        { 0.0f, 0.0f, false, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.pan) + " " + juce::String (row.width));
        auto plugin = host::createPreparedPlugin (sampleRate, blockSize, host::stereoLayout());
        ASSERT_NE (plugin, nullptr);
        // Band 2 at depth 45, so the pocket filter is active in both rows.
        setParameters (*plugin, row.pan, 2, 45.0f, row.width);
        settle (*plugin, 2);

        float leftPeak = 0.0f, rightPeak = 0.0f;
        int differingBlocks = 0;

        run (*plugin, 2, 8 * blockSize,
             [] (juce::AudioBuffer<float>& b, int start)
             {
                 for (int i = 0; i < blockSize; ++i)
                 {
                     b.setSample (0, i, (float) (0.5 * std::sin (0.09 * (start + i))));
                     // Channel 1 gets another frequency and an offset of 0.1, so twin outputs
                     // cannot come from inputs that were already alike.
                     b.setSample (1, i, (float) (0.4 * std::sin (0.23 * (start + i)) + 0.1));
                 }
             },
             [&] (const juce::AudioBuffer<float>& b, int)
             {
                 // getMagnitude gives each block's largest absolute sample; the peaks keep the
                 // largest across all blocks.
                 leftPeak = std::max (leftPeak, b.getMagnitude (0, 0, blockSize));
                 rightPeak = std::max (rightPeak, b.getMagnitude (1, 0, blockSize));
                 // Counts blocks in which the two channels differ in any bit.
                 differingBlocks += std::memcmp (b.getReadPointer (0), b.getReadPointer (1), sizeof (float) * blockSize) != 0;
             });

        // In both rows the left channel has to carry signal, so a silent channel 1 or equal
        // channels do not come from silent output.
        EXPECT_GT (leftPeak, 0.1f);

        if (row.rightSilent)
            EXPECT_EQ (rightPeak, 0.0f);

        if (row.twins)
            EXPECT_EQ (differingBlocks, 0);
        else
            EXPECT_GT (differingBlocks, 0);
    }
}
