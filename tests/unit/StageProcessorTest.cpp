/*
 * Checks what a freshly constructed StageProcessor exposes before any host calls it: its public
 * fields and parameter pointers, the initial state tree, the fixed answers a host queries, the bus
 * setup and layout rule, and the declared parameter layout. The tests read the processor's members
 * directly, so renaming or making them private breaks this file first. The last two tests cover
 * the calls a host makes later: releaseResources after prepareToPlay, and createEditor called
 * twice.
 */
#include "StageProcessor.h"

#include <gtest/gtest.h>

TEST (StageProcessor, FieldsRightAfterConstruction)
{
    StageProcessor processor;

    // Before prepareToPlay the rate and sub-block size hold their constructor defaults, and the
    // dry buffer has no channels or samples allocated.
    EXPECT_EQ (processor.currentSampleRate, 44100.0);
    EXPECT_EQ (processor.subBlockSize, 32);
    EXPECT_EQ (processor.outputLevel.load(), 0.0f);
    EXPECT_EQ (processor.dryBuffer.getNumChannels(), 0);
    EXPECT_EQ (processor.dryBuffer.getNumSamples(), 0);

    // Each cached pointer must be the very atomic the parameter state hands out for that id, not a
    // copy. The expected values are raw, not normalised: height 2.0 is a band index, not a
    // position in 0..1.
    const struct { std::atomic<float>* pointer; const char* id; float value; } raw[] = {
        { processor.panValue, "pan", 0.0f },
        { processor.heightValue, "height", 2.0f },
        { processor.depthValue, "depth", 45.0f },
        { processor.widthValue, "width", 100.0f },
    };

    for (const auto& r : raw)
    {
        ASSERT_NE (r.pointer, nullptr) << r.id;
        EXPECT_EQ (r.pointer, processor.parameters.getRawParameterValue (r.id)) << r.id;
        EXPECT_EQ (r.pointer->load(), r.value) << r.id;
    }

    // All ten smoothed values start at zero with no ramp in progress, so nothing glides until
    // prepareToPlay or processing sets targets.
    for (auto* smoothed : { &processor.lowEdge[0], &processor.lowEdge[1], &processor.highEdge[0],
                            &processor.highEdge[1], &processor.compensation, &processor.fullBandMix,
                            &processor.stereoWidth, &processor.leftGain, &processor.rightGain,
                            &processor.resonance })
    {
        EXPECT_EQ (smoothed->getCurrentValue(), 0.0f);
        EXPECT_EQ (smoothed->getTargetValue(), 0.0f);
        EXPECT_FALSE (smoothed->isSmoothing());
    }
}

TEST (StageProcessor, FreshStateTreeHasFourParamChildrenAndNoTheme)
{
    StageProcessor processor;
    const auto& state = processor.parameters.state;

    // The theme property is absent until something sets it, which keeps the default saved block
    // free of a theme attribute.
    EXPECT_EQ (state.getType().toString(), "PARAMS");
    EXPECT_FALSE (state.hasProperty ("theme"));
    ASSERT_EQ (state.getNumChildren(), 4);

    juce::StringArray ids;
    for (const auto& child : state)
    {
        EXPECT_EQ (child.getType().toString(), "PARAM");
        ids.add (child.getProperty ("id").toString());
    }

    // The ids are sorted so the check does not depend on the order the children were created in.
    ids.sort (false);
    EXPECT_EQ (ids.joinIntoString (","), "depth,height,pan,width");
}

TEST (StageProcessor, FixedAnswers)
{
    StageProcessor processor;

    EXPECT_EQ (processor.getName(), "Dalvane");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getBypassParameter(), nullptr);

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // There is only one program, so any other index is ignored and the current program stays 0.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    // The one program carries a name; every other index stays empty.
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (processor.getProgramName (5), "");
    EXPECT_EQ (processor.getProgramName (-1), "");
    // Renaming is ignored, so the single program keeps its fixed name.
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getProgramName (0), "Default");
}

TEST (StageProcessor, BusesAtConstruction)
{
    StageProcessor processor;

    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);

    for (bool isInput : { true, false })
    {
        auto* bus = processor.getBus (isInput, 0);
        ASSERT_NE (bus, nullptr);
        EXPECT_EQ (bus->getName(), isInput ? "Input" : "Output");
        EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabled());
        // Both sides are fixed at one bus, which the host can neither add to nor remove.
        EXPECT_FALSE (processor.canAddBus (isInput));
        EXPECT_FALSE (processor.canRemoveBus (isInput));
    }
}

