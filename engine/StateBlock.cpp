#include "StateBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace StateBlock
{
namespace
{
const juce::Identifier idProperty ("id");
const juce::Identifier valueProperty ("value");

// JUCE 7.0.5's XmlDocument steps past the end of its text, so it gets a padded copy.
/** Zero bytes kept after the text inside the string handed to the parser. The parser
    steps past the text's terminator in two places: a numeric character reference cut at
    the very end ("&#x"), one character, and a UTF-8 lead byte near the end, which it skips
    with the continuation bytes it announces (up to three) whatever they are. The padding
    keeps those steps inside the string, on zero bytes, where the parser stops. */
constexpr size_t parserPadding = 8;

bool containsIgnoringCase (const char* text, size_t numBytes, const char* pattern)
{
    const auto patternLength = std::strlen (pattern);

    if (numBytes < patternLength)
        return false;

    for (size_t i = 0; i + patternLength <= numBytes; ++i)
    {
        size_t j = 0;

        while (j < patternLength
               && juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) (unsigned char) text[i + j])
                      == juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) (unsigned char) pattern[j]))
            ++j;

        if (j == patternLength)
            return true;
    }

    return false;
}

/** One character as the framework's UTF-8 reader sees it at a position of the text, with
    the zero bytes that follow the text: the character, the bytes its reading consumes
    (a lead byte and the continuation bytes that follow it) and the bytes its skipping
    steps over (a lead byte and as many bytes as it announces, whatever they are). */
struct ReaderStep
{
    juce::juce_wchar character;
    size_t readLength, skipLength;
};

// JUCE 7.0.5's CharPointer_UTF8 decodes malformed sequences without complaint and skips
// the bytes a lead byte announces without looking at them; this mirrors both.
ReaderStep readerStepAt (const char* text, size_t numBytes, size_t position)
{
    const auto byteAt = [&] (size_t i) -> juce::uint32 { return i < numBytes ? (juce::uint8) text[i] : 0u; };

    const auto lead = byteAt (position);

    if (lead < 0x80)
        return { (juce::juce_wchar) lead, 1, 1 };

    juce::uint32 mask = 0x7f, bit = 0x40;
    size_t announced = 0;

    while ((lead & bit) != 0 && bit > 0x8)
    {
        mask >>= 1;
        bit >>= 1;
        ++announced;
    }

    auto character = lead & mask;
    size_t readLength = 1;

    for (size_t i = 1; i <= announced; ++i)
    {
        const auto next = byteAt (position + i);

        if ((next & 0xc0) != 0x80)
            break;

        character = (character << 6) | (next & 0x3f);
        ++readLength;
    }

    return { (juce::juce_wchar) character, readLength, 1 + announced };
}

/** True when a character that the parser can step onto inside the text reads as zero: a
    stray continuation byte such as 0x80, or a lead byte such as 0xF0 without the bytes it
    announces. The parser takes such a character for the end of the text and returns what
    it has read so far as a well-formed document ('theme="\x80"' comes out as "="), so a
    broken block would load as a different one. Well-formed UTF-8 never reads as zero. */
bool readsAsZeroInside (const char* text, size_t numBytes)
{
    // The parser moves on from a character either by reading it or by skipping it, so
    // both of the places they lead to can be stepped onto.
    std::vector<bool> reachable (numBytes, false);

    if (numBytes > 0)
        reachable[0] = true;

    for (size_t position = 0; position < numBytes; ++position)
    {
        if (! reachable[position])
            continue;

        const auto step = readerStepAt (text, numBytes, position);

        if (step.character == 0)
            return true;

        for (const auto next : { position + step.readLength, position + step.skipLength })
            if (next < numBytes)
                reachable[next] = true;
    }

    return false;
}

bool contains (const char* text, size_t numBytes, const char* pattern)
{
    const auto patternLength = std::strlen (pattern);
    return std::search (text, text + numBytes, pattern, pattern + patternLength) != text + numBytes;
}

