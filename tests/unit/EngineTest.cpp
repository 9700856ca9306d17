/*
 * Unit tests for StageProcessor's audio engine. They drive it through its parameter atomics,
 * prepareToPlay and processBlock, then inspect its smoothed values, filters, dry buffer and output
 * level directly. Helpers in the anonymous namespace store raw settings, run blocks, build
 * repeatable test signals and probe filter state. processPlainly rebuilds one block in the
 * simplest order, so several tests can demand bit-identical output from the engine. Every
 * processor here is prepared before its first block, and the tests that set raw settings before
 * preparation rely on prepareToPlay reading them for its start values.
 */
#include "AllocationCounter.h"
#include "FloatPrecision.h"
#include "SmoothedTarget.h"
#include "StageProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using Filter = juce::dsp::StateVariableTPTFilter<float>;

// One raw value for each of the four parameter atomics. The defaults are the settings the tests
// call "defaults", and a step given {} in a script stores exactly these values back.
struct Settings
{
    float pan = 0.0f, height = 2.0f, depth = 45.0f, width = 100.0f;
};

// Stores the values unchecked, so NaN, infinities and out-of-range numbers reach the engine as
// they are. The tests rely on this to check clamping.
void setRaw (StageProcessor& p, const Settings& s)
{
    p.panValue->store (s.pan);
    p.heightValue->store (s.height);
    p.depthValue->store (s.depth);
    p.widthValue->store (s.width);
}

// Puts a mono input bus on the processor, with a mono or stereo output. Call it before
// prepareToPlay so the preparation sees the layout.
void useMonoInput (StageProcessor& p, bool monoOutput)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (monoOutput ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    ASSERT_TRUE (p.setBusesLayout (layout));
}

// Feeds a block with an empty MIDI buffer. The engine under test takes no MIDI, so only the audio
// matters.
void process (StageProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

/** Sets the block targets without advancing anything: a block of no samples. */
void setTargetsOnly (StageProcessor& p, int numChannels = 2)
{
    // A buffer of zero samples still goes through processBlock's target step. That includes the
    // output level decay, which processPlainly undoes.
    juce::AudioBuffer<float> empty (numChannels, 0);
    process (p, empty);
}

/** Pink-ish test signal: two sines and some noise, different per channel. */
void fillSignal (juce::AudioBuffer<float>& buffer, int startSample, double sampleRate, float gain = 0.5f)
{
    // The seed depends only on startSample, so two buffers filled with the same start are
    // identical. Comparison tests depend on this. The noise does not continue across blocks, but
    // the sines do.
    juce::Random random (startSample + 17);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // Time comes from the absolute sample index, so consecutive blocks form one continuous
            // pair of sines.
            const auto t = (double) (startSample + i) / sampleRate;
            // The three terms peak at 0.5, 0.3 and 0.2, so with the default gain of 0.5 no sample
            // exceeds 0.5 in magnitude. Channel 1 uses a 150 Hz sine where channel 0 uses 110 Hz.
            const auto v = 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 40.0 * ch) * t)
                         + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 3100.0 * t)
                         + 0.2 * (random.nextFloat() * 2.0f - 1.0f);
            buffer.setSample (ch, i, gain * (float) v);
        }
}

/** The number of steps a smoothed value takes to a new target (ramp length in samples). */
int getRampLength (juce::SmoothedValue<float> copy)
{
    // The copy is passed by value, so the caller's ramp is untouched. Moving the target 1000 away
    // forces a fresh ramp of the full length, whatever state the value was in.
    copy.setTargetValue (copy.getTargetValue() + 1000.0f);
    int steps = 0;

    // The step cap stops the count if smoothing never ends. The count is the number of
    // getNextValue calls, so a 30 ms ramp at 44.1 kHz gives 1323.
    while (copy.isSmoothing() && steps < 1000000)
    {
        copy.getNextValue();
        ++steps;
    }

    return steps;
}

/** True when the filter's state is zero: from a zero state every output for a zero
    input is exactly zero, whichever of the filter's outputs is taken. */
bool hasZeroState (const Filter& filter)
{
    // The low-pass, band-pass and high-pass outputs each expose a different part of the state, so
    // a state that one output hides still shows in another.
    for (auto type : { juce::dsp::StateVariableTPTFilterType::lowpass,
                       juce::dsp::StateVariableTPTFilterType::bandpass,
                       juce::dsp::StateVariableTPTFilterType::highpass })
    {
        // The probe is a copy, so changing its type and feeding it samples leaves the caller's
        // filter as it was.
        auto probe = filter;
        probe.setType (type);

        for (int i = 0; i < 3; ++i)
            if (probe.processSample (0, 0.0f) != 0.0f)
                return false;
    }

    return true;
}

/** True when all four filters (both channels' high-pass and low-pass) have a zero state. */
bool allFiltersAtZero (const StageProcessor& p)
{
    // Both channels are checked even for one-channel processing, since the guard's reset clears
    // all four filters.
    for (const auto* filter : { &p.highPassFilters[0], &p.lowPassFilters[0], &p.highPassFilters[1], &p.lowPassFilters[1] })
        if (! hasZeroState (*filter))
            return false;

    return true;
}

// memcmp compares bit patterns. So +0 and -0 count as different, and identical NaNs count as
// equal; EXPECT_EQ on floats would handle both the other way.
bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

//==============================================================================
/** The engine's block, written out in its plainest order: each filter runs through a
    whole sub-block before the next one starts, and the mix and the guard follow
    sample by sample. The targets come from a block of no samples. `split` gives the
    sub-block lengths; empty means the processor's own sub-block size. */
