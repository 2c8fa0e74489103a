#include "processor/ChainDocument.h"
#include "processor/PluginProcessor.h"

#include <cstdio>

namespace
{
/** Every line feed as CR LF; pairs already written as CR LF stay as they are. */
juce::MemoryBlock withCrLf (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    const auto length = std::strlen (utf8);

    juce::MemoryBlock out;
    out.ensureSize (length + length / 16 + 16);
    size_t used = 0;
    const auto append = [&] (char c)
    {
        if (used == out.getSize())
            out.ensureSize (used * 2 + 16, false);
        static_cast<char*> (out.getData())[used++] = c;
    };

    for (size_t i = 0; i < length; ++i)
    {
        if (utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r'))
            append ('\r');
        append (utf8[i]);
    }
    out.setSize (used);
    return out;
}
} // namespace

bool PluginProcessor::savePresetFile (const juce::File& target)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto snapshot = createSnapshot();
    auto root = chaindoc::parseBinary (snapshot.getData(), snapshot.getSize());
    if (root == nullptr)
        return false;

    root->removeAttribute ("uiW");
    root->removeAttribute ("uiH");

    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    const auto bytes = withCrLf (root->toString (format));

    // The target changes only once the whole text is on disk: every write is checked, and
    // the size of what landed too, since a short final write does not always report itself.
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temp.getFile(), 16384);
        if (! out.openedOk())
            return false;
        if (! out.write (bytes.getData(), bytes.getSize()))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    if (temp.getFile().getSize() != (juce::int64) bytes.getSize())
        return false;

    // One rename, which replaces the target whole or not at all. (JUCE's replacement falls
    // back to deleting the target and copying over it when the rename fails.)
    return ::rename (temp.getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
}

bool PluginProcessor::loadChainXml (const juce::File& file)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! file.existsAsFile() || file.getSize() > (juce::int64) chaindoc::maxDocumentBytes)
    {
        setStatusMessage (juce::String::fromUTF8 ("Preset illisible : la chaîne n'a pas été modifiée."));
        return false;
    }

    auto root = chaindoc::parseText (file.loadFileAsString());
    if (root == nullptr || ! root->hasTagName ("VELMORQUIL"))
    {
        setStatusMessage (juce::String::fromUTF8 ("Preset illisible : la chaîne n'a pas été modifiée."));
        return false;
    }

    const ScopedEdit edit (*this);
    readChainState (*root, false, true);
    return true;
}
