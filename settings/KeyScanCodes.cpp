#include "KeyScanCodes.h"

#include <QtGlobal>

#include <algorithm>

namespace KeyScanCodes {

namespace {

// The kernel's codes, in their order; the comment gives the kernel's name
// where it differs from the game's. Keys found only on NEC PC-98 and AX
// keyboards (AT, COLON, UNDERLINE, KANJI, STOP, AX, UNLABELED, NUMPADCOMMA,
// NUMPADEQUALS) have no code here: a PC keyboard's keypad "=" (KEY_KPEQUAL)
// is a different key on Windows too, where the game has no name for it.
constexpr Key Linux[] = {
    {1, "ESCAPE"},
    {2, "1"}, {3, "2"}, {4, "3"}, {5, "4"}, {6, "5"}, {7, "6"}, {8, "7"}, {9, "8"}, {10, "9"}, {11, "0"},
    {12, "MINUS"},
    {13, "EQUALS"},      // KEY_EQUAL
    {14, "BACK"},        // KEY_BACKSPACE
    {15, "TAB"},
    {16, "Q"}, {17, "W"}, {18, "E"}, {19, "R"}, {20, "T"}, {21, "Y"}, {22, "U"}, {23, "I"}, {24, "O"}, {25, "P"},
    {26, "LBRACKET"},    // KEY_LEFTBRACE
    {27, "RBRACKET"},    // KEY_RIGHTBRACE
    {28, "RETURN"},      // KEY_ENTER
    {29, "LCONTROL"},    // KEY_LEFTCTRL
    {30, "A"}, {31, "S"}, {32, "D"}, {33, "F"}, {34, "G"}, {35, "H"}, {36, "J"}, {37, "K"}, {38, "L"},
    {39, "SEMICOLON"},
    {40, "APOSTROPHE"},
    {41, "GRAVE"},
    {42, "LSHIFT"},      // KEY_LEFTSHIFT
    {43, "BACKSLASH"},   // also the ISO keyboard's key left of Return
    {44, "Z"}, {45, "X"}, {46, "C"}, {47, "V"}, {48, "B"}, {49, "N"}, {50, "M"},
    {51, "COMMA"},
    {52, "PERIOD"},      // KEY_DOT
    {53, "SLASH"},
    {54, "RSHIFT"},      // KEY_RIGHTSHIFT
    {55, "MULTIPLY"},    // KEY_KPASTERISK
    {56, "LMENU"},       // KEY_LEFTALT
    {57, "SPACE"},
    {58, "CAPITAL"},     // KEY_CAPSLOCK
    {59, "F1"}, {60, "F2"}, {61, "F3"}, {62, "F4"}, {63, "F5"},
    {64, "F6"}, {65, "F7"}, {66, "F8"}, {67, "F9"}, {68, "F10"},
    {69, "NUMLOCK"},
    {70, "SCROLL"},      // KEY_SCROLLLOCK
    {71, "NUMPAD7"},     // KEY_KP7 ...
    {72, "NUMPAD8"},
    {73, "NUMPAD9"},
    {74, "SUBTRACT"},    // KEY_KPMINUS
    {75, "NUMPAD4"},
    {76, "NUMPAD5"},
    {77, "NUMPAD6"},
    {78, "ADD"},         // KEY_KPPLUS
    {79, "NUMPAD1"},
    {80, "NUMPAD2"},
    {81, "NUMPAD3"},
    {82, "NUMPAD0"},
    {83, "DECIMAL"},     // KEY_KPDOT
    {86, "OEM_102"},     // KEY_102ND: the ISO keyboard's key left of Z
    {87, "F11"},
    {88, "F12"},
    {89, "ABNT_C1"},     // KEY_RO: Brazilian "/?" and Japanese "ro"
    {92, "CONVERT"},     // KEY_HENKAN
    {93, "KANA"},        // KEY_KATAKANAHIRAGANA
    {94, "NOCONVERT"},   // KEY_MUHENKAN
    {96, "NUMPADENTER"}, // KEY_KPENTER
    {97, "RCONTROL"},    // KEY_RIGHTCTRL
    {98, "DIVIDE"},      // KEY_KPSLASH
    {99, "SYSRQ"},       // the Print Screen key
    {100, "RMENU"},      // KEY_RIGHTALT, also AltGr
    {102, "HOME"},
    {103, "UP"},
    {104, "PRIOR"},      // KEY_PAGEUP
    {105, "LEFT"},
    {106, "RIGHT"},
    {107, "END"},
    {108, "DOWN"},
    {109, "NEXT"},       // KEY_PAGEDOWN
    {110, "INSERT"},
    {111, "DELETE"},
    {113, "MUTE"},
    {114, "VOLUMEDOWN"},
    {115, "VOLUMEUP"},
    {116, "POWER"},
    {119, "PAUSE"},
    {121, "ABNT_C2"},    // KEY_KPCOMMA: the Brazilian keypad's "."
    {124, "YEN"},
    {125, "LWIN"},       // KEY_LEFTMETA
    {126, "RWIN"},       // KEY_RIGHTMETA
    {127, "APPS"},       // KEY_COMPOSE: the menu key
    {128, "WEBSTOP"},    // KEY_STOP
    {140, "CALCULATOR"}, // KEY_CALC
    {142, "SLEEP"},
    {143, "WAKE"},       // KEY_WAKEUP
    {144, "MYCOMPUTER"}, // KEY_FILE: a USB keyboard's "My Computer" key
    {155, "MAIL"},
    {156, "WEBFAVORITES"}, // KEY_BOOKMARKS
    {157, "MYCOMPUTER"}, // KEY_COMPUTER
    {158, "WEBBACK"},    // KEY_BACK
    {159, "WEBFORWARD"}, // KEY_FORWARD
    {163, "NEXTTRACK"},  // KEY_NEXTSONG
    {164, "PLAYPAUSE"},
    {165, "PREVTRACK"},  // KEY_PREVIOUSSONG
    {166, "MEDIASTOP"},  // KEY_STOPCD
    {171, "MEDIASELECT"}, // KEY_CONFIG: a USB keyboard's media key
    {172, "WEBHOME"},    // KEY_HOMEPAGE
    {173, "WEBREFRESH"}, // KEY_REFRESH
    {183, "F13"}, {184, "F14"}, {185, "F15"},
    {217, "WEBSEARCH"},  // KEY_SEARCH
    {226, "MEDIASELECT"}, // KEY_MEDIA
};

// DirectInput's codes are these scan codes, with 0x80 for 0x100. Pause and
// Num Lock are the exception: Windows reports Pause without, Num Lock with
// the extended bit. Alt+Print Screen (0x54) and Ctrl+Pause (0x146) are the
// same keys again.
constexpr Key Windows[] = {
    {0x001, "ESCAPE"},
    {0x002, "1"}, {0x003, "2"}, {0x004, "3"}, {0x005, "4"}, {0x006, "5"},
    {0x007, "6"}, {0x008, "7"}, {0x009, "8"}, {0x00A, "9"}, {0x00B, "0"},
    {0x00C, "MINUS"}, {0x00D, "EQUALS"}, {0x00E, "BACK"}, {0x00F, "TAB"},
    {0x010, "Q"}, {0x011, "W"}, {0x012, "E"}, {0x013, "R"}, {0x014, "T"},
    {0x015, "Y"}, {0x016, "U"}, {0x017, "I"}, {0x018, "O"}, {0x019, "P"},
    {0x01A, "LBRACKET"}, {0x01B, "RBRACKET"}, {0x01C, "RETURN"}, {0x01D, "LCONTROL"},
    {0x01E, "A"}, {0x01F, "S"}, {0x020, "D"}, {0x021, "F"}, {0x022, "G"},
    {0x023, "H"}, {0x024, "J"}, {0x025, "K"}, {0x026, "L"},
    {0x027, "SEMICOLON"}, {0x028, "APOSTROPHE"}, {0x029, "GRAVE"}, {0x02A, "LSHIFT"}, {0x02B, "BACKSLASH"},
    {0x02C, "Z"}, {0x02D, "X"}, {0x02E, "C"}, {0x02F, "V"}, {0x030, "B"}, {0x031, "N"}, {0x032, "M"},
    {0x033, "COMMA"}, {0x034, "PERIOD"}, {0x035, "SLASH"}, {0x036, "RSHIFT"},
    {0x037, "MULTIPLY"}, {0x038, "LMENU"}, {0x039, "SPACE"}, {0x03A, "CAPITAL"},
    {0x03B, "F1"}, {0x03C, "F2"}, {0x03D, "F3"}, {0x03E, "F4"}, {0x03F, "F5"},
    {0x040, "F6"}, {0x041, "F7"}, {0x042, "F8"}, {0x043, "F9"}, {0x044, "F10"},
    {0x045, "PAUSE"}, {0x046, "SCROLL"},
    {0x047, "NUMPAD7"}, {0x048, "NUMPAD8"}, {0x049, "NUMPAD9"}, {0x04A, "SUBTRACT"},
    {0x04B, "NUMPAD4"}, {0x04C, "NUMPAD5"}, {0x04D, "NUMPAD6"}, {0x04E, "ADD"},
    {0x04F, "NUMPAD1"}, {0x050, "NUMPAD2"}, {0x051, "NUMPAD3"}, {0x052, "NUMPAD0"}, {0x053, "DECIMAL"},
    {0x054, "SYSRQ"},
    {0x056, "OEM_102"}, {0x057, "F11"}, {0x058, "F12"},
    {0x064, "F13"}, {0x065, "F14"}, {0x066, "F15"},
    {0x070, "KANA"}, {0x073, "ABNT_C1"}, {0x079, "CONVERT"}, {0x07B, "NOCONVERT"},
    {0x07D, "YEN"}, {0x07E, "ABNT_C2"},
    {0x110, "PREVTRACK"}, {0x119, "NEXTTRACK"}, {0x11C, "NUMPADENTER"}, {0x11D, "RCONTROL"},
    {0x120, "MUTE"}, {0x121, "CALCULATOR"}, {0x122, "PLAYPAUSE"}, {0x124, "MEDIASTOP"},
    {0x12E, "VOLUMEDOWN"}, {0x130, "VOLUMEUP"}, {0x132, "WEBHOME"},
    {0x135, "DIVIDE"}, {0x137, "SYSRQ"}, {0x138, "RMENU"},
    {0x145, "NUMLOCK"}, {0x146, "PAUSE"},
    {0x147, "HOME"}, {0x148, "UP"}, {0x149, "PRIOR"}, {0x14B, "LEFT"}, {0x14D, "RIGHT"},
    {0x14F, "END"}, {0x150, "DOWN"}, {0x151, "NEXT"}, {0x152, "INSERT"}, {0x153, "DELETE"},
    {0x15B, "LWIN"}, {0x15C, "RWIN"}, {0x15D, "APPS"}, {0x15E, "POWER"}, {0x15F, "SLEEP"},
    {0x163, "WAKE"}, {0x165, "WEBSEARCH"}, {0x166, "WEBFAVORITES"}, {0x167, "WEBREFRESH"},
    {0x168, "WEBSTOP"}, {0x169, "WEBFORWARD"}, {0x16A, "WEBBACK"}, {0x16B, "MYCOMPUTER"},
    {0x16C, "MAIL"}, {0x16D, "MEDIASELECT"},
};

QString NameIn(std::span<const Key> table, std::uint32_t code)
{
    const auto key = std::find_if(table.begin(), table.end(), [code](const Key& k) { return k.code == code; });
    return key == table.end() ? QString() : QString::fromLatin1(key->name);
}

} // namespace

std::span<const Key> LinuxKeys() { return Linux; }
std::span<const Key> WindowsKeys() { return Windows; }

QString KeyName(std::uint32_t nativeScanCode)
{
#if defined(Q_OS_WIN)
    return NameIn(Windows, nativeScanCode);
#elif defined(Q_OS_MACOS)
    // macOS reports no scan codes; its key codes would need a table of their own.
    (void)nativeScanCode;
    return {};
#else
    return nativeScanCode > XKeyCodeOffset ? NameIn(Linux, nativeScanCode - XKeyCodeOffset) : QString();
#endif
}

} // namespace KeyScanCodes
