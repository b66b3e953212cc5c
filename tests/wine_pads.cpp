// Preloaded (LD_PRELOAD) into the processes of a Wine session: inside the one
// that starts SDL's joystick part, Wine's device process, it attaches SDL
// virtual joysticks, which Wine's SDL bus then hands to DirectInput as it
// would real ones. $TORVA_PADS names a folder holding:
//
//   pads.txt  the pads, a line each (VirtualPads.h), attached in that order
//   and, where the pads are to be worked:
//   cmd       a FIFO of commands, a line each: "press P B", "release P B",
//             "hat P H V", "axis P A V" (P the pad's line from 0, B, H and A
//             SDL's numbers from 0)
//   ack       a FIFO: "attached N" once the pads are, then "ok" (or "error
//             ...") for each command once Wine's SDL has read the change
//
// Wine loads SDL with dlopen: it is found by its name once loaded, by a
// thread that waits for Wine's SDL to have started.

#include "VirtualPads.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Api {
    decltype(&SDL_WasInit) WasInit;
    decltype(&SDL_JoystickAttachVirtualEx) AttachVirtualEx;
    decltype(&SDL_JoystickOpen) Open;
    decltype(&SDL_JoystickSetVirtualButton) SetVirtualButton;
    decltype(&SDL_JoystickSetVirtualAxis) SetVirtualAxis;
    decltype(&SDL_JoystickSetVirtualHat) SetVirtualHat;
    decltype(&SDL_JoystickGetButton) GetButton;
    decltype(&SDL_JoystickGetAxis) GetAxis;
    decltype(&SDL_JoystickGetHat) GetHat;
    decltype(&SDL_GetError) GetError;
};

bool Resolve(void* sdl, Api* api)
{
    bool ok = true;
    auto get = [&](auto& f, const char* name) {
        f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(sdl, name));
        ok = ok && f;
    };
    get(api->WasInit, "SDL_WasInit");
    get(api->AttachVirtualEx, "SDL_JoystickAttachVirtualEx");
    get(api->Open, "SDL_JoystickOpen");
    get(api->SetVirtualButton, "SDL_JoystickSetVirtualButton");
    get(api->SetVirtualAxis, "SDL_JoystickSetVirtualAxis");
    get(api->SetVirtualHat, "SDL_JoystickSetVirtualHat");
    get(api->GetButton, "SDL_JoystickGetButton");
    get(api->GetAxis, "SDL_JoystickGetAxis");
    get(api->GetHat, "SDL_JoystickGetHat");
    get(api->GetError, "SDL_GetError");
    return ok;
}

void Say(int fd, const std::string& line)
{
    const std::string text = line + '\n';
    if (write(fd, text.data(), text.size()) < 0)
        std::perror("wine_pads: ack");
}

// Waits until Wine's own SDL loop has read the change (it pumps SDL's events
// at least every 10 ms), so that the change is on its way to DirectInput.
template <class Read> bool Until(Read read)
{
    for (int i = 0; i < 30000; ++i) {
        if (read())
            return true;
        usleep(1000);
    }
    return false;
}

void* Run(void*)
{
    const std::string folder = std::getenv("TORVA_PADS");
    Api api{};
    // Wine's device process starts SDL (SDL_Init) once its SDL bus starts;
    // every other process never loads SDL, and its thread just waits.
    for (;;) {
        if (void* sdl = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD)) {
            const Uint32 wanted = SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_HAPTIC;
            if (Resolve(sdl, &api) && api.WasInit(wanted) == wanted)
                break;
            dlclose(sdl);
        }
        usleep(20000);
    }

    std::vector<VirtualPads::Pad> pads;
    std::ifstream list(folder + "/pads.txt");
    for (std::string line; std::getline(list, line);) {
        VirtualPads::Pad pad;
        if (VirtualPads::Parse(line, &pad))
            pads.push_back(pad);
    }
    std::vector<SDL_Joystick*> joysticks;
    std::string failed;
    for (const VirtualPads::Pad& pad : pads) {
        const SDL_VirtualJoystickDesc desc = VirtualPads::Desc(pad);
        const int index = api.AttachVirtualEx(&desc);
        SDL_Joystick* joystick = index < 0 ? nullptr : api.Open(index);
        if (!joystick) {
            failed = "error cannot attach " + pad.name + ": " + api.GetError();
            break;
        }
        joysticks.push_back(joystick);
    }
    // Without the FIFOs the pads just stay attached, for programs that
    // only need a device to be there.
    if (access((folder + "/ack").c_str(), F_OK) != 0)
        return nullptr;
    const int ack = open((folder + "/ack").c_str(), O_WRONLY);
    const int cmd = open((folder + "/cmd").c_str(), O_RDONLY);
    if (ack < 0 || cmd < 0) {
        std::perror("wine_pads: cannot open the FIFOs");
        return nullptr;
    }
    if (!failed.empty()) {
        Say(ack, failed);
        return nullptr;
    }
    Say(ack, "attached " + std::to_string(joysticks.size()));

    FILE* in = fdopen(cmd, "r");
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, in)) {
        char verb[16] = {};
        int pad = -1, what = 0, value = 0;
        const int fields = std::sscanf(buffer, "%15s %d %d %d", verb, &pad, &what, &value);
        const std::string command = verb;
        if (fields < 2 || pad < 0 || pad >= int(joysticks.size()) || !joysticks[size_t(pad)]) {
            Say(ack, std::string("error ") + buffer);
            continue;
        }
        SDL_Joystick* j = joysticks[size_t(pad)];
        bool done = false;
        if (command == "press" || command == "release") {
            const Uint8 state = command == "press";
            done = api.SetVirtualButton(j, what, state) == 0 && Until([&] { return api.GetButton(j, what) == state; });
        } else if (command == "axis") {
            done = api.SetVirtualAxis(j, what, Sint16(value)) == 0
                   && Until([&] { return api.GetAxis(j, what) == value; });
        } else if (command == "hat") {
            done = api.SetVirtualHat(j, what, Uint8(value)) == 0 && Until([&] { return api.GetHat(j, what) == value; });
        }
        Say(ack, done ? std::string("ok") : std::string("error ") + buffer);
    }
    return nullptr;
}

__attribute__((constructor)) void Start()
{
    if (!std::getenv("TORVA_PADS"))
        return;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, Run, nullptr) == 0)
        pthread_detach(thread);
}

} // namespace
