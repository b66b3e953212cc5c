#pragma once

// SDL virtual joysticks described by a line of text, so that the test and a
// library preloaded into Wine's device process attach the same pads:
//
//   name|vendor|product|kind|axes|buttons|hats
//
// kind "controller" is a game controller whose buttons are the first
// `buttons` of SDL's controller buttons, in SDL's order; "stick" is a
// joystick of no known type. Vendor and product are hexadecimal.

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace VirtualPads {

struct Pad {
    std::string name;
    Uint16 vendor = 0;
    Uint16 product = 0;
    bool controller = false;
    int axes = 0;
    int buttons = 0;
    int hats = 0;
};

inline std::string Line(const Pad& pad)
{
    char ids[32];
    std::snprintf(ids, sizeof ids, "%04x|%04x", pad.vendor, pad.product);
    return pad.name + '|' + ids + '|' + (pad.controller ? "controller" : "stick") + '|' + std::to_string(pad.axes)
           + '|' + std::to_string(pad.buttons) + '|' + std::to_string(pad.hats);
}

inline bool Parse(const std::string& line, Pad* pad)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '|');)
        fields.push_back(field);
    if (fields.size() != 7)
        return false;
    pad->name = fields[0];
    pad->vendor = Uint16(std::strtoul(fields[1].c_str(), nullptr, 16));
    pad->product = Uint16(std::strtoul(fields[2].c_str(), nullptr, 16));
    pad->controller = fields[3] == "controller";
    pad->axes = std::atoi(fields[4].c_str());
    pad->buttons = std::atoi(fields[5].c_str());
    pad->hats = std::atoi(fields[6].c_str());
    return !pad->name.empty();
}

// SDL's description of the pad; `pad` must outlive it (the name).
inline SDL_VirtualJoystickDesc Desc(const Pad& pad)
{
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = Uint16(pad.controller ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN);
    desc.naxes = Uint16(pad.axes);
    desc.nbuttons = Uint16(pad.buttons);
    desc.nhats = Uint16(pad.hats);
    desc.vendor_id = pad.vendor;
    desc.product_id = pad.product;
    if (pad.controller) {
        desc.button_mask = pad.buttons >= 32 ? 0xffffffffu : (1u << pad.buttons) - 1;
        desc.axis_mask = (1u << pad.axes) - 1;
    }
    desc.name = pad.name.c_str();
    return desc;
}

} // namespace VirtualPads
