#include "StageProcessor.h"

#include "Pocket.h"
#include "SmoothedTarget.h"
#include "StateBlock.h"
#include "StageEditor.h"

#include <cmath>
#include <cstring>

StageProcessor::StageProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("PARAMS"), createParameterLayout())
{
    panValue = parameters.getRawParameterValue ("pan");
    heightValue = parameters.getRawParameterValue ("height");
    depthValue = parameters.getRawParameterValue ("depth");
    widthValue = parameters.getRawParameterValue ("width");
}

StageProcessor::~StageProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout StageProcessor::createParameterLayout()
{
    juce::StringArray heightChoices;

    for (int i = 0; i < numBands; ++i)
        heightChoices.add (juce::String (bandNames[i]) + "  " + juce::String (juce::roundToInt (bandCentresHz[i])) + " Hz");

    const auto percent = juce::AudioParameterFloatAttributes().withLabel ("%");

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
    params.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("pan", 1), "Pan",
                                                                   juce::NormalisableRange<float> (-100.0f, 100.0f, 0.0f, 1.0f, false),
                                                                   0.0f, percent));
    params.push_back (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID ("height", 1), "Height",
                                                                    heightChoices, 2,
                                                                    juce::AudioParameterChoiceAttributes()));
    params.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("depth", 1), "Depth",
                                                                   juce::NormalisableRange<float> (0.0f, 100.0f, 0.0f, 1.0f, false),
                                                                   45.0f, percent));
    params.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("width", 1), "Width",
                                                                   juce::NormalisableRange<float> (0.0f, 100.0f, 0.0f, 1.0f, false),
                                                                   100.0f, percent));

    return { params.begin(), params.end() };
}

//==============================================================================
const juce::String StageProcessor::getName() const { return "Dalvane"; }

namespace
{
/** What one block (or a preparation) derives from the four raw parameter values. */
struct BlockSettings
{
    float panFraction, depthFraction, widthFraction;
    int bandIndex;
    Pocket pocket;
    float upperEdgeLimit, lowerEdgeBound;
    float spread;
    float panAngle;
};

/** One load of a raw value. A NaN that a faulty host may send counts as 0, which
    lies in every parameter's range, so that nothing downstream sees it. */
float loadRawValue (const std::atomic<float>* raw) noexcept
{
    const float value = raw->load();
    return std::isnan (value) ? 0.0f : value;
}

/** The band of a raw height: nearest index, halves away from zero, clamped to 0..4.
    Decided on the float first so that huge or infinite values cannot reach lroundf. */
int getBandIndex (float height) noexcept
{
    if (! (height >= 0.5f))
        return 0;

    if (height >= (float) numBands - 1.5f)
        return numBands - 1;

    return juce::jlimit (0, numBands - 1, (int) std::lroundf (height));
}

BlockSettings deriveSettings (float pan, float depth, float width, float height, double sampleRate) noexcept
{
    BlockSettings s;
    s.panFraction = juce::jlimit (-1.0f, 1.0f, pan * 0.01f);
    s.depthFraction = juce::jlimit (0.0f, 1.0f, depth * 0.01f);
    s.widthFraction = juce::jlimit (0.0f, 1.0f, width * 0.01f);
    s.bandIndex = getBandIndex (height);
    s.pocket = computePocket (bandCentresHz[s.bandIndex], s.depthFraction);
    s.upperEdgeLimit = (float) std::min (sampleRate * 0.5 * 0.88, 20000.0);
    s.lowerEdgeBound = s.upperEdgeLimit * 0.9f;
    s.spread = s.widthFraction * 0.18f * s.depthFraction;
    s.panAngle = (s.panFraction + 1.0f) * 0.25f * 3.1415927f;
    return s;
}

float getResonanceFor (const BlockSettings& s) noexcept  { return s.depthFraction * 0.5f + 0.7071f; }
float getLeftGainFor (const BlockSettings& s) noexcept   { return std::cos (s.panAngle) * 1.4142135f; }
float getRightGainFor (const BlockSettings& s) noexcept  { return std::sin (s.panAngle) * 1.4142135f; }

void prepareFilter (juce::dsp::StateVariableTPTFilter<float>& filter, double sampleRate, int samplesPerBlock,
                    juce::dsp::StateVariableTPTFilterType type)
{
    filter.prepare ({ sampleRate, (juce::uint32) juce::jmax (0, samplesPerBlock), 1 });
    filter.setType (type);
    filter.reset();
}
} // namespace

void StageProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    currentSampleRate = sampleRate;
    subBlockSize = juce::jlimit (8, 64, juce::roundToInt (sampleRate * 0.0007));

    const float pan = loadRawValue (panValue);
    const float depth = loadRawValue (depthValue);
    const float width = loadRawValue (widthValue);
    const float height = loadRawValue (heightValue);
    const auto settings = deriveSettings (pan, depth, width, height, sampleRate);
    const auto& pocket = settings.pocket;

    // The edges start at the pocket's own edges, without the spread or the block bounds.
    // Below 44.1 kHz the pocket's upper edge (up to 22 kHz) can lie at or above half the
    // sample rate, where a cutoff is not valid, so there they start within the bounds.
    const bool boundStartEdges = sampleRate < 44100.0;
    const float lowStart = boundStartEdges ? juce::jlimit (15.0f, settings.lowerEdgeBound, pocket.lowHz) : pocket.lowHz;
    const float highStart = boundStartEdges ? juce::jlimit (30.0f, settings.upperEdgeLimit, pocket.highHz) : pocket.highHz;

    for (size_t ch = 0; ch < 2; ++ch)
    {
        prepareFilter (highPassFilters[ch], sampleRate, samplesPerBlock, juce::dsp::StateVariableTPTFilterType::highpass);
        prepareFilter (lowPassFilters[ch], sampleRate, samplesPerBlock, juce::dsp::StateVariableTPTFilterType::lowpass);

        lowEdge[ch].reset (sampleRate, 0.03);
        lowEdge[ch].setCurrentAndTargetValue (lowStart);
        highEdge[ch].reset (sampleRate, 0.03);
        highEdge[ch].setCurrentAndTargetValue (highStart);
    }

    dryBuffer.setSize (2, juce::jmax (1, samplesPerBlock), false, false, true);

    compensation.reset (sampleRate, 0.03);
    compensation.setCurrentAndTargetValue (getPocketCompensation (pocket));

    resonance.reset (sampleRate, 0.03);
    resonance.setCurrentAndTargetValue (getResonanceFor (settings));

    fullBandMix.reset (sampleRate, 0.015);
    fullBandMix.setCurrentAndTargetValue (depth <= 0.0001f ? 1.0f : 0.0f);

    stereoWidth.reset (sampleRate, 0.02);
    stereoWidth.setCurrentAndTargetValue (settings.widthFraction);
    leftGain.reset (sampleRate, 0.02);
    leftGain.setCurrentAndTargetValue (getLeftGainFor (settings));
    rightGain.reset (sampleRate, 0.02);
    rightGain.setCurrentAndTargetValue (getRightGainFor (settings));
}

void StageProcessor::releaseResources() {}

namespace
{
using Filter = juce::dsp::StateVariableTPTFilter<float>;
using Smoothed = juce::SmoothedValue<float>;

/** Brings a filter to a new resonance and cutoff. Each setter recomputes all the
    coefficients (a tangent), so a value that has not moved since the last sub-block
    is not set again: the coefficients come out the same either way. */
void setCoefficients (Filter& filter, float newResonance, float newCutoff)
{
    if (filter.getResonance() != newResonance)
        filter.setResonance (newResonance);

    if (filter.getCutoffFrequency() != newCutoff)
        filter.setCutoffFrequency (newCutoff);
}

/** Runs a sub-block of both channels through their high-pass and low-pass filters.
    Each filter's recurrence waits on its own previous result, so the four chains are
    advanced side by side, one sample at a time, letting the processor overlap them.
    Every filter still sees the same samples in the same order as when each runs
    through the whole sub-block in turn, so the output is the same to the bit. */
void filterStereo (Filter& hp0, Filter& lp0, Filter& hp1, Filter& lp1, float* left, float* right, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float l = hp0.processSample (0, left[i]);
        const float r = hp1.processSample (0, right[i]);
        left[i] = lp0.processSample (0, l);
        right[i] = lp1.processSample (0, r);
    }
}

