#pragma once

#include "InputNames.h"

#include <QList>
#include <QString>

#include <array>

// Which bindings the game would read for the same device with the same key
// or button: one press would then fire two actions. Nothing is refused; the
// Input page only shows it.
namespace BindingClashes {

// One player's bindings as OK would write them: the device and the texts of
// the seven lists in page order (empty where nothing is selected).
struct PlayerBindings {
    bool keyboard = true;  // else the joystick
    std::array<QString, InputNames::ActionCount> names;
};

struct Binding {
    int player;  // 1 or 2
    InputNames::Action action;
    friend bool operator==(const Binding&, const Binding&) = default;
};

// For each player (index 0 and 1) and action, the other bindings it clashes
// with, player 1's first, each player's in page order. A keyboard player's
// seven keys count; of a joystick player, only the rows the joystick shows.
// Two keyboard players share the keyboard, two joystick players the one
// joystick. An alternate key name is the key it names again.
using Clashes = std::array<std::array<QList<Binding>, InputNames::ActionCount>, 2>;
Clashes FindClashes(const std::array<PlayerBindings, 2>& players);

} // namespace BindingClashes
