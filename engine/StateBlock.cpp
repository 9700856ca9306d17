#include "StateBlock.h"
#include "StateXmlReader.h"

#include <algorithm>
#include <cstring>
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

/** Whether the parameter tree binds this child of its state to a parameter: its "id" names one. */
bool namesParameter (const juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& child)
{
    return parameters.getParameter (child.getProperty (idProperty).toString()) != nullptr;
}

/** Cuts long exponents in the "value" texts of the tree's parameter children. */
void limitValueExponents (const juce::AudioProcessorValueTreeState& parameters, juce::ValueTree& tree)
{
    for (auto child : tree)
    {
        if (! namesParameter (parameters, child))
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
bool isWrittenAsItIs (juce::uint32 c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c != 0 && c < 128 && std::strchr (" .,;:-()_+=?!$#@[]/|*%~{}'\\", (int) c) != nullptr);
}

size_t bytesOf (const juce::Identifier& name) noexcept
{
    return name.getCharPointer().sizeInBytes() - 1;
}

int numDecimalDigits (juce::uint32 c) noexcept
{
    int digits = 1;

    for (; c >= 10; c /= 10)
        ++digits;

    return digits;
}

/** ` name="value"` as the save writes it, with the value at least minLength characters long. */
size_t attributeBytes (const juce::Identifier& name, const juce::String& value, int minLength)
{
    return 4 + bytesOf (name) + escapedLength (value)
         + (size_t) std::max (0, minLength - value.length());
}

/** Adds the element the tree is written as to the size. With the parameters to widen for,
    the element is the state, measured as its largest save: its children that name a
    parameter get their values at the longest a value is written, every parameter that no
    child names gets the child the restore appends, and the state gets a theme. */
void addElement (const juce::ValueTree& tree, TextSize& size, const juce::AudioProcessorValueTreeState* widenFor,
                 bool isParameterChild)
{
    const auto nameBytes = bytesOf (tree.getType());
    auto numAttributes = tree.getNumProperties();

    size.bytes += 1 + nameBytes;
    ++size.markup;

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto minLength = widenFor != nullptr && name == themeProperty ? 1
                             : isParameterChild && name == valueProperty   ? maxValueTextLength
                                                                           : 0;
        size.bytes += attributeBytes (name, tree.getProperty (name).toString(), minLength);
    }

    if (widenFor != nullptr && ! tree.hasProperty (themeProperty))
    {
        size.bytes += attributeBytes (themeProperty, {}, 1);
        ++numAttributes;
    }

    if (isParameterChild && ! tree.hasProperty (valueProperty))
    {
        size.bytes += attributeBytes (valueProperty, {}, maxValueTextLength);
        ++numAttributes;
    }

    size.mostAttributes = std::max (size.mostAttributes, numAttributes);

    auto hasChildren = tree.getNumChildren() > 0;

    for (const auto& child : tree)
        addElement (child, size, nullptr, widenFor != nullptr && namesParameter (*widenFor, child));

    if (widenFor != nullptr)
    {
        for (auto* parameter : widenFor->processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

            if (ranged == nullptr || tree.getChildWithProperty (idProperty, ranged->paramID).isValid())
                continue;

            size.bytes += 1 + bytesOf (parameterChildType) + 2
                        + attributeBytes (idProperty, ranged->paramID, 0)
                        + attributeBytes (valueProperty, {}, maxValueTextLength);
            ++size.markup;
            size.mostAttributes = std::max (size.mostAttributes, 2);
            hasChildren = true;
        }
    }

    if (hasChildren)
    {
        size.bytes += 1 + 2 + nameBytes + 1;
        ++size.markup;
    }
    else
    {
        size.bytes += 2;
    }
}

// The single-line text that copyXmlToBinary writes starts with the declaration and a space.
constexpr size_t declarationBytes = sizeof ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ") - 1;

/** Whether every save of the state this tree becomes is a text the reader admits.

    The tree is measured as a save would write it after the most the plug-in can add to
    it: every child that names a parameter with its value padded to the longest value text
    (the binding may keep the text or write a number in its place), a child with a value
    for every parameter the tree lacks, and a theme of at least one character. No save of
    the state, after any change the plug-in makes, has more elements, more attributes on
    one element or more bytes than that text; and a save read back measures no larger than
    this tree, so a block accepted here saves blocks that are accepted too. */
bool savesStayReadable (const juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& tree)
{
    TextSize size { declarationBytes, 1, 0 };
    addElement (tree, size, &parameters, false);
    return size.isAdmitted();
}

//==============================================================================
/** Installs the tree as the state, or, when that throws part way (the state may already be
    switched and the parameters half bound), binds the parameters to the tree they had,
    gives each the exact value it held and passes the exception on. */
void replaceStateOrUndo (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& tree,
                         bool textsKeptAsWritten)
{
    // A text kept as written, within float precision of its parameter's value, is bound
    // again as that value; but a parameter moved on since, still within that precision,
    // would then keep the text where the next save should write the new value. So the
    // values are brought into the tree first, as a save does (JUCE 7.0.5 does that only in
    // copyState, with a copy of the tree that is dropped here).
    if (textsKeptAsWritten)
        parameters.copyState();

    const auto previous = parameters.state;
    const auto& all = parameters.processor.getParameters();
    std::vector<float> held;
    held.reserve ((size_t) all.size());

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

bool restore (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes,
              bool textsKeptAsWritten)
{
    auto element = readXml (data, sizeInBytes);

    if (element == nullptr || ! typeMatches (element->getTagName(), parameters.state.getType()))
        return false;

    auto tree = juce::ValueTree::fromXml (*element);
    element.reset();

    if (! savesStayReadable (parameters, tree))
        return false;

    limitValueExponents (parameters, tree);

    // The parameter tree binds the parameters to the new tree under its own lock; the
    // processor's StateBinding settles the values it binds.
    replaceStateOrUndo (parameters, tree, textsKeptAsWritten);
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

bool TextSize::isAdmitted() const noexcept
{
    return bytes <= StateXmlReader::maxTextBytes
        && markup <= (size_t) StateXmlReader::maxMarkupCount
        && mostAttributes <= StateXmlReader::maxAttributesPerElement;
}

TextSize sizeOfSave (const juce::ValueTree& state)
{
    TextSize size { declarationBytes, 1, 0 };
    addElement (state, size, nullptr, false);
    return size;
}

// Mirrors JUCE 7.0.5's XmlOutputFunctions::escapeIllegalXmlChars, which the writer uses for
// attribute values and which is not public.
size_t escapedLength (const juce::String& text)
{
    static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
                   "Written for JUCE 7.0.5's XmlOutputFunctions::escapeIllegalXmlChars: check which characters "
                   "this version writes as they are and how it writes the rest "
                   "(StateBlockText.EscapedLengthIsWhatTheWriterWrites compares the two)");

    size_t length = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (juce::uint32) p.getAndAdvance();

        switch (c)
        {
            case '&':  length += 5; break;   // &amp;
            case '"':  length += 6; break;   // &quot;
            case '>':
            case '<':  length += 4; break;   // &gt; &lt;
            default:   length += isWrittenAsItIs (c) ? 1 : (size_t) (3 + numDecimalDigits (c));   // &#N;
        }
    }

    return length;
}

bool typeMatches (const juce::String& elementName, const juce::Identifier& stateType)
{
    // Compares the two character by character in upper case, without making upper-case copies.
    return elementName.equalsIgnoreCase (stateType.toString());
}
} // namespace StateBlock
