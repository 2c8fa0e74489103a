/*
 * Moves a file into the user's trash as a pair: a .trashinfo record in info/ and the file under
 * the same name in files/. The folders are made first, then numbered names are tried until one is
 * free in both places. The record is created before the file moves and removed again when the move
 * fails, so the two stay matched.
 */
#include "common/platform/Trash.h"

#include "common/platform/Environment.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
namespace
{
/** Percent-encodes everything but the unreserved characters and "/", as file URIs do. */
std::string encodePath (const std::string& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path)
    {
        // ASCII only, whatever the locale: a byte above 127 is always encoded.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out += (char) c;
        else
        {
            out += '%';
            // Two hex digits per byte: a space (0x20) becomes "%20". The loop variable is unsigned
            // so that bytes above 127 give an index from 8 to 15 here, not a negative one.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Calls itself on the parent until it meets a folder that exists, then creates the missing ones
// from the top down. Returns 0 or the errno of the mkdir that failed.
int makeFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return 0;
    // 0700: the trash of one user is nobody else's business.
    const auto result = folder.getParentDirectory().isDirectory() ? 0 : makeFolder (folder.getParentDirectory());
    if (result != 0)
        return result;
    // EEXIST is accepted because another process may create the folder between the check above and
    // this call.
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

bool writeAll (int fd, const std::string& text)
{
    // write() may take only part of the text, so the loop goes on from the bytes already written.
    size_t done = 0;
    while (done < text.size())
    {
        const auto n = ::write (fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}
} // namespace

juce::File getTrashFolder()
{
    const auto xdg = getEnvironmentVariable ("XDG_DATA_HOME");
    if (juce::File::isAbsolutePath (xdg))
        return juce::File (xdg).getChildFile ("Trash");

    const auto home = getEnvironmentVariable ("HOME");
    if (juce::File::isAbsolutePath (home))
        return juce::File (home).getChildFile (".local/share/Trash");

    return {};
}

int moveToTrash (const juce::File& file)
{
    if (! file.existsAsFile())
        return ENOENT;

    const auto trash = getTrashFolder();
    if (trash == juce::File())
        return ENOENT;

    const auto files = trash.getChildFile ("files"), info = trash.getChildFile ("info");
    if (const int error = makeFolder (files); error != 0)
        return error;
    if (const int error = makeFolder (info); error != 0)
        return error;

    char date[32] = {};
    const auto now = std::time (nullptr);
    std::tm local{};
    ::localtime_r (&now, &local);
    std::strftime (date, sizeof (date), "%Y-%m-%dT%H:%M:%S", &local);
    const std::string infoText = "[Trash Info]\nPath=" + encodePath (file.getFullPathName().toStdString()) + "\nDeletionDate=" + date + "\n";

    // The .trashinfo is claimed first, exclusively: its name reserves the name in files/.
    const auto stem = file.getFileNameWithoutExtension(), extension = file.getFileExtension();
    for (int attempt = 1; attempt < 10000; ++attempt)
    {
        // For "a.txt" the names tried are "a.txt", "a.2.txt", "a.3.txt" and so on.
        const auto name = attempt == 1 ? file.getFileName() : stem + "." + juce::String (attempt) + extension;
        const auto infoFile = info.getChildFile (name + ".trashinfo");
        const int fd = ::open (infoFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        const bool written = writeAll (fd, infoText);
        ::close (fd);

        const auto target = files.getChildFile (name);
        int error = 0;
        // The target is checked even though its record was free, because rename() would silently
        // replace a file left in files/ without a record.
        if (! written)
            error = EIO;
        else if (target.exists())
            error = EEXIST;
        else if (::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        {
            error = errno;
            if (error == EXDEV)
            {
                // rename() cannot cross file systems. If the copy or the removal of the original
                // fails, the copy is deleted and the original remains the only one.
                error = file.copyFileTo (target) && file.deleteFile() ? 0 : EIO;
                if (error != 0)
                    target.deleteFile();
            }
        }

        if (error == EEXIST)
        {
            // Gives back the record just claimed before trying the next number.
            infoFile.deleteFile();
            continue;
        }
        if (error != 0)
            infoFile.deleteFile();
        return error;
    }
    return EEXIST;
}
} // namespace platform
