#include "StageProcessor.h"

#include "Pocket.h"
#include "StageEditor.h"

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

void StageProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    juce::ignoreUnused (sampleRate, samplesPerBlock);
}

void StageProcessor::releaseResources() {}

void StageProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ignoreUnused (buffer);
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
    auto copy = parameters.copyState();

    if (auto element = copy.createXml())
        copyXmlToBinary (*element, destData);
}

void StageProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto element = getXmlFromBinary (data, sizeInBytes))
        if (element->hasTagName (parameters.state.getType()))
            parameters.replaceState (juce::ValueTree::fromXml (*element));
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
