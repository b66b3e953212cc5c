#include "BindingClashes.h"

namespace BindingClashes {

using namespace InputNames;

Clashes FindClashes(const std::array<PlayerBindings, 2>& players)
{
    // What the game reads from a row: the device and the key, or nothing.
    auto read = [&](int player, int action) -> QString {
        const PlayerBindings& p = players[size_t(player)];
        if (!p.keyboard && !Info(Action(action)).joystickDefault)
            return {};  // steering and braking come from the stick
        return PrimaryKeyName(p.names[size_t(action)]);
    };

    Clashes clashes;
    for (int p = 0; p < 2; ++p)
        for (int a = 0; a < ActionCount; ++a) {
            const QString name = read(p, a);
            if (name.isEmpty())
                continue;
            for (int q = 0; q < 2; ++q)
                for (int b = 0; b < ActionCount; ++b)
                    if ((q != p || b != a) && players[size_t(q)].keyboard == players[size_t(p)].keyboard
                        && read(q, b) == name)
                        clashes[size_t(p)][size_t(a)].append({q + 1, Action(b)});
        }
    return clashes;
}

} // namespace BindingClashes