void processPlainly (StageProcessor& p, juce::AudioBuffer<float>& buffer, std::vector<int> split = {})
{
    // The empty block that sets the targets also decays outputLevel by 0.75. Saving and restoring
    // the level means the decay at the end of this function happens once, as in one engine block.
    const float level = p.outputLevel.load();
    setTargetsOnly (p, buffer.getNumChannels());
    p.outputLevel.store (level);

    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const int nch = std::min (numChannels, 2);

    // A mono input in a buffer of two or more channels: channel 1 is overwritten with channel 0
    // before anything reads it, so its old contents, even a NaN, never reach the output.
    if (p.getTotalNumInputChannels() == 1 && numChannels >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    // Channels past the second are silenced and never enter the mix, the sum or the peak.
    for (int ch = 2; ch < numChannels; ++ch)
        buffer.clear (ch, 0, n);

    // Resized without reallocating; the last argument keeps existing storage when it is large
    // enough. A zero-length block leaves it two channels by zero samples, as the preparation table
    // checks.
    p.dryBuffer.setSize (2, n, false, false, true);

    for (int ch = 0; ch < nch; ++ch)
        p.dryBuffer.copyFrom (ch, 0, buffer, ch, 0, n);

    // Default split: n = 100 with a sub-block size of 31 gives 31, 31, 31, 7.
    if (split.empty())
        for (int pos = 0; pos < n; pos += p.subBlockSize)
            split.push_back (std::min (p.subBlockSize, n - pos));

    int pos = 0;

    for (const int m : split)
    {
        // Each sub-block takes the coefficients reached at its end. Skipping m steps returns the
        // value after the last step, so the split decides the values the filters see.
        const float r = p.resonance.skip (m);

        for (int ch = 0; ch < nch; ++ch)
        {
            auto& hp = p.highPassFilters[(size_t) ch];
            auto& lp = p.lowPassFilters[(size_t) ch];
            hp.setResonance (r);
            lp.setResonance (r);
            // The high-pass cutoff follows the lower edge and the low-pass cutoff the upper edge,
            // so the pair passes the band between them.
            hp.setCutoffFrequency (p.lowEdge[(size_t) ch].skip (m));
            lp.setCutoffFrequency (p.highEdge[(size_t) ch].skip (m));

            auto* x = buffer.getWritePointer (ch, pos);

            // The high-pass runs over the whole sub-block before the low-pass starts. The engine
            // must match this sample by sample in whatever order it interleaves the work.
            for (int i = 0; i < m; ++i)
                x[i] = hp.processSample (0, x[i]);

            // Snapping after each sub-block keeps decaying state from lingering as tiny values
            // during silence. FilterStateSnapsToZeroInSilence checks the result.
            hp.snapToZero();

            for (int i = 0; i < m; ++i)
                x[i] = lp.processSample (0, x[i]);

            lp.snapToZero();
        }

        pos += m;
    }

    for (int i = 0; i < n; ++i)
    {
        // The remaining smoothed values advance one step per sample across the whole block, not
        // per sub-block. The calls are made on every sample whatever the channel count, so
        // one-channel and stereo blocks advance them equally.
        const float c = p.compensation.getNextValue();
        const float f = p.fullBandMix.getNextValue();
        const float w = p.stereoWidth.getNextValue();
        const float gL = p.leftGain.getNextValue();
        const float gR = p.rightGain.getNextValue();

        if (nch == 2)
        {
            const float xL = buffer.getSample (0, i), xR = buffer.getSample (1, i);
            const float dL = p.dryBuffer.getSample (0, i), dR = p.dryBuffer.getSample (1, i);
            // When f is 1 the filtered term is multiplied by zero and the dry sample d comes back
            // unchanged. That is why depth 0 returns its input bit for bit, unless x is not
            // finite: NaN times zero is still NaN.
            const float wetL = (c * xL - dL) * (1.0f - f) + dL;
            const float wetR = (c * xR - dR) * (1.0f - f) + dR;
            // Mid/side width: w = 1 leaves the pair as it was, and w = 0 sends the mid to both
            // sides, so left and right come out equal when the gains match.
            const float mid = (wetR + wetL) * 0.5f;
            const float side = (wetL - wetR) * 0.5f * w;
            buffer.setSample (0, i, (side + mid) * gL);
            buffer.setSample (1, i, (mid - side) * gR);
        }
        else
        {
            // One channel skips width and pan entirely, so the pan setting has no effect on a mono
            // block.
            const float x = buffer.getSample (0, i), d = p.dryBuffer.getSample (0, i);
            buffer.setSample (0, i, (c * x - d) * (1.0f - f) + d);
        }
    }

    // The sum is a plain float sum, channel 0 first, then channel 1. A block of finite samples can
    // still overflow it, as FiniteSamplesWhoseSumOverflowsSilenceTheBlock shows with 36 samples of
    // 1e37.
    float sum = 0.0f, peak = 0.0f;

    for (int ch = 0; ch < nch; ++ch)
        for (int i = 0; i < n; ++i)
        {
            sum += buffer.getSample (ch, i);
            peak = std::max (peak, std::abs (buffer.getSample (ch, i)));
        }

    // A non-finite sum means some sample or partial sum is NaN or infinite. All four filters reset
    // so the next block starts clean.
    if (! std::isfinite (sum))
    {
        p.highPassFilters[0].reset();
        p.lowPassFilters[0].reset();
        p.highPassFilters[1].reset();
        p.lowPassFilters[1].reset();
        // clear() empties every channel of the buffer, not only the first two.
        buffer.clear();
        peak = 0.0f;
    }

    // The reported level decays by a quarter per block unless the new peak is higher. With a
    // silenced block the peak is 0, so the level becomes exactly 0.75 of the old one.
    p.outputLevel.store (std::max (p.outputLevel.load() * 0.75f, peak));
}

// All ten smoothed values in a fixed order, so the index in a failure message names the same value
// for both processors.
std::vector<juce::SmoothedValue<float>*> allSmoothed (StageProcessor& p)
{
    return { &p.lowEdge[0], &p.lowEdge[1], &p.highEdge[0], &p.highEdge[1], &p.compensation,
             &p.fullBandMix, &p.stereoWidth, &p.leftGain, &p.rightGain, &p.resonance };
}
} // namespace

