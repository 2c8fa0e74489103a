/*
 * Feeds well-formed, odd and damaged input to the chaindoc readers and checks what they return.
 * Attribute readers give a number or the caller's fallback, the state decoder gives a success flag
 * and a block, and the two document parsers give null for a refusal. Where a document is
 * acceptable, JUCE's own parser can serve as the reference. The binary tests start from a block
 * JUCE wrote and alter single fields of it.
 */
#include "processor/ChainDocument.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <limits>

namespace
{
// The block starts with two 32-bit words, a magic number and the text length, followed by the
// text. Text that does not parse gives an empty block.
juce::MemoryBlock binaryOf (const juce::String& text)
{
    auto xml = juce::parseXML (text);
    juce::MemoryBlock bytes;
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, bytes);
    return bytes;
}

// Depth counts the elements inside one another: nested (2) is "<a><a></a></a>", and nested (0) is
// an empty string.
juce::String nested (int depth)
{
    juce::String s;
    for (int i = 0; i < depth; ++i)
        s << "<a>";
    for (int i = 0; i < depth; ++i)
        s << "</a>";
    return s;
}
} // namespace

TEST (ChainDocument, IntegersReadLikeAtoiWithoutOverflow)
{
    struct Case
    {
        const char* text;
        int value;
    };
    // Reading skips leading blanks and stops at the first character that does not fit, so "4.9"
    // gives 4. Text without a number gives 0, not the fallback of 55, and twenty digits are held
    // at the limits of int.
    const Case cases[] = {
        {"12", 12},
        {"  -7x", -7},
        {"+3", 3},
        {"abc", 0},
        {"", 0},
        {"4.9", 4},
        {"99999999999999999999", std::numeric_limits<int>::max()},
        {"-99999999999999999999", std::numeric_limits<int>::min()},
    };
    for (const auto& c : cases)
    {
        juce::XmlElement e ("E");
        e.setAttribute ("n", c.text);
        EXPECT_EQ (chaindoc::readInt (e, "n", 55), c.value) << c.text;
    }
    // Only a missing attribute yields the fallback.
    EXPECT_EQ (chaindoc::readInt (juce::XmlElement ("E"), "n", 55), 55);
}

TEST (ChainDocument, RealsThatAreNotFiniteFallBack)
{
    juce::XmlElement e ("E");
    e.setAttribute ("ok", "-6.25");
    e.setAttribute ("huge", "1e999");
    // Finite as a double but above the largest float, about 3.4e38, so a check made before
    // narrowing would let an infinity through. "1e999" already overflows the double.
    e.setAttribute ("beyondFloat", "1e300");
    EXPECT_EQ (chaindoc::readFloat (e, "ok", 1.0f), -6.25f);
    EXPECT_EQ (chaindoc::readFloat (e, "huge", 1.0f), 1.0f);
    EXPECT_EQ (chaindoc::readFloat (e, "beyondFloat", 1.0f), 1.0f);
    EXPECT_EQ (chaindoc::readFloat (e, "absent", 2.0f), 2.0f);
}