TEST (StageProcessor, BusLayoutRule)
{
    StageProcessor processor;
    using Set = juce::AudioChannelSet;

    // Taken case by case, the table accepts only the named mono and stereo sets, with the output
    // at least as wide as the input. Two discrete channels are refused even though they count two,
    // as are disabled and multichannel sets.
    const struct { Set in, out; bool accepted; } cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::discreteChannels (2), Set::stereo(), false },
        { Set::stereo(), Set::discreteChannels (2), false },
        { Set::createLCR(), Set::stereo(), false },
        { Set::stereo(), Set::quadraphonic(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::mono(), Set::discreteChannels (3), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    // A layout without any bus on one side counts as disabled there.
    juce::AudioProcessor::BusesLayout outputOnly;
    // The input side has no bus at all, which the rule treats like a disabled input and refuses.
    outputOnly.outputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (outputOnly));
}

TEST (StageProcessor, ParameterLayoutAsDeclared)
{
    StageProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 4);

    // Normalised defaults follow from the ranges. Pan 0 within -100..100 gives 0.5, height band 2
    // of 0..4 gives 0.5, depth 45 of 0..100 gives 0.45, and width 100 gives 1.0.
    const struct { const char* id; const char* name; const char* label; float normalisedDefault; } expected[] = {
        { "pan", "Pan", "%", 0.5f },
        { "height", "Height", "", 0.5f },
        { "depth", "Depth", "%", 0.45f },
        { "width", "Width", "%", 1.0f },
    };

    for (int i = 0; i < 4; ++i)
    {
        // The index order of getParameters is the declaration order pan, height, depth, width,
        // which the expected table and the params[1] cast below rely on.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), expected[i].id);
        EXPECT_EQ (ranged->getName (100), expected[i].name);
        EXPECT_EQ (ranged->getLabel(), expected[i].label);
        EXPECT_FLOAT_EQ (ranged->getDefaultValue(), expected[i].normalisedDefault);
        // Every parameter carries version hint 1, which hosts use to tell parameter sets apart.
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }

    auto* height = dynamic_cast<juce::AudioParameterChoice*> (params[1]);
    ASSERT_NE (height, nullptr);
    EXPECT_EQ (height->choices.joinIntoString ("|"),
               "LOW  90 Hz|LOW-MID  260 Hz|MID  750 Hz|HIGH-MID  2200 Hz|HIGH  6500 Hz");
    EXPECT_EQ (height->getIndex(), 2);

    // Normalised 0, 0.25 .. 1 give the band indices 0 .. 4; the text is the choice.
    for (int band = 0; band < 5; ++band)
    {
        // For example, band 3 is sent as 0.75, which stores raw 3.0 and shows the text "HIGH-MID
        // 2200 Hz".
        height->setValueNotifyingHost ((float) band * 0.25f);
        EXPECT_EQ (processor.heightValue->load(), (float) band);
        EXPECT_EQ (height->getCurrentValueAsText(), height->choices[band]);
    }

    // The float ranges are linear and continuous.
    for (int i : { 0, 2, 3 })
    {
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (params[i]);
        ASSERT_NE (f, nullptr);
        const auto& range = f->getNormalisableRange();
        EXPECT_EQ (range.interval, 0.0f);
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);
        // The midpoint of the range maps to 0.5. 0.3337 is an off-grid point that must map
        // linearly, which rules out any skew or snapping.
        EXPECT_FLOAT_EQ (range.convertTo0to1 ((range.start + range.end) * 0.5f), 0.5f);
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (0.3337f), range.start + 0.3337f * (range.end - range.start));
    }
}

TEST (StageProcessor, ReleaseResourcesKeepsThePreparedState)
{
    StageProcessor processor;
    // The test compares values only before and after releaseResources, so it does not depend on
    // what prepareToPlay derives from 48000 and 256.
    processor.prepareToPlay (48000.0, 256);

    const auto rate = processor.currentSampleRate;
    const auto subBlock = processor.subBlockSize;
    const auto channels = processor.dryBuffer.getNumChannels();
    const auto samples = processor.dryBuffer.getNumSamples();

    // Releasing must not reset the rate, sub-block size or dry buffer, so a later process call
    // without a new prepare still finds them sized.
    processor.releaseResources();

    EXPECT_EQ (processor.currentSampleRate, rate);
    EXPECT_EQ (processor.subBlockSize, subBlock);
    EXPECT_EQ (processor.dryBuffer.getNumChannels(), channels);
    EXPECT_EQ (processor.dryBuffer.getNumSamples(), samples);
}

TEST (StageProcessor, EachCreateEditorGivesANewEditorBoundToTheProcessor)
{
    StageProcessor processor;
    // Each unique_ptr owns its editor and is declared after the processor, so both editors are
    // destroyed before the processor they refer to.
    std::unique_ptr<juce::AudioProcessorEditor> first (processor.createEditor());
    std::unique_ptr<juce::AudioProcessorEditor> second (processor.createEditor());

    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_NE (first.get(), second.get());
    // Both editors hold a reference to the same processor, and neither receives a copy.
    EXPECT_EQ (&first->processor, &processor);
    EXPECT_EQ (&second->processor, &processor);
}
