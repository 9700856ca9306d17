#include "StateBlock.h"
#include "StateXmlReader.h"

#include <algorithm>

namespace StateBlock
{
namespace
{
const juce::Identifier idProperty ("id");
const juce::Identifier valueProperty ("value");

/** Exponents of nine or more significant digits are cut to 99999999, which reads as
    infinity or zero as the sign says: no mantissa within a block's size can offset it. */
// JUCE 7.0.5's number reader gathers exponent digits into an int without a bound, so a
// long exponent overflows it (undefined behaviour; "1e4294967297" reads as 10).
juce::String limitExponent (const juce::String& text)
{
    static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
                   "Written for JUCE 7.0.5, whose number reader overflows an int on a long exponent: check "
                   "CharacterFunctions::readDoubleValue in this version; where it bounds the exponent, "
                   "delete limitExponent and limitValueExponents");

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
std::string_view textOf (const void* data, int sizeInBytes)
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
    return { text, (size_t) (std::find (text, text + available, '\0') - text) };
}

std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes)
{
    const auto text = textOf (data, sizeInBytes);
    return StateXmlReader::read (text.data(), text.size());
}

bool typeMatches (const juce::String& elementName, const juce::Identifier& stateType)
{
    return elementName.toUpperCase() == stateType.toString().toUpperCase();
}
} // namespace StateBlock
