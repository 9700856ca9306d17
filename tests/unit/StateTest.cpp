// The state block that hosts store in their projects: its exact bytes, what restoring
// accepts and refuses, and a bounded mutation fuzz of the reader.
#include "StageProcessor.h"
#include "FloatPrecision.h"
#include "StateBlock.h"
#include "StateXmlReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using Bytes = std::string;

const Bytes declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

/** The block of a new processor, written out by hand: 191 bytes, length 182 (0xB6). */
const Bytes defaultBlock = Bytes ("\x56\x43\x32\x21\xB6\x00\x00\x00", 8)
                         + "<?xml version=\"1.0\" encoding=\"UTF-8\"?> "
                           "<PARAMS>"
                           "<PARAM id=\"depth\" value=\"45.0\"/>"
                           "<PARAM id=\"height\" value=\"2.0\"/>"
                           "<PARAM id=\"pan\" value=\"0.0\"/>"
                           "<PARAM id=\"width\" value=\"100.0\"/>"
                           "</PARAMS>"
                         + Bytes (1, '\0');

/** The same with theme 1: 201 bytes, length 192 (0xC0). */
const Bytes themeOneBlock = Bytes ("\x56\x43\x32\x21\xC0\x00\x00\x00", 8)
                          + "<?xml version=\"1.0\" encoding=\"UTF-8\"?> "
                            "<PARAMS theme=\"1\">"
                            "<PARAM id=\"depth\" value=\"45.0\"/>"
                            "<PARAM id=\"height\" value=\"2.0\"/>"
                            "<PARAM id=\"pan\" value=\"0.0\"/>"
                            "<PARAM id=\"width\" value=\"100.0\"/>"
                            "</PARAMS>"
                          + Bytes (1, '\0');

Bytes save (StageProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return Bytes (static_cast<const char*> (block.getData()), block.getSize());
}

void restore (StageProcessor& processor, const Bytes& block)
{
    processor.setStateInformation (block.data(), (int) block.size());
}

/** The XML text of a block (between the length field and the zero byte). */
Bytes textOf (const Bytes& block)
{
    return block.size() >= 9 ? block.substr (8, block.size() - 9) : Bytes();
}

void putLength (Bytes& block, std::uint32_t length)
{
    for (int i = 0; i < 4; ++i)
        block[(size_t) (4 + i)] = (char) ((length >> (8 * i)) & 0xff);
}

/** A test block around some XML: magic, the text's length, the text, a zero byte. */
Bytes envelope (const Bytes& xml)
{
    Bytes block ("VC2!\0\0\0\0", 8);
    putLength (block, (std::uint32_t) xml.size());
    return block + xml + Bytes (1, '\0');
}

Bytes stateBlock (const Bytes& element)
{
    return envelope (declaration + element);
}

