/*
 * Checks what a DAW would see of the built plug-in through the VST3 host helpers: the factory's
 * description, the instance's name, MIDI flags, editor and stereo buses, the four parameters in
 * order with their defaults and labels, the Height choice texts, which input/output layouts it
 * accepts, and that processing goes on when the host switches a bus off. Each test makes its own
 * instance with host::createPlugin and stops, showing the creation error, when that returns null,
 * so the tests share no state.
 */
#include "PluginHost.h"

#include <gtest/gtest.h>

TEST (HostIdentity, TheFactoryDescribesTheEffect)
{
    const auto description = host::describePlugin();

    EXPECT_EQ (description.name, "Dalvane");
    EXPECT_EQ (description.manufacturerName, "Ovel");
    EXPECT_EQ (description.version, "0.1.0");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    // The category is streamed into the message so a failing run shows the full category string.
    EXPECT_TRUE (description.category.contains ("Fx")) << description.category;
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
}

TEST (HostIdentity, InstanceAnswersAsAnEffectWithStereoBuses)
{
    juce::String error;
    auto plugin = host::createPlugin (44100.0, 512, error);
    // ASSERT rather than EXPECT: every later line dereferences the instance.
    ASSERT_NE (plugin, nullptr) << error;

    EXPECT_EQ (plugin->getName(), "Dalvane");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_TRUE (plugin->hasEditor());
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);

    // Bus counts are asserted first because the lines after index bus 0 on each side.
    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (plugin->getBus (true, 0)->isEnabled());
    EXPECT_TRUE (plugin->getBus (false, 0)->isEnabled());
}

TEST (HostParameters, FourParametersFirstWithNamesDefaultsAndLabels)
{
    juce::String error;
    auto plugin = host::createPlugin (44100.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    const auto& params = plugin->getParameters();
    // At least four so params[0..3] are in range; the wrapper may append its own parameters after
    // them.
    ASSERT_GE (params.size(), 4);

    const struct { const char* name; float normalisedDefault; const char* label; } expected[] = {
        { "Pan", 0.5f, "%" },
        { "Height", 0.5f, "" },
        { "Depth", 0.45f, "%" },
        { "Width", 1.0f, "%" },
    };

    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (params[i]->getName (100), expected[i].name);
        // Values are normalised to 0..1, so Width's default of 1.0 sits at the top of its range; a
        // fresh instance must hold its default too.
        EXPECT_NEAR (params[i]->getDefaultValue(), expected[i].normalisedDefault, 1e-6);
        EXPECT_NEAR (params[i]->getValue(), expected[i].normalisedDefault, 1e-6);
        EXPECT_EQ (params[i]->getLabel(), expected[i].label);
        EXPECT_TRUE (params[i]->isAutomatable());
    }

    // Anything after the four is the wrapper's own (its bypass), never ours.
    for (int i = 4; i < params.size(); ++i)
        EXPECT_TRUE (params[i]->getName (100).containsIgnoreCase ("bypass") || params[i]->getName (100).containsIgnoreCase ("program"))
            << params[i]->getName (100);
}

TEST (HostParameters, HeightTextsAreTheChoiceTexts)
{
    juce::String error;
    auto plugin = host::createPlugin (44100.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    auto* height = host::findParameter (*plugin, "Height");
    ASSERT_NE (height, nullptr);

    // getText takes a normalised value: 0.5 is the third of five steps.
    EXPECT_EQ (height->getText (0.5f, 100), "MID  750 Hz");
    EXPECT_EQ (height->getText (0.75f, 100), "HIGH-MID  2200 Hz");
    // Five steps put neighbouring bands 0.25 apart in normalised value.
    EXPECT_EQ (height->getNumSteps(), 5);

    const char* texts[] = { "LOW  90 Hz", "LOW-MID  260 Hz", "MID  750 Hz", "HIGH-MID  2200 Hz", "HIGH  6500 Hz" };
    for (int band = 0; band < 5; ++band)
    {
        // The band walk sets 0, 0.25, 0.5, 0.75 and 1.0; for example band 3 sets 0.75 and must
        // read back "HIGH-MID  2200 Hz".
        height->setValueNotifyingHost ((float) band * 0.25f);
        EXPECT_EQ (height->getCurrentValueAsText(), texts[band]) << band;
    }
}

TEST (HostBuses, LayoutTable)
{
    juce::String error;
    auto plugin = host::createPlugin (44100.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    using Set = juce::AudioChannelSet;
    // Mono input is accepted with mono or stereo output, stereo input only with stereo output, and
    // every LCR, quad or 5.1 case is refused.
    const struct { Set in, out; bool accepted; } cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        // (A two-channel discrete set has no VST3 speaker arrangement of its own: VST3
        // hands it over as plain stereo, so only the unit tests can offer it.)
        { Set::createLCR(), Set::stereo(), false },
        { Set::stereo(), Set::createLCR(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.in.getDescription() + " -> " + c.out.getDescription()).toStdString());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);

        // Only queries support; the bus layout is changed below through setBusesLayout.
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), c.accepted);

        if (c.accepted)
        {
            // The plug-in really takes the layout when the host sets it.
            ASSERT_TRUE (plugin->setBusesLayout (layout));
            EXPECT_EQ (plugin->getBus (true, 0)->getCurrentLayout(), c.in);
            EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), c.out);
        }
        else
        {
            // Accepted cases come first in the table, so for the first refused case "before" is
            // the stereo-to-stereo layout it left, and refusal must keep it.
            const auto before = plugin->getBusesLayout();
            EXPECT_FALSE (plugin->setBusesLayout (layout));
            EXPECT_TRUE (plugin->getBusesLayout() == before);
        }
    }
}

TEST (HostBuses, ADisabledBusIsTheHostsChoiceAndProcessingGoesOn)
{
    // VST3 lets a host switch any bus off; the framework's wrapper accepts that whatever
    // the processor's own rule says (the unit tests check the rule refuses it) and keeps
    // the processor on a layout it supports. Processing must go on without harm.
    using Set = juce::AudioChannelSet;

    // A fresh instance per case, so a bus switched off in the first case does not carry into the
    // second.
    for (const auto& [in, out] : { std::pair { Set::disabled(), Set::stereo() }, std::pair { Set::stereo(), Set::disabled() } })
    {
        SCOPED_TRACE ((in.getDescription() + " -> " + out.getDescription()).toStdString());
        juce::String error;
        auto plugin = host::createPlugin (48000.0, 256, error);
        ASSERT_NE (plugin, nullptr) << error;

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        // The return value is not checked: only the harmlessness of processing afterwards is
        // tested.
        plugin->setBusesLayout (layout);
        plugin->prepareToPlay (48000.0, 256);

        // The buffer has two channels whatever the buses say, filled with a sine of amplitude 0.5.
        juce::AudioBuffer<float> buffer (2, 256);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (ch, i, std::sin ((float) i * 0.05f) * 0.5f);

        juce::MidiBuffer midi;
        // Eight 256-sample blocks run in place, so each block's output is the next block's input.
        for (int block = 0; block < 8; ++block)
            plugin->processBlock (buffer, midi);

        // ASSERT stops at the first non-finite sample instead of reporting up to 512 failures.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));

        // Resources are released before the instance is destroyed at the end of the iteration.
        plugin->releaseResources();
    }
}
