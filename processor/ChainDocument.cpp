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
std::unique_ptr<juce::XmlElement> parseWithFramework (const juce::String& text)
{
    // From text only: the parser has no file to resolve anything against.
    juce::XmlDocument document (text);
    return document.getDocumentElement();
}

/** Offset of the root's first child that starts with the given start tag; -1 when there is
    none, or when an earlier child of the root has the same name in another form. The text
    has been accepted by isSafeXmlText. */
size_t findRootChild (const char* p, size_t numBytes, const char* startTag, const char* name)
{
    const auto nameLength = std::strlen (name);
    int depth = 0;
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
            i = skipPast (p, numBytes, i + 4, "-->");
        else if (startsWith (p + i, left, "<![CDATA["))
            i = skipPast (p, numBytes, i + 9, "]]>");
        else if (startsWith (p + i, left, "<?"))
            i = skipPast (p, numBytes, i + 2, "?>");
        else if (startsWith (p + i, left, "</"))
        {
            --depth;
            i = skipPast (p, numBytes, i + 2, ">");
        }
        else
        {
            if (depth == 1)
            {
                if (startsWith (p + i, left, startTag))
                    return i;
                if (left > nameLength + 1 && std::memcmp (p + i + 1, name, nameLength) == 0
                    && std::strchr (" \t\r\n/>", p[i + 1 + nameLength]) != nullptr)
                    return (size_t) -1;
            }
            size_t j = i + 1;
            for (char quote = 0; j < numBytes && (quote != 0 || p[j] != '>'); ++j)
                if (quote != 0 ? p[j] == quote : (p[j] == '"' || p[j] == '\''))
                    quote = quote != 0 ? 0 : p[j];
            if (j >= numBytes)
                return (size_t) -1;
            if (p[j - 1] != '/')
                ++depth;
            i = j + 1;
        }
        if (i == (size_t) -1)
            return (size_t) -1;
    }
    return (size_t) -1;
}

/** Reads an attribute value that needs no decoding, up to its closing quote. */
bool readPlainValue (const char* p, size_t numBytes, size_t& i, juce::String& out)
{
    const auto start = i;
    for (; i < numBytes && p[i] != '"'; ++i)
        if (p[i] < 0x20 || p[i] > 0x7e || p[i] == '&' || p[i] == '<' || p[i] == '>')
            return false;
    if (i >= numBytes)
        return false;
    out = juce::String (juce::CharPointer_UTF8 (p + start), juce::CharPointer_UTF8 (p + i));
    ++i;
    return true;
}

/** Reads "<PARAM id=.../>..." elements from i up to and past "</STATE>" the way the
    framework's parser would, but only in the exact form the parameter tree writes them;
    false for anything else. */
bool readParameterElements (const char* p, size_t numBytes, size_t& i, std::vector<std::unique_ptr<juce::XmlElement>>& out)
{
    const juce::Identifier tag ("PARAM"), idName ("id"), valueName ("value");
    for (;;)
    {
        const size_t left = numBytes - i;
        if (startsWith (p + i, left, "</STATE>"))
        {
            i += 8;
            return true;
        }
        if (! startsWith (p + i, left, "<PARAM id=\""))
            return false;
        i += 11;

        auto element = std::make_unique<juce::XmlElement> (tag);
        juce::String text;
        if (! readPlainValue (p, numBytes, i, text))
            return false;
        element->setAttribute (idName, text);
        if (startsWith (p + i, numBytes - i, " value=\""))
        {
            i += 8;
            if (! readPlainValue (p, numBytes, i, text))
                return false;
            element->setAttribute (valueName, text);
        }
        if (! startsWith (p + i, numBytes - i, "/>"))
            return false;
        i += 2;
        out.push_back (std::move (element));
    }
}

/** Parses text that isSafeXmlText has accepted. The parameter tree is most of a host state
    and the framework's parser is slow on its thousand small elements, so in the form this
    processor writes it is read directly and only the rest goes through the parser. */
std::unique_ptr<juce::XmlElement> parseCheckedText (const char* text, size_t numBytes)
{
    const auto start = findRootChild (text, numBytes, "<STATE>", "STATE");
    if (start != (size_t) -1)
    {
        std::vector<std::unique_ptr<juce::XmlElement>> elements;
        size_t end = start + 7;
        if (readParameterElements (text, numBytes, end, elements))
        {
            auto root = parseWithFramework (juce::String::fromUTF8 (text, (int) start) + "<STATE/>"
                                            + juce::String::fromUTF8 (text + end, (int) (numBytes - end)));
            if (auto* tree = root != nullptr ? root->getChildByName ("STATE") : nullptr)
            {
                // Prepended last to first: appending walks the whole list every time.
                for (auto it = elements.rbegin(); it != elements.rend(); ++it)
                    tree->prependChildElement (it->release());
                return root;
            }
        }
    }
    return parseWithFramework (juce::String::fromUTF8 (text, (int) numBytes));
}
} // namespace

std::unique_ptr<juce::XmlElement> parseText (const juce::String& text)
{
    try
    {
        const auto* utf8 = text.toRawUTF8();
        const auto numBytes = std::strlen (utf8);
        if (! isSafeXmlText (utf8, numBytes))
            return nullptr;
        return parseCheckedText (utf8, numBytes);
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
        return parseCheckedText (text, usable);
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