//==============================================================================
TEST (EngineTargets, WithinFloatPrecisionRuleTable)
{
    const float eps = std::numeric_limits<float>::epsilon();
    const float tiny = std::numeric_limits<float>::min();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // The cases pin down the rule. A difference of up to epsilon times the larger magnitude counts
    // as equal, and near zero the floor is the smallest normal float. Infinities equal only
    // themselves, and NaN equals nothing, not even itself.
    const struct { float a, b; bool same; } cases[] = {
        { 1.0f, 1.0f, true },
        { 1.0f, 1.0f + eps, true },             // one step above 1: eps * 1
        { 1.0f, 1.0f + 2.0f * eps, false },
        { 1024.0f, 1024.0f + 1024.0f * eps, true },
        { -1.0f, -1.0f - eps, true },           // magnitudes, not signed values, set the scale
        { -1024.0f, -1024.0f + 1024.0f * eps, true },
        { 0.0f, tiny, true },                   // within the smallest normal float
        { 0.0f, -tiny, true },
        { 0.0f, 2.0f * tiny, false },
        { 0.0f, tiny * 0.5f, true },            // a denormal
        { inf, inf, true },
        { -inf, -inf, true },
        { inf, std::numeric_limits<float>::max(), false },
        { inf, -inf, false },
        { nan, nan, false },
        { nan, 1.0f, false },
    };

    for (const auto& c : cases)
    {
        // Each case is checked in both orders, so the rule must be symmetric.
        EXPECT_EQ (equalWithinFloatPrecision (c.a, c.b), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ (equalWithinFloatPrecision (c.b, c.a), c.same) << c.b << " vs " << c.a;
    }
}

TEST (EngineTargets, NearlyEqualTargetLeavesARampAloneAndAnotherRestartsIt)
{
    juce::SmoothedValue<float> value;
    // 100 steps to any target, so from 0 to -1 each step moves by 0.01 and 40 steps reach -0.4.
    value.reset (100);
    value.setCurrentAndTargetValue (0.0f);
    value.setTargetValue (-1.0f);
    value.skip (40);
    ASSERT_FLOAT_EQ (value.getCurrentValue(), -0.4f);

    // A copy taken before the call, to prove that the call changed nothing the ramp will do later.
    auto untouched = value;
    // The new target lies one float step below -1, within the precision rule, so the target and
    // the step size must stay as they were.
    setSmoothedTarget (value, -1.0f - std::numeric_limits<float>::epsilon());

    EXPECT_EQ (value.getTargetValue(), -1.0f);
    // After 99 of the 100 steps the ramp is still running, and the hundredth lands exactly on -1.
    EXPECT_EQ (value.skip (59), untouched.skip (59));
    EXPECT_TRUE (value.isSmoothing());
    EXPECT_EQ (value.skip (1), -1.0f);

    // A real change restarts the full ramp from the value reached.
    value.setCurrentAndTargetValue (0.0f);
    value.setTargetValue (-1.0f);
    value.skip (40);
    setSmoothedTarget (value, -2.0f);
    EXPECT_EQ (value.getTargetValue(), -2.0f);
    // The restart makes a new 100-step ramp from -0.4 to -2, so each step is -0.016 and 50 steps
    // add -0.8.
    EXPECT_FLOAT_EQ (value.skip (50), -0.4f - 0.8f);
    EXPECT_TRUE (value.isSmoothing());
}

//==============================================================================
TEST (EnginePreparation, SampleRateTable)
{
    // The ramps are 30, 15 and 20 ms of samples, truncated: 0.015 times 22050 is 330.75, which
    // gives 330. The upper limit is 0.44 times the rate at the lower rates and 20000 from 48 kHz
    // up.
    const struct { double rate; int subBlock; int ramp30, ramp15, ramp20; float upperLimit; } rows[] = {
        { 8000.0, 8, 240, 120, 160, 3520.0f },
        { 22050.0, 15, 661, 330, 441, 9702.0f },
        { 44100.0, 31, 1323, 661, 882, 19404.0f },
        { 48000.0, 34, 1440, 720, 960, 20000.0f },
        { 88200.0, 62, 2646, 1323, 1764, 20000.0f },
        { 96000.0, 64, 2880, 1440, 1920, 20000.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        StageProcessor p;
        p.prepareToPlay (row.rate, 256);

        EXPECT_EQ (p.currentSampleRate, row.rate);
        EXPECT_EQ (p.subBlockSize, row.subBlock);
        // Preparation sizes the dry buffer to two channels by the prepared block size, even before
        // any block runs.
        EXPECT_EQ (p.dryBuffer.getNumChannels(), 2);
        EXPECT_EQ (p.dryBuffer.getNumSamples(), 256);

        // The four edges, the compensation and the resonance share the 30 ms ramp, the full-band
        // switch uses 15 ms, and the width and pan gains use 20 ms.
        for (auto* v : { &p.lowEdge[0], &p.lowEdge[1], &p.highEdge[0], &p.highEdge[1], &p.compensation, &p.resonance })
            EXPECT_EQ (getRampLength (*v), row.ramp30);

        EXPECT_EQ (getRampLength (p.fullBandMix), row.ramp15);

        for (auto* v : { &p.stereoWidth, &p.leftGain, &p.rightGain })
            EXPECT_EQ (getRampLength (*v), row.ramp20);

        // At depth 0 the pocket reaches 22 kHz, so the upper edges sit at the limit.
        setRaw (p, { 0.0f, 2.0f, 0.0f, 100.0f });
        setTargetsOnly (p);
        EXPECT_FLOAT_EQ (p.highEdge[0].getTargetValue(), row.upperLimit);
        EXPECT_FLOAT_EQ (p.highEdge[1].getTargetValue(), row.upperLimit);
        EXPECT_EQ (p.dryBuffer.getNumChannels(), 2);
        // The empty block resized the dry buffer to its own length of zero while keeping two
        // channels.
        EXPECT_EQ (p.dryBuffer.getNumSamples(), 0);
    }
}

TEST (EnginePreparation, EdgeStartValuesAreBoundedOnlyBelow44100)
{
    // Below 44.1 kHz the edges start within the block bounds, so that no cutoff starts at
    // or above half the sample rate: 3520 / 3168 Hz at 8 kHz, 9702 Hz at 22.05 kHz. From
    // 44.1 kHz up they start at the pocket's own edges (up to 22 kHz at depth 0), and the
    // first block ramps them to the bounded targets.
    const struct { double rate; Settings settings; float lowStart, highStart, lowTarget, highTarget; } rows[] = {
        { 8000.0, { 0.0f, 2.0f, 0.0f, 100.0f }, 20.0f, 3520.0f, 20.0f, 3520.0f },
        { 8000.0, { 0.0f, 4.0f, 100.0f, 0.0f }, 3168.0f, 3520.0f, 3168.0f, 3520.0f },
        { 22050.0, { 0.0f, 4.0f, 45.0f, 0.0f }, 231.02f, 9702.0f, 231.02f, 9702.0f },
        { 22050.0, { 0.0f, 2.0f, 0.0f, 100.0f }, 20.0f, 9702.0f, 20.0f, 9702.0f },
        { 44100.0, { 0.0f, 4.0f, 5.0f, 0.0f }, 26.248f, 21060.711f, 26.248f, 19404.0f },
        { 44100.0, { 0.0f, 2.0f, 0.0f, 100.0f }, 20.0f, 21999.998f, 20.0f, 19404.0f },
        { 48000.0, { 0.0f, 4.0f, 5.0f, 0.0f }, 26.248f, 21060.711f, 26.248f, 20000.0f },
        { 48000.0, { 0.0f, 2.0f, 0.01f, 0.0f }, 20.0066f, 21993.322f, 20.0066f, 20000.0f },
        { 96000.0, { 0.0f, 4.0f, 5.0f, 0.0f }, 26.248f, 21060.711f, 26.248f, 20000.0f },
        { 96000.0, { 0.0f, 2.0f, 0.0f, 100.0f }, 20.0f, 21999.998f, 20.0f, 20000.0f },
        { 96000.0, { 0.0f, 2.0f, 45.0f, 0.0f }, 87.417f, 5621.37f, 87.417f, 5621.37f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.rate) + " Hz, band " + juce::String (row.settings.height)
                      + ", depth " + juce::String (row.settings.depth));
        // The raw settings are stored before preparation, so the start values are computed from
        // them.
        StageProcessor p;
        setRaw (p, row.settings);
        p.prepareToPlay (row.rate, 128);

        for (size_t ch = 0; ch < 2; ++ch)
        {
            EXPECT_NEAR (p.lowEdge[ch].getCurrentValue(), row.lowStart, 0.03f);
            EXPECT_NEAR (p.highEdge[ch].getCurrentValue(), row.highStart, 0.03f);
            // Preparation sets each edge's current and target value together, so no ramp runs
            // before the first block.
            EXPECT_FALSE (p.lowEdge[ch].isSmoothing());
            EXPECT_FALSE (p.highEdge[ch].isSmoothing());
        }

        setTargetsOnly (p);
        // A ramp starts only where the start value and the block target differ, which here happens
        // only from 44.1 kHz up.
        EXPECT_EQ (p.highEdge[0].isSmoothing(), std::abs (row.highStart - row.highTarget) > 0.03f);
        EXPECT_NEAR (p.lowEdge[0].getTargetValue(), row.lowTarget, 0.03f);
        EXPECT_NEAR (p.highEdge[0].getTargetValue(), row.highTarget, 0.03f);

        // A second of signal stays finite and within the make-up gain and the peaking
        // of the filters.
        float largest = 0.0f;

        // One second of audio in 128-sample blocks, so the edges finish ramping well inside it.
        for (int start = 0; start < (int) row.rate; start += 128)
        {
            juce::AudioBuffer<float> buffer (2, 128);
            fillSignal (buffer, start, row.rate);
            process (p, buffer);

            for (int ch = 0; ch < 2; ++ch)
                largest = std::max (largest, buffer.getMagnitude (ch, 0, 128));
        }

        EXPECT_TRUE (std::isfinite (largest));
        // The lower bound shows the signal is not silenced; the upper bound limits the make-up
        // gain and filter peaking to less than six times the 0.5 input peak.
        EXPECT_GT (largest, 0.01f);
        EXPECT_LT (largest, 3.0f);
    }
}

//==============================================================================
TEST (EnginePreparation, StartValuesAndBlockTargetsOfTheWorkedSettings)
{
    // Figures at 44.1 kHz: pocket edges, spread 0.18 * width * depth octave (channel 0
    // down, channel 1 up), make-up gain, resonance depth * 0.5 + 0.7071.
    const struct
    {
        // Row label, passed to SCOPED_TRACE.
        const char* name;
        Settings settings;
        // Before the first block both channels start at the unspread pocket edges, except that the
        // upper edge is not yet bounded at 44.1 kHz.
        float startLow, startHigh;                       // both channels after preparation
        // Block targets after the spread. For the defaults the spread is 0.18 times 1 times 0.45,
        // which is 0.081 octave, so 87.42 times 2 to the power -0.081 gives 82.65 for channel 0.
        float low0, high0, low1, high1;                  // block targets
        // Resonance is depth / 100 times 0.5 plus 0.7071: 0.45 times 0.5 plus 0.7071 gives 0.9321
        // for the defaults.
        float compensation, resonance, fullBand, width;
    } rows[] = {
        { "defaults", {}, 87.42f, 5621.37f, 82.647f, 5314.45f, 92.469f, 5946.0f, 1.1996f, 0.9321f, 0.0f, 1.0f },
        { "depth 100", { 0.0f, 2.0f, 100.0f, 100.0f }, 530.33f, 1060.66f, 468.124f, 936.248f, 600.802f, 1201.605f, 2.2f, 1.2071f, 0.0f, 1.0f },
        { "depth 100 width 0", { 0.0f, 2.0f, 100.0f, 0.0f }, 530.33f, 1060.66f, 530.33f, 1060.66f, 530.33f, 1060.66f, 2.2f, 1.2071f, 0.0f, 0.0f },
        { "depth 0", { 0.0f, 2.0f, 0.0f, 100.0f }, 20.0f, 21999.998f, 20.0f, 19404.0f, 20.0f, 19404.0f, 1.0f, 0.7071f, 1.0f, 1.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        StageProcessor p;
        setRaw (p, row.settings);
        p.prepareToPlay (44100.0, 512);

        // Nothing ramps straight after preparation, whatever the settings.
        for (auto* v : allSmoothed (p))
            EXPECT_FALSE (v->isSmoothing());

        for (size_t ch = 0; ch < 2; ++ch)
        {
            // The tolerance is relative (0.01 percent), since the edges range from 20 Hz to 22
            // kHz.
            EXPECT_NEAR (p.lowEdge[ch].getCurrentValue(), row.startLow, row.startLow * 1.0e-4f);
            EXPECT_NEAR (p.highEdge[ch].getCurrentValue(), row.startHigh, row.startHigh * 1.0e-4f);
        }

        EXPECT_NEAR (p.compensation.getCurrentValue(), row.compensation, 1.0e-4f);
        // Preparation and the first block both give the same resonance, so it does not ramp.
        EXPECT_FLOAT_EQ (p.resonance.getCurrentValue(), row.resonance);
        EXPECT_EQ (p.fullBandMix.getCurrentValue(), row.fullBand);
        EXPECT_EQ (p.stereoWidth.getCurrentValue(), row.width);
        EXPECT_NEAR (p.leftGain.getCurrentValue(), 1.0f, 1.0e-6f);
        EXPECT_NEAR (p.rightGain.getCurrentValue(), 1.0f, 1.0e-6f);

        // The first targets come from an empty block, so no current value advances while they are
        // checked.
        setTargetsOnly (p);

        EXPECT_NEAR (p.lowEdge[0].getTargetValue(), row.low0, row.low0 * 1.0e-4f);
        EXPECT_NEAR (p.highEdge[0].getTargetValue(), row.high0, row.high0 * 1.0e-4f);
        EXPECT_NEAR (p.lowEdge[1].getTargetValue(), row.low1, row.low1 * 1.0e-4f);
        EXPECT_NEAR (p.highEdge[1].getTargetValue(), row.high1, row.high1 * 1.0e-4f);
        EXPECT_NEAR (p.compensation.getTargetValue(), row.compensation, 1.0e-4f);
        EXPECT_FLOAT_EQ (p.resonance.getTargetValue(), row.resonance);
        EXPECT_EQ (p.fullBandMix.getTargetValue(), row.fullBand);

        // Nothing but the spread edges moves at the first block.
        EXPECT_FALSE (p.compensation.isSmoothing());
        // With width 0 the spread is zero, so in the "depth 100 width 0" row no edge moves either.
        EXPECT_FALSE (p.resonance.isSmoothing());
        EXPECT_FALSE (p.fullBandMix.isSmoothing());
        EXPECT_FALSE (p.stereoWidth.isSmoothing());
        EXPECT_FALSE (p.leftGain.isSmoothing());
        EXPECT_FALSE (p.rightGain.isSmoothing());
    }
}

TEST (EngineTargets, PanGains)
{
    // The gains are the square root of 2 times the cosine and sine of an angle that runs from 0 at
    // pan -100 to pi / 2 at pan 100. At pan 0 the angle is pi / 4, which gives 1 and 1.
    const struct { float pan, left, right; } rows[] = {
        { -100.0f, 1.4142135f, 0.0f },
        { 0.0f, 1.0f, 1.0f },
        { 50.0f, 0.5411961f, 1.3065630f },      // cos and sin of 3/8 pi, times sqrt 2
        { 100.0f, -6.2e-8f, 1.4142135f },       // the cosine of the float nearest pi / 2
        { 250.0f, -6.2e-8f, 1.4142135f },       // out of range: as 100
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.pan);
        StageProcessor p;
        p.prepareToPlay (44100.0, 64);
        p.panValue->store (row.pan);
        setTargetsOnly (p);

        // A tolerance of 2e-7 lets the left gain at full right pan be the small negative value
        // listed rather than exactly 0.
        EXPECT_NEAR (p.leftGain.getTargetValue(), row.left, 2.0e-7f);
        EXPECT_NEAR (p.rightGain.getTargetValue(), row.right, 2.0e-7f);
    }
}

TEST (EngineTargets, SmallDepthsAndFullBandSwitching)
{
    // The switch to full band depends on how close the lower edge comes to 20 Hz. Depth 0.5 at
    // band 2 switches it on, and 0.7 switches it off.
    const struct { float height, depth; float fullBand; } rows[] = {
        { 2.0f, 0.0f, 1.0f },
        { 2.0f, 0.5f, 1.0f },   // lower edge about 20.33 Hz
        { 2.0f, 0.7f, 0.0f },   // about 20.46 Hz
        { 0.0f, 1.5f, 1.0f },
        { 0.0f, 2.0f, 0.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.depth);
        StageProcessor p;
        p.prepareToPlay (44100.0, 64);
        setRaw (p, { 0.0f, row.height, row.depth, 100.0f });
        setTargetsOnly (p);
        // Targets are compared exactly: the switch is fully on or fully off, never in between.
        EXPECT_EQ (p.fullBandMix.getTargetValue(), row.fullBand);
    }

    // Prepared at depth 0.5 the switch starts open and closes within 15 ms (661 samples).
    StageProcessor p;
    setRaw (p, { 0.0f, 2.0f, 0.5f, 100.0f });
    // Preparation at depth 0.5 leaves the switch at 0, even though the first block will target 1.
    p.prepareToPlay (44100.0, 1024);
    EXPECT_EQ (p.fullBandMix.getCurrentValue(), 0.0f);

    juce::AudioBuffer<float> buffer (2, 660);
    fillSignal (buffer, 0, 44100.0);
    // 660 samples take 660 of the 661 steps of the 15 ms ramp, so the switch is nearly but not
    // fully open.
    process (p, buffer);
    EXPECT_TRUE (p.fullBandMix.isSmoothing());
    EXPECT_GT (p.fullBandMix.getCurrentValue(), 0.99f);

    buffer.setSize (2, 1);
    fillSignal (buffer, 660, 44100.0);
    // The one remaining step brings the switch exactly to 1 and ends the ramp.
    process (p, buffer);
    EXPECT_FALSE (p.fullBandMix.isSmoothing());
    EXPECT_EQ (p.fullBandMix.getCurrentValue(), 1.0f);
}

TEST (EngineTargets, HeightRoundsHalvesAwayFromZeroAndClamps)
{
    // At depth 100 and width 0 the lower edge is the band centre / sqrt 2.
    const float lowEdges[] = { 63.64f, 183.85f, 530.33f, 1555.63f, 4596.20f };
    const float inf = std::numeric_limits<float>::infinity();

    // Halves round away from zero (0.5 gives band 1, 2.5 gives band 3), and the result is clamped
    // to bands 0 to 4. Infinities clamp to the nearest end, and NaN acts as band 0.
    const struct { float height; int band; } rows[] = {
        { 0.0f, 0 }, { 0.49f, 0 }, { 0.5f, 1 }, { 1.5f, 2 }, { 2.5f, 3 }, { 3.49f, 3 }, { 3.5f, 4 },
        { 4.0f, 4 }, { -0.5f, 0 }, { -3.0f, 0 }, { 100.0f, 4 }, { 1.0e20f, 4 }, { inf, 4 }, { -inf, 0 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.height);
        StageProcessor p;
        p.prepareToPlay (44100.0, 64);
        setRaw (p, { 0.0f, row.height, 100.0f, 0.0f });
        setTargetsOnly (p);
        // The tolerance is 0.5 Hz because the table values are rounded to two decimals.
        EXPECT_NEAR (p.lowEdge[0].getTargetValue(), lowEdges[row.band], 0.5f);
    }
}

TEST (EngineTargets, OutOfRangeAndNaNRawValuesActAsInRangeOnes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // Each raw setting against the in-range one it must act as; NaN counts as 0.
    const struct { Settings raw, same; } rows[] = {
        { { 1.0e9f, 2.0f, 45.0f, 100.0f }, { 100.0f, 2.0f, 45.0f, 100.0f } },
        { { -inf, 2.0f, 45.0f, 100.0f }, { -100.0f, 2.0f, 45.0f, 100.0f } },
        { { nan, 2.0f, 45.0f, 100.0f }, { 0.0f, 2.0f, 45.0f, 100.0f } },
        { { 0.0f, 2.0f, 150.0f, 100.0f }, { 0.0f, 2.0f, 100.0f, 100.0f } },
        { { 0.0f, 2.0f, -20.0f, 100.0f }, { 0.0f, 2.0f, 0.0f, 100.0f } },
        { { 0.0f, 2.0f, nan, 100.0f }, { 0.0f, 2.0f, 0.0f, 100.0f } },
        { { 0.0f, 2.0f, inf, 100.0f }, { 0.0f, 2.0f, 100.0f, 100.0f } },
        { { 0.0f, 2.0f, 45.0f, 300.0f }, { 0.0f, 2.0f, 45.0f, 100.0f } },
        { { 0.0f, 2.0f, 45.0f, -5.0f }, { 0.0f, 2.0f, 45.0f, 0.0f } },
        { { 0.0f, 2.0f, 45.0f, nan }, { 0.0f, 2.0f, 45.0f, 0.0f } },
        { { nan, nan, nan, nan }, { 0.0f, 0.0f, 0.0f, 0.0f } },
    };

    for (const auto& row : rows)
    {
        // Two processors with the same history; only the raw settings differ.
        StageProcessor odd, plain;

        for (auto* p : { &odd, &plain })
            p->prepareToPlay (48000.0, 256);

        setRaw (odd, row.raw);
        setRaw (plain, row.same);

        // 4800 samples are 0.1 s at 48 kHz, longer than every ramp, so both the ramps and the
        // steady state are compared.
        for (int start = 0; start < 4800; start += 256)
        {
            juce::AudioBuffer<float> a (2, 256), b (2, 256);
            fillSignal (a, start, 48000.0);
            fillSignal (b, start, 48000.0);
            process (odd, a);
            process (plain, b);
            // ASSERT stops the row at the first block that differs, and the message gives its
            // start.
            ASSERT_TRUE (sameBits (a, b)) << "from sample " << start;
        }

        // A non-zero level shows the clamped settings produced sound rather than a silenced block.
        EXPECT_GT (odd.outputLevel.load(), 0.0f);
    }
}

//==============================================================================
TEST (EngineBlocks, EmptyBlockSetsTargetsButMovesNothing)
{
    StageProcessor p;
    p.prepareToPlay (44100.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    fillSignal (buffer, 0, 44100.0);
    process (p, buffer);
    // A level above 0.1 makes the decay check below meaningful.
    const float level = p.outputLevel.load();
    ASSERT_GT (level, 0.1f);

    const float edge = p.lowEdge[0].getCurrentValue();
    const float compensation = p.compensation.getCurrentValue();
    p.depthValue->store (90.0f);
    setTargetsOnly (p);

    // An empty block has no peak, so only the 0.75 decay applies, and it applies exactly.
    EXPECT_EQ (p.outputLevel.load(), level * 0.75f);
    EXPECT_EQ (p.lowEdge[0].getCurrentValue(), edge);
    EXPECT_EQ (p.compensation.getCurrentValue(), compensation);
    // Depth 90 changes the compensation target, so a ramp starts even though no sample has moved
    // it yet.
    EXPECT_TRUE (p.compensation.isSmoothing());
    EXPECT_NEAR (p.compensation.getTargetValue(), 1.7913f, 1.0e-4f);   // (10.1033 / 1.91033) ^ 0.35
    EXPECT_NEAR (p.resonance.getTargetValue(), 1.1571f, 1.0e-6f);
}

TEST (EngineBlocks, HundredSamplesAt44100RunAsSubBlocksOf31_31_31_7)
{
    // While the edges and the resonance ramp, each sub-block runs with the coefficients
    // reached at its end, so the split shows in the output. Three processors with the
    // same history: the engine, the plain order with 31/31/31/7, and one other split.
    auto makeRamping = []
    {
        // Each processor is built from scratch with the same warm-up block, so all three hold the
        // same filter state and values.
        auto p = std::make_unique<StageProcessor>();
        p->prepareToPlay (44100.0, 512);
        juce::AudioBuffer<float> warm (2, 256);
        fillSignal (warm, 0, 44100.0);
        process (*p, warm);
        // The depth and height change after the warm-up, so the next block ramps the edges and the
        // resonance.
        p->depthValue->store (95.0f);
        p->heightValue->store (3.0f);
        return p;
    };

    auto engine = makeRamping();
    auto plain = makeRamping();
    auto other = makeRamping();

    juce::AudioBuffer<float> a (2, 100), b (2, 100), c (2, 100);

    for (auto* buffer : { &a, &b, &c })
        fillSignal (*buffer, 256, 44100.0);

    process (*engine, a);
    // With the 31/31/31/7 split the reference matches the engine's own sub-blocking at 44.1 kHz.
    processPlainly (*plain, b, { 31, 31, 31, 7 });
    // A different split feeds the filters different coefficients while they ramp, so its output
    // must differ.
    processPlainly (*other, c, { 32, 32, 32, 4 });

    EXPECT_TRUE (sameBits (a, b));
    EXPECT_FALSE (sameBits (a, c));

    // Four skips of the resonance ramp: 1323 steps in all, 100 taken.
    EXPECT_TRUE (engine->resonance.isSmoothing());
    // The skips in sub-blocks of 31, 31, 31 and 7 reach the same value as the engine, so the split
    // does not change how far the ramp gets.
    EXPECT_EQ (engine->resonance.getCurrentValue(), plain->resonance.getCurrentValue());
    // After the block each filter holds the cutoff from the end of the last sub-block, equal to
    // the edge's current value.
    EXPECT_EQ (engine->highPassFilters[0].getCutoffFrequency(), engine->lowEdge[0].getCurrentValue());
    EXPECT_EQ (engine->lowPassFilters[1].getCutoffFrequency(), engine->highEdge[1].getCurrentValue());
}

TEST (EngineBlocks, InterleavedFilteringMatchesThePlainOrderToTheBit)
{
    // A script of blocks of many lengths (0, 1, odd ones, and one beyond the prepared
    // block size), parameters moving between blocks, and one block that is not finite.
    struct Step { int length; Settings settings; bool poison = false; };
    // Each step stores its settings before its block, and a step given {} stores the defaults
    // again. The 2048-sample block is four times the prepared 512, and the step marked poison
    // carries a NaN.
    const std::vector<Step> script = {
        { 512, {} }, { 100, {} }, { 1, { -40.0f, 1.0f, 70.0f, 60.0f } }, { 7, {} }, { 0, { 30.0f, 4.0f, 100.0f, 100.0f } },
        { 64, {} }, { 700, { 100.0f, 0.0f, 10.0f, 0.0f } }, { 33, {} }, { 512, { 0.0f, 2.0f, 0.0f, 100.0f } },
        { 300, { 0.0f, 2.0f, 0.5f, 100.0f } }, { 128, {}, true }, { 256, { -100.0f, 3.0f, 45.0f, 20.0f } }, { 512, {} },
        { 31, {} }, { 2048, {} },
    };

    // The 1-channel mono-input row uses a mono output, and the 2-channel one a stereo output fed
    // from the mono input.
    const struct { double rate; int channels; bool monoInput; } configs[] = {
        { 44100.0, 2, false }, { 48000.0, 2, false }, { 8000.0, 2, false }, { 96000.0, 2, false },
        { 44100.0, 1, true }, { 48000.0, 2, true },
    };

    for (const auto& config : configs)
    {
        SCOPED_TRACE (juce::String (config.rate) + " Hz, " + juce::String (config.channels) + " channels"
                      + (config.monoInput ? ", mono input" : ""));
        StageProcessor engine, plain;

        for (auto* p : { &engine, &plain })
        {
            // The bus layout must be set before preparation so that the processor prepares for it.
            if (config.monoInput)
                useMonoInput (*p, config.channels == 1);

            p->prepareToPlay (config.rate, 512);
        }

        int start = 0;

        for (const auto& step : script)
        {
            setRaw (engine, step.settings);
            setRaw (plain, step.settings);

            juce::AudioBuffer<float> a (config.channels, step.length);
            fillSignal (a, start, config.rate);

            // The NaN goes into the last channel, so in the mono-input stereo row it lands on
            // channel 1, which is then overwritten from channel 0. In the mono row it lands on
            // channel 0 and trips the guard.
            if (step.poison)
                a.setSample (config.channels - 1, step.length / 2, std::numeric_limits<float>::quiet_NaN());

            // The reference works on a copy of the same input, so any difference comes from the
            // order of processing alone.
            juce::AudioBuffer<float> b (a);

            process (engine, a);
            processPlainly (plain, b);

            ASSERT_TRUE (sameBits (a, b)) << "block starting at " << start;
            // Exact float equality: the peak and the decay must match bit for bit.
            ASSERT_EQ (engine.outputLevel.load(), plain.outputLevel.load());

            auto engineValues = allSmoothed (engine), plainValues = allSmoothed (plain);

            // Every smoothed value must be at the same step, so the next block starts from the
            // same state.
            for (size_t i = 0; i < engineValues.size(); ++i)
                ASSERT_EQ (engineValues[i]->getCurrentValue(), plainValues[i]->getCurrentValue()) << i;

            // The running start keeps the sines continuous from one block to the next.
            start += step.length;
        }
    }
}

//==============================================================================
TEST (EngineBlocks, NonFiniteSampleSilencesTheBlockAndTheNextOneRecovers)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Both NaN and infinities of either sign, on either channel, must trip the guard.
    const struct { int channel; float value; } rows[] = {
        { 0, std::numeric_limits<float>::quiet_NaN() }, { 1, std::numeric_limits<float>::quiet_NaN() },
        { 0, inf }, { 1, -inf },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.channel) + " " + juce::String (row.value));

        // Width 0: no ramp after preparation, so a freshly prepared processor is in the
        // state the guard leaves: cleared filters and the same smoothed values.
        const Settings settings { 20.0f, 1.0f, 60.0f, 0.0f };
        // A fresh processor prepared with the same settings shows the state the guard should leave
        // behind.
        StageProcessor p, fresh;
        setRaw (p, settings);
        setRaw (fresh, settings);
        p.prepareToPlay (48000.0, 256);
        fresh.prepareToPlay (48000.0, 256);

        // Four channels, to show that the guard silences channels 2 and 3 as well.
        juce::AudioBuffer<float> buffer (4, 256);

        for (int start = 0; start < 2048; start += 256)
        {
            fillSignal (buffer, start, 48000.0);
            process (p, buffer);
        }

        // The level must be clearly non-zero before the bad block, so that its 0.75 decay can be
        // seen.
        const float level = p.outputLevel.load();
        ASSERT_GT (level, 0.1f);

        fillSignal (buffer, 2048, 48000.0);
        // One bad sample in the middle of the block must silence every sample, even those before
        // it.
        buffer.setSample (row.channel, 100, row.value);
        process (p, buffer);

        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), 0.0f) << ch << " " << i;

        // A silenced block contributes a peak of zero, so only the decay shows.
        EXPECT_EQ (p.outputLevel.load(), level * 0.75f);

        EXPECT_TRUE (allFiltersAtZero (p));

        // The next block uses two channels, the same as the processor it is compared with.
        juce::AudioBuffer<float> next (2, 256), expected (2, 256);
        fillSignal (next, 4096, 48000.0);
        fillSignal (expected, 4096, 48000.0);
        process (p, next);
        process (fresh, expected);

        // Filters reset and ramps finished make the used processor indistinguishable from a fresh
        // one.
        EXPECT_TRUE (sameBits (next, expected));
        EXPECT_GT (next.getMagnitude (0, 0, 256), 0.05f);
    }
}