TEST (ChainDocument, PluginStatesDecodeOnlyWhenCountAndTextAgree)
{
    juce::MemoryBlock original;
    juce::Random random (7);
    // Only one byte of the counter is appended each time, so the values repeat after 256 steps.
    for (int i = 0; i < 301; ++i)
        original.append (&i, 1);
    // The text is the byte count, a dot, then six bits per character: 301 bytes are 2408 bits,
    // which makes "301." and 402 characters.
    const auto good = original.toBase64Encoding();

    juce::MemoryBlock decoded;
    EXPECT_TRUE (chaindoc::decodeState (good, decoded));
    EXPECT_EQ (decoded, original);
    // An empty state is valid, so the returned flag, not the size of the block, tells it from a
    // refusal.
    EXPECT_TRUE (chaindoc::decodeState ("0.", decoded));
    EXPECT_EQ (decoded.getSize(), 0u);

    // 302 bytes would need 403 characters and 300 would need 400, so neither count fits the 402
    // present. In "3.AB$D" the length is right for 3 bytes, which leaves the "$" as the only
    // reason to refuse. The last entries lack a dot, a count or a count in plain digits.
    const juce::String bad[] = {
        "302" + good.fromFirstOccurrenceOf (".", true, false), // count larger than the text
        "300" + good.fromFirstOccurrenceOf (".", true, false), // smaller
        good.dropLastCharacters (1),
        good + "A",
        "70000000." + juce::String::repeatedString ("A", 10), // beyond the cap, and far too short
        "-3.AAAA",
        "3.AB$D",
        "12",
        "",
        ".AAAA",
        "1e3.AAAA",
    };
    for (const auto& text : bad)
    {
        EXPECT_FALSE (chaindoc::decodeState (text, decoded)) << text.substring (0, 40);
        // A refusal must not hand back a partly decoded state.
        EXPECT_EQ (decoded.getSize(), 0u);
    }
}

TEST (ChainDocument, TextWithDeclarationsOrTooDeepIsRefused)
{
    // Inside a comment, an attribute value or a CDATA section these marks are plain text, so a
    // bare search for "<!DOCTYPE" or "<!ENTITY" would refuse too much.
    EXPECT_NE (chaindoc::parseText ("<?xml version=\"1.0\"?><!-- <!DOCTYPE in a comment --><VELMORQUIL a=\"<!x>\"><![CDATA[<!ENTITY>]]></VELMORQUIL>"), nullptr);
    // With 60 accepted here and 65 refused below, the deepest level allowed lies between 60 and
    // 64.
    EXPECT_NE (chaindoc::parseText (nested (60)), nullptr);

    // In the first text, b stands for eight times the ten characters of a, so one short reference
    // grows to 80; further levels would multiply that again.
    const juce::String refused[] = {
        "<!DOCTYPE VELMORQUIL [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><VELMORQUIL x=\"&b;\"/>",
        "<!DOCTYPE VELMORQUIL SYSTEM \"/etc/passwd\"><VELMORQUIL>&x;</VELMORQUIL>",
        "<VELMORQUIL><!ENTITY x \"y\"></VELMORQUIL>",
        nested (65),
        nested (5000),
        "",
        "not xml at all",
    };
    for (const auto& text : refused)
        EXPECT_EQ (chaindoc::parseText (text), nullptr) << text.substring (0, 60);
}

