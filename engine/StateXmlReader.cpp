#include "StateXmlReader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace
{
bool isXmlWhitespace (char32_t c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isAsciiLetter (char32_t c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit (char32_t c) noexcept
{
    return c >= '0' && c <= '9';
}

/** Names are ASCII XML names. The framework's element takes every name character XML
    allows, but its parser tells a name's letters beyond ASCII by the C library's locale
    (iswalnum), so such a name could read as another on another machine; nothing this
    plug-in or a host writes needs them. */
bool isNameStart (char32_t c) noexcept
{
    return isAsciiLetter (c) || c == '_' || c == ':';
}

bool isNameChar (char32_t c) noexcept
{
    return isNameStart (c) || isDigit (c) || c == '-' || c == '.';
}

int hexDigitValue (char32_t c) noexcept
{
    if (isDigit (c))
        return (int) (c - '0');

    if (c >= 'a' && c <= 'f')
        return (int) (c - 'a') + 10;

    if (c >= 'A' && c <= 'F')
        return (int) (c - 'A') + 10;

    return -1;
}

bool isScalarValue (char32_t c) noexcept
{
    return c <= 0x10ffff && ! (c >= 0xd800 && c <= 0xdfff);
}

/** The name as an identifier. The names a save writes are made once: finding a name in the
    framework's pool of identifiers takes its lock and a search, several times per block. */
juce::Identifier identifierFor (const std::string& name)
{
    static const struct { std::string_view text; juce::Identifier identifier; } known[] = {
        { "PARAMS", "PARAMS" }, { "PARAM", "PARAM" }, { "id", "id" }, { "value", "value" }, { "theme", "theme" },
    };

    for (const auto& k : known)
        if (name == k.text)
            return k.identifier;

    return juce::Identifier (name.c_str());
}

juce::String toString (const std::u32string& text)
{
    static_assert (sizeof (juce::CharPointer_UTF32::CharType) == sizeof (char32_t));
    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::CharPointer_UTF32::CharType*> (text.c_str())));
}
} // namespace

//==============================================================================
std::unique_ptr<juce::XmlElement> StateXmlReader::read (const char* text, size_t numBytes)
{
    if (text == nullptr || numBytes == 0 || numBytes > maxTextBytes)
        return {};

    auto decoded = decode (text, numBytes);

    if (! decoded.has_value() || std::count (decoded->begin(), decoded->end(), U'<') > maxMarkupCount)
        return {};

    StateXmlReader reader (std::move (*decoded));
    return reader.readDocument();
}

// Mirrors JUCE 7.0.5's CharPointer_UTF8::getAndAdvance, which decodes malformed sequences
// without complaint: the text must load as the characters the framework reads in it.
std::optional<std::u32string> StateXmlReader::decode (const char* text, size_t numBytes)
{
    static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
                   "Written for JUCE 7.0.5's CharPointer_UTF8::getAndAdvance: check how this version reads "
                   "malformed UTF-8 (StateXmlReader.DecodesAsTheFrameworksUtf8ReaderReads compares the two) "
                   "and make decode read the same");

    // At most one character per byte: written in place, then cut to the characters read.
    std::u32string decoded (numBytes, U'\0');
    size_t numChars = 0;

    for (size_t i = 0; i < numBytes;)
    {
        const auto lead = (juce::uint8) text[i++];
        char32_t c = lead;

        if (lead >= 0x80)
        {
            juce::uint32 mask = 0x7f, bit = 0x40;
            int announced = 0;

            while ((lead & bit) != 0 && bit > 0x8)
            {
                mask >>= 1;
                bit >>= 1;
                ++announced;
            }

            c = lead & mask;

            for (; announced > 0 && i < numBytes && ((juce::uint8) text[i] & 0xc0) == 0x80; --announced)
                c = (c << 6) | ((juce::uint8) text[i++] & 0x3f);
        }

        if (c == 0 || ! isScalarValue (c))
            return std::nullopt;

        decoded[numChars++] = c;
    }

    decoded.resize (numChars);
    return decoded;
}

//==============================================================================
StateXmlReader::StateXmlReader (std::u32string decodedText)
    : chars (std::move (decodedText))
{
}

char32_t StateXmlReader::peek (size_t offset) const
{
    // The decoded text holds no zero character, so zero means the end.
    return position + offset < chars.size() ? chars[position + offset] : 0;
}

bool StateXmlReader::startsWith (const char* ascii) const
{
    for (size_t i = 0; ascii[i] != 0; ++i)
        if (peek (i) != (char32_t) (unsigned char) ascii[i])
            return false;

    return true;
}

bool StateXmlReader::skipWhitespace()
{
    const auto start = position;

    while (isXmlWhitespace (peek()))
        ++position;

    return position != start;
}

std::string StateXmlReader::readName()
{
    std::string name;

    if (isNameStart (peek()))
        while (isNameChar (peek()))
            name += (char) chars[position++];

    return name;
}

//==============================================================================
std::unique_ptr<juce::XmlElement> StateXmlReader::readDocument()
{
    skipWhitespace();

    if (startsWith ("<?xml") && isXmlWhitespace (peek (5)) && ! readDeclaration())
        return {};

    skipWhitespace();
    auto top = readElement (true);

    if (top == nullptr)
        return {};

    skipWhitespace();
    return peek() == 0 ? std::move (top) : nullptr;
}

