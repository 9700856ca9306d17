#include "StateBlock.h"

#include "SmoothedTarget.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace StateBlock
{
namespace
{
const juce::Identifier idProperty ("id");
const juce::Identifier valueProperty ("value");
const juce::Identifier parameterType ("PARAM");

/** Zero bytes kept after the text inside the string handed to the parser. Its numeric
    character references ("&#x" at the very end) step one character past the text's
    terminator before noticing the end; the padding keeps that step inside the string. */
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

bool contains (const char* text, size_t numBytes, const char* pattern)
{
    const auto patternLength = std::strlen (pattern);
    return std::search (text, text + numBytes, pattern, pattern + patternLength) != text + numBytes;
}

/** The framework's number reader gathers exponent digits into an int without a bound, so
    a long exponent overflows it (undefined behaviour; in practice "1e4294967297" reads as
    10). Exponents of nine or more significant digits are cut to 99999999 here, which reads
    as infinity or zero as the sign says: no mantissa within a block's size can offset it. */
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

/** What the parameter tree stores for a value it reads back, as it reads it. */
float readValue (const juce::var& value) { return (float) value; }

/** The value the parameter settles on when the tree binds it to `requested`. */
float settledValue (const juce::RangedAudioParameter& parameter, float requested)
{
    return parameter.convertFrom0to1 (parameter.convertTo0to1 (requested));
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

    // The parameter tree binds each child whose "id" names a parameter, in order, and sets
    // the parameter to the child's "value" (or its default) unless it holds exactly that
    // value already. Two cases are settled here, before it sees the tree:
    //  - a text that reads as NaN or infinity: the parameter keeps its value (a NaN would
    //    otherwise reach the audio path and silence it);
    //  - a value within float precision of the one held: the parameter is left alone, as
    //    an approximate match, rather than nudged by an ulp and reported to the host.
    // Either way the child gets the held value, which the tree then finds equal.
    struct HeldText
    {
        juce::ValueTree child;
        juce::var text;
    };

    std::map<juce::String, float> held;
    std::vector<HeldText> textsToPutBack;

    for (auto child : tree)
    {
        auto* parameter = parameters.getParameter (child.getProperty (idProperty).toString());

        if (parameter == nullptr)
            continue;

        const auto& id = parameter->paramID;

        if (held.find (id) == held.end())
            held[id] = parameters.getRawParameterValue (id)->load();

        auto& current = held[id];

        if (const auto* text = child.getPropertyPointer (valueProperty); text != nullptr && text->isString())
        {
            const auto limited = limitExponent (text->toString());

            if (limited != text->toString())
                child.setProperty (valueProperty, limited, nullptr);
        }

        const auto* value = child.getPropertyPointer (valueProperty);

        if (value != nullptr && ! std::isfinite ((double) *value))
        {
            child.setProperty (valueProperty, (double) current, nullptr);
            continue;
        }

        const auto requested = value != nullptr ? readValue (*value)
                                                : parameter->convertFrom0to1 (parameter->getDefaultValue());

        if (requested == current)
            continue;

        // A value the parameter already holds, up to float rounding, leaves it alone:
        // the same closeness rule the engine's smoothed targets follow.
        if (isSameTarget (requested, current))
        {
            if (value != nullptr)
                textsToPutBack.push_back ({ child, *value });

            child.setProperty (valueProperty, (double) current, nullptr);
            continue;
        }

        current = settledValue (*parameter, requested);
    }

    // A parameter that the block lacks keeps its value. The parameter tree would append a
    // child with only its "id" and, hearing of that child, bind it to the default instead;
    // so the child is appended here, in the tree's own id order, with the value it keeps.
    // That also lets the next save write the value, so that the block restores it again.
    juce::StringArray missingIds;

    for (auto* p : parameters.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (held.find (ranged->paramID) == held.end())
                missingIds.add (ranged->paramID);

    missingIds.sort (false);

    for (const auto& id : missingIds)
    {
        juce::ValueTree child (parameterType);
        child.setProperty (idProperty, id, nullptr);
        child.setProperty (valueProperty, (double) parameters.getRawParameterValue (id)->load(), nullptr);
        tree.appendChild (child, nullptr);
    }

    parameters.replaceState (tree);

    // An approximately matching text stays in the state as the block spelled it. The
    // parameter tree must not hear of this change, or it would bind the value after all;
    // it listens to its state through a private base, which only this cast can name.
    auto* treeListener = (juce::ValueTree::Listener*) &parameters;

    for (auto& h : textsToPutBack)
        h.child.setPropertyExcludingListener (treeListener, valueProperty, h.text, nullptr);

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
    if (numBytes > maxTextBytes || ! isWellFormedUtf8 (text, numBytes))
        return false;

    if (std::count (text, text + numBytes, '<') > maxMarkupCount)
        return false;

    // The parser only reads a DTD that it finds under this exact spelling, but it matches
    // entity declarations ignoring case.
    if (contains (text, numBytes, "<!DOCTYPE") && containsIgnoringCase (text, numBytes, "<!ENTITY"))
        return false;

    return true;
}

bool isWellFormedUtf8 (const char* text, size_t numBytes)
{
    size_t i = 0;

    while (i < numBytes)
    {
        const auto lead = (unsigned char) text[i++];

        if (lead < 0x80)
            continue;

        size_t extra = 0;

        if ((lead & 0xe0) == 0xc0)       extra = 1;
        else if ((lead & 0xf0) == 0xe0)  extra = 2;
        else if ((lead & 0xf8) == 0xf0)  extra = 3;
        else                             return false;

        if (numBytes - i < extra)
            return false;

        for (size_t k = 0; k < extra; ++k)
            if (((unsigned char) text[i++] & 0xc0) != 0x80)
                return false;
    }

    return true;
}

bool typeMatches (const juce::String& elementName, const juce::Identifier& stateType)
{
    return elementName.toUpperCase() == stateType.toString().toUpperCase();
}
} // namespace StateBlock