float raw (StageProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

void setRaw (StageProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::StringArray childIds (StageProcessor& processor)
{
    juce::StringArray ids;

    for (const auto& child : processor.parameters.state)
        ids.add (child.getProperty ("id").toString());

    return ids;
}

/** Everything a refused block must leave alone: the four values as the audio path and
    the host see them, and the state tree as it stands (not flushed). */
struct Snapshot
{
    explicit Snapshot (StageProcessor& processor)
    {
        for (auto* parameter : processor.getParameters())
            normalised.push_back (parameter->getValue());

        for (auto* id : { "pan", "height", "depth", "width" })
            raws.push_back (raw (processor, id));

        tree = processor.parameters.state.toXmlString (juce::XmlElement::TextFormat().singleLine());
    }

    bool operator== (const Snapshot& other) const
    {
        return normalised == other.normalised && raws == other.raws && tree == other.tree;
    }

    std::vector<float> normalised, raws;
    juce::String tree;
};

/** A processor moved away from every default, with a theme, whose state was saved once
    (so that the tree holds its values). */
std::unique_ptr<StageProcessor> makeMovedProcessor()
{
    auto processor = std::make_unique<StageProcessor>();
    setRaw (*processor, "pan", 37.5f);
    setRaw (*processor, "height", 1.0f);
    setRaw (*processor, "depth", 12.25f);
    setRaw (*processor, "width", 50.0f);
    processor->parameters.state.setProperty ("theme", 2, nullptr);
    save (*processor);
    return processor;
}

int mostAttributes (const juce::XmlElement& element)
{
    auto most = element.getNumAttributes();

    for (const auto* child : element.getChildIterator())
        most = std::max (most, mostAttributes (*child));

    return most;
}

/** Checks that the processor's save loads into a new processor with the same values and
    saves the same again: as it stands, after a theme is picked, and after each parameter
    is moved to the ends of its range and to a value with the longest text a value has. */
void expectEverySaveLoadsAgain (StageProcessor& processor, const std::string& what)
{
    const auto loadsAgain = [&] (const std::string& after)
    {
        const auto saved = save (processor);

        // The size a restore measures a tree by is the size of its save.
        const auto size = StateBlock::sizeOfSave (processor.parameters.copyState());
        const auto text = textOf (saved);
        EXPECT_EQ (size.bytes, text.size()) << what << ", " << after;
        EXPECT_EQ (size.markup, (size_t) std::count (text.begin(), text.end(), '<')) << what << ", " << after;
        EXPECT_EQ (size.mostAttributes, mostAttributes (*StateBlock::readXml (saved.data(), (int) saved.size()))) << what << ", " << after;

        StageProcessor reloaded;
        ASSERT_TRUE (StateBlock::restore (reloaded.parameters, saved.data(), (int) saved.size())) << what << ", " << after;

        for (auto* id : { "pan", "height", "depth", "width" })
            EXPECT_EQ (raw (reloaded, id), raw (processor, id)) << what << ", " << after << ": " << id;

        EXPECT_EQ (save (reloaded), saved) << what << ", " << after;
    };

    loadsAgain ("as restored");

    processor.parameters.state.setProperty ("theme", 0, nullptr);   // as a theme swatch sets it
    loadsAgain ("after a theme was picked");

    // -0.0001 and 0.0001 as floats, whose texts have 20 decimals.
    const struct { const char* id; float value; } moves[] = {
        { "pan", -100.0f }, { "pan", 100.0f }, { "pan", -1.0e-4f }, { "height", 0.0f }, { "height", 4.0f },
        { "depth", 0.0f }, { "depth", 100.0f }, { "depth", 1.0e-4f }, { "width", 0.0f }, { "width", 1.0e-4f },
    };

    for (const auto& move : moves)
    {
        setRaw (processor, move.id, move.value);
        loadsAgain ("after " + std::string (move.id) + " moved to " + std::to_string (move.value));
    }
}
} // namespace

//==============================================================================
TEST (StateBlock, NewProcessorWritesTheDefaultBlockByteForByte)
{
    ASSERT_EQ (defaultBlock.size(), 191u);

    StageProcessor processor;

    juce::MemoryBlock block;
    block.setSize (1000, true);   // whatever the host's block held is replaced
    processor.getStateInformation (block);

    EXPECT_EQ (Bytes (static_cast<const char*> (block.getData()), block.getSize()), defaultBlock);
}

TEST (StateBlock, ThemeOneAddsTheThemeAttribute)
{
    ASSERT_EQ (themeOneBlock.size(), 201u);

    StageProcessor processor;
    processor.parameters.state.setProperty ("theme", 1, nullptr);

    EXPECT_EQ (save (processor), themeOneBlock);
}

TEST (StateBlock, ValueTextsFollowTheMagnitude)
{
    // Values whose normalised form is a power of two, so the parameter holds them exactly.
    const struct { const char* id; float value; const char* text; } cases[] = {
        { "pan", -100.0f, "-100.0" },
        { "pan", 100.0f, "100.0" },
        { "pan", 37.5f, "37.5" },
        { "pan", -62.5f, "-62.5" },
        { "height", 4.0f, "4.0" },
        { "depth", 12.25f, "12.25" },
        { "depth", 0.0f, "0.0" },
        { "width", 100.0f * 0x1p-20f, "0.000095367431640625" },   // below 0.0001: up to 20 decimals
        { "width", 100.0f * 0x1p-24f, "5.960464477539062e-6" },   // at most 0.00001: exponent form
    };

    for (const auto& c : cases)
    {
        StageProcessor processor;
        setRaw (processor, c.id, c.value);
        ASSERT_EQ (raw (processor, c.id), c.value) << c.id;

        const auto text = textOf (save (processor));
        const auto attribute = std::string ("<PARAM id=\"") + c.id + "\" value=\"" + c.text + "\"/>";
        EXPECT_NE (text.find (attribute), std::string::npos) << text;
    }
}

TEST (StateBlock, SaveRestoreSaveGivesTheSameBytes)
{
    auto original = makeMovedProcessor();
    const auto block = save (*original);

    EXPECT_EQ (textOf (block), declaration
                               + "<PARAMS theme=\"2\">"
                                 "<PARAM id=\"depth\" value=\"12.25\"/>"
                                 "<PARAM id=\"height\" value=\"1.0\"/>"
                                 "<PARAM id=\"pan\" value=\"37.5\"/>"
                                 "<PARAM id=\"width\" value=\"50.0\"/>"
                                 "</PARAMS>");

    restore (*original, block);
    EXPECT_EQ (save (*original), block);

    StageProcessor other;
    restore (other, block);
    EXPECT_EQ (save (other), block);
    EXPECT_EQ (raw (other, "pan"), 37.5f);
    EXPECT_EQ (raw (other, "height"), 1.0f);
    EXPECT_EQ (raw (other, "depth"), 12.25f);
    EXPECT_EQ (raw (other, "width"), 50.0f);
    EXPECT_EQ (other.parameters.state.getProperty ("theme").toString(), "2");
}

TEST (StateBlock, RestoringNewValuesThenSavingWritesThem)
{
    StageProcessor processor;
    restore (processor, stateBlock ("<PARAMS theme=\"0\">"
                                    "<PARAM id=\"width\" value=\"25.0\"/>"
                                    "<PARAM id=\"pan\" value=\"-50.0\"/>"
                                    "<PARAM id=\"height\" value=\"4.0\"/>"
                                    "<PARAM id=\"depth\" value=\"75.0\"/>"
                                    "</PARAMS>"));

    EXPECT_EQ (raw (processor, "pan"), -50.0f);
    EXPECT_EQ (raw (processor, "height"), 4.0f);
    EXPECT_EQ (raw (processor, "depth"), 75.0f);
    EXPECT_EQ (raw (processor, "width"), 25.0f);

    setRaw (processor, "depth", 62.5f);

    EXPECT_EQ (textOf (save (processor)), declaration
                                          + "<PARAMS theme=\"0\">"
                                            "<PARAM id=\"width\" value=\"25.0\"/>"
                                            "<PARAM id=\"pan\" value=\"-50.0\"/>"
                                            "<PARAM id=\"height\" value=\"4.0\"/>"
                                            "<PARAM id=\"depth\" value=\"62.5\"/>"
                                            "</PARAMS>");
}

//==============================================================================
TEST (StateBlock, RefusedBlocksChangeNothing)
{
    const auto withLength = [] (std::uint32_t length)
    {
        auto block = defaultBlock;
        putLength (block, length);
        return block;
    };

    auto wrongMagic = defaultBlock;
    wrongMagic[0] = '\x57';

    auto zeroInsideText = defaultBlock;
    zeroInsideText[100] = '\0';

    const struct { const char* what; Bytes block; } cases[] = {
        { "0 bytes", Bytes() },
        { "1 byte", defaultBlock.substr (0, 1) },
        { "4 bytes", defaultBlock.substr (0, 4) },
        { "8 bytes", defaultBlock.substr (0, 8) },
        { "first byte 57", wrongMagic },
        { "length 0", withLength (0) },
        { "length 0x80000000", withLength (0x80000000u) },
        { "length 0xC0000000", withLength (0xC0000000u) },
        { "length 0xFFFFFFFF", withLength (0xFFFFFFFFu) },
        { "length ends inside the last PARAM", withLength (150) },
        { "length leaves only '<' of the end tag", withLength (174) },
        { "zero byte inside the text", zeroInsideText },
        { "top element STATE", stateBlock ("<STATE><PARAM id=\"pan\" value=\"10.0\"/></STATE>") },
        { "top element PARAM", stateBlock ("<PARAM id=\"pan\" value=\"10.0\"/>") },
        { "top element PARAMSX", stateBlock ("<PARAMSX><PARAM id=\"pan\" value=\"10.0\"/></PARAMSX>") },
        { "not XML", envelope ("pan=10") },
        { "unmatched tags", stateBlock ("<PARAMS><PARAM id=\"pan\" value=\"10.0\">") },
        { "unterminated attribute", stateBlock ("<PARAMS><PARAM id=\"pan\" value=\"10.0/></PARAMS>") },
        { "malformed declaration", envelope ("<?xml version=\"1.0\" <PARAMS/>") },
        { "text only a space", envelope (" ") },
        // Texts that the framework's parser cannot be trusted with.
        { "self-expanding entity", stateBlock ("<!DOCTYPE PARAMS [<!ENTITY a \"&xa;\">]><PARAMS theme=\"&a;\"/>") },   // the parser recurses without end
        { "lower-case entity declaration", stateBlock ("<!DOCTYPE PARAMS [<!entity a \"1\">]><PARAMS theme=\"&a;\"/>") },
        { "broken UTF-8 at the end", stateBlock ("<PARAMS theme=\"\xF0") },
        { "stray continuation byte", stateBlock ("<PARAMS theme=\"\x80\"/>") },
        { "character reference cut at the end", stateBlock ("<PARAMS theme=\"&#x") },
        { "closed nesting one level beyond the markup limit (513 '<')", stateBlock ([]
          {
              Bytes open, close;

              for (int i = 0; i < 253; ++i)
              {
                  open += "<G>";
                  close += "</G>";
              }

              return "<PARAMS><PARAM id=\"pan\" value=\"10.0\"/><PARAM id=\"depth\" value=\"10.0\"/>"
                     "<PARAM id=\"height\" value=\"1.0\"/><PARAM id=\"width\" value=\"10.0\"/>"
                     + open + close + "</PARAMS>";
          }()) },
        { "text beyond the size limit", stateBlock ("<PARAMS note=\"" + Bytes (70000, 'x') + "\"/>") },
    };

    auto processor = makeMovedProcessor();
    const Snapshot before (*processor);

    for (const auto& c : cases)
    {
        restore (*processor, c.block);
        EXPECT_TRUE (Snapshot (*processor) == before) << c.what;
        EXPECT_EQ (processor->parameters.state.getProperty ("theme").toString(), "2") << c.what;
        EXPECT_EQ (processor->parameters.state.getType().toString(), "PARAMS") << c.what;
    }

    processor->setStateInformation (nullptr, 191);
    EXPECT_TRUE (Snapshot (*processor) == before);
}

TEST (StateBlock, LengthFieldIsCutToTheBytesPresent)
{
    // Raised lengths still load; a length one to seven bytes short leaves at least "</" of
    // the end tag, which the parser takes as complete.
    for (const std::uint32_t length : { 183u, 1000u, 0x7FFFFFFFu, 181u, 178u, 175u })
    {
        auto block = defaultBlock;
        putLength (block, length);

        auto processor = makeMovedProcessor();
        restore (*processor, block);

        EXPECT_EQ (raw (*processor, "pan"), 0.0f) << length;
        EXPECT_EQ (raw (*processor, "height"), 2.0f) << length;
        EXPECT_EQ (raw (*processor, "depth"), 45.0f) << length;
        EXPECT_EQ (raw (*processor, "width"), 100.0f) << length;
        EXPECT_FALSE (processor->parameters.state.hasProperty ("theme")) << length;
    }
}

TEST (StateBlock, TopElementMatchesIgnoringCase)
{
    StageProcessor processor;
    restore (processor, stateBlock ("<params theme=\"1\"><PARAM id=\"pan\" value=\"-25.0\"/></params>"));

    EXPECT_EQ (raw (processor, "pan"), -25.0f);
    EXPECT_EQ (processor.parameters.state.getType().toString(), "params");
    EXPECT_EQ (textOf (save (processor)).substr (declaration.size(), 18), "<params theme=\"1\">");

    // Later restores compare against "params", still ignoring case.
    restore (processor, stateBlock ("<Params><PARAM id=\"pan\" value=\"25.0\"/></Params>"));
    EXPECT_EQ (raw (processor, "pan"), 25.0f);
    EXPECT_EQ (processor.parameters.state.getType().toString(), "Params");

    restore (processor, defaultBlock);
    EXPECT_EQ (save (processor), defaultBlock);
}

//==============================================================================
TEST (StateBlock, PartialBlockKeepsItsOrderAndAppendsTheRestInIdOrder)
{
    auto processor = makeMovedProcessor();
    restore (*processor, stateBlock ("<PARAMS><PARAM id=\"pan\" value=\"-75.0\"/></PARAMS>"));

    EXPECT_EQ (raw (*processor, "pan"), -75.0f);
    EXPECT_EQ (raw (*processor, "height"), 1.0f);
    EXPECT_EQ (raw (*processor, "depth"), 12.25f);
    EXPECT_EQ (raw (*processor, "width"), 50.0f);
    EXPECT_EQ (childIds (*processor).joinIntoString (","), "pan,depth,height,width");

    // The appended children carry the values kept, so the saved block restores them.
    EXPECT_EQ (textOf (save (*processor)), declaration
                                           + "<PARAMS>"
                                             "<PARAM id=\"pan\" value=\"-75.0\"/>"
                                             "<PARAM id=\"depth\" value=\"12.25\"/>"
                                             "<PARAM id=\"height\" value=\"1.0\"/>"
                                             "<PARAM id=\"width\" value=\"50.0\"/>"
                                             "</PARAMS>");

    // A block in its own order keeps that order.
    restore (*processor, stateBlock ("<PARAMS>"
                                     "<PARAM id=\"width\" value=\"1.0\"/>"
                                     "<PARAM id=\"height\" value=\"0.0\"/>"
                                     "</PARAMS>"));
    EXPECT_EQ (childIds (*processor).joinIntoString (","), "width,height,depth,pan");
}

TEST (StateBlock, ValuesAreBroughtIntoRange)
{
    const struct { const char* id; const char* text; float expected; } cases[] = {
        { "pan", "250", 100.0f },
        { "pan", "-1000000", -100.0f },
        { "pan", "1e39", 100.0f },        // finite, though beyond a float
        { "height", "3.4", 3.0f },
        { "height", "3.6", 4.0f },
        { "height", "-2", 0.0f },
        { "height", "7", 4.0f },
        { "width", "12.5", 12.5f },
        { "width", " 12", 12.0f },
        { "width", "12abc", 12.0f },
        { "pan", "abc", 0.0f },           // garbage reads as 0
        { "depth", "", 0.0f },
        { "depth", "0x10", 0.0f },
        { "width", "5e-4294967297", 0.0f }, // an exponent beyond the reader's int
    };

    for (const auto& c : cases)
    {
        auto processor = makeMovedProcessor();
        restore (*processor, stateBlock (std::string ("<PARAMS><PARAM id=\"") + c.id + "\" value=\"" + c.text + "\"/></PARAMS>"));
        EXPECT_EQ (raw (*processor, c.id), c.expected) << c.id << " = '" << c.text << "'";
    }

    // A child without "value" sets the default.
    auto processor = makeMovedProcessor();
    restore (*processor, stateBlock ("<PARAMS><PARAM id=\"depth\"/><PARAM id=\"height\"/></PARAMS>"));
    EXPECT_EQ (raw (*processor, "depth"), 45.0f);
    EXPECT_EQ (raw (*processor, "height"), 2.0f);
    EXPECT_EQ (raw (*processor, "pan"), 37.5f);

    // Of two children with one id, the later wins; the element name plays no part.
    restore (*processor, stateBlock ("<PARAMS><PARAM id=\"pan\" value=\"12.5\"/><OTHER id=\"pan\" value=\"-25.0\"/></PARAMS>"));
    EXPECT_EQ (raw (*processor, "pan"), -25.0f);
}

TEST (StateBlock, NonFiniteValueTextsKeepTheCurrentValue)
{
    // These read as NaN or infinity (the long exponents too, which the framework's reader
    // would wrap round to small numbers). NaN would reach the parameter and the audio path
    // as it is; the parameter keeps what it holds instead, as for infinity.
    for (const auto* text : { "nan", "NaN", "-nan", "inf", "-inf", "Infinity", "-INF", "1e999", "-1e999", "1e4294967297", "-2.5E+00000000012345678901" })
    {
        auto processor = makeMovedProcessor();
        restore (*processor, stateBlock (std::string ("<PARAMS>"
                                                      "<PARAM id=\"pan\" value=\"") + text + "\"/>"
                                         "<PARAM id=\"height\" value=\"" + text + "\"/>"
                                         "<PARAM id=\"depth\" value=\"" + text + "\"/>"
                                         "<PARAM id=\"width\" value=\"75.0\"/>"
                                         "</PARAMS>"));

        EXPECT_EQ (raw (*processor, "pan"), 37.5f) << text;
        EXPECT_EQ (raw (*processor, "height"), 1.0f) << text;
        EXPECT_EQ (raw (*processor, "depth"), 12.25f) << text;
        EXPECT_EQ (raw (*processor, "width"), 75.0f) << text;

        for (auto* parameter : processor->getParameters())
            EXPECT_TRUE (std::isfinite (parameter->getValue())) << text;

        // The state then holds the values the parameters kept, and saves them.
        EXPECT_EQ (textOf (save (*processor)), declaration
                                               + "<PARAMS>"
                                                 "<PARAM id=\"pan\" value=\"37.5\"/>"
                                                 "<PARAM id=\"height\" value=\"1.0\"/>"
                                                 "<PARAM id=\"depth\" value=\"12.25\"/>"
                                                 "<PARAM id=\"width\" value=\"75.0\"/>"
                                                 "</PARAMS>") << text;
    }
}

TEST (StateBlock, ValueWithinFloatPrecisionLeavesTheParameterAlone)
{
    struct Counter final : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool) override {}
        int changes = 0;
    };

    auto processor = makeMovedProcessor();
    Counter counter;
    processor->parameters.getParameter ("pan")->addListener (&counter);

    // 37.500003814697266 reads as the float just above 37.5.
    const Bytes element = "<PARAMS>"
                          "<PARAM id=\"depth\" value=\"12.25\"/>"
                          "<PARAM id=\"height\" value=\"1.0\"/>"
                          "<PARAM id=\"pan\" value=\"37.500003814697266\"/>"
                          "<PARAM id=\"width\" value=\"50.0\"/>"
                          "</PARAMS>";
    restore (*processor, stateBlock (element));

    EXPECT_EQ (raw (*processor, "pan"), 37.5f);
    EXPECT_EQ (counter.changes, 0);
    EXPECT_EQ (textOf (save (*processor)), declaration + element);   // the block's text stays

    // One step further is a change.
    restore (*processor, stateBlock ("<PARAMS><PARAM id=\"pan\" value=\"37.50001\"/></PARAMS>"));
    EXPECT_GT (raw (*processor, "pan"), 37.5f);
    EXPECT_EQ (counter.changes, 1);

    processor->parameters.getParameter ("pan")->removeListener (&counter);
}