void filterMono (Filter& hp, Filter& lp, float* samples, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = lp.processSample (0, hp.processSample (0, samples[i]));
}

/** The smoothed values of the mix stage, advanced once per sample in this order. */
struct MixRamps
{
    Smoothed& compensation;
    Smoothed& fullBandMix;
    Smoothed& stereoWidth;
    Smoothed& leftGain;
    Smoothed& rightGain;

    bool anySmoothing() const noexcept
    {
        return compensation.isSmoothing() || fullBandMix.isSmoothing() || stereoWidth.isSmoothing()
            || leftGain.isSmoothing() || rightGain.isSmoothing();
    }
};

inline float getWet (float c, float f, float filtered, float dry) noexcept
{
    return (c * filtered - dry) * (1.0f - f) + dry;
}

inline void placePair (float wetL, float wetR, float w, float gL, float gR, float& left, float& right) noexcept
{
    const float mid = (wetR + wetL) * 0.5f;
    const float side = (wetL - wetR) * 0.5f * w;
    left = (side + mid) * gL;
    right = (mid - side) * gR;
}

void mixStereo (MixRamps& ramps, float* left, float* right, const float* dryLeft, const float* dryRight, int numSamples)
{
    if (! ramps.anySmoothing())
    {
        // With no ramp running each value stays at its target, as getNextValue would
        // return it; the loop then needs no per-sample bookkeeping.
        const float c = ramps.compensation.getTargetValue();
        const float f = ramps.fullBandMix.getTargetValue();
        const float w = ramps.stereoWidth.getTargetValue();
        const float gL = ramps.leftGain.getTargetValue();
        const float gR = ramps.rightGain.getTargetValue();

        for (int i = 0; i < numSamples; ++i)
            placePair (getWet (c, f, left[i], dryLeft[i]), getWet (c, f, right[i], dryRight[i]), w, gL, gR, left[i], right[i]);

        return;
    }

    // The ramps advance on local copies, which can stay in registers while the samples
    // are written, and are stored back at the end.
    auto compensation = ramps.compensation, fullBandMix = ramps.fullBandMix, stereoWidth = ramps.stereoWidth,
         leftGain = ramps.leftGain, rightGain = ramps.rightGain;

    for (int i = 0; i < numSamples; ++i)
    {
        const float c = compensation.getNextValue();
        const float f = fullBandMix.getNextValue();
        const float w = stereoWidth.getNextValue();
        const float gL = leftGain.getNextValue();
        const float gR = rightGain.getNextValue();

        placePair (getWet (c, f, left[i], dryLeft[i]), getWet (c, f, right[i], dryRight[i]), w, gL, gR, left[i], right[i]);
    }

    ramps.compensation = compensation;
    ramps.fullBandMix = fullBandMix;
    ramps.stereoWidth = stereoWidth;
    ramps.leftGain = leftGain;
    ramps.rightGain = rightGain;
}