TEST (EngineBlocks, FiniteSamplesWhoseSumOverflowsSilenceTheBlock)
{
    // At depth 0 (full band) with width 100 and pan 0, the output is the input within
    // float rounding, so the block's samples are chosen directly. Every sample stays
    // finite; only the float sum of channel 0's samples in order, then channel 1's, can
    // overflow. The same samples processed in parts of 15, whose sums stay finite, come
    // out finite and loud: the silence of the whole block comes from its sum alone.
    const struct { const char* what; int channels, length; float left, right; bool silenced; } rows[] = {
        { "1e37 on both channels", 2, 256, 1.0e37f, 1.0e37f, true },
        { "channel 0's 36 samples overflow before channel 1's cancel them", 2, 36, 1.0e37f, -1.0e37f, true },
        { "30 samples a channel stay below the largest float", 2, 30, 1.0e37f, -1.0e37f, false },
        { "one channel of 40 samples", 1, 40, -1.0e37f, 0.0f, true },
        { "one channel of 30 samples", 1, 30, -1.0e37f, 0.0f, false },
    };

    // Fills every sample of channel 0 with left and, when there is one, every sample of channel 1
    // with right.
    const auto fill = [] (juce::AudioBuffer<float>& buffer, float left, float right)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            buffer.setSample (0, i, left);

            if (buffer.getNumChannels() > 1)
                buffer.setSample (1, i, right);
        }
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);

        // Prepared at depth 0 and run through silence until no ramp is left, so that the
        // coefficients no longer depend on how the samples are split into blocks.
        StageProcessor whole, parts;

        // Both processors get the same history, so their blocks can be compared.
        for (auto* p : { &whole, &parts })
        {
            setRaw (*p, { 0.0f, 2.0f, 0.0f, 100.0f });
            p->prepareToPlay (48000.0, 256);
            // 4800 samples at 48 kHz are 100 ms, more than the 30 ms ramps.
            juce::AudioBuffer<float> silence (row.channels, 4800);
            silence.clear();
            process (*p, silence);

            // Checks that every ramp has finished before the test blocks, apart from channel 1's
            // edges in the one-channel rows.
            for (auto* v : allSmoothed (*p))
            {
                // With one channel only the first channel's edges advance.
                if (row.channels == 1 && (v == &p->lowEdge[1] || v == &p->highEdge[1]))
                    continue;
                ASSERT_FALSE (v->isSmoothing());
            }

            // Full band fully on means the output is the dry input times the pan gains, which are
            // about 1 at pan 0.
            ASSERT_EQ (p->fullBandMix.getCurrentValue(), 1.0f);
            // A known level, so that a silenced block must leave exactly 0.375.
            p->outputLevel.store (0.5f);
        }

        // Worked sums: 256 or 36 samples of 1e37 reach 3.6e38 or more, beyond the largest float
        // (about 3.4e38), and once infinite the sum stays infinite. 30 samples reach 3e38, and 40
        // samples of -1e37 reach -4e38.
        juce::AudioBuffer<float> buffer (row.channels, row.length);
        fill (buffer, row.left, row.right);
        process (whole, buffer);

        if (row.silenced)
        {
            for (int ch = 0; ch < row.channels; ++ch)
                for (int i = 0; i < row.length; ++i)
                    ASSERT_EQ (buffer.getSample (ch, i), 0.0f) << ch << " " << i;

            EXPECT_EQ (whole.outputLevel.load(), 0.5f * 0.75f);

            EXPECT_TRUE (allFiltersAtZero (whole));
        }
        else
        {
            // A tolerance of 1e31 is about one part in a million of 1e37, enough for the float
            // rounding of the pass-through.
            for (int ch = 0; ch < row.channels; ++ch)
                EXPECT_NEAR (buffer.getSample (ch, row.length - 1), ch == 0 ? row.left : row.right, 1.0e31f);

            EXPECT_NEAR (whole.outputLevel.load(), 1.0e37f, 1.0e31f);
        }

        // Parts of 15 samples sum to at most 1.5e38 per channel, so each part passes through
        // unsilenced.
        for (int pos = 0; pos < row.length; pos += 15)
        {
            const int length = std::min (15, row.length - pos);
            juce::AudioBuffer<float> part (row.channels, length);
            fill (part, row.left, row.right);
            process (parts, part);

            for (int ch = 0; ch < row.channels; ++ch)
                for (int i = 0; i < length; ++i)
                    ASSERT_NEAR (part.getSample (ch, i), ch == 0 ? row.left : row.right, 1.0e31f)
                        << "channel " << ch << ", sample " << pos + i;
        }
    }
}

