// The state reader's decoding against the framework's own UTF-8 reader: a block must load
// with exactly the characters the framework reads in it.
#include "StateXmlReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
/** The characters the framework's reader takes from the bytes, reading on until it has
    passed them (the zero bytes after them stop any continuation). */
std::u32string readByFramework (const std::string& bytes)
{
    std::vector<char> padded (bytes.begin(), bytes.end());
    padded.resize (bytes.size() + 4, 0);

    std::u32string chars;
    juce::CharPointer_UTF8 p (padded.data());
    const auto* end = padded.data() + bytes.size();

    while (p.getAddress() < end)
        chars.push_back ((char32_t) p.getAndAdvance());

    return chars;
}

bool holdsZeroOrNonCharacter (const std::u32string& chars)
{
    for (const auto c : chars)
        if (c == 0 || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return true;

    return false;
}

void expectDecodedAsTheFrameworkReads (const std::string& bytes)
{
    const auto framework = readByFramework (bytes);
    const auto decoded = StateXmlReader::decode (bytes.data(), bytes.size());

    if (decoded.has_value())
        ASSERT_EQ (*decoded, framework) << juce::String::toHexString (bytes.data(), (int) bytes.size());
    else
        ASSERT_TRUE (holdsZeroOrNonCharacter (framework)) << juce::String::toHexString (bytes.data(), (int) bytes.size());
}
} // namespace

TEST (StateXmlReader, DecodesAsTheFrameworksUtf8ReaderReads)
{
    // Every sequence of one and two bytes but zero, which ends a block's text before reading.
    for (int a = 1; a < 256; ++a)
    {
        expectDecodedAsTheFrameworkReads (std::string (1, (char) a));

        for (int b = 1; b < 256; ++b)
            expectDecodedAsTheFrameworkReads ({ (char) a, (char) b });
    }

    // Four-byte sequences from the bytes at every boundary of the encoding: ASCII, stray
    // continuations, lead bytes of each length (overlong, surrogate and beyond Unicode
    // included) and the bytes that no encoding uses.
    const unsigned char edges[] = { 0x01, 0x3c, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbc, 0xbf,
                                    0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe9, 0xed, 0xef, 0xf0, 0xf4, 0xf5,
                                    0xf7, 0xf8, 0xfb, 0xfc, 0xfe, 0xff };

    for (const auto a : edges)
        for (const auto b : edges)
            for (const auto c : edges)
                for (const auto d : edges)
                    expectDecodedAsTheFrameworkReads ({ (char) a, (char) b, (char) c, (char) d });

    // What gets refused: a character that reads as zero, a surrogate, beyond Unicode.
    for (const auto* refused : { "\x80", "\xC0\x80", "\xF0", "a\xE0", "\xED\xA0\x80", "\xF4\x90\x80\x80" })
        EXPECT_FALSE (StateXmlReader::decode (refused, std::strlen (refused)).has_value()) << refused;
}
