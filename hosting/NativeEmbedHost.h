#pragma once

#include "EmbedGeometry.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace hx
{
/** Keeps the native windows of hosted editors placed and clipped inside their cards: a VST3
    editor draws into a native child window of the editor's top-level window, which follows
    neither the card list's scrolling nor its clipping. [message thread] */
class NativeEmbedHost
{
public:
    /** card index, the native window bound to it, the millisecond counter, and whether the
        window's pixels are the plug-in's own painting (see `embed::Decision::untouched`) */
    using MatchedCallback = std::function<void (int, uint64_t, uint32_t, bool)>;

    virtual ~NativeEmbedHost() = default;

    /** parent: the native handle of the editor's top-level window (nothing happens for 0). */
    virtual void update (uint64_t parent, const embed::Request& request, const MatchedCallback& onMatched) = 0;

    /** Forgets every tracked window and binding; the next update finds them again. */
    virtual void reset() = 0;
};

std::unique_ptr<NativeEmbedHost> createNativeEmbedHost();
} // namespace hx
