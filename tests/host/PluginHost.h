#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Loads the Dalvane.vst3 built in this tree through JUCE's VST3 hosting, the way
    a DAW would: scan the bundle for its description, then create an instance. */
namespace host
{
/** Path of the bundle under test. */
juce::String pluginPath();

/** The description the VST3 factory gives for the bundle (asserts on failure). */
juce::PluginDescription describePlugin();

/** A new instance; nullptr (with the error in `error`) when it can't be made. */
std::unique_ptr<juce::AudioPluginInstance> createPlugin (double sampleRate, int blockSize, juce::String& error);

/** A new instance prepared for playback with the given layout, ready for processBlock. */
std::unique_ptr<juce::AudioPluginInstance> createPreparedPlugin (double sampleRate, int blockSize,
                                                                 const juce::AudioProcessor::BusesLayout& layout);

/** Finds a hosted parameter by the name the host shows ("Pan", "Height", ...); the VST3
    parameter ids a host sees are numbers derived from the plug-in's own ids. */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name);

/** The plug-in's own state block inside a host-side state. The host keeps a VST3 plug-in's
    state as XML in which "IComponent" holds, in base 64, the component's state: the
    plug-in's block (the framework's binary XML: "VC2!", a 32-bit little-endian length,
    the text and its nul) followed by the framework's trailer, cut off here by the length.
    Empty when the host state holds no such block. */
juce::MemoryBlock pluginBlock (const juce::MemoryBlock& hostState);

/** The XML of the plug-in's own state block inside a host-side state; nullptr when there is none. */
std::unique_ptr<juce::XmlElement> pluginStateXml (const juce::MemoryBlock& hostState);

/** The host-side state with the component's state replaced by the given plug-in block,
    as a host restoring an edited project would hand it over; empty when the host state
    has no component state to replace. */
juce::MemoryBlock withPluginBlock (const juce::MemoryBlock& hostState, const juce::MemoryBlock& block);

/** Stereo in, stereo out. */
juce::AudioProcessor::BusesLayout stereoLayout();
} // namespace host
