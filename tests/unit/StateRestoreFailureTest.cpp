// A restore that fails part way, wherever an allocation throws, leaves the processor as it
// was: the parameters' values, the theme, the state tree, and the parameters bound to that
// tree, so that later edits still reach the next save.
#include "AllocationCounter.h"
#include "StageProcessor.h"
#include "StateBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <string>
#include <vector>

namespace
{
using Bytes = std::string;

Bytes save (StageProcessor& processor)
{
    juce::MemoryBlock block;
    StateBlock::save (processor.parameters, block);
    return Bytes (static_cast<const char*> (block.getData()), block.getSize());
}

bool restore (StageProcessor& processor, const Bytes& block)
{
    return StateBlock::restore (processor.parameters, block.data(), (int) block.size());
}

Bytes stateBlock (const Bytes& element)
{
    const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> " + element;
    Bytes block ("VC2!", 4);

    for (int i = 0; i < 4; ++i)
        block += (char) ((text.size() >> (8 * i)) & 0xff);

    return block + text + Bytes (1, '\0');
}

void setRaw (StageProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

const auto depthMovedOn = std::nextafter (std::nextafter (37.5f, 100.0f), 100.0f);

/** A processor in a state of its own: every value moved, a theme, an attribute and a child
    of the host's, and depth moved on since the tree last took the values in. With texts
    kept, depth's and pan's texts are a float step off the values they hold (the binding
    keeps them as written), and depth's move stays within float precision of its text. */
std::unique_ptr<StageProcessor> makeProcessor (bool textsKept)
{
    auto processor = std::make_unique<StageProcessor>();
    const auto block = [] (const char* texts)
    {
        return stateBlock (juce::String ("<PARAMS theme=\"2\" layout=\"wide\"><NOTE text=\"take 3\"/>"
                                         "<PARAM id=\"height\" value=\"1.0\"/><PARAM id=\"width\" value=\"50.0\"/>"
                                         "<PARAM id=\"depth\" value=\"{0}\"/><PARAM id=\"pan\" value=\"{0}\"/></PARAMS>")
                               .replace ("{0}", texts).toStdString());
    };

    restore (*processor, block ("37.5"));

    if (textsKept)
        restore (*processor, block ("37.500003814697266"));

    save (*processor);
    setRaw (*processor, "depth", textsKept ? depthMovedOn : 62.5f);
    return processor;
}

/** What the host and the audio path see of the processor's values. */
struct Values
{
    explicit Values (StageProcessor& processor)
    {
        for (auto* parameter : processor.getParameters())
            normalised.push_back (parameter->getValue());

        for (auto* id : { "pan", "height", "depth", "width" })
            raws.push_back (processor.parameters.getRawParameterValue (id)->load());
    }

    bool operator== (const Values& other) const { return normalised == other.normalised && raws == other.raws; }

    std::vector<float> normalised, raws;
};

/** Moves every parameter and picks a theme, as a user would after the restore, and saves. */
Bytes editAndSave (StageProcessor& processor)
{
    setRaw (processor, "pan", -12.5f);
    setRaw (processor, "height", 4.0f);
    setRaw (processor, "depth", 80.0f);
    setRaw (processor, "width", 20.0f);
    processor.parameters.state.setProperty ("theme", 1, nullptr);
    return save (processor);
}

/** Stands in for a host: hearing of a parameter change allocates, as a host's own
    bookkeeping may, and it can be told to fail at its nth change (in sanitizer builds,
    where allocations cannot be made to fail, that is the only failure there is). */
struct Host final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (++heard == failingChange)
        {
            failed = true;
            throw std::bad_alloc();
        }

        changes.push_back (juce::String (index) + " " + juce::String (value));
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::vector<juce::String> changes;
    size_t heard = 0, failingChange = 0;
    bool failed = false;
};

/** Counts the times the state is switched to another tree. */
struct SwitchCounter final : juce::ValueTree::Listener
{
    void valueTreeRedirected (juce::ValueTree&) override { ++switches; }
    int switches = 0;
};
} // namespace

