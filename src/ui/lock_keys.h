#pragma once

#include <optional>

namespace korvel {

struct LockKeys {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

// The state of the keyboard's lock lamps, read from the X server's keyboard extension. Empty
// where the platform offers no such reading (Wayland, offscreen), and the indicators stay blank.
std::optional<LockKeys> readLockKeys();

} // namespace korvel
