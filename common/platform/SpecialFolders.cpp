/*
 * Looks up the user's folders from environment variables, taking a value only when it is an
 * absolute path. The documents and desktop folders come from JUCE, but only once HOME has proved
 * usable. makePrivateTempFolder() differs in that it creates a folder on disk.
 */
#include "common/platform/SpecialFolders.h"

#include "common/platform/Environment.h"

#include <cstdlib>
#include <vector>

namespace platform
{
namespace
{
    // An empty or relative path gives an empty File, which the callers compare with juce::File().
    juce::File absoluteOrNone (const juce::String& path)
    {
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    }

    juce::File homeFolder()
    {
        return absoluteOrNone (getEnvironmentVariable ("HOME"));
    }
} // namespace

juce::File getApplicationDataFolder()
{
    if (auto xdg = absoluteOrNone (getEnvironmentVariable ("XDG_CONFIG_HOME")); xdg != juce::File())
        return xdg;

    if (auto home = homeFolder(); home != juce::File())
        return home.getChildFile (".config");

    return {};
}

juce::File getDocumentsFolder()
{
    if (homeFolder() == juce::File())
        return {};

    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

juce::File getDesktopFolder()
{
    if (homeFolder() == juce::File())
        return {};

    return juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
}

juce::File getTempFolder()
{
    // An empty File is no directory either, so an unusable TMPDIR falls through to /tmp.
    if (auto tmp = absoluteOrNone (getEnvironmentVariable ("TMPDIR")); tmp.isDirectory())
        return tmp;

    return juce::File ("/tmp");
}

juce::File makePrivateTempFolder (const juce::File& parent, const juce::String& prefix)
{
    // mkdtemp overwrites the six trailing X in place, so it gets a writable, null-terminated copy.
    auto pattern = parent.getChildFile (prefix + "XXXXXX").getFullPathName().toStdString();
    std::vector<char> buffer (pattern.begin(), pattern.end());
    buffer.push_back (0);

    if (mkdtemp (buffer.data()) == nullptr)
        return {};

    return juce::File (juce::String::fromUTF8 (buffer.data()));
}
} // namespace platform