TEST (StateBlock, UnknownChildrenAndAttributesSurviveTheNextSave)
{
    const Bytes element = "<PARAMS theme=\"1\" origin=\"A &amp; B\">"
                          "<NOTE text=\"keep me\"/>"
                          "<PARAM id=\"height\" value=\"3.0\" colour=\"red\"/>"
                          "<PARAM id=\"speed\" value=\"9.0\"/>"
                          "<PARAM id=\"pan\" value=\"-12.5\"/>"
                          "<PARAM id=\"width\" value=\"80.0\"/>"
                          "<PARAM id=\"depth\" value=\"45.0\"/>"
                          "<GROUP><ITEM n=\"1\"/></GROUP>"
                          "</PARAMS>";

    StageProcessor processor;
    restore (processor, stateBlock (element));

    EXPECT_EQ (raw (processor, "pan"), -12.5f);
    EXPECT_EQ (raw (processor, "height"), 3.0f);
    EXPECT_EQ (raw (processor, "width"), 80.0f);
    EXPECT_EQ (textOf (save (processor)), declaration + element);
}

TEST (StateBlock, BlockWithoutThemeRemovesIt)
{
    StageProcessor processor;
    processor.parameters.state.setProperty ("theme", 1, nullptr);
    ASSERT_EQ (save (processor), themeOneBlock);

    restore (processor, defaultBlock);

    EXPECT_FALSE (processor.parameters.state.hasProperty ("theme"));
    EXPECT_EQ (save (processor), defaultBlock);
}

