#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

/** Reads the XML text of a state block into the element it holds, whatever its bytes.

    The bytes come from project files that users share, back up and sometimes damage, so
    nothing here trusts them, and nothing here hands them to the framework's own XML parser
    (JUCE 7.0.5's parser reads past its text, loops and recurses without end on malformed
    input).

    Reading has two steps:

    - Decoding. The bytes are decoded once, exactly as the framework's UTF-8 reader reads
      them: a lead byte takes the continuation bytes actually there, and a stray byte reads
      as the bits it carries. A block therefore loads with the characters the framework
      sees in it ("caf\xE9xyz" reads as "caf\txyz"). A character that reads as zero (which
      the framework takes for the end of the text) or that is no Unicode character refuses
      the text.
    - Reading the XML this plug-in writes, and nothing else: an optional declaration, then
      one element; elements with quoted attributes; whitespace between elements; the five
      named entities and numeric character references inside attribute values. Comments,
      processing instructions, CDATA, document types, other entities, text inside elements,
      mismatched or unfinished tags, repeated attributes and "base64:" attributes (which
      the tree would decode as binary) each refuse the whole text.

    One leniency stays, because blocks that hosts already store rely on it: a text that
    ends inside the top element's end tag, after its "</" and a prefix of its name (which
    whitespace may follow), is complete.

    Work and memory are bounded by the limits below: at most maxTextBytes of text, at most
    maxMarkupCount '<' characters, which also bounds the element nesting (and so the
    recursion of reading, building and writing the tree), and at most
    maxAttributesPerElement attributes on one element.
*/
class StateXmlReader
{
public:
    /** Texts longer than this are refused: the state is a few hundred bytes. */
    static constexpr size_t maxTextBytes = 65536;

    /** Texts with more '<' characters than this are refused. */
    static constexpr int maxMarkupCount = 512;

    /** Texts with an element of more attributes than this are refused: the framework's
        element and tree look an attribute up by walking the list, so thousands on one
        element would make reading and every later save cost their square. */
    static constexpr int maxAttributesPerElement = 64;

    /** The element the text holds, or nullptr when the text is refused. */
    static std::unique_ptr<juce::XmlElement> read (const char* text, size_t numBytes);

    /** The characters of the text as the framework's UTF-8 reader reads them, or nothing
        when one of them reads as zero or is not a Unicode scalar value. */
    static std::optional<std::u32string> decode (const char* text, size_t numBytes);

private:
    explicit StateXmlReader (std::u32string decodedText);

    std::unique_ptr<juce::XmlElement> readDocument();
    bool readDeclaration();
    std::unique_ptr<juce::XmlElement> readElement (bool isTop);
    bool readEndTag (const std::string& name, bool isTop);
    bool readEquals();
    bool readAttributeValue (std::u32string& value);
    bool readReference (std::u32string& value);
    bool readDeclarationValue (std::string& value);
    std::string readName();
    bool skipWhitespace();
    bool startsWith (const char* ascii) const;
    char32_t peek (size_t offset = 0) const;

    const std::u32string chars;
    size_t position = 0;
    std::u32string attributeValue;                 // reused, to save an allocation per attribute
    std::vector<juce::Identifier> attributeNames;  // of the start tag being read
};
