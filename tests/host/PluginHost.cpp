/*
 * Reaches the built bundle through JUCE's VST3 hosting: describePlugin scans the bundle,
 * createPlugin builds an instance from that description, and createPreparedPlugin also sets a
 * layout and prepares playback. The state helpers take the host-side state apart and rebuild it:
 * pluginBlock digs the plug-in's binary XML out of the base-64 "IComponent" text, pluginStateXml
 * parses it, and withPluginBlock puts a block back. Failures are reported as non-fatal gtest
 * failures with empty results, so callers must check what they get.
 */
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cstring>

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

    // EXPECT, since gtest's ASSERT cannot be used in a function returning a value; when nothing is
    // found an empty description is returned and instance creation then fails with its error.
    EXPECT_EQ (found.size(), 1) << "scanning " << pluginPath();
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

std::unique_ptr<juce::AudioPluginInstance> createPlugin (double sampleRate, int blockSize, juce::String& error)
{
    juce::VST3PluginFormat format;
    // The bundle is scanned afresh for every instance.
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

    // The layout is set before preparing so prepareToPlay sees the final channel counts.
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

juce::MemoryBlock pluginBlock (const juce::MemoryBlock& hostState)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock componentState;

    if (component == nullptr || ! componentState.fromBase64Encoding (component->getAllSubText()))
        return {};

    constexpr size_t header = 8; // "VC2!" and the text's length
    const auto* bytes = static_cast<const char*> (componentState.getData());

    if (componentState.getSize() < header + 1 || std::memcmp (bytes, "VC2!", 4) != 0)
        return {};

    // The framework's length counts the text without its nul; a length of 100 gives a 109-byte
    // block.
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (bytes + 4);

    // Too short for the stated text plus its nul means no block.
    if (length + header + 1 > componentState.getSize())
        return {};

    // Bytes past the nul, the framework's trailer, are dropped.
    return { bytes, length + header + 1 };
}

std::unique_ptr<juce::XmlElement> pluginStateXml (const juce::MemoryBlock& hostState)
{
    const auto block = pluginBlock (hostState);

    if (block.isEmpty())
        return {};

    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

juce::MemoryBlock withPluginBlock (const juce::MemoryBlock& hostState, const juce::MemoryBlock& block)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;

    if (component == nullptr)
        return {};

    // The old base-64 text is removed first so the component holds only the new block.
    component->deleteAllTextElements();
    component->addTextElement (block.toBase64Encoding());

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

juce::AudioProcessor::BusesLayout stereoLayout()
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    return layout;
}
} // namespace host