TEST (EngineBlocks, UnchangedTargetsLetARampRunItsCourse)
{
    StageProcessor p;
    // Preparation at width 50 and depth 45. Depth 80 and width 20 are stored next, so the first
    // block starts ramps of both.
    setRaw (p, { 0.0f, 2.0f, 45.0f, 50.0f });
    p.prepareToPlay (44100.0, 100);

    p.depthValue->store (80.0f);
    p.widthValue->store (20.0f);
    juce::AudioBuffer<float> buffer (2, 100);

    // 1323 steps for the resonance, 882 for the width: blocks of 100 with unchanged
    // parameters do not restart them.
    for (int block = 0; block < 9; ++block)
    {
        // Nine blocks of 100 are 900 samples: past the 882-step width ramp but short of the
        // 1323-step resonance ramp.
        fillSignal (buffer, block * 100, 44100.0);
        process (p, buffer);
    }

    EXPECT_FALSE (p.stereoWidth.isSmoothing());
    // Width 20 percent gives a stereo width target of 0.2.
    EXPECT_FLOAT_EQ (p.stereoWidth.getCurrentValue(), 0.2f);
    EXPECT_TRUE (p.resonance.isSmoothing());

    for (int block = 9; block < 14; ++block)
    {
        fillSignal (buffer, block * 100, 44100.0);
        process (p, buffer);
    }

    // Fourteen blocks are 1400 samples, past 1323.
    EXPECT_FALSE (p.resonance.isSmoothing());
    // Resonance at depth 80 is 0.8 times 0.5 plus 0.7071, which is 1.1071.
    EXPECT_FLOAT_EQ (p.resonance.getCurrentValue(), 1.1071f);

    // A width a float step away whose fraction is within the target rule's tolerance
    // leaves a running width ramp alone.
    p.widthValue->store (50.0f);
    // Width back to 50 starts a new ramp from 0.2 toward 0.5.
    setTargetsOnly (p);
    ASSERT_TRUE (p.stereoWidth.isSmoothing());
    const float oldTarget = p.stereoWidth.getTargetValue();

    float nearby = 50.0f;

    // Steps upward from 50 until the width times 0.01 first differs from 0.5 as a float.
    do
        nearby = std::nextafter (nearby, 100.0f);
    while (nearby * 0.01f == 50.0f * 0.01f);

    // The found width's fraction is within half an epsilon of the running target, inside the
    // target rule's tolerance.
    ASSERT_LE (std::abs (nearby * 0.01f - oldTarget), std::numeric_limits<float>::epsilon() * 0.5f);

    // A copy of the ramp before the near-identical target is stored.
    auto untouched = p.stereoWidth;
    p.widthValue->store (nearby);
    setTargetsOnly (p);

    EXPECT_EQ (p.stereoWidth.getTargetValue(), oldTarget);
    // Both ramps must give the same value after 500 steps, so the step size must not have changed.
    EXPECT_EQ (p.stereoWidth.skip (500), untouched.skip (500));
}

