#include "StageProcessor.h"
#include "StateBlock.h"
#include "StateXmlReader.h"

#include <benchmark/benchmark.h>

#include <string>

/*  What a host's save and restore cost the thread that makes them: the block of a
    default instance written, the same block read back, a block carrying a theme, an
    attribute and a child of its own read back, and a hostile block refused. A restore
    into an instance that already holds the block's values binds the tree without
    moving a parameter, as a host's repeated restore of one project does.
*/
namespace
{
juce::MemoryBlock blockOf (StageProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** The plug-in's envelope around a text of any kind. */
juce::MemoryBlock envelopeAround (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) StateBlock::magicNumber);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** A hostile block that the reader has to read whole before it can refuse it, as costly as
    the reader's limits allow: the longest text it takes, of elements that each carry the
    most attributes one may (each name made an identifier), which only then turns out not
    to be a state. */
juce::MemoryBlock hostileBlock()
{
    std::string element ("<E");

    for (int i = 0; i < StateXmlReader::maxAttributesPerElement; ++i)
        element += " a" + std::to_string (i) + "=\"0\"";

    element += "/>";

    std::string text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<HOSTILE>");
    const std::string end ("</HOSTILE>");

    while (text.size() + element.size() + end.size() <= StateXmlReader::maxTextBytes)
        text += element;

    return envelopeAround (text + end);
}

void restoreRepeatedly (benchmark::State& state, const juce::MemoryBlock& block, bool accepted)
{
    StageProcessor processor;
    processor.setStateInformation (block.getData(), (int) block.getSize());

    // The case named: a block that reads as a state, or one that is refused only after it is parsed.
    const auto xml = StateBlock::readXml (block.getData(), (int) block.getSize());
    const auto isState = xml != nullptr && StateBlock::typeMatches (xml->getTagName(), processor.parameters.state.getType());

    if (accepted ? ! isState : (xml == nullptr || isState))
    {
        state.SkipWithError (accepted ? "the block is not read as a state" : "the block is not refused after parsing");
        return;
    }

    for (auto _ : state)
        processor.setStateInformation (block.getData(), (int) block.getSize());

    state.SetBytesProcessed ((std::int64_t) state.iterations() * (std::int64_t) block.getSize());
}
} // namespace

static void BM_StateSave (benchmark::State& state)
{
    StageProcessor processor;
    juce::MemoryBlock block;

    for (auto _ : state)
    {
        processor.getStateInformation (block);
        benchmark::DoNotOptimize (block.getData());
    }
}

static void BM_StateRestore (benchmark::State& state)
{
    StageProcessor saved;
    restoreRepeatedly (state, blockOf (saved), true);
}

static void BM_StateRestoreThemed (benchmark::State& state)
{
    StageProcessor saved;
    saved.parameters.state.setProperty ("theme", 2, nullptr);
    saved.parameters.state.setProperty ("layout", "wide", nullptr);
    saved.parameters.state.appendChild (juce::ValueTree ("NOTES").setProperty ("text", "take 3", nullptr), nullptr);
    restoreRepeatedly (state, blockOf (saved), true);
}

static void BM_StateRefused (benchmark::State& state)
{
    restoreRepeatedly (state, hostileBlock(), false);
}

BENCHMARK (BM_StateSave)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_StateRestore)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_StateRestoreThemed)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_StateRefused)->Unit (benchmark::kMicrosecond);
