#include "StateBlock.h"
#include "StateXmlReader.h"

#include <algorithm>
#include <vector>

namespace StateBlock
{
namespace
{
const juce::Identifier idProperty ("id");
const juce::Identifier valueProperty ("value");
const juce::Identifier themeProperty ("theme");

// The type the parameter tree gives the child it appends for a parameter the state lacks.
const juce::Identifier parameterChildType ("PARAM");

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

//==============================================================================
/** Counts what the reader limits in the text written to it: bytes and '<'. */
class TextMeasure final : public juce::OutputStream
{
public:
    bool write (const void* data, size_t numBytes) override
    {
        const auto* bytes = static_cast<const char*> (data);
        markup += (size_t) std::count (bytes, bytes + numBytes, '<');
        size += numBytes;
        return true;
    }

    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return (juce::int64) size; }

    size_t size = 0, markup = 0;
};

int mostAttributesOnOneElement (const juce::XmlElement& element)
{
    auto most = element.getNumAttributes();

    for (const auto* child : element.getChildIterator())
        most = std::max (most, mostAttributesOnOneElement (*child));

    return most;
}

/** A text padded with zeros to at least `length` characters. */
juce::String paddedTo (const juce::String& text, int length)
{
    return text + juce::String::repeatedString ("0", std::max (0, length - text.length()));
}

/** Whether every save of the state that this element becomes is a text the reader admits.

    The element holds exactly the tree made from it (createXml writes that tree as this
    element again), so it is written here as a save would write it after the most the
    plug-in can add to the tree: every child that names a parameter with its value padded
    to the longest value text (the binding may keep the text or write a number in its
    place), a child with a value for every parameter the tree lacks, and a theme of at least
    one character. No save of the state, after any change the plug-in makes, has more
    elements, more attributes on one element or more bytes than this text; and a save read
    back gives a text no larger than this one, so a block accepted here saves blocks that
    are accepted too. The element is changed on the way. */
bool savesStayReadable (const juce::AudioProcessorValueTreeState& parameters, juce::XmlElement& element)
{
    std::vector<juce::String> missing;

    for (auto* parameter : parameters.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            missing.push_back (ranged->paramID);

    for (auto* child : element.getChildIterator())
    {
        const auto id = child->getStringAttribute (idProperty);

        if (parameters.getParameter (id) == nullptr)
            continue;

        missing.erase (std::remove (missing.begin(), missing.end(), id), missing.end());
        child->setAttribute (valueProperty, paddedTo (child->getStringAttribute (valueProperty), maxValueTextLength));
    }

    for (const auto& id : missing)
    {
        auto* child = element.createNewChildElement (parameterChildType.toString());
        child->setAttribute (idProperty, id);
        child->setAttribute (valueProperty, paddedTo ({}, maxValueTextLength));
    }

    element.setAttribute (themeProperty, paddedTo (element.getStringAttribute (themeProperty), 1));

    TextMeasure measure;
    element.writeTo (measure, juce::XmlElement::TextFormat().singleLine());   // as copyXmlToBinary writes it

    return measure.size <= StateXmlReader::maxTextBytes
        && measure.markup <= (size_t) StateXmlReader::maxMarkupCount
        && mostAttributesOnOneElement (element) <= StateXmlReader::maxAttributesPerElement;
}

//==============================================================================
/** Installs the tree as the state, or, when that throws part way (the state may already be
    switched and the parameters half bound), binds the parameters to the tree they had,
    gives each the exact value it held and passes the exception on. */
void replaceStateOrUndo (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& tree)
{
    // Brings the values into the tree first, as a save does, so that the tree to go back to
    // reads as the values held and binding it again moves no parameter.
    parameters.copyState();

    const auto previous = parameters.state;
    const auto& all = parameters.processor.getParameters();
    std::vector<float> held;

    for (auto* parameter : all)
        held.push_back (parameter->getValue());

    // The parameters' ranges are linear, and on them a value converts to the normalised value
    // it shows and back to itself: set to that normalised value, a parameter holds exactly
    // the value it held.
    const auto setAllBack = [&]
    {
        for (size_t i = 0; i < held.size(); ++i)
            if (all.getUnchecked ((int) i)->getValue() != held[i])
                all.getUnchecked ((int) i)->setValueNotifyingHost (held[i]);
    };

    try
    {
        parameters.replaceState (tree);
    }
    catch (...)
    {
        // Values first, so that the tree binds without moving them; then again, since two
        // children naming one parameter move it on the way.
        setAllBack();
        parameters.replaceState (previous);
        setAllBack();
        throw;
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

    if (! savesStayReadable (parameters, *element))
        return false;

    element.reset();
    limitValueExponents (parameters, tree);

    // The parameter tree binds the parameters to the new tree under its own lock; the
    // processor's StateBinding settles the values it binds.
    replaceStateOrUndo (parameters, tree);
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