void mixMono (MixRamps& ramps, float* samples, const float* dry, int numSamples)
{
    if (! ramps.anySmoothing())
    {
        const float c = ramps.compensation.getTargetValue();
        const float f = ramps.fullBandMix.getTargetValue();

        for (int i = 0; i < numSamples; ++i)
            samples[i] = getWet (c, f, samples[i], dry[i]);

        return;
    }

    auto compensation = ramps.compensation, fullBandMix = ramps.fullBandMix, stereoWidth = ramps.stereoWidth,
         leftGain = ramps.leftGain, rightGain = ramps.rightGain;

    // Width and pan do not act on one channel, but their ramps advance as with two.
    for (int i = 0; i < numSamples; ++i)
    {
        const float c = compensation.getNextValue();
        const float f = fullBandMix.getNextValue();
        stereoWidth.getNextValue();
        leftGain.getNextValue();
        rightGain.getNextValue();

        samples[i] = getWet (c, f, samples[i], dry[i]);
    }

    ramps.compensation = compensation;
    ramps.fullBandMix = fullBandMix;
    ramps.stereoWidth = stereoWidth;
    ramps.leftGain = leftGain;
    ramps.rightGain = rightGain;
}

/** The bits of the largest magnitude among the samples. The bits of a float's
    magnitude are ordered as the magnitudes are, and the bits of infinity and of every
    NaN lie above those of the largest finite float. */
juce::uint32 getLargestMagnitudeBits (const float* samples, int numSamples) noexcept
{
    juce::uint32 largest = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        juce::uint32 bits;
        std::memcpy (&bits, samples + i, sizeof (bits));
        largest = std::max (largest, bits & 0x7fffffffu);
    }

    return largest;
}

constexpr juce::uint32 infinityBits = 0x7f800000u;

/** Whether the float sum of the processed channels, channel 0's samples in order,
    then channel 1's, is infinite or NaN; the block's peak goes to `peak`.

    Any non-finite sample makes the sum non-finite. Otherwise the sum can only
    overflow when the samples are huge, so it is added up only then. */
bool isSumNotFinite (const juce::AudioBuffer<float>& buffer, int numProcessed, int numSamples, float& peak) noexcept
{
    juce::uint32 largest = 0;

    for (int ch = 0; ch < numProcessed; ++ch)
        largest = std::max (largest, getLargestMagnitudeBits (buffer.getReadPointer (ch), numSamples));

    if (largest >= infinityBits)
        return true;

    std::memcpy (&peak, &largest, sizeof (peak));

    // n finite samples of magnitude at most p add up to at most about n * p.
    if ((double) peak * (double) numSamples * (double) numProcessed < 1.0e37)
        return false;

    float sum = 0.0f;

    for (int ch = 0; ch < numProcessed; ++ch)
    {
        const auto* samples = buffer.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
            sum += samples[i];
    }

    return ! std::isfinite (sum);
}
} // namespace

void StageProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const int numProcessed = juce::jmin (numChannels, 2);

    if (getTotalNumInputChannels() == 1 && numChannels >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);

    for (int ch = 2; ch < numChannels; ++ch)
        buffer.clear (ch, 0, numSamples);

    const float pan = loadRawValue (panValue);
    const float depth = loadRawValue (depthValue);
    const float width = loadRawValue (widthValue);
    const float height = loadRawValue (heightValue);
    const auto settings = deriveSettings (pan, depth, width, height, currentSampleRate);
    const auto& pocket = settings.pocket;

    // Channel 0's pocket moves down by the spread and channel 1's up, in octaves.
    const float down = std::exp2 (-settings.spread);
    const float up = std::exp2 (settings.spread);

    setSmoothedTarget (lowEdge[0], juce::jlimit (15.0f, settings.lowerEdgeBound, pocket.lowHz * down));
    setSmoothedTarget (highEdge[0], juce::jlimit (30.0f, settings.upperEdgeLimit, pocket.highHz * down));
    setSmoothedTarget (lowEdge[1], juce::jlimit (15.0f, settings.lowerEdgeBound, pocket.lowHz * up));
    setSmoothedTarget (highEdge[1], juce::jlimit (30.0f, settings.upperEdgeLimit, pocket.highHz * up));
    setSmoothedTarget (resonance, getResonanceFor (settings));
    setSmoothedTarget (fullBandMix, (pocket.lowHz <= 20.4f && pocket.highHz >= settings.upperEdgeLimit) ? 1.0f : 0.0f);
    setSmoothedTarget (compensation, getPocketCompensation (pocket));
    setSmoothedTarget (stereoWidth, settings.widthFraction);
    setSmoothedTarget (leftGain, getLeftGainFor (settings));
    setSmoothedTarget (rightGain, getRightGainFor (settings));

    dryBuffer.setSize (2, numSamples, false, false, true);

    for (int ch = 0; ch < numProcessed; ++ch)
        dryBuffer.copyFrom (ch, 0, buffer, ch, 0, numSamples);

    // Filtering in sub-blocks, each with the coefficients the ramps reach at its end.
    for (int pos = 0; pos < numSamples; pos += subBlockSize)
    {
        const int m = juce::jmin (subBlockSize, numSamples - pos);
        const float r = resonance.skip (m);

        for (size_t ch = 0; ch < (size_t) numProcessed; ++ch)
        {
            const float low = lowEdge[ch].skip (m);
            const float high = highEdge[ch].skip (m);
            setCoefficients (highPassFilters[ch], r, low);
            setCoefficients (lowPassFilters[ch], r, high);
        }

        if (numProcessed == 2)
            filterStereo (highPassFilters[0], lowPassFilters[0], highPassFilters[1], lowPassFilters[1],
                          buffer.getWritePointer (0, pos), buffer.getWritePointer (1, pos), m);
        else if (numProcessed == 1)
            filterMono (highPassFilters[0], lowPassFilters[0], buffer.getWritePointer (0, pos), m);

        for (size_t ch = 0; ch < (size_t) numProcessed; ++ch)
        {
            highPassFilters[ch].snapToZero();
            lowPassFilters[ch].snapToZero();
        }
    }

    MixRamps ramps { compensation, fullBandMix, stereoWidth, leftGain, rightGain };

    if (numProcessed == 2)
        mixStereo (ramps, buffer.getWritePointer (0), buffer.getWritePointer (1),
                   dryBuffer.getReadPointer (0), dryBuffer.getReadPointer (1), numSamples);
    else if (numProcessed == 1)
        mixMono (ramps, buffer.getWritePointer (0), dryBuffer.getReadPointer (0), numSamples);

    // A block that is not finite clears the filters and is silenced, every channel.
    float peak = 0.0f;

    if (isSumNotFinite (buffer, numProcessed, numSamples, peak))
    {
        highPassFilters[0].reset();
        lowPassFilters[0].reset();
        highPassFilters[1].reset();
        lowPassFilters[1].reset();
        buffer.clear();
        peak = 0.0f;
    }

    outputLevel.store (juce::jmax (outputLevel.load() * 0.75f, peak));
}

double StageProcessor::getTailLengthSeconds() const { return 0.0; }
bool StageProcessor::acceptsMidi() const { return false; }
bool StageProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* StageProcessor::createEditor() { return new StageEditor (*this); }
bool StageProcessor::hasEditor() const { return true; }

int StageProcessor::getNumPrograms() { return 1; }
int StageProcessor::getCurrentProgram() { return 0; }
void StageProcessor::setCurrentProgram (int) {}

const juce::String StageProcessor::getProgramName (int index)
{
    // The VST3 wrapper publishes the one program as a program list, and hosts and
    // VST3's own checks treat a nameless program as an error.
    return index == 0 ? juce::String ("Default") : juce::String();
}

void StageProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void StageProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock lock (stateLock);
    StateBlock::save (parameters, destData);
}

void StageProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const juce::ScopedLock lock (stateLock);

    // The host calls this across the VST3 interface, which no exception may cross: a restore
    // that fails for want of memory has put the state back as it was, like a refused block.
    try
    {
        StateBlock::restore (parameters, data, sizeInBytes, stateBinding.keepsTextsAsWritten());
    }
    catch (...)
    {
    }
}

//==============================================================================
bool StageProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    if (out != mono && out != stereo)
        return false;

    if (in != mono && in != stereo)
        return false;

    if (out == mono && in != mono)
        return false;

    return true;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new StageProcessor();
}
