#pragma once

#include <vector>

typedef struct _XDisplay Display;

namespace platform
{
/** A passive X grab matches its modifiers exactly, so a grab meant for "no modifier" or
    "Shift" misses while Caps Lock or Num Lock is on: the grab is made once for each of these
    combinations of the lock modifiers (none, Caps Lock, Num Lock, both), ORed into the wanted
    modifiers. Num Lock's bit is read from the server's modifier map. */
std::vector<unsigned int> lockMaskCombinations (Display* display);
} // namespace platform
