#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** The plug-in's saved state: the parameter tree's state as one line of XML inside a
    small binary envelope, the block that hosts keep inside their projects.

        bytes 0..3   magic 0x21324356, little-endian ("VC2!")
        bytes 4..7   length of the XML text, little-endian, not counting the zero byte
        bytes 8..    the XML text (UTF-8, single line, with its declaration)
        last byte    zero

    Blocks already stored in projects must keep loading, so the writer and the reader
    below pin the exact form down instead of leaving it to whichever framework version
    the plug-in happens to be built with.
*/
namespace StateBlock
{
/** The envelope's first four bytes, read as a little-endian integer. */
constexpr juce::uint32 magicNumber = 0x21324356;

/** Texts longer than this are refused: the state is a few hundred bytes, and the
    framework's tree and XML code spend quadratic time on huge attribute lists. */
constexpr size_t maxTextBytes = 65536;

/** Texts with more '<' characters than this are refused. Every level of element
    nesting costs the framework's parser a recursion, so this bounds the stack that
    a hostile block can use (a few hundred kilobytes at most). */
constexpr int maxMarkupCount = 512;

/** Replaces dest's content with the block for the tree's current state. The parameter
    values are brought up to date in the tree first. */
void save (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& dest);

/** Restores the tree from a block. Returns false, having changed nothing, when the
    block is not accepted. */
bool restore (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes);

/** Checks the envelope and parses its text; nullptr when the envelope is wrong, the text
    is not well-formed for the framework's parser, or the text is unsafe to hand to it
    (see isSafeXmlText). */
std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes);

/** False for texts that could crash or stall the framework's XML parser or tree code:
    a document type declaration with entities (self-referencing or exponentially growing
    expansions), more than maxMarkupCount '<' characters, or more than maxTextBytes bytes.
    Text that is not well-formed UTF-8 is left to the parser, which reads it safely with
    the zero bytes that readXml keeps after it, except where a malformed sequence reads
    as a zero character: the parser takes that for the end of the text and returns the
    part before it as if it were the whole document. */
bool isSafeXmlText (const char* text, size_t numBytes);

/** The top element's name against the state type, compared after converting both to
    upper case ("params" matches "PARAMS"; "PARAM" does not). */
bool typeMatches (const juce::String& elementName, const juce::Identifier& stateType);
} // namespace StateBlock