bool StateXmlReader::readDeclaration()
{
    position += 5;

    // version (required), then encoding and standalone, each at most once and in this order;
    // the text is read as UTF-8 whatever it declares, so it must declare UTF-8
    const struct { const char* name; bool (*fits) (const std::string&); } pseudoAttributes[] = {
        { "version",    [] (const std::string& v) { return v.size() > 2 && v.compare (0, 2, "1.") == 0
                                                        && v.find_first_not_of ("0123456789", 2) == std::string::npos; } },
        { "encoding",   [] (const std::string& v) { return juce::String (v).equalsIgnoreCase ("UTF-8"); } },
        { "standalone", [] (const std::string& v) { return v == "yes" || v == "no"; } },
    };

    const auto* next = std::begin (pseudoAttributes);

    for (;;)
    {
        const auto spaced = skipWhitespace();

        if (startsWith ("?>"))
        {
            position += 2;
            return next != std::begin (pseudoAttributes);
        }

        const auto name = readName();
        const auto* found = std::find_if (next, std::end (pseudoAttributes),
                                          [&] (const auto& p) { return name == p.name; });

        if (! spaced || found == std::end (pseudoAttributes) || (next == std::begin (pseudoAttributes) && found != next))
            return false;

        next = found + 1;

        std::string value;

        if (! readEquals() || ! readDeclarationValue (value) || ! found->fits (value))
            return false;
    }
}

bool StateXmlReader::readEquals()
{
    skipWhitespace();

    if (peek() != '=')
        return false;

    ++position;
    skipWhitespace();
    return true;
}

bool StateXmlReader::readDeclarationValue (std::string& value)
{
    const auto quote = peek();

    if (quote != '"' && quote != '\'')
        return false;

    ++position;

    for (auto c = peek(); c != quote; c = peek())
    {
        if (! (isAsciiLetter (c) || isDigit (c) || c == '.' || c == '_' || c == '-'))
            return false;

        value += (char) c;
        ++position;
    }

    ++position;
    return ! value.empty();
}

std::unique_ptr<juce::XmlElement> StateXmlReader::readElement (bool isTop)
{
    if (peek() != '<')
        return {};

    ++position;
    const auto name = readName();

    if (name.empty())
        return {};

    auto element = std::make_unique<juce::XmlElement> (identifierFor (name));

    // This element's attribute names stand at the end of the reader's list until its start
    // tag ends (a failed read drops the list with the reader).
    const auto firstName = attributeNames.size();

    for (;;)
    {
        const auto spaced = skipWhitespace();

        if (startsWith ("/>"))
        {
            position += 2;
            attributeNames.resize (firstName);
            return element;
        }

        if (peek() == '>')
        {
            ++position;
            attributeNames.resize (firstName);
            break;
        }

        const auto attributeName = readName();

        if (! spaced || attributeName.empty() || attributeName.compare (0, 7, "base64:") == 0)
            return {};

        const auto attribute = identifierFor (attributeName);

        // Pooled names compare as pointers, which the element's own lookup by text does not.
        const auto names = attributeNames.begin() + (std::ptrdiff_t) firstName;

        if (std::find (names, attributeNames.end(), attribute) != attributeNames.end()
            || attributeNames.end() - names == maxAttributesPerElement)
            return {};

        attributeNames.push_back (attribute);
        attributeValue.clear();

        if (! readEquals() || ! readAttributeValue (attributeValue))
            return {};

        element->setAttribute (attribute, toString (attributeValue));
    }

    // The content: child elements, with nothing but whitespace between them.
    for (;;)
    {
        skipWhitespace();

        if (startsWith ("</"))
        {
            position += 2;
            return readEndTag (name, isTop) ? std::move (element) : nullptr;
        }

        auto child = readElement (false);

        if (child == nullptr)
            return {};

        element->addChildElement (child.release());
    }
}

bool StateXmlReader::readEndTag (const std::string& name, bool isTop)
{
    const auto endName = readName();
    skipWhitespace();

    if (peek() == '>')
    {
        ++position;
        return endName == name;
    }

    // A text cut inside the top element's end tag, after its "</" and a prefix of its name
    // (whitespace may follow), is complete: a length field a few bytes short has always
    // loaded.
    return isTop && peek() == 0 && name.compare (0, endName.size(), endName) == 0;
}

bool StateXmlReader::readAttributeValue (std::u32string& value)
{
    const auto quote = peek();

    if (quote != '"' && quote != '\'')
        return false;

    ++position;

    for (;;)
    {
        const auto c = peek();

        if (c == 0 || c == '<')
            return false;

        ++position;

        if (c == quote)
            return true;

        if (c == '&')
        {
            if (! readReference (value))
                return false;
        }
        else
        {
            value.push_back (c);
        }
    }
}

bool StateXmlReader::readReference (std::u32string& value)
{
    const struct { const char* name; char32_t character; } named[] = {
        { "amp;", '&' }, { "lt;", '<' }, { "gt;", '>' }, { "quot;", '"' }, { "apos;", '\'' },
    };

    for (const auto& entity : named)
    {
        if (startsWith (entity.name))
        {
            position += std::strlen (entity.name);
            value.push_back (entity.character);
            return true;
        }
    }

    if (peek() != '#')
        return false;

    ++position;

    // Enough digits for every character, so the value cannot overflow.
    const auto hex = peek() == 'x';
    const auto maxDigits = hex ? 6 : 7;

    if (hex)
        ++position;

    char32_t character = 0;
    int numDigits = 0;

    for (;; ++position)
    {
        const auto digit = hex ? hexDigitValue (peek()) : (isDigit (peek()) ? (int) (peek() - '0') : -1);

        if (digit < 0)
            break;

        if (++numDigits > maxDigits)
            return false;

        character = character * (hex ? 16u : 10u) + (char32_t) digit;
    }

    if (numDigits == 0 || peek() != ';' || character == 0 || ! isScalarValue (character))
        return false;

    ++position;
    value.push_back (character);
    return true;
}
