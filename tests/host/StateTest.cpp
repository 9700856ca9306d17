// The state block as a VST3 host stores it: set parameters through the host, save the
// host-side state, load it into a second instance.
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
/** The plug-in's own block inside a host-side state, as bytes. */
std::string innerBlock (const juce::MemoryBlock& hostState)
{
    const auto block = host::pluginBlock (hostState);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
} // namespace

TEST (HostState, SavedStateLoadsIntoASecondInstance)
{
    auto first = host::createPreparedPlugin (44100.0, 512, host::stereoLayout());
    ASSERT_NE (first, nullptr);

    // Normalised values that the parameters hold exactly: pan 37.5, band 1, depth 12.5, width 75.
    const struct { const char* name; float normalised; float raw; } settings[] = {
        { "Pan", 0.6875f, 37.5f }, { "Height", 0.25f, 1.0f }, { "Depth", 0.125f, 12.5f }, { "Width", 0.75f, 75.0f },
    };

    for (const auto& s : settings)
    {
        auto* parameter = host::findParameter (*first, s.name);
        ASSERT_NE (parameter, nullptr) << s.name;
        parameter->setValueNotifyingHost (s.normalised);
    }

    // One block, as a host runs, so that the audio side has taken the changes too.
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    first->processBlock (buffer, midi);

    juce::MemoryBlock hostState;
    first->getStateInformation (hostState);

    const auto block = innerBlock (hostState);
    ASSERT_FALSE (block.empty());

    // Written out by hand: length 182 (0xB6), 191 bytes in all.
    const auto expected = std::string ("\x56\x43\x32\x21\xB6\x00\x00\x00", 8)
                        + declaration
                        + "<PARAMS>"
                          "<PARAM id=\"depth\" value=\"12.5\"/>"
                          "<PARAM id=\"height\" value=\"1.0\"/>"
                          "<PARAM id=\"pan\" value=\"37.5\"/>"
                          "<PARAM id=\"width\" value=\"75.0\"/>"
                          "</PARAMS>"
                        + std::string (1, '\0');
    ASSERT_EQ (expected.size(), 191u);
    EXPECT_EQ (block, expected);

    auto second = host::createPreparedPlugin (48000.0, 256, host::stereoLayout());
    ASSERT_NE (second, nullptr);
    second->setStateInformation (hostState.getData(), (int) hostState.getSize());

    for (const auto& s : settings)
    {
        auto* parameter = host::findParameter (*second, s.name);
        ASSERT_NE (parameter, nullptr) << s.name;
        EXPECT_EQ (parameter->getValue(), s.normalised) << s.name;
    }

    juce::MemoryBlock secondState;
    second->getStateInformation (secondState);
    EXPECT_EQ (innerBlock (secondState), expected);
}

TEST (HostState, NewInstanceStoresTheDefaultBlock)
{
    juce::String error;
    auto plugin = host::createPlugin (44100.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);

    const auto expected = std::string ("\x56\x43\x32\x21\xB6\x00\x00\x00", 8)
                        + declaration
                        + "<PARAMS>"
                          "<PARAM id=\"depth\" value=\"45.0\"/>"
                          "<PARAM id=\"height\" value=\"2.0\"/>"
                          "<PARAM id=\"pan\" value=\"0.0\"/>"
                          "<PARAM id=\"width\" value=\"100.0\"/>"
                          "</PARAMS>"
                        + std::string (1, '\0');
    EXPECT_EQ (innerBlock (hostState), expected);
}

TEST (HostState, HostileBlocksAreRefusedAndTheInstanceGoesOn)
{
    // Blocks that once crashed (a document type cut after a stray byte freed memory twice;
    // a binary attribute of negative size threw out of the plug-in), overflowed the stack,
    // hung the host or saved a project the plug-in could not open again, handed over inside
    // an otherwise valid host state.
    const auto envelope = [] (const std::string& text)
    {
        const auto length = (juce::uint32) text.size();
        std::string block ("VC2!", 4);

        for (int i = 0; i < 4; ++i)
            block += (char) ((length >> (8 * i)) & 0xff);

        return block + text + std::string (1, '\0');
    };

    std::string strayMarkup, emptyChildren;

    for (int i = 0; i < 20000; ++i)
        strayMarkup += "\xBC" "a\xBE";

    for (int i = 0; i < 506; ++i)
        emptyChildren += "<G/>";

    const std::string hostile[] = {
        envelope ("<!DOCTYPE\xBE"),
        envelope (declaration + "<PARAMS base64:a=\"-1.\"/>"),
        envelope (strayMarkup),
        envelope ("<PARAMS><?x?>a</PARAMS>"),
        // 512 '<' without a declaration: it once loaded, and its save, with the declaration
        // the save adds, was refused on the next load.
        envelope ("<PARAMS><PARAM id=\"pan\" value=\"-25.0\"/><PARAM id=\"depth\" value=\"45.0\"/>"
                  "<PARAM id=\"height\" value=\"2.0\"/><PARAM id=\"width\" value=\"100.0\"/>" + emptyChildren + "</PARAMS>"),
    };

    auto plugin = host::createPreparedPlugin (48000.0, 256, host::stereoLayout());
    ASSERT_NE (plugin, nullptr);

    auto* pan = host::findParameter (*plugin, "Pan");
    ASSERT_NE (pan, nullptr);
    pan->setValueNotifyingHost (0.6875f);

    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);
    const auto saved = innerBlock (hostState);

    for (const auto& block : hostile)
    {
        const auto edited = host::withPluginBlock (hostState, juce::MemoryBlock (block.data(), block.size()));
        ASSERT_GT (edited.getSize(), 0u);

        plugin->setStateInformation (edited.getData(), (int) edited.getSize());

        EXPECT_EQ (pan->getValue(), 0.6875f);

        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);

        juce::MemoryBlock after;
        plugin->getStateInformation (after);
        EXPECT_EQ (innerBlock (after), saved);
    }

    // An ordinary block handed over the same way loads: the refusals above were the
    // plug-in's own, not blocks that never reached it.
    const auto changed = envelope (declaration + "<PARAMS theme=\"1\">"
                                                 "<PARAM id=\"depth\" value=\"45.0\"/>"
                                                 "<PARAM id=\"height\" value=\"2.0\"/>"
                                                 "<PARAM id=\"pan\" value=\"-25.0\"/>"
                                                 "<PARAM id=\"width\" value=\"100.0\"/>"
                                                 "</PARAMS>");
    const auto edited = host::withPluginBlock (hostState, juce::MemoryBlock (changed.data(), changed.size()));
    plugin->setStateInformation (edited.getData(), (int) edited.getSize());

    EXPECT_EQ (pan->getValue(), 0.375f);

    juce::MemoryBlock after;
    plugin->getStateInformation (after);
    EXPECT_EQ (innerBlock (after), changed);
}
