#include "processor/ChainDocument.h"

#include <cstring>
#include <limits>

namespace chaindoc
{
namespace
{
bool startsWith (const char* p, size_t remaining, const char* prefix)
{
    const auto n = std::strlen (prefix);
    return remaining >= n && std::memcmp (p, prefix, n) == 0;
}

/** Index just past the first occurrence of terminator at or after from; -1 when none. */
size_t skipPast (const char* p, size_t numBytes, size_t from, const char* terminator)
{
    const auto n = std::strlen (terminator);
    for (size_t i = from; i + n <= numBytes; ++i)
        if (std::memcmp (p + i, terminator, n) == 0)
            return i + n;
    return (size_t) -1;
}

constexpr char base64Alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
} // namespace

bool isSafeXmlText (const char* p, size_t numBytes)
{
    if (numBytes > maxDocumentBytes)
        return false;

    // Besides the limits, the structure must be complete: the parser accepts a document cut
    // off inside its elements, which would restore half a chain.
    int depth = 0, elements = 0, attributes = 0;
    bool rootClosed = false;
    size_t i = 0;

    while (i < numBytes)
    {
        if (p[i] != '<')
        {
            ++i;
            continue;
        }

        const size_t left = numBytes - i;
        if (startsWith (p + i, left, "<!--"))
        {
            if ((i = skipPast (p, numBytes, i + 4, "-->")) == (size_t) -1)
                return false;
            continue;
        }
        if (startsWith (p + i, left, "<![CDATA["))
        {
            if ((i = skipPast (p, numBytes, i + 9, "]]>")) == (size_t) -1)
                return false;
            continue;
        }
        if (startsWith (p + i, left, "<!"))
            return false; // DOCTYPE, ENTITY and every other declaration
        if (startsWith (p + i, left, "<?"))
        {
            if ((i = skipPast (p, numBytes, i + 2, "?>")) == (size_t) -1)
                return false;
            continue;
        }
        if (startsWith (p + i, left, "</"))
        {
            if (depth == 0 || (i = skipPast (p, numBytes, i + 2, ">")) == (size_t) -1)
                return false;
            rootClosed = --depth == 0;
            continue;
        }
        if (rootClosed)
            return false; // a second root

        // A start tag: to its '>' outside quotes, the way the parser reads attribute values.
        size_t j = i + 1;
        char quote = 0;
        for (; j < numBytes; ++j)
        {
            const char c = p[j];
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '=')
            {
                if (++attributes > maxAttributes)
                    return false;
            }
            else if (c == '>')
            {
                break;
            }
        }

        if (j >= numBytes || ++elements > maxElements)
            return false;

        if (p[j - 1] == '/')
            rootClosed = depth == 0;
        else if (++depth > maxElementDepth)
            return false;

        i = j + 1;
    }

    return rootClosed && depth == 0;
}

namespace
{
/** Parses text that isSafeXmlText has accepted. */
std::unique_ptr<juce::XmlElement> parseCheckedText (const juce::String& text)
{
    // From text only: the parser has no file to resolve anything against.
    juce::XmlDocument document (text);
    return document.getDocumentElement();
}
} // namespace

std::unique_ptr<juce::XmlElement> parseText (const juce::String& text)
{
    try
    {
        const auto* utf8 = text.toRawUTF8();
        if (! isSafeXmlText (utf8, std::strlen (utf8)))
            return nullptr;
        return parseCheckedText (text);
    }
    catch (...)
    {
        return nullptr;
    }
}

std::unique_ptr<juce::XmlElement> parseBinary (const void* data, size_t numBytes)
{
    constexpr uint32_t magic = 0x21324356; // what copyXmlToBinary writes first

    if (data == nullptr || numBytes <= 8 || numBytes > maxDocumentBytes + 8)
        return nullptr;
    if (juce::ByteOrder::littleEndianInt (data) != magic)
        return nullptr;

    const auto declared = (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (declared == 0)
        return nullptr;

    const auto length = juce::jmin (declared, numBytes - 8);
    const auto* text = static_cast<const char*> (data) + 8;

    try
    {
        // The text stops at its first null byte, as the binary form's reader has always read it.
        const auto* end = static_cast<const char*> (std::memchr (text, 0, length));
        const auto usable = end != nullptr ? (size_t) (end - text) : length;
        if (! isSafeXmlText (text, usable))
            return nullptr;
        // Checked once: a host state is read on every project load and preset change.
        return parseCheckedText (juce::String::fromUTF8 (text, (int) usable));
    }
    catch (...)
    {
        return nullptr;
    }
}

int readInt (const juce::XmlElement& e, const juce::Identifier& name, int fallback)
{
    if (! e.hasAttribute (name.toString()))
        return fallback;

    auto p = e.getStringAttribute (name).getCharPointer();
    while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    int64_t value = 0;
    for (; ! p.isEmpty() && juce::CharacterFunctions::isDigit (*p); ++p)
        value = juce::jmin (value * 10 + (*p - '0'), (int64_t) std::numeric_limits<int>::max() + 1);

    if (negative)
        value = -value;
    return (int) juce::jlimit ((int64_t) std::numeric_limits<int>::min(), (int64_t) std::numeric_limits<int>::max(), value);
}

float readFloat (const juce::XmlElement& e, const juce::Identifier& name, float fallback)
{
    if (! e.hasAttribute (name.toString()))
        return fallback;
    const auto value = (float) e.getStringAttribute (name).getDoubleValue();
    return std::isfinite (value) ? value : fallback;
}

bool decodeState (const juce::String& text, juce::MemoryBlock& out)
{
    out.reset();
    const int dot = text.indexOfChar ('.');
    if (dot <= 0 || dot > 12)
        return false;

    uint64_t count = 0;
    for (int i = 0; i < dot; ++i)
    {
        const auto c = text[i];
        if (! juce::CharacterFunctions::isDigit (c))
            return false;
        count = count * 10 + (uint64_t) (c - '0');
    }
    if (count > maxStateBytes)
        return false;

    const auto expectedChars = (count * 8 + 5) / 6;
    if ((uint64_t) (text.length() - dot - 1) != expectedChars)
        return false;

    for (auto p = text.getCharPointer() + (dot + 1); ! p.isEmpty(); ++p)
        if (*p > 127 || std::strchr (base64Alphabet, (int) *p) == nullptr || *p == 0)
            return false;

    try
    {
        return out.fromBase64Encoding (text);
    }
    catch (...)
    {
        out.reset();
        return false;
    }
}
} // namespace chaindoc
