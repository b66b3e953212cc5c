#pragma once

#include <QString>

#include <cstdint>
#include <span>

// Keys by their place on the keyboard, as the platform reports them in a key
// event's native scan code, with the game's name for each: the game's names
// are DirectInput's, which name places too (left and right Shift apart, the
// keypad apart from the main block, the same name under any layout). One
// table per platform, written as data so it can be checked against the
// platform's own lists.
namespace KeyScanCodes {

struct Key {
    std::uint32_t code;
    const char* name;  // a primary key name (positions 0 to 143)
};

// Linux, under X11 and Wayland alike: the kernel's evdev key codes
// (KEY_* of linux/input-event-codes.h). Qt reports the X key code, which is
// the evdev code plus this offset.
inline constexpr std::uint32_t XKeyCodeOffset = 8;
std::span<const Key> LinuxKeys();

// Windows: the set-1 scan code of the key message, with 0x100 for the keys
// sent with the E0 prefix (the message's extended bit), as Qt reports it.
std::span<const Key> WindowsKeys();

// The primary name of the key with this native scan code on the platform the
// launcher was built for; empty when the game has no name for that key.
QString KeyName(std::uint32_t nativeScanCode);

} // namespace KeyScanCodes
