#pragma once

#include <QStringList>

#include <array>

// The vocabularies of the players' bindings, stored verbatim in the
// configuration file and read by the game: keyboard key names (DirectInput's
// key identifiers without their DIK_ prefix), joystick button names and the
// two device names, with the seven actions and their default bindings.
namespace InputNames {

const QStringList& KeyNames();      // 159 names, in the game's order
const QStringList& ButtonNames();   // "BUTTON01" .. "BUTTON32"
const QStringList& DeviceNames();   // "Keyboard", "Joystick"

// The key that one of the fifteen alternate names (positions 144 to 158)
// names again, by its primary name: "RMENU" for "RALT", "UP" for "UPARROW".
// Every other text is returned unchanged.
QString PrimaryKeyName(const QString& name);

inline constexpr const char* Keyboard = "Keyboard";
inline constexpr const char* Joystick = "Joystick";

// The actions in the order of the rows on the Input page: LEFT, RIGHT, UP,
// DOWN, OFFENSIVE, GADGET, DEFENSIVE.
enum Action { Left, Right, Up, Down, Offensive, Gadget, Defensive, ActionCount };

struct ActionInfo {
    const char* configKey;        // key in "Player1" / "Player2"
    const char* caption;          // the row's design caption
    const char* labelText;        // the row's long text
    const char* keyboardDefault[2];  // player 1, player 2
    const char* joystickDefault;  // nullptr: the row is hidden with a joystick
};

const ActionInfo& Info(Action action);

// The order in which a player's keys are written and reset.
inline constexpr std::array<Action, ActionCount> SaveOrder{
    Up, Down, Left, Right, Offensive, Defensive, Gadget};

} // namespace InputNames