//==============================================================================
namespace
{
Bytes repeated (const Bytes& text, int times)
{
    Bytes result;

    for (int i = 0; i < times; ++i)
        result += text;

    return result;
}

/** The four parameter children of the blocks that load below, at values away from those of
    makeMovedProcessor, so that a block that loads shows in every parameter. */
const Bytes fourParams = "<PARAM id=\"depth\" value=\"62.5\"/>"
                         "<PARAM id=\"height\" value=\"3.0\"/>"
                         "<PARAM id=\"pan\" value=\"-25.0\"/>"
                         "<PARAM id=\"width\" value=\"37.5\"/>";

/** count attributes a<first>="<first>", a<first + 1>=... each after a space. */
Bytes numberedAttributes (int first, int count)
{
    Bytes text;

    for (int i = first; i < first + count; ++i)
        text += " a" + std::to_string (i) + "=\"" + std::to_string (i) + "\"";

    return text;
}

Bytes paramsElement (const Bytes& attributes, const Bytes& children)
{
    return "<PARAMS" + attributes + ">" + children + "</PARAMS>";
}

/** A block of exactly `size` bytes of text: the declaration, then the top element with an
    attribute padded to make up the size. */
Bytes textOfSize (size_t size, const Bytes& attributes, const Bytes& children)
{
    const auto unpadded = declaration + paramsElement (attributes + " note=\"\"", children);
    return envelope (declaration + paramsElement (attributes + " note=\"" + Bytes (size - unpadded.size(), 'x') + "\"", children));
}
} // namespace