TEST (EnginePreparation, SecondPreparationStartsAfresh)
{
    // The same raw settings on both processors, so their preparations can be compared.
    const Settings settings { -30.0f, 1.0f, 70.0f, 80.0f };
    StageProcessor used, fresh;
    setRaw (used, settings);
    setRaw (fresh, settings);

    used.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);

    for (int start = 0; start < 1024; start += 256)
    {
        fillSignal (buffer, start, 48000.0);
        process (used, buffer);
    }

    // Depth 20 moves the compensation, so a ramp is running when the second preparation comes.
    used.depthValue->store (20.0f);
    process (used, buffer);
    ASSERT_TRUE (used.compensation.isSmoothing());
    // The filters hold state from the loud blocks, so a reset by preparation can be seen.
    ASSERT_FALSE (hasZeroState (used.highPassFilters[0]));

    // The depth is put back before preparing again, so both processors prepare from the same
    // settings.
    used.depthValue->store (70.0f);
    used.prepareToPlay (48000.0, 256);
    fresh.prepareToPlay (48000.0, 256);

    // The second preparation must end every ramp and clear every filter.
    for (auto* v : allSmoothed (used))
        EXPECT_FALSE (v->isSmoothing());

    EXPECT_TRUE (allFiltersAtZero (used));

    juce::AudioBuffer<float> a (2, 256), b (2, 256);
    fillSignal (a, 0, 48000.0);
    fillSignal (b, 0, 48000.0);
    process (used, a);
    process (fresh, b);
    // After the second preparation the used processor is bit-identical to a fresh one.
    EXPECT_TRUE (sameBits (a, b));
}

