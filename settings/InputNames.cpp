/*
 * Serves the fixed word lists for key, button and device names and the table of actions with their
 * default bindings. Each table is a function-local static, built on the first call and handed out
 * by const reference, so callers share one copy and no call order is needed. Position carries
 * meaning: PrimaryKeyName() turns a place in the KeyNames() list into a place in its own shorter
 * list, and Info() uses the action's enum value as its index.
 */
#include "InputNames.h"

namespace InputNames {

const QStringList& KeyNames()
{
    // Inserting, removing or moving a name before the alternates at the end shifts them away from
    // firstAlternate in PrimaryKeyName().
    static const QStringList names{
        "ESCAPE", "1", "2", "3", "4", "5", "6", "7", "8", "9",
        "0", "MINUS", "EQUALS", "BACK", "TAB", "Q", "W", "E", "R", "T",
        "Y", "U", "I", "O", "P", "LBRACKET", "RBRACKET", "RETURN", "LCONTROL", "A",
        "S", "D", "F", "G", "H", "J", "K", "L", "SEMICOLON", "APOSTROPHE",
        "GRAVE", "LSHIFT", "BACKSLASH", "Z", "X", "C", "V", "B", "N", "M",
        "COMMA", "PERIOD", "SLASH", "RSHIFT", "MULTIPLY", "LMENU", "SPACE", "CAPITAL", "F1", "F2",
        "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "NUMLOCK", "SCROLL",
        "NUMPAD7", "NUMPAD8", "NUMPAD9", "SUBTRACT", "NUMPAD4", "NUMPAD5", "NUMPAD6", "ADD", "NUMPAD1", "NUMPAD2",
        "NUMPAD3", "NUMPAD0", "DECIMAL", "OEM_102", "F11", "F12", "F13", "F14", "F15", "KANA",
        "ABNT_C1", "CONVERT", "NOCONVERT", "YEN", "ABNT_C2", "NUMPADEQUALS", "PREVTRACK", "AT", "COLON", "UNDERLINE",
        "KANJI", "STOP", "AX", "UNLABELED", "NEXTTRACK", "NUMPADENTER", "RCONTROL", "MUTE", "CALCULATOR", "PLAYPAUSE",
        "MEDIASTOP", "VOLUMEDOWN", "VOLUMEUP", "WEBHOME", "NUMPADCOMMA", "DIVIDE", "SYSRQ", "RMENU", "PAUSE", "HOME",
        "UP", "PRIOR", "LEFT", "RIGHT", "END", "DOWN", "NEXT", "INSERT", "DELETE", "LWIN",
        "RWIN", "APPS", "POWER", "SLEEP", "WAKE", "WEBSEARCH", "WEBFAVORITES", "WEBREFRESH", "WEBSTOP", "WEBFORWARD",
        "WEBBACK", "MYCOMPUTER", "MAIL", "MEDIASELECT", "BACKSPACE", "NUMPADSTAR", "LALT", "CAPSLOCK", "NUMPADMINUS", "NUMPADPLUS",
        "NUMPADPERIOD", "NUMPADSLASH", "RALT", "UPARROW", "PGUP", "LEFTARROW", "RIGHTARROW", "DOWNARROW", "PGDN",
    };
    return names;
}

QString PrimaryKeyName(const QString& name)
{
    // The keys of the alternates, in the alternates' order.
    static const QStringList primaries{
        "BACK", "MULTIPLY", "LMENU", "CAPITAL", "SUBTRACT", "ADD", "DECIMAL", "DIVIDE",
        "RMENU", "UP", "PRIOR", "LEFT", "RIGHT", "DOWN", "NEXT",
    };
    constexpr qsizetype firstAlternate = 144;
    // The match is exact and case-sensitive; a text that is not in the list gives -1, which falls
    // below firstAlternate and so comes back as it was.
    const qsizetype position = KeyNames().indexOf(name);
    // "RALT" is at position 152, and 152 - 144 = 8 picks "RMENU". The last name, "PGDN" at 158,
    // picks entry 14, so primaries needs an entry for every alternate.
    return position >= firstAlternate ? primaries[position - firstAlternate] : name;
}

const QStringList& ButtonNames()
{
    static const QStringList names = [] {
        QStringList list;
        // Padded to two digits with a zero: 1 gives "BUTTON01". Button n stands at index n - 1.
        for (int i = 1; i <= 32; ++i)
            list << QStringLiteral("BUTTON%1").arg(i, 2, 10, QLatin1Char('0'));
        return list;
    }();
    return names;
}

const QStringList& DeviceNames()
{
    static const QStringList names{Keyboard, Joystick};
    return names;
}

const ActionInfo& Info(Action action)
{
    // The rows must stay in the order of the Action enum, since nothing but their position ties
    // them to it.
    static const ActionInfo table[ActionCount] = {
        {"Left", "LEFT", "Turn LEFT,\nSelect left item", {"LEFT", "D"}, nullptr},
        {"Right", "RIGHT", "Turn RIGHT,\nSelect right item", {"RIGHT", "G"}, nullptr},
        {"Accelerate", "UP", "ACCELERATE,\nSelect upper item", {"UP", "R"}, "BUTTON02"},
        {"Brake", "DOWN", "BRAKE,\nSelect lower item", {"DOWN", "F"}, nullptr},
        {"Offensive", "OFFENSIVE", "Use OFFENSIVE weapon\n(Rockets, Plasma guns...),\nConfirm action",
         {"RCONTROL", "3"}, "BUTTON01"},
        {"Gadget", "GADGET", "Use GADGET\n(Nitro acceleration)", {"RALT", "1"}, "BUTTON04"},
        {"Defensive", "DEFENSIVE", "Use DEFENSIVE weapon\n(Mines, spikes...),\nCancel action",
         {"RSHIFT", "2"}, "BUTTON03"},
    };
    // The index is not checked: ActionCount itself is no valid argument.
    return table[action];
}

} // namespace InputNames