// Blocks from damaged or crafted projects. Each is either refused whole, changing nothing,
// or loads as exactly what its text says: the next save writes the expected text. The
// first group are the inputs that once read out of bounds, hung, crashed or loaded as
// another document with the framework's parser; the rest pin down what the reader admits.
TEST (StateBlock, HostileBlocksAreRefusedWholeOrLoadAsWritten)
{
    const Bytes refused;

    // The theme first, then further attributes up to the count.
    const auto manyAttributes = [] (int count) { return paramsElement (" theme=\"1\"" + numberedAttributes (1, count - 1), fourParams); };

    // 512 '<' in all, the declaration's included: nested elements as deep as the limit allows.
    const auto deepest = "<PARAMS>" + fourParams + repeated ("<G>", 251) + "<G/>" + repeated ("</G>", 251) + "<H/><I/></PARAMS>";

    const struct { const char* what; Bytes block; Bytes saved; } cases[] = {
        // Read past the parser's buffer.
        { "malformed UTF-8 inside a processing instruction", envelope ("<?x " + repeated ("\xF1" "abc", 40) + "?><PARAMS/>"), refused },
        { "malformed UTF-8 inside a comment", envelope ("<!-- " + repeated ("\xFF", 17) + "-->\xFF"), refused },
        { "malformed UTF-8 inside an entity name", envelope ("<1>&" + repeated ("\xFF", 9) + ";"), refused },
        // Loaded as another document.
        { "a comment that ends inside the first child", stateBlock ("<PARAMS><!-- \xF1" "abc\xF1" "abc\xF1" "abc -->" + fourParams + "</PARAMS>"), refused },
        { "a lead byte inside the top element's name", envelope ("<O\xE9" "d"), refused },
        { "a stray byte that reads as '&', unterminated", envelope ("<S 2=\"\xA6t"), refused },
        // Hung the host.
        { "a processing instruction inside an element", envelope ("<PARAMS><?x?>a</PARAMS>"), refused },
        { "stray bytes after '&' in an attribute", envelope ("<P h=\"&\xBB\xBC"), refused },
        { "stray bytes after '&' growing without end", envelope ("<M e=\"&\xA3\xAE"), refused },
        // Crashed the host.
        { "a document type cut after a stray byte", envelope ("<!DOCTYPE\xBE"), refused },
        { "a document type holding a lead byte", envelope ("<!DOCTYPE\xE9>"), refused },
        { "an unknown entity starting with '<'", envelope ("<4>&<P>&#x;"), refused },
        { "stray bytes that read as '<' and '>', 20000 times", envelope (repeated ("\xBC" "a\xBE", 20000)), refused },
        { "a self-referencing entity behind a stray '<'", envelope ("\xBC!DOCTYPE x [  <!ENTITY a \"qqq&a;\">]><PARAMS v=\"&a;\"/>"), refused },
        { "an entity declaration spelt with a dotless i", envelope ("<!DOCTYPE x [<!ENT\xC4\xB1TY a \"&a;\">]><PARAMS v=\"&a;\"/>"), refused },
        { "a binary attribute of 2 GB", stateBlock ("<PARAMS base64:a=\"2000000000.\"/>"), refused },
        { "a binary attribute of negative size", stateBlock ("<PARAMS base64:a=\"-1.\"/>"), refused },

        // What the plug-in never writes.
        { "a comment before the top element", stateBlock ("<!-- saved --><PARAMS>" + fourParams + "</PARAMS>"), refused },
        { "a comment between children", stateBlock ("<PARAMS>" + fourParams + "<!-- x --></PARAMS>"), refused },
        { "a processing instruction after the declaration", stateBlock ("<?pi x?><PARAMS>" + fourParams + "</PARAMS>"), refused },
        { "CDATA", stateBlock ("<PARAMS><![CDATA[x]]>" + fourParams + "</PARAMS>"), refused },
        { "a document type without entities", stateBlock ("<!DOCTYPE PARAMS><PARAMS>" + fourParams + "</PARAMS>"), refused },
        { "text inside the top element", stateBlock ("<PARAMS>note" + fourParams + "</PARAMS>"), refused },
        { "an entity between children", stateBlock ("<PARAMS>&amp;" + fourParams + "</PARAMS>"), refused },
        { "an unknown entity", stateBlock ("<PARAMS note=\"&nbsp;\">" + fourParams + "</PARAMS>"), refused },
        { "an upper-case entity", stateBlock ("<PARAMS note=\"&AMP;\">" + fourParams + "</PARAMS>"), refused },
        { "an entity without its semicolon", stateBlock ("<PARAMS note=\"&amp\">" + fourParams + "</PARAMS>"), refused },
        { "a reference to character zero", stateBlock ("<PARAMS note=\"&#0;\">" + fourParams + "</PARAMS>"), refused },
        { "a reference to a surrogate", stateBlock ("<PARAMS note=\"&#xD800;\">" + fourParams + "</PARAMS>"), refused },
        { "a reference beyond Unicode", stateBlock ("<PARAMS note=\"&#x110000;\">" + fourParams + "</PARAMS>"), refused },
        { "a reference of eight digits", stateBlock ("<PARAMS note=\"&#00000065;\">" + fourParams + "</PARAMS>"), refused },
        { "a reference without digits", stateBlock ("<PARAMS note=\"&#;\">" + fourParams + "</PARAMS>"), refused },
        { "a reference with an upper-case X", stateBlock ("<PARAMS note=\"&#X41;\">" + fourParams + "</PARAMS>"), refused },
        { "'<' inside an attribute", stateBlock ("<PARAMS note=\"a<b\">" + fourParams + "</PARAMS>"), refused },
        { "an attribute without quotes, which hid the children", stateBlock ("<PARAMS theme=1>" + fourParams + "</PARAMS>"), refused },
        { "an attribute without a value", stateBlock ("<PARAMS theme>" + fourParams + "</PARAMS>"), refused },
        { "an attribute given twice", stateBlock ("<PARAMS theme=\"1\" theme=\"2\">" + fourParams + "</PARAMS>"), refused },
        { "attributes without a space between them", stateBlock ("<PARAMS theme=\"1\"note=\"x\">" + fourParams + "</PARAMS>"), refused },
        { "a mismatched end tag", stateBlock ("<PARAMS>" + fourParams + "</STATE>"), refused },
        { "a child's mismatched end tag", stateBlock ("<PARAMS><GROUP>" + fourParams + "</PARAMS></GROUP>"), refused },
        { "a text cut inside a child's end tag", stateBlock ("<PARAMS><GROUP>" + fourParams + "</GRO"), refused },
        { "a top element never closed", stateBlock ("<PARAMS>" + fourParams), refused },
        { "a top element cut in its start tag", stateBlock ("<PARAMS theme=\"1\""), refused },
        { "content after the top element", stateBlock ("<PARAMS>" + fourParams + "</PARAMS><PARAMS/>"), refused },
        { "a name starting with a digit", stateBlock ("<PARAMS><1 a=\"b\"/>" + fourParams + "</PARAMS>"), refused },
        { "a name with a letter beyond ASCII", stateBlock ("<PARAMS><NOT\xC3\x89 a=\"b\"/>" + fourParams + "</PARAMS>"), refused },
        { "a space after '<'", stateBlock ("< PARAMS>" + fourParams + "</PARAMS>"), refused },
        { "a byte-order mark", envelope ("\xEF\xBB\xBF" + declaration + "<PARAMS>" + fourParams + "</PARAMS>"), refused },
        { "a declaration of another encoding", envelope ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><PARAMS>" + fourParams + "</PARAMS>"), refused },
        { "a declaration without a version", envelope ("<?xml encoding=\"UTF-8\"?><PARAMS>" + fourParams + "</PARAMS>"), refused },
        { "a declaration whose value holds '?>'", envelope ("<?xml version=\"1.0?>\"?><PARAMS>" + fourParams + "</PARAMS>"), refused },
        { "a declaration after the top element", envelope ("<PARAMS>" + fourParams + "</PARAMS><?xml version=\"1.0\"?>"), refused },
        { "a character that reads as zero", stateBlock ("<PARAMS note=\"\xC0\x80\">" + fourParams + "</PARAMS>"), refused },
        { "an encoded surrogate", stateBlock ("<PARAMS note=\"\xED\xA0\x80\">" + fourParams + "</PARAMS>"), refused },
        { "a character beyond Unicode", stateBlock ("<PARAMS note=\"\xF4\x90\x80\x80\">" + fourParams + "</PARAMS>"), refused },

        // What loads, and how the next save writes it.
        { "the declaration with single quotes and standalone", envelope ("<?xml version='1.0' encoding='utf-8' standalone='yes'?><PARAMS>" + fourParams + "</PARAMS>"),
          "<PARAMS>" + fourParams + "</PARAMS>" },
        { "no declaration, whitespace and line breaks between elements", envelope ("\n<PARAMS theme = '1' >\r\n\t<PARAM id=\"depth\" value=\"62.5\" />\n  <PARAM id=\"height\" value=\"3.0\"/><PARAM id=\"pan\" value=\"-25.0\"/><PARAM id=\"width\" value=\"37.5\"></PARAM >\n</PARAMS >\n"),
          "<PARAMS theme=\"1\">" + fourParams + "</PARAMS>" },
        { "entities and character references in an extra attribute", stateBlock ("<PARAMS note=\"&amp;&lt;&gt;&quot;&apos; &#233;&#x20ac;&#x1F3B8;\">" + fourParams + "</PARAMS>"),
          "<PARAMS note=\"&amp;&lt;&gt;&quot;' &#233;&#8364;&#127928;\">" + fourParams + "</PARAMS>" },
        { "'>', '/' and the other quote inside values", stateBlock ("<PARAMS note=\"a>b/c'd\" more='e\"f'>" + fourParams + "</PARAMS>"),
          "<PARAMS note=\"a&gt;b/c'd\" more=\"e&quot;f\">" + fourParams + "</PARAMS>" },
        { "a stray Latin-1 byte, read as a tab", stateBlock ("<PARAMS note=\"caf\xE9xyz\">" + fourParams + "</PARAMS>"),
          "<PARAMS note=\"caf&#9;xyz\">" + fourParams + "</PARAMS>" },
        { "a lead byte whose skip would land on a continuation byte", stateBlock ("<PARAMS note=\"\xE1" "a\xC3\x80\">" + fourParams + "</PARAMS>"),
          "<PARAMS note=\"&#1;a&#192;\">" + fourParams + "</PARAMS>" },
        { "a stray byte that reads as '>' inside a value", stateBlock ("<PARAMS note=\"\xBE\">" + fourParams + "</PARAMS>"),
          "<PARAMS note=\"&gt;\">" + fourParams + "</PARAMS>" },
        { "a text cut inside the top element's end tag, whitespace after the cut", stateBlock ("<PARAMS>" + fourParams + "</PARA \r\n"),
          "<PARAMS>" + fourParams + "</PARAMS>" },
        { "names with the other characters names may hold", stateBlock ("<params x:y=\"1\" _a.b-c=\"2\"><GROUP-1.x><ITEM_/></GROUP-1.x>" + fourParams + "</params>"),
          "<params x:y=\"1\" _a.b-c=\"2\"><GROUP-1.x><ITEM_/></GROUP-1.x>" + fourParams + "</params>" },
        { "64 attributes on one element, the most it may carry", stateBlock (manyAttributes (64)), manyAttributes (64) },
        { "65 attributes on one element", stateBlock (manyAttributes (65)), refused },
        { "512 '<' characters, the most a text may hold", stateBlock (deepest), deepest },
        { "513 '<' characters", stateBlock (deepest.substr (0, deepest.size() - 9) + "<I/></PARAMS>"), refused },
    };

    for (const auto& c : cases)
    {
        auto processor = makeMovedProcessor();
        const Snapshot before (*processor);
        const auto accepted = StateBlock::restore (processor->parameters, c.block.data(), (int) c.block.size());

        if (c.saved.empty())
        {
            EXPECT_FALSE (accepted) << c.what;
            EXPECT_TRUE (Snapshot (*processor) == before) << c.what;
            continue;
        }

        EXPECT_TRUE (accepted) << c.what;
        EXPECT_EQ (raw (*processor, "depth"), 62.5f) << c.what;
        EXPECT_EQ (raw (*processor, "height"), 3.0f) << c.what;
        EXPECT_EQ (raw (*processor, "pan"), -25.0f) << c.what;
        EXPECT_EQ (raw (*processor, "width"), 37.5f) << c.what;
        EXPECT_EQ (textOf (save (*processor)), declaration + c.saved) << c.what;
        expectEverySaveLoadsAgain (*processor, c.what);
    }
}

// What a save adds to a restored state (the declaration, the children and values the
// restore writes, escapes, a theme picked later, a value moved to a longer text) must never
// carry the save past what the reader admits: a project would be saved that its own plug-in
// refuses to open. Each block here is refused whole, or loads, and then every save it gives
// loads again into a new processor.
TEST (StateBlock, EverySaveOfAnAcceptedBlockLoadsAgain)
{
    const Bytes pan = "<PARAM id=\"pan\" value=\"-25.0\"/>";
    const Bytes otherThree = "<PARAM id=\"depth\" value=\"62.5\"/><PARAM id=\"height\" value=\"3.0\"/><PARAM id=\"width\" value=\"37.5\"/>";
    const Bytes longValues = "<PARAM id=\"depth\" value=\"62.50000000000000000000\"/><PARAM id=\"height\" value=\"3.000000000000000000000\"/>"
                             "<PARAM id=\"pan\" value=\"-25.0000000000000000000\"/><PARAM id=\"width\" value=\"37.50000000000000000000\"/>";
    const auto panWith = [] (const Bytes& attributes) { return "<PARAM id=\"pan\"" + attributes + "/>"; };
    const auto eAcute = [] (int count) { return repeated ("\xC3\xA9", count); };

    // A pan of -25 loads; a pan child without a value sets the default, 0.
    const struct { const char* what; Bytes block; bool loads; float pan; } cases[] = {
        { "512 '<' without a declaration, which the save adds", envelope (paramsElement ("", fourParams + repeated ("<G/>", 506))), false, 0.0f },
        { "511 '<' without a declaration", envelope (paramsElement ("", fourParams + repeated ("<G/>", 505))), true, -25.0f },
        { "the declaration and 509 empty children: 512 '<', and the restore appends four", stateBlock (paramsElement ("", repeated ("<G/>", 509))), false, 0.0f },
        { "510 '<' with the pan child alone: the restore appends three more", stateBlock (paramsElement ("", pan + repeated ("<G/>", 506))), false, 0.0f },
        { "509 '<' with the pan child alone", stateBlock (paramsElement ("", pan + repeated ("<G/>", 505))), true, -25.0f },
        { "a pan child of 64 attributes without its value, which the restore writes", stateBlock (paramsElement ("", panWith (numberedAttributes (0, 63)) + otherThree)), false, 0.0f },
        { "a pan child of 63 attributes without its value", stateBlock (paramsElement ("", panWith (numberedAttributes (0, 62)) + otherThree)), true, 0.0f },
        { "a pan child of 64 attributes, its value among them", stateBlock (paramsElement ("", panWith (" value=\"-25.0\"" + numberedAttributes (0, 62)) + otherThree)), true, -25.0f },
        { "11 000 '\"' in single quotes, each saved as &quot; (66 KB)", stateBlock (paramsElement (" note='" + Bytes (11000, '"') + "'", fourParams)), false, 0.0f },
        { "10 000 '\"' in single quotes (60 KB once saved)", stateBlock (paramsElement (" note='" + Bytes (10000, '"') + "'", fourParams)), true, -25.0f },
        { "16 000 e-acute, each saved as &#233; (96 KB)", stateBlock (paramsElement (" note=\"" + eAcute (16000) + "\"", fourParams)), false, 0.0f },
        { "10 000 e-acute (60 KB once saved)", stateBlock (paramsElement (" note=\"" + eAcute (10000) + "\"", fourParams)), true, -25.0f },
        { "65 536 bytes whose pan value \"1\" is saved as \"1.0\"", textOfSize (65536, " theme=\"1\"", otherThree + "<PARAM id=\"pan\" value=\"1\"/>"), false, 0.0f },
        { "65 536 bytes, a theme and every value as long as a value is written", textOfSize (65536, " theme=\"1\"", longValues), true, -25.0f },
        { "64 KiB less room for four of the longest values and a theme digit", textOfSize (65536 - 4 * StateBlock::maxValueTextLength - 1, " theme=\"1\"", fourParams), true, -25.0f },
        { "64 attributes on the top element, without a theme that a click adds", stateBlock (paramsElement (numberedAttributes (0, 64), fourParams)), false, 0.0f },
        { "63 attributes on the top element, without a theme", stateBlock (paramsElement (numberedAttributes (0, 63), fourParams)), true, -25.0f },
        { "64 attributes on the top element, the theme among them", stateBlock (paramsElement (" theme=\"1\"" + numberedAttributes (0, 63), fourParams)), true, -25.0f },
    };

    for (const auto& c : cases)
    {
        auto processor = makeMovedProcessor();
        const Snapshot before (*processor);
        const auto accepted = StateBlock::restore (processor->parameters, c.block.data(), (int) c.block.size());

        if (! c.loads)
        {
            EXPECT_FALSE (accepted) << c.what;
            EXPECT_TRUE (Snapshot (*processor) == before) << c.what;
            continue;
        }

        ASSERT_TRUE (accepted) << c.what;
        EXPECT_EQ (raw (*processor, "pan"), c.pan) << c.what;
        expectEverySaveLoadsAgain (*processor, c.what);
    }
}

//==============================================================================
TEST (StateBlockText, TypeAndPrecisionChecks)
{
    const juce::Identifier type ("PARAMS");
    EXPECT_TRUE (StateBlock::typeMatches ("PARAMS", type));
    EXPECT_TRUE (StateBlock::typeMatches ("params", type));
    EXPECT_TRUE (StateBlock::typeMatches ("PaRaMs", type));
    EXPECT_FALSE (StateBlock::typeMatches ("PARAM", type));
    EXPECT_FALSE (StateBlock::typeMatches ("PARAMS2", type));

    EXPECT_TRUE (equalWithinFloatPrecision (37.5f, std::nextafter (37.5f, 100.0f)));
    EXPECT_FALSE (equalWithinFloatPrecision (37.5f, 37.50001f));
    EXPECT_TRUE (equalWithinFloatPrecision (0.0f, -0.0f));
    EXPECT_FALSE (equalWithinFloatPrecision (-1.0f, 1.0f));
    EXPECT_FALSE (equalWithinFloatPrecision (std::nanf (""), std::nanf ("")));
}

// A block loads alike into a new processor and into one whose parameters have moved: a
// value the parameter brings back to the one it holds (clamped, or snapped to a band) keeps
// its text in both, so that a project saves the same whichever instance restored it.
TEST (StateBlock, ABlockLoadsAlikeInANewProcessorAndAUsedOne)
{
    const Bytes block = stateBlock ("<PARAMS><PARAM id=\"depth\" value=\"45.0\"/><PARAM id=\"height\" value=\"2.4\"/>"
                                    "<PARAM id=\"pan\" value=\"0.0\"/><PARAM id=\"width\" value=\"105.0\"/></PARAMS>");

    // Every parameter moved away and back, and the values written into the tree.
    StageProcessor used;

    for (const auto& [id, away, back] : { std::tuple ("pan", 50.0f, 0.0f), std::tuple ("height", 4.0f, 2.0f),
                                          std::tuple ("depth", 10.0f, 45.0f), std::tuple ("width", 50.0f, 100.0f) })
    {
        setRaw (used, id, away);
        setRaw (used, id, back);
    }

    save (used);

    StageProcessor fresh;
    restore (fresh, block);
    restore (used, block);

    EXPECT_EQ (save (fresh), save (used));
    EXPECT_EQ (textOf (save (fresh)), textOf (block));
}

// A parameter named by two children ends on the later one, unless it already holds that
// child's value within float precision. A value moved by a float step since the last save
// is written into the later child only; a new processor, bound to the earlier child first,
// then holds a value within float precision of it, and saves the same bytes.
TEST (StateBlock, AValueMovedByAFloatStepReloadsWithinFloatPrecisionWhenTwoChildrenNameIt)
{
    auto processor = makeMovedProcessor();
    restore (*processor, stateBlock ("<PARAMS><PARAM id=\"pan\" value=\"-100.0\"/><PARAM id=\"pan\" value=\"-100.0\"/></PARAMS>"));
    ASSERT_EQ (raw (*processor, "pan"), -100.0f);

    setRaw (*processor, "pan", -99.99999f);
    const auto moved = raw (*processor, "pan");
    ASSERT_NE (moved, -100.0f);

    const auto saved = save (*processor);
    StageProcessor reloaded;
    ASSERT_TRUE (StateBlock::restore (reloaded.parameters, saved.data(), (int) saved.size()));
    EXPECT_TRUE (equalWithinFloatPrecision (raw (reloaded, "pan"), moved));
    EXPECT_EQ (save (reloaded), saved);
}

// A restore makes room for every value to be written as long as any value can be: the
// longest text of a float of the parameters' ranges, widened to a double and written as
// the framework writes one, is maxValueTextLength characters, and some value reaches it.
TEST (StateBlockText, NoValueIsWrittenLongerThanTheLongestValueText)
{
    int longest = 0;

    const auto check = [&longest] (float value)
    {
        const auto text = juce::var ((double) value).toString();
        longest = std::max (longest, text.length());
        EXPECT_LE (text.length(), StateBlock::maxValueTextLength) << text;
    };

    // Floats from 0 to 100, both signs, sampled all through each binade.
    std::uint32_t hundred;
    const auto hundredFloat = 100.0f;
    std::memcpy (&hundred, &hundredFloat, sizeof (hundred));

    for (std::uint32_t bits = 0; bits <= hundred; bits += 9973)
    {
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        check (value);
        check (-value);
    }

    // Each side of every magnitude at which the framework changes the form or the number
    // of decimals, and the smallest floats.
    for (auto edge : { 1.0e-5f, 1.0e-4f, 1.0e-3f, 1.0e-2f, 0.1f, 1.0f, 10.0f, 100.0f,
                       std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min() })
    {
        auto below = edge, above = edge;

        for (int step = 0; step < 64; ++step)
        {
            for (auto value : { below, above })
            {
                check (value);
                check (-value);
            }

            below = std::nextafter (below, 0.0f);
            above = std::nextafter (above, 1000.0f);
        }
    }

    EXPECT_EQ (longest, StateBlock::maxValueTextLength);
}

// The length a restore counts for an attribute value is the length the framework's writer
// gives it: every character up to U+07FF, the rest sampled, and each side of every change
// in the number of digits of a character reference.
TEST (StateBlockText, EscapedLengthIsWhatTheWriterWrites)
{
    const auto written = [] (const juce::String& value)
    {
        juce::XmlElement element ("a");
        element.setAttribute ("v", value);
        juce::MemoryOutputStream out;
        element.writeTo (out, juce::XmlElement::TextFormat().singleLine().withoutHeader());
        return out.getDataSize() - std::strlen ("<a v=\"\"/>");
    };

    std::vector<juce::juce_wchar> characters;

    for (juce::juce_wchar c = 1; c < 0x800; ++c)
        characters.push_back (c);

    for (juce::juce_wchar c = 0x800; c <= 0x10ffff; c += 97)
        if (c < 0xd800 || c > 0xdfff)
            characters.push_back (c);

    for (const juce::juce_wchar edge : { 9999, 10000, 99999, 100000, 999999, 1000000, 0x10ffff })
        characters.push_back (edge);

    for (const auto c : characters)
    {
        const auto text = juce::String::charToString (c);
        ASSERT_EQ (StateBlock::escapedLength (text), written (text)) << "U+" << juce::String::toHexString ((int) c);
    }

    const juce::String mixed (juce::CharPointer_UTF8 ("a&b<c>d\"e'f\tg\r\nh \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB8"));
    EXPECT_EQ (StateBlock::escapedLength (mixed), written (mixed));
}

//==============================================================================
namespace
{
bool allParametersFiniteAndInRange (StageProcessor& processor)
{
    const struct { const char* id; float low, high; } ranges[] = {
        { "pan", -100.0f, 100.0f }, { "height", 0.0f, 4.0f }, { "depth", 0.0f, 100.0f }, { "width", 0.0f, 100.0f },
    };

    for (const auto& r : ranges)
    {
        const auto value = raw (processor, r.id);

        if (! std::isfinite (value) || value < r.low || value > r.high)
            return false;
    }

    for (auto* parameter : processor.getParameters())
        if (! (parameter->getValue() >= 0.0f && parameter->getValue() <= 1.0f))
            return false;

    return true;
}

Bytes mutate (const Bytes& seed, const std::vector<Bytes>& seeds, juce::Random& random)
{
    static const char* const tokens[] = {
        "<", ">", "/>", "</", "\"", "'", "=", "&", "&amp;", "&#x", "&#", ";", "<!--", "-->", "<![CDATA[", "]]>",
        "<?", "?>", "<!DOCTYPE x [", "<!ENTITY", "PARAMS", "params", "PARAM", "id=\"pan\"", " value=\"",
        "nan", "inf", "-1e999", "1e39", "250", "-0", "3.4", " theme=\"7\"", "\xC3", "\xF0\x9F", "\x80", "\0",
    };

    auto block = seed;
    const auto steps = 1 + random.nextInt (4);

    for (int step = 0; step < steps; ++step)
    {
        const auto position = block.empty() ? 0 : (size_t) random.nextInt ((int) block.size() + 1);

        switch (random.nextInt (9))
        {
            case 0:   // flip a bit
                if (! block.empty())
                    block[position % block.size()] ^= (char) (1 << random.nextInt (8));
                break;
            case 1:   // set a byte
                if (! block.empty())
                    block[position % block.size()] = (char) random.nextInt (256);
                break;
            case 2:   // insert a token
            {
                const auto* token = tokens[random.nextInt ((int) juce::numElementsInArray (tokens))];
                block.insert (position, token, juce::jmax ((size_t) 1, std::strlen (token)));
                break;
            }
            case 3:   // erase a run
                block.erase (position, (size_t) random.nextInt (16));
                break;
            case 4:   // cut
                block.resize (position);
                break;
            case 5:   // new length field
                if (block.size() >= 8)
                    putLength (block, random.nextBool() ? (std::uint32_t) random.nextInt (400)
                                                        : (std::uint32_t) random.nextInt64());
                break;
            case 6:   // splice in part of another seed
            {
                const auto& other = seeds[(size_t) random.nextInt ((int) seeds.size())];
                const auto from = (size_t) random.nextInt ((int) other.size());
                block.insert (position, other, from, (size_t) random.nextInt (40));
                break;
            }
            case 7:   // duplicate a run
                if (! block.empty())
                    block.insert (position, block.substr (position % block.size(), (size_t) random.nextInt (32)));
                break;
            default:  // random bytes
                for (int i = random.nextInt (8); --i >= 0;)
                    block.insert (block.begin() + (std::ptrdiff_t) juce::jmin (position, block.size()), (char) random.nextInt (256));
                break;
        }
    }

    return block;
}
} // namespace

TEST (StateBlockFuzz, MutatedBlocksAreRefusedWithoutTraceOrLoadInRange)
{
    // Deterministic and bounded, so that it also runs under the sanitizers.
    const auto iterations = juce::SystemStats::getEnvironmentVariable ("DALVANE_STATE_FUZZ_ITERATIONS", "20000").getIntValue();
    juce::Random random (0x5eed0106);

    const std::vector<Bytes> seeds {
        defaultBlock,
        themeOneBlock,
        stateBlock ("<params theme=\"2\"><PARAM id=\"pan\" value=\"-37.5\"/><PARAM id=\"height\" value=\"4.0\"/></params>"),
        stateBlock ("<PARAMS x=\"1\"><NOTE a=\"b\"/><PARAM id=\"width\" value=\"0.000095367431640625\"/><PARAM id=\"depth\"/></PARAMS>"),
        stateBlock ("<PARAMS><PARAM id=\"pan\" value=\"1e-7\"/><!-- c --><![CDATA[x]]><PARAM id=\"height\" value=\"&#51;\"/></PARAMS>"),
    };

    int accepted = 0;
    StageProcessor processor;

    for (int i = 0; i < iterations; ++i)
    {
        const auto& seed = seeds[(size_t) random.nextInt ((int) seeds.size())];
        const auto block = mutate (seed, seeds, random);

        if (i % 50 == 0)
            restore (processor, seeds[(size_t) (i / 50) % seeds.size()]);   // start from varied states

        const Snapshot before (processor);
        const auto wasAccepted = StateBlock::restore (processor.parameters, block.data(), (int) block.size());

        if (! wasAccepted)
        {
            ASSERT_TRUE (Snapshot (processor) == before) << "iteration " << i;
            continue;
        }

        ++accepted;
        ASSERT_TRUE (allParametersFiniteAndInRange (processor)) << "iteration " << i;

        // Whatever was accepted saves into a block that a new instance accepts again.
        const auto saved = save (processor);
        StageProcessor reloaded;
        ASSERT_TRUE (StateBlock::restore (reloaded.parameters, saved.data(), (int) saved.size())) << "iteration " << i;
        ASSERT_TRUE (allParametersFiniteAndInRange (reloaded)) << "iteration " << i;
    }

    // The mutations must reach past the envelope checks often enough to mean something.
    EXPECT_GT (accepted, iterations / 20);
}

// Every block that the state fuzzer ever failed on (tests/fuzz/findings: over-reads,
// hangs, crashes, runaway memory and documents loaded as others, with the framework's
// parser, and saves that a new processor loaded otherwise) is refused without a trace, or
// loads parameters in range as the framework reads the text: the framework's parser, handed
// the characters the reader decoded, reads the same element, the next save loads into the
// same state again, and every save after the plug-in's own changes loads into a new one.
TEST (StateBlock, EveryBlockTheFuzzerFailedOnIsRefusedWholeOrLoadsAsWritten)
{
    const auto findings = juce::File (DALVANE_FUZZ_FINDINGS).findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (findings.isEmpty()) << DALVANE_FUZZ_FINDINGS;

    auto processor = makeMovedProcessor();
    const auto movedBlock = save (*processor);

    for (const auto& file : findings)
    {
        juce::MemoryBlock contents;
        ASSERT_TRUE (file.loadFileAsData (contents)) << file.getFileName();
        const Bytes block (static_cast<const char*> (contents.getData()), contents.getSize());

        restore (*processor, movedBlock);
        const Snapshot before (*processor);

        if (! StateBlock::restore (processor->parameters, block.data(), (int) block.size()))
        {
            EXPECT_TRUE (Snapshot (*processor) == before) << file.getFileName();
            continue;
        }

        EXPECT_TRUE (allParametersFiniteAndInRange (*processor)) << file.getFileName();

        const auto text = StateBlock::textOf (block.data(), (int) block.size());
        const auto decoded = StateXmlReader::decode (text.data(), text.size());
        ASSERT_TRUE (decoded.has_value()) << file.getFileName();

        const auto read = StateBlock::readXml (block.data(), (int) block.size());
        const auto parsed = juce::parseXML (juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (decoded->c_str()))));
        ASSERT_NE (parsed, nullptr) << file.getFileName();
        EXPECT_TRUE (parsed->isEquivalentTo (read.get(), false)) << file.getFileName();

        const auto saved = save (*processor);
        restore (*processor, movedBlock);
        restore (*processor, saved);
        EXPECT_EQ (save (*processor), saved) << file.getFileName();

        expectEverySaveLoadsAgain (*processor, file.getFileName().toStdString());
    }
}