//==============================================================================
TEST (EngineChannels, OneChannelBufferAtDepth0ComesBackExactly)
{
    StageProcessor p;
    useMonoInput (p, true);
    // Pan 70 and band 3 are there to show that neither has an effect on a one-channel block at
    // depth 0.
    setRaw (p, { 70.0f, 3.0f, 0.0f, 100.0f });
    p.prepareToPlay (44100.0, 256);

    for (int start = 0; start < 2048; start += 256)
    {
        juce::AudioBuffer<float> buffer (1, 256);
        fillSignal (buffer, start, 44100.0);
        const juce::AudioBuffer<float> input (buffer);
        process (p, buffer);
        // Depth 0 puts full band fully on, so each sample comes back unchanged, bit for bit.
        ASSERT_TRUE (sameBits (buffer, input));
    }

    // One channel: the second channel's edges get targets but do not move.
    p.depthValue->store (60.0f);
    juce::AudioBuffer<float> buffer (1, 256);
    fillSignal (buffer, 0, 44100.0);
    // Channel 1's lower edge before the block; with one channel it must not move.
    const float low1 = p.lowEdge[1].getCurrentValue();
    process (p, buffer);
    EXPECT_TRUE (p.lowEdge[1].isSmoothing());
    // The target changed but no step was taken, since only the first channel's edges are advanced.
    EXPECT_EQ (p.lowEdge[1].getCurrentValue(), low1);
    // Channel 0's edge did advance, and it now differs from channel 1's.
    EXPECT_NE (p.lowEdge[0].getCurrentValue(), low1);
}

