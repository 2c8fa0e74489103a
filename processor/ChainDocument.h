#pragma once

#include <juce_core/juce_core.h>

/** Reading the chain-state document safely. The bytes come from the host's project or from
    a preset file, so they are outside input: these functions bound their size, the depth
    and number of their elements, refuse any DOCTYPE or entity declaration (the parser would
    otherwise expand entities and read external files), and read numbers without overflow.
    [any thread] */
namespace chaindoc
{
constexpr size_t maxDocumentBytes = (size_t) 256 << 20;
// A hosted plug-in's state may be as large as a whole document (sample-based plug-ins keep
// their samples in it); the isolation protocol carries states of the same size.
constexpr size_t maxStateBytes = maxDocumentBytes;
constexpr int maxElementDepth = 64;
constexpr int maxElements = 200000;
constexpr int maxAttributes = 2000000;

/** The document of JUCE's binary XML form (AudioProcessor::copyXmlToBinary); null for
    anything else. Never throws. */
std::unique_ptr<juce::XmlElement> parseBinary (const void* data, size_t numBytes);

/** The document of an XML text; null when it is incomplete or not well-formed, declares a
    DOCTYPE or an entity, or is deeper or larger than the limits. Never throws. */
std::unique_ptr<juce::XmlElement> parseText (const juce::String& text);

/** True when the text is one complete element tree (every tag, quote, comment and CDATA
    section closed) that stays within the limits and declares nothing. */
bool isSafeXmlText (const char* utf8, size_t numBytes);

/** The attribute as the C library's atoi reads it (leading decimal number, 0 when none),
    saturated to the int range; fallback when the attribute is absent. */
int readInt (const juce::XmlElement& e, const juce::Identifier& name, int fallback);

/** The attribute as a real, narrowed to float; fallback when absent or not finite. */
float readFloat (const juce::XmlElement& e, const juce::Identifier& name, float fallback);

/** Decodes a "state" attribute (byte count, ".", JUCE's 6-bit text). False, with out empty,
    when the count does not match the text, exceeds maxStateBytes, or the text holds
    characters the encoding never writes. */
bool decodeState (const juce::String& text, juce::MemoryBlock& out);
} // namespace chaindoc
