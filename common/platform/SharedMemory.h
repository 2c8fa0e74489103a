#pragma once

#include <cstddef>
#include <string>

namespace platform
{
/** A block of POSIX shared memory that two processes of the same user map.

    The creating side makes the name exclusively (O_EXCL) with mode 0600, so it never adopts
    a block someone else prepared; the opening side accepts only a block owned by its own user,
    readable by nobody else and at least as large as it needs. Once both sides have mapped it,
    the creator removes the name: the memory then lives exactly as long as the mappings, and a
    crash of either side leaves nothing behind in /dev/shm.

    Calls return 0 or the errno of the step that failed. Not thread-safe: one owner. */
class SharedMemory
{
public:
    SharedMemory() = default;
    ~SharedMemory();

    SharedMemory (SharedMemory&& other) noexcept;
    SharedMemory& operator= (SharedMemory&& other) noexcept;

    /** Creates name ("/" followed by letters, digits and underscores), sizes it, maps it and
        zeroes it. Fails with EEXIST when the name is taken. */
    int create (const std::string& name, size_t numBytes);

    /** Maps an existing block made by create(); EACCES when it belongs to someone else or is
        readable by others, EINVAL when it is smaller than numBytes. */
    int open (const std::string& name, size_t numBytes);

    /** Removes the name (the mapping stays valid). Does nothing when it was already removed. */
    int unlinkName();

    /** Removes the name of a block this side opened (its creator's later removal then finds
        nothing to do): once both sides hold their mapping, no name needs to stay behind should
        either end without cleaning up. The mapping stays valid. */
    static int removeName (const std::string& name);

    /** Unmaps, and removes the name when this side created it and has not removed it yet. */
    void close();

    void* getData() const noexcept { return data; }
    size_t getSize() const noexcept { return size; }
    bool isMapped() const noexcept { return data != nullptr; }

private:
    int mapDescriptor (int fd, size_t numBytes);

    void* data = nullptr;
    size_t size = 0;
    std::string name; // set while this side owns a name it created
    bool ownsName = false;

    SharedMemory (const SharedMemory&) = delete;
    SharedMemory& operator= (const SharedMemory&) = delete;
};
} // namespace platform
