#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

/** Reads the fixed fields of a command payload in order. A field that does not fit in the
    bytes left reads as 0 and leaves the position where it is, so a short payload gives
    zeros instead of reading past its end; fitted() tells whether every field so far was
    there. The payload is outside input: nothing here trusts its length. */
class IsoPayloadReader
{
public:
    IsoPayloadReader (const void* payloadData, size_t payloadSize) noexcept
        : data (static_cast<const uint8_t*> (payloadData))
        , size (payloadData != nullptr ? payloadSize : 0)
    {
    }

    template <typename Field>
    Field read() noexcept
    {
        static_assert (std::is_arithmetic_v<Field>);

        Field value{};
        if (size - position >= sizeof (Field))
        {
            std::memcpy (&value, data + position, sizeof (Field));
            position += sizeof (Field);
        }
        else
        {
            allFitted = false;
        }
        return value;
    }

    /** The next n bytes, or null when fewer are left (the position then stays). */
    const uint8_t* readBytes (size_t n) noexcept
    {
        if (size - position < n)
        {
            allFitted = false;
            return nullptr;
        }

        const auto* start = data + position;
        position += n;
        return start;
    }

    bool fitted() const noexcept { return allFitted; }
    size_t remaining() const noexcept { return size - position; }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
    bool allFitted = true;
};

/** Appends a field to a payload in the protocol's byte order. */
template <typename Field>
void appendIsoField (std::vector<uint8_t>& payload, Field value)
{
    static_assert (std::is_arithmetic_v<Field>);
    const auto* bytes = reinterpret_cast<const uint8_t*> (&value);
    payload.insert (payload.end(), bytes, bytes + sizeof (Field));
}

/** The first int32 of a reply, when it has one. */
inline bool readIsoInt32 (const std::vector<uint8_t>& reply, int32_t& value) noexcept
{
    IsoPayloadReader reader (reply.data(), reply.size());
    value = reader.read<int32_t>();
    return reader.fitted();
}