//==============================================================================
// Text that is not well-formed UTF-8 loads as the characters the framework's UTF-8 reader
// reads in it; a character that it reads as zero (the end of the text for the framework)
// refuses the block.
TEST (StateBlock, MalformedUtf8LoadsAsTheFrameworkReadsIt)
{
    // A stray Latin-1 byte between letters of an extra attribute reads as a tab: the
    // parameters load and the attribute stays.
    {
        auto processor = makeMovedProcessor();
        restore (*processor, stateBlock ("<PARAMS theme=\"0\" extra=\"caf\xE9xyz\">"
                                         "<PARAM id=\"depth\" value=\"62.5\"/>"
                                         "<PARAM id=\"height\" value=\"3.0\"/>"
                                         "<PARAM id=\"pan\" value=\"-25.0\"/>"
                                         "<PARAM id=\"width\" value=\"37.5\"/>"
                                         "</PARAMS>"));

        EXPECT_EQ (raw (*processor, "depth"), 62.5f);
        EXPECT_EQ (raw (*processor, "height"), 3.0f);
        EXPECT_EQ (raw (*processor, "pan"), -25.0f);
        EXPECT_EQ (raw (*processor, "width"), 37.5f);
        EXPECT_EQ (processor->parameters.state.getProperty ("theme").toString(), "0");
        EXPECT_EQ (processor->parameters.state.getProperty ("extra").toString(), "caf\txyz");
    }

    // A stray continuation byte, or a lead byte without the bytes it announces, reads as
    // a zero character, which the framework takes for the end of the text (its parser
    // returned theme="=" without the parameters, or theme="" for an unfinished text, as a
    // well-formed document). Such blocks are ignored.
    for (const auto* text : { "<PARAMS theme=\"\x80\"><PARAM id=\"pan\" value=\"-20.0\"/></PARAMS>",
                              "<PARAMS theme=\"\xF0",
                              "<PARAMS theme=\"1\" extra=\"\xF0\x80\x80\x80\"><PARAM id=\"pan\" value=\"-20.0\"/></PARAMS>" })
    {
        auto processor = makeMovedProcessor();
        const Snapshot before (*processor);
        restore (*processor, stateBlock (text));
        EXPECT_TRUE (Snapshot (*processor) == before) << text;
    }

    // Well-formed UTF-8 loads, continuation bytes of 0x80 included ("\xC3\x80" is "A" with a grave accent).
    {
        auto processor = makeMovedProcessor();
        restore (*processor, stateBlock ("<PARAMS theme=\"0\" extra=\"\xC3\x80\xE2\x82\xAC\"><PARAM id=\"pan\" value=\"-25.0\"/></PARAMS>"));
        EXPECT_EQ (raw (*processor, "pan"), -25.0f);
        EXPECT_EQ (processor->parameters.state.getProperty ("extra").toString(),
                   juce::String (juce::CharPointer_UTF8 ("\xC3\x80\xE2\x82\xAC")));
    }
}