/** Exponents of nine or more significant digits are cut to 99999999, which reads as
    infinity or zero as the sign says: no mantissa within a block's size can offset it. */
// JUCE 7.0.5's number reader gathers exponent digits into an int without a bound, so a
// long exponent overflows it (undefined behaviour; "1e4294967297" reads as 10).
juce::String limitExponent (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();

    if (*p == '-' || *p == '+')
        ++p;

    bool digitsFound = false, pointFound = false;

    for (;; ++p)
    {
        if (p.isDigit())
            digitsFound = true;
        else if (*p == '.' && ! pointFound)
            pointFound = true;
        else
            break;
    }

    if (! digitsFound || (*p != 'e' && *p != 'E'))
        return text;

    ++p;

    if (*p == '-' || *p == '+')
        ++p;

    while (*p == '0')
        ++p;

    const auto digitsStart = p;
    int numDigits = 0;

    while (p.isDigit())
    {
        ++p;
        ++numDigits;
    }

    if (numDigits < 9)
        return text;

    return juce::String (text.getCharPointer(), digitsStart) + "99999999" + juce::String (p);
}

/** Cuts long exponents in the "value" texts of the tree's parameter children. */
void limitValueExponents (const juce::AudioProcessorValueTreeState& parameters, juce::ValueTree& tree)
{
    for (auto child : tree)
    {
        if (parameters.getParameter (child.getProperty (idProperty).toString()) == nullptr)
            continue;

        if (const auto* text = child.getPropertyPointer (valueProperty); text != nullptr && text->isString())
        {
            const auto limited = limitExponent (text->toString());

            if (limited != text->toString())
                child.setProperty (valueProperty, limited, nullptr);
        }
    }
}
} // namespace

//==============================================================================
void save (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& dest)
{
    const auto copy = parameters.copyState();

    if (auto element = copy.createXml())
        juce::AudioProcessor::copyXmlToBinary (*element, dest);
}

bool restore (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes)
{
    auto element = readXml (data, sizeInBytes);

    if (element == nullptr || ! typeMatches (element->getTagName(), parameters.state.getType()))
        return false;

    auto tree = juce::ValueTree::fromXml (*element);
    element.reset();

    limitValueExponents (parameters, tree);

    // The parameter tree binds the parameters to the new tree under its own lock; the
    // processor's StateBinding settles the values it binds.
    parameters.replaceState (tree);
    return true;
}

//==============================================================================
std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != magicNumber)
        return {};

    const auto length = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length <= 0)
        return {};

    const auto* text = bytes + 8;
    const auto available = (size_t) juce::jmin (sizeInBytes - 8, (int) length);
    const auto numBytes = (size_t) (std::find (text, text + available, '\0') - text);

    if (numBytes == 0 || ! isSafeXmlText (text, numBytes))
        return {};

    juce::HeapBlock<char> padded (numBytes + parserPadding, true);
    std::memcpy (padded.get(), text, numBytes);

    const juce::String xmlText (juce::CharPointer_UTF8 (padded.get()),
                                juce::CharPointer_UTF8 (padded.get() + numBytes + parserPadding));
    return juce::parseXML (xmlText);
}

bool isSafeXmlText (const char* text, size_t numBytes)
{
    if (numBytes > maxTextBytes)
        return false;

    if (std::count (text, text + numBytes, '<') > maxMarkupCount)
        return false;

    // The parser only reads a DTD that it finds under this exact spelling, but it matches
    // entity declarations ignoring case.
    if (contains (text, numBytes, "<!DOCTYPE") && containsIgnoringCase (text, numBytes, "<!ENTITY"))
        return false;

    if (readsAsZeroInside (text, numBytes))
        return false;

    return true;
}

bool typeMatches (const juce::String& elementName, const juce::Identifier& stateType)
{
    return elementName.toUpperCase() == stateType.toString().toUpperCase();
}
} // namespace StateBlock
