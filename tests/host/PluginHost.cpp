#include "PluginHost.h"

#include <gtest/gtest.h>

namespace host
{
juce::String pluginPath()
{
    return DALVANE_VST3_PATH;
}

juce::PluginDescription describePlugin()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, pluginPath());

    EXPECT_EQ (found.size(), 1) << "scanning " << pluginPath();
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

std::unique_ptr<juce::AudioPluginInstance> createPlugin (double sampleRate, int blockSize, juce::String& error)
{
    juce::VST3PluginFormat format;
    const auto description = describePlugin();
    return format.createInstanceFromDescription (description, sampleRate, blockSize, error);
}

std::unique_ptr<juce::AudioPluginInstance> createPreparedPlugin (double sampleRate, int blockSize,
                                                                 const juce::AudioProcessor::BusesLayout& layout)
{
    juce::String error;
    auto instance = createPlugin (sampleRate, blockSize, error);

    if (instance == nullptr)
    {
        ADD_FAILURE() << "could not create the plug-in: " << error;
        return {};
    }

    if (! instance->setBusesLayout (layout))
    {
        ADD_FAILURE() << "the plug-in refused the layout";
        return {};
    }

    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* p : instance.getParameters())
        if (p->getName (100) == name)
            return p;

    return nullptr;
}

juce::AudioProcessor::BusesLayout stereoLayout()
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    return layout;
}
} // namespace host