TEST (StateBlock, MalformedUtf8AtEveryPositionIsReadSafely)
{
    // Under AddressSanitizer this shows that no malformed sequence, at any position of the
    // text and with the text cut right after it, makes the reader read outside the block.
    // Each block is either refused without a trace or loads parameters in range whose next
    // save loads again.
    const Bytes text = declaration
                     + "<PARAMS theme=\"1\" extra=\"abc\">"
                       "<PARAM id=\"depth\" value=\"60.0\"/>"
                       "<PARAM id=\"pan\" value=\"-20.0\"/>"
                       "</PARAMS>";

    const char* const sequences[] = {
        "\xC3", "\xE9", "\xE2\x82", "\xF0", "\xF0\x9F", "\xF0\x9F\x8E", "\xF4\x90\x80\x80", "\xF8", "\xFC",
        "\xFE", "\xFF", "\xFF\xFF\xFF", "\x80", "\xBF", "\xC0\xAF", "\xED\xA0\x80", "\xE9<", "\xF0\"", "\xF0&",
        "\x85", "&\x85", "\xE1" "a\xC3\x80", "\xC0\x80", "\xE0\x80\x80",
    };

    int accepted = 0, refused = 0;
    auto processor = makeMovedProcessor();

    for (const auto* sequence : sequences)
    {
        for (size_t position = 0; position <= text.size(); ++position)
        {
            const auto malformed = text.substr (0, position) + sequence + text.substr (position);

            // The whole text, and the text cut right after the sequence while the rest of
            // its bytes still follow in the block.
            auto cut = envelope (malformed);
            putLength (cut, (std::uint32_t) (position + std::strlen (sequence)));

            for (const auto& block : { envelope (malformed), cut })
            {
                const Snapshot before (*processor);

                if (! StateBlock::restore (processor->parameters, block.data(), (int) block.size()))
                {
                    ++refused;
                    ASSERT_TRUE (Snapshot (*processor) == before) << "at " << position;
                    continue;
                }

                ++accepted;
                ASSERT_TRUE (allParametersFiniteAndInRange (*processor)) << "at " << position;

                const auto saved = save (*processor);
                StageProcessor reloaded;
                ASSERT_TRUE (StateBlock::restore (reloaded.parameters, saved.data(), (int) saved.size())) << "at " << position;
            }

            restore (*processor, themeOneBlock);
        }
    }

    EXPECT_GT (accepted, 100);
    EXPECT_GT (refused, 100);
}

