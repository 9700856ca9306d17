#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string_view>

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

/** Replaces dest's content with the block for the tree's current state. The parameter
    values are brought up to date in the tree first. */
void save (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& dest);

/** The longest text a parameter's value is saved as: a float of the parameters' ranges,
    widened to a double and written as the framework writes one (at most a sign, "0." and
    20 decimals, which magnitudes between 0.00001 and 0.0001 take). */
constexpr int maxValueTextLength = 23;

/** Restores the tree from a block. Returns false, having changed nothing, when the
    block is not accepted.

    A block is accepted only when every save of the state it gives is a text that the
    reader admits again: the save right after it, and every save after any change the
    plug-in can make to that state (a parameter at any value, a theme picked).

    A restore either completes or leaves the parameters, the tree and the binding of the
    one to the other as they were. An exception on the way (a failed allocation) is
    passed on once the state is back as it was. To go back exactly, the values are brought
    into the tree before the switch, as a save does, unless the caller knows that no child
    the parameters are bound to keeps a value text as written, apart from its parameter's
    value (textsKeptAsWritten false): then binding the tree again gives each parameter the
    value it held without it. */
bool restore (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes,
              bool textsKeptAsWritten = true);

/** The XML text of a block: the bytes after the length field, as many as it gives and
    the block holds, up to the first zero byte. Empty when the envelope is wrong. */
std::string_view textOf (const void* data, int sizeInBytes);

/** Reads the text of a block (StateXmlReader); nullptr when the envelope is wrong or the
    text is refused. */
std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes);

/** What the reader limits in a text: its bytes, its '<' and the most attributes on one
    element. */
struct TextSize
{
    size_t bytes = 0, markup = 0;
    int mostAttributes = 0;

    /** Whether a text of this size is within the reader's limits. */
    bool isAdmitted() const noexcept;
};

/** The size of the text a save writes for this state tree, the declaration included. */
TextSize sizeOfSave (const juce::ValueTree& state);

/** The length of a text as a save writes it in an attribute value: the reserved
    characters as entities, and all but a few ASCII characters as character references. */
size_t escapedLength (const juce::String& text);

/** The top element's name against the state type, compared after converting both to
    upper case ("params" matches "PARAMS"; "PARAM" does not). */
bool typeMatches (const juce::String& elementName, const juce::Identifier& stateType);
} // namespace StateBlock