TEST (StateRestore, FailingAtEveryPointLeavesTheProcessorAsItWas)
{
    // Every allocation in turn fails; where allocations cannot be made to fail (sanitizer
    // builds), every change the host hears of.
    const auto failAllocations = AllocationCounter::isActive();

    const struct { const char* what; Bytes block; } cases[] = {
        { "every value, the theme and the extras replaced",
          stateBlock ("<PARAMS theme=\"0\" x=\"1\"><PARAM id=\"pan\" value=\"-25.0\"/><PARAM id=\"height\" value=\"3.0\"/>"
                      "<PARAM id=\"depth\" value=\"62.5\"/><PARAM id=\"width\" value=\"37.5\"/><OTHER/></PARAMS>") },
        { "pan named twice, depth without a value, width left out (appended)",
          stateBlock ("<params><PARAM id=\"pan\" value=\"80.0\"/><PARAM id=\"height\" value=\"0.0\"/>"
                      "<PARAM id=\"pan\" value=\"-80.0\"/><PARAM id=\"depth\"/></params>") },
        { "values held: infinite width, pan within a float step",
          stateBlock ("<PARAMS><PARAM id=\"width\" value=\"inf\"/><PARAM id=\"pan\" value=\"37.5\"/>"
                      "<PARAM id=\"height\" value=\"2.0\"/><PARAM id=\"depth\" value=\"45.0\"/></PARAMS>") },
    };

    ASSERT_EQ (makeProcessor (true)->parameters.getRawParameterValue ("depth")->load(), depthMovedOn);

    for (const auto textsKept : { true, false })
    {
        for (const auto& c : cases)
        {
            const auto what = juce::String (c.what) + (textsKept ? ", texts kept as written" : "");

            // What a processor that never met a failure saves, and saves after the same edits,
            // with and without the block restored first.
            const auto savedWithoutBlock = save (*makeProcessor (textsKept));
            const auto editedWithoutBlock = editAndSave (*makeProcessor (textsKept));
            Bytes editedWithBlock, restored;
            {
                auto twin = makeProcessor (textsKept);
                ASSERT_TRUE (restore (*twin, c.block)) << what;
                restored = save (*twin);
                editedWithBlock = editAndSave (*twin);
            }

            int failedBeforeSwitch = 0, failedAfterSwitch = 0;

            for (size_t nth = 1;; ++nth)
            {
                ASSERT_LT (nth, 100000u) << what << ": the restore never completes";

                auto processor = makeProcessor (textsKept);
                Host host;
                processor->addListener (&host);
                SwitchCounter counter;
                processor->parameters.state.addListener (&counter);

                const auto treeBefore = processor->parameters.state;
                const Values before (*processor);
                bool failed = false;

                {
                    AllocationCounter allocations;

                    if (failAllocations)
                        allocations.failAllocation (nth);
                    else
                        host.failingChange = nth;

                    // As a host restores: nothing is thrown back.
                    processor->setStateInformation (c.block.data(), (int) c.block.size());
                    failed = failAllocations ? allocations.hasFailed() : host.failed;
                }

                processor->parameters.state.removeListener (&counter);
                processor->removeListener (&host);

                if (! failed)
                {
                    // Every point has had its turn: the restore completes.
                    EXPECT_EQ (save (*processor), restored) << what;
                    EXPECT_GT (failedAfterSwitch, 0) << what;

                    if (failAllocations)
                    {
                        EXPECT_GT (failedBeforeSwitch, 0) << what;
                    }

                    break;
                }

                if (! (processor->parameters.state == treeBefore))
                {
                    // A failure something caught on the way: the restore completes as written.
                    EXPECT_EQ (save (*processor), restored) << what << ", point " << nth;
                    continue;
                }

                ++(counter.switches > 0 ? failedAfterSwitch : failedBeforeSwitch);

                // The same tree, which saves as it would have without the restore (the values
                // moved on are written, the texts kept as written stay).
                EXPECT_TRUE (Values (*processor) == before) << what << ", point " << nth;
                EXPECT_EQ (save (*processor), savedWithoutBlock) << what << ", point " << nth;

                // Still bound: edits reach the next save, and a restore that completes still loads.
                EXPECT_EQ (editAndSave (*processor), editedWithoutBlock) << what << ", point " << nth;
                ASSERT_TRUE (restore (*processor, c.block)) << what << ", point " << nth;
                EXPECT_EQ (editAndSave (*processor), editedWithBlock) << what << ", point " << nth;
            }
        }
    }
}
