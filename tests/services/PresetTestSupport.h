#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace presettest
{
/** A scratch preset root, named by VELMOR_PRESET_DIR for the scope, with its own trash. */
struct ScratchRoot
{
    ScratchRoot()
    {
        base = juce::File::createTempFile ("presetroot");
        root = base.getChildFile ("presets");
        root.createDirectory();
        ::setenv ("VELMOR_PRESET_DIR", root.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_DATA_HOME", base.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
    }
    ~ScratchRoot()
    {
        ::unsetenv ("VELMOR_PRESET_DIR");
        ::unsetenv ("XDG_DATA_HOME");
        base.deleteRecursively();
    }

    /** Writes text as a preset at relativePath, with the given modification time. */
    juce::File write (const juce::String& relativePath, const juce::String& text, juce::int64 modifiedMs = 1700000000000) const
    {
        auto file = root.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text, false, false, "\r\n");
        file.setLastModificationTime (juce::Time (modifiedMs));
        return file;
    }

    juce::File base, root;
};

/** One Unit with a plug-in, as the chain document writes it. */
inline juce::String unit (const juce::String& name, double gainDb = 0.0, bool bypass = false)
{
    return "<Unit gainDb=\"" + juce::String (gainDb) + "\" bypass=\"" + (bypass ? "1" : "0") + "\"><PLUGIN name=\"" + name + "\"/></Unit>";
}

inline juce::String stage (int type, const juce::String& units)
{
    return "<Stage type=\"" + juce::String (type) + "\">" + units + "</Stage>";
}

inline juce::String document (const juce::String& stages)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VELMORQUIL fmt=\"3\"><Chain>" + stages + "</Chain></VELMORQUIL>\r\n";
}
} // namespace presettest
