#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "StateBinding.h"

#include <array>
#include <atomic>

/** The plug-in's audio processor: one per instance, created by the VST3 wrapper
    through createPluginFilter. It owns the parameter tree, the pocket filters and
    the smoothed values of the signal path, and the output level the editor shows.

    The fields are public: the editor reaches `parameters` and `outputLevel`
    directly, and the tests read the signal path's state off them. Only the
    audio path writes the signal-path fields.
*/
class StageProcessor final : public juce::AudioProcessor
{
public:
    StageProcessor();
    ~StageProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;

    std::atomic<float> outputLevel { 0.0f };

    std::array<juce::dsp::StateVariableTPTFilter<float>, 2> highPassFilters;
    std::array<juce::dsp::StateVariableTPTFilter<float>, 2> lowPassFilters;

    juce::AudioBuffer<float> dryBuffer;

    std::array<juce::SmoothedValue<float>, 2> lowEdge;
    std::array<juce::SmoothedValue<float>, 2> highEdge;
    juce::SmoothedValue<float> compensation;
    juce::SmoothedValue<float> fullBandMix;
    juce::SmoothedValue<float> stereoWidth;
    juce::SmoothedValue<float> leftGain;
    juce::SmoothedValue<float> rightGain;
    juce::SmoothedValue<float> resonance;

    double currentSampleRate = 44100.0;
    int subBlockSize = 32;

    std::atomic<float>* panValue = nullptr;
    std::atomic<float>* heightValue = nullptr;
    std::atomic<float>* depthValue = nullptr;
    std::atomic<float>* widthValue = nullptr;

    /** Held while the state tree is saved or restored, and by the editor while it reads
        or writes the tree's "theme": a host may save or restore from a thread of its own
        while the editor touches the tree on the message thread, and a restore replaces
        the whole tree. Never taken on the audio thread. */
    juce::CriticalSection stateLock;

private:
    StateBinding stateBinding { parameters };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StageProcessor)
};