TEST (EngineChannels, StereoAtDepth0PassesTheWidthAndPanStage)
{
    const struct { float pan, width; } rows[] = { { 0.0f, 100.0f }, { 0.0f, 0.0f }, { -100.0f, 100.0f } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.pan) + " " + juce::String (row.width));
        StageProcessor p;
        setRaw (p, { row.pan, 2.0f, 0.0f, row.width });
        p.prepareToPlay (44100.0, 256);

        juce::AudioBuffer<float> buffer (2, 256);
        fillSignal (buffer, 0, 44100.0);
        const juce::AudioBuffer<float> input (buffer);
        process (p, buffer);

        for (int i = 0; i < 256; ++i)
        {
            // At depth 0 the engine output must equal the width and pan stage applied to the raw
            // input.
            const float l = input.getSample (0, i), r = input.getSample (1, i);
            const float mid = (l + r) * 0.5f, side = (l - r) * 0.5f * row.width * 0.01f;
            // Only pan 0 and -100 appear here, so the gains are 1 and 1, or the square root of 2
            // and 0.
            const float gL = row.pan < 0.0f ? 1.4142135f : 1.0f, gR = row.pan < 0.0f ? 0.0f : 1.0f;
            // A tolerance of 1e-6 covers the rounding of the full-band mix and of the float gains.
            EXPECT_NEAR (buffer.getSample (0, i), (mid + side) * gL, 1.0e-6f);
            EXPECT_NEAR (buffer.getSample (1, i), (mid - side) * gR, 1.0e-6f);
        }
    }
}

TEST (EngineChannels, MonoInputFeedsBothChannelsAndExtraChannelsAreSilent)
{
    // Mono in, stereo out: channel 1 is overwritten with channel 0 first, so whatever it
    // held (here a NaN) never reaches the output; at width 0 and pan 0 the two match.
    StageProcessor p;
    // Mono in, stereo out, so channel 1 is filled from channel 0 before processing.
    useMonoInput (p, false);
    // Width 0 and pan 0 make the two output channels bit-identical.
    setRaw (p, { 0.0f, 2.0f, 45.0f, 0.0f });
    p.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    fillSignal (buffer, 0, 48000.0);
    // This NaN would trip the guard if channel 1 were read before being overwritten.
    buffer.setSample (1, 10, std::numeric_limits<float>::quiet_NaN());
    process (p, buffer);

    EXPECT_GT (buffer.getMagnitude (0, 0, 256), 0.05f);
    // memcmp checks that the two channels match bit for bit.
    EXPECT_EQ (std::memcmp (buffer.getReadPointer (0), buffer.getReadPointer (1), 256 * sizeof (float)), 0);

    // Four channels: 2 and 3 come out as zeros and do not count towards the level.
    StageProcessor q;
    // Default bus layout; the four-channel buffer is processed with it as it is.
    q.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> four (4, 256);
    four.clear();
    // A quiet signal of 0.01 gain on all four channels; channels 2 and 3 are then made loud.
    fillSignal (four, 0, 48000.0, 0.01f);
    // Channels 2 and 3 are raised about a thousand times, so they would dominate the level if they
    // counted.
    four.applyGain (2, 0, 256, 1000.0f);
    four.applyGain (3, 0, 256, 1000.0f);
    process (q, four);

    EXPECT_EQ (four.getMagnitude (2, 0, 256), 0.0f);
    EXPECT_EQ (four.getMagnitude (3, 0, 256), 0.0f);
    EXPECT_GT (q.outputLevel.load(), 0.0f);
    // The level is the louder of channels 0 and 1 alone, with no decay to add since the previous
    // level starts lower.
    EXPECT_EQ (q.outputLevel.load(), std::max (four.getMagnitude (0, 0, 256), four.getMagnitude (1, 0, 256)));
}

//==============================================================================
TEST (EngineRealTime, NoAllocationWithinThePreparedBlockSize)
{
    // The counter is inactive in some builds, and the test skips there rather than report a count
    // it cannot make.
    if (! AllocationCounter::isActive())
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";

    for (const int channels : { 1, 2, 4 })
    {
        SCOPED_TRACE (channels);
        StageProcessor p;
        // Prepared for 512 samples, the largest block used below.
        p.prepareToPlay (48000.0, 512);

        std::vector<juce::AudioBuffer<float>> buffers;

        // The buffers are allocated before the counter starts, so only processing is counted. The
        // lengths include 0 and 1 and stay within the prepared size.
        for (const int length : { 512, 100, 0, 1, 511, 37 })
        {
            buffers.emplace_back (channels, length);
            fillSignal (buffers.back(), 0, 48000.0);
        }

        // buffers[3] has one sample, and its infinity sends that block through the guard's reset
        // and clear.
        buffers[3].setSample (0, 0, std::numeric_limits<float>::infinity());
        juce::MidiBuffer midi;

        // Allocations are counted from here until the count is read.
        AllocationCounter counter;

        for (int round = 0; round < 8; ++round)
            for (auto& buffer : buffers)
            {
                // Every parameter moves before every block.
                p.panValue->store ((float) (round * 25 - 100));
                // Pan runs from -100 up to 75, height cycles through 0 to 4, depth from 0 to 91,
                // and width from 100 down to 23, so targets and ramps change every round.
                p.heightValue->store ((float) (round % 5));
                p.depthValue->store ((float) (round * 13));
                p.widthValue->store ((float) (100 - round * 11));
                // Called directly, reusing one MIDI buffer, so the test itself allocates nothing
                // inside the loop.
                p.processBlock (buffer, midi);
            }

        // No allocation at all across 48 blocks, including the empty one and the guarded one.
        EXPECT_EQ (counter.count(), 0u);
    }
}

TEST (EngineRealTime, FilterStateSnapsToZeroInSilence)
{
    StageProcessor p;
    // 441 samples are 10 ms at 44.1 kHz, so the sub-block split stays the same from block to
    // block.
    p.prepareToPlay (44100.0, 441);

    juce::AudioBuffer<float> buffer (2, 441);
    fillSignal (buffer, 0, 44100.0);
    process (p, buffer);

    // Copies of the filters as they stand after the loud block, to be run on the same
    // silence without snapping.
    auto hp0 = p.highPassFilters[0], lp0 = p.lowPassFilters[0];

    // 0.2 s of silence: the slowest mode (the 82.6 Hz high-pass) has fallen far below
    // 1e-8 but, unsnapped, is still a normal float.
    for (int block = 0; block < 20; ++block)
    {
        // Silence from here on; the filters only decay.
        buffer.clear();
        // Twenty blocks of 441 samples are 0.2 s of silence.
        process (p, buffer);
    }

    {
        // Denormals flush to zero here, so whatever state the copies keep is held in normal
        // floats, not in denormals.
        juce::ScopedNoDenormals noDenormals;

        // The copies run the same 8820 samples of silence as the engine, but never snap.
        for (int i = 0; i < 20 * 441; ++i)
            lp0.processSample (0, hp0.processSample (0, 0.0f));
    }

    // Without snapping, the state is still non-zero.
    EXPECT_FALSE (hasZeroState (hp0));

    // The engine's snapping has brought all four filters exactly to zero.
    EXPECT_TRUE (allFiltersAtZero (p));

    // The last silent block comes out as exact zeros.
    EXPECT_EQ (buffer.getMagnitude (0, 441), 0.0f);
}