TEST (ChainDocument, TheParameterTreeReadsAsTheFrameworkReadsIt)
{
    // The parameter tree is read without the framework's parser when it has the form the
    // processor writes; every other form must give the same document all the same.
    const juce::String param = "<PARAM id=\"a\" value=\"1.5\"/>";
    // The entries vary escapes, blanks, attribute order, extra content and repeated STATE
    // elements. The last two put a decoy "<STATE>" in a nested element, an attribute or a comment,
    // where a plain text search would stop too early.
    const juce::String documents[] = {
        "<VELMORQUIL fmt=\"1\"><Ref slot=\"0\"/><STATE>" + param + "<PARAM id=\"b\"/><PARAM id=\"c\" value=\"-2\"/></STATE><Chain/></VELMORQUIL>",
        "<VELMORQUIL><STATE></STATE></VELMORQUIL>",
        "<VELMORQUIL><STATE><PARAM id=\"a\" value=\"1&amp;2\"/></STATE></VELMORQUIL>",
        "<VELMORQUIL><STATE> " + param + "\n</STATE></VELMORQUIL>",
        "<VELMORQUIL><STATE><PARAM id=\"a\" value=\"1\" x=\"2\"/></STATE></VELMORQUIL>",
        "<VELMORQUIL><STATE><PARAM value=\"1\" id=\"a\"/></STATE></VELMORQUIL>",
        "<VELMORQUIL><STATE><PARAM id=\"a\" value=\"1\"><X/></PARAM></STATE></VELMORQUIL>",
        "<VELMORQUIL><STATE><PARAM id=\"\xc3\xa9\" value=\"1\"/><!-- x --></STATE></VELMORQUIL>",
        "<VELMORQUIL><STATE/><STATE>" + param + "</STATE></VELMORQUIL>",
        "<VELMORQUIL><STATE x=\"1\"/><STATE>" + param + "</STATE></VELMORQUIL>",
        "<VELMORQUIL><Chain><STATE><PARAM id=\"z\" value=\"9\"/></STATE></Chain><STATE>" + param + "</STATE></VELMORQUIL>",
        "<VELMORQUIL a=\"<STATE>\"><!-- <STATE> --><STATE>" + param + "</STATE>" + param + "</VELMORQUIL>",
    };
    for (const auto& text : documents)
    {
        SCOPED_TRACE (text.toStdString());
        const auto framework = juce::parseXML (text);
        ASSERT_NE (framework, nullptr);
        const auto fromText = chaindoc::parseText (text);
        ASSERT_NE (fromText, nullptr);
        EXPECT_EQ (fromText->toString(), framework->toString());

        // binaryOf parses and writes the text again, so this path sees JUCE's own spelling of the
        // document, not the literal above.
        const auto bytes = binaryOf (text);
        const auto fromBinary = chaindoc::parseBinary (bytes.getData(), bytes.getSize());
        ASSERT_NE (fromBinary, nullptr);
        EXPECT_EQ (fromBinary->toString(), framework->toString());
    }
}

TEST (ChainDocument, BinaryFormsAreCheckedBeforeTheyAreParsed)
{
    const auto good = binaryOf ("<VELMORQUIL fmt=\"1\"><Chain/></VELMORQUIL>");
    auto root = chaindoc::parseBinary (good.getData(), good.getSize());
    ASSERT_NE (root, nullptr);
    EXPECT_TRUE (root->hasTagName ("VELMORQUIL"));

    // Copying a MemoryBlock copies its bytes, so each damaged variant leaves the good block intact
    // for the next.
    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[0] ^= 1;
    EXPECT_EQ (chaindoc::parseBinary (wrongMagic.getData(), wrongMagic.getSize()), nullptr);

    auto hugeLength = good;
    // The second word is the declared length. Too large a value is cut to the bytes really
    // present, whereas zero, below, leaves no text to parse.
    static_cast<uint32_t*> (hugeLength.getData())[1] = 0xffffffffu;
    EXPECT_NE (chaindoc::parseBinary (hugeLength.getData(), hugeLength.getSize()), nullptr); // reads what is there

    auto zeroLength = good;
    static_cast<uint32_t*> (zeroLength.getData())[1] = 0;
    EXPECT_EQ (chaindoc::parseBinary (zeroLength.getData(), zeroLength.getSize()), nullptr);

    // Eight bytes are the header alone.
    EXPECT_EQ (chaindoc::parseBinary (good.getData(), 8), nullptr);
    EXPECT_EQ (chaindoc::parseBinary (good.getData(), good.getSize() / 2), nullptr); // truncated
    EXPECT_EQ (chaindoc::parseBinary (nullptr, 100), nullptr);

    const auto declared = binaryOf ("<VELMORQUIL/>");
    juce::MemoryBlock withDoctype;
    const juce::String text = "<!DOCTYPE VELMORQUIL [<!ENTITY a \"b\">]><VELMORQUIL x=\"&a;\"/>";
    withDoctype.append (declared.getData(), 8);
    withDoctype.append (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    // The borrowed header still carries the length of the other text. It is set to the new one,
    // without the closing zero byte, so that the refusal comes from the declaration and not from a
    // wrong length.
    static_cast<uint32_t*> (withDoctype.getData())[1] = (uint32_t) text.getNumBytesAsUTF8();
    EXPECT_EQ (chaindoc::parseBinary (withDoctype.getData(), withDoctype.getSize()), nullptr);
}
