/*
 * Describes the system and its user, with a fallback where the first source gives nothing.
 * getUserName() and getHomeFolder() share readPasswordEntry() but rank it differently: the name
 * comes from the password database before USER, the home folder from HOME before the database.
 */
#include "common/platform/SystemInfo.h"

#include "common/platform/Environment.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace platform
{
namespace
{
juce::String readDistribution()
{
    // The first file with a matching line wins; PRETTY_NAME="Some Linux 1" gives Some Linux 1.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"})
    {
        juce::StringArray lines;
        juce::File (path).readLines (lines);
        for (const auto& line : lines)
            if (line.startsWith ("PRETTY_NAME="))
                return line.fromFirstOccurrenceOf ("=", false, false).trim().unquoted().trim();
    }
    return {};
}

bool readPasswordEntry (juce::String& name, juce::String& home)
{
    // sysconf returns -1 when there is no fixed limit; 16384 bytes are used then.
    long size = sysconf (_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer ((size_t) (size > 0 ? size : 16384));
    passwd entry{}, *found = nullptr;
    // A user without an entry gives 0 with found left null, so both are tested.
    if (getpwuid_r (getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return false;
    // The entry's strings point into buffer, so they are copied before it goes.
    name = juce::String::fromUTF8 (found->pw_name);
    home = juce::String::fromUTF8 (found->pw_dir);
    return true;
}
} // namespace

juce::String getSystemDescription()
{
    juce::StringArray details;
    details.add (readDistribution());
    utsname names{};
    if (uname (&names) == 0)
        details.add ("noyau " + juce::String::fromUTF8 (names.release));
    // An unreadable distribution adds an empty string, which would otherwise leave a stray comma
    // in the brackets.
    details.removeEmptyStrings();
    return details.isEmpty() ? juce::String ("Linux") : "Linux (" + details.joinIntoString (", ") + ")";
}

juce::String getUserName()
{
    juce::String name, home;
    if (readPasswordEntry (name, home) && name.isNotEmpty())
        return name;
    return getEnvironmentVariable ("USER");
}

juce::File getHomeFolder()
{
    const auto fromEnvironment = getEnvironmentVariable ("HOME");
    if (juce::File::isAbsolutePath (fromEnvironment))
        return juce::File (fromEnvironment);
    juce::String name, home;
    if (readPasswordEntry (name, home) && juce::File::isAbsolutePath (home))
        return juce::File (home);
    return {};
}
} // namespace platform
