/*
 * Both create() and open() first drop whatever the object holds, then check their arguments, get a
 * descriptor and map it through mapDescriptor(). The descriptor is closed straight afterwards,
 * since a mapping outlives it. close() undoes everything and also serves the destructor, the move
 * assignment and create()'s failure paths; ownsName decides whether it unlinks the name too.
 */
#include "common/platform/SharedMemory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform
{
namespace
{
bool isValidName (const std::string& name)
{
    // At least one character must follow the slash. The loop refuses a second slash, so "/ab_1"
    // passes and "/a/b" does not.
    if (name.size() < 2 || name.size() > 200 || name[0] != '/')
        return false;

    for (size_t i = 1; i < name.size(); ++i)
    {
        const auto c = name[i];
        if (! ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }

    return true;
}
} // namespace

SharedMemory::~SharedMemory()
{
    close();
}

SharedMemory::SharedMemory (SharedMemory&& other) noexcept
{
    *this = std::move (other);
}

SharedMemory& SharedMemory::operator= (SharedMemory&& other) noexcept
{
    if (this != &other)
    {
        close();
        data = std::exchange (other.data, nullptr);
        size = std::exchange (other.size, 0);
        name = std::move (other.name);
        // The duty to unlink moves with the mapping, so other's destructor leaves the name alone.
        ownsName = std::exchange (other.ownsName, false);
    }
    return *this;
}

int SharedMemory::create (const std::string& newName, size_t numBytes)
{
    close();

    if (! isValidName (newName) || numBytes == 0)
        return EINVAL;

    const int fd = shm_open (newName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;

    name = newName;
    // Set before the steps that can fail, so that close() on those paths removes the fresh name
    // again.
    ownsName = true;

    // The mode is checked, not trusted: a umask cannot widen it, but fchmod makes it exact.
    if (fchmod (fd, 0600) != 0 || ftruncate (fd, (off_t) numBytes) != 0)
    {
        // Saved first, as the calls below may overwrite errno.
        const int error = errno;
        ::close (fd);
        close();
        return error;
    }

    const int error = mapDescriptor (fd, numBytes);
    ::close (fd);

    if (error != 0)
    {
        close();
        return error;
    }

    std::memset (data, 0, numBytes);
    return 0;
}

int SharedMemory::open (const std::string& existingName, size_t numBytes)
{
    close();

    if (! isValidName (existingName) || numBytes == 0)
        return EINVAL;

    // The name is not stored and ownsName stays false, so close() on this side never unlinks it.
    const int fd = shm_open (existingName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return errno;

    struct stat info
    {
    };
    int error = 0;

    // The checks run on the open descriptor, so they judge the very object that gets mapped.
    // Touching a page wholly past its end would raise SIGBUS, hence the size test.
    if (fstat (fd, &info) != 0)
        error = errno;
    else if (! S_ISREG (info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0)
        error = EACCES;
    else if (info.st_size < (off_t) numBytes)
        error = EINVAL;
    else
        error = mapDescriptor (fd, numBytes);

    ::close (fd);
    return error;
}

int SharedMemory::mapDescriptor (int fd, size_t numBytes)
{
    void* mapped = mmap (nullptr, numBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED)
        return errno;

    data = mapped;
    size = numBytes;
    return 0;
}

int SharedMemory::removeName (const std::string& name)
{
    if (shm_unlink (name.c_str()) != 0 && errno != ENOENT)
        return errno;
    return 0;
}

int SharedMemory::unlinkName()
{
    if (! ownsName)
        return 0;

    // Cleared before the call, so a failed unlink is not tried again. ENOENT counts as success
    // because removeName() may have come first.
    ownsName = false;
    if (shm_unlink (name.c_str()) != 0 && errno != ENOENT)
        return errno;

    return 0;
}

void SharedMemory::close()
{
    if (data != nullptr)
        munmap (data, size);

    data = nullptr;
    size = 0;
    // Needs the name, so it runs before the clear.
    unlinkName();
    name.clear();
}
} // namespace platform