// A parameter that moves while the restore binds, after the block was read (a listener on
// the state tree that the tree calls first on the switch plays the automation landing in
// between): a parameter the block leaves out keeps the value it moved to, and one whose
// value the block holds within float precision of the moved value stays there with the
// block's text. A value the block sets outright wins.
TEST (StateBlock, ParameterMovedWhileTheRestoreBindsKeepsWhatTheBlockLeavesIt)
{
    struct MoveOnSwitch final : juce::ValueTree::Listener
    {
        explicit MoveOnSwitch (StageProcessor& p) : processor (p) {}

        void valueTreeRedirected (juce::ValueTree&) override
        {
            setRaw (processor, "pan", -25.0f);
            setRaw (processor, "width", 62.5f);
            setRaw (processor, "depth", 80.0f);
        }

        StageProcessor& processor;
    };

    auto processor = makeMovedProcessor();   // pan 37.5, height 1, depth 12.25, width 50
    MoveOnSwitch mover (*processor);
    processor->parameters.state.addListener (&mover);

    // No pan; width a float step above 62.5; depth 62.5.
    const Bytes element = "<PARAMS>"
                          "<PARAM id=\"depth\" value=\"62.5\"/>"
                          "<PARAM id=\"height\" value=\"3.0\"/>"
                          "<PARAM id=\"width\" value=\"62.500003814697266\"/>"
                          "</PARAMS>";
    restore (*processor, stateBlock (element));
    processor->parameters.state.removeListener (&mover);

    EXPECT_EQ (raw (*processor, "pan"), -25.0f);
    EXPECT_EQ (raw (*processor, "width"), 62.5f);
    EXPECT_EQ (raw (*processor, "depth"), 62.5f);
    EXPECT_EQ (raw (*processor, "height"), 3.0f);

    // The next save writes the moved pan and the block's own width text.
    EXPECT_EQ (textOf (save (*processor)), declaration
                                               + "<PARAMS>"
                                                 "<PARAM id=\"depth\" value=\"62.5\"/>"
                                                 "<PARAM id=\"height\" value=\"3.0\"/>"
                                                 "<PARAM id=\"width\" value=\"62.500003814697266\"/>"
                                                 "<PARAM id=\"pan\" value=\"-25.0\"/>"
                                                 "</PARAMS>");
}

// A parameter whose value the block holds within float precision, moved on while the tree
// binds the children after it (the move here rides on the change to depth): the tree
// writes the moved value into its child, and the block's text does not replace it.
TEST (StateBlock, ValueMovedAfterItsChildIsBoundIsWhatTheNextSaveWrites)
{
    struct MovePanWithDepth final : juce::AudioProcessorParameter::Listener
    {
        explicit MovePanWithDepth (StageProcessor& p) : processor (p) {}

        void parameterValueChanged (int, float) override
        {
            if (! moved)
            {
                moved = true;
                setRaw (processor, "pan", 25.0f);
            }
        }

        void parameterGestureChanged (int, bool) override {}

        StageProcessor& processor;
        bool moved = false;
    };

    auto processor = makeMovedProcessor();   // pan 37.5, height 1, depth 12.25, width 50
    MovePanWithDepth mover (*processor);
    processor->parameters.getParameter ("depth")->addListener (&mover);

    restore (*processor, stateBlock ("<PARAMS>"
                                     "<PARAM id=\"pan\" value=\"37.500003814697266\"/>"
                                     "<PARAM id=\"depth\" value=\"62.5\"/>"
                                     "</PARAMS>"));
    processor->parameters.getParameter ("depth")->removeListener (&mover);

    ASSERT_TRUE (mover.moved);
    EXPECT_EQ (raw (*processor, "pan"), 25.0f);
    EXPECT_EQ (raw (*processor, "depth"), 62.5f);
    EXPECT_EQ (textOf (save (*processor)), declaration
                                               + "<PARAMS>"
                                                 "<PARAM id=\"pan\" value=\"25.0\"/>"
                                                 "<PARAM id=\"depth\" value=\"62.5\"/>"
                                                 "<PARAM id=\"height\" value=\"1.0\"/>"
                                                 "<PARAM id=\"width\" value=\"50.0\"/>"
                                                 "</PARAMS>");
}
