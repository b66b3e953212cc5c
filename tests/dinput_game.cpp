// A stand-in for the game's joystick code, for comparing the launcher with
// what the game really reads: DirectInput 8, the first device that
// EnumDevices(DI8DEVCLASS_GAMECTRL, ..., DIEDFL_ATTACHEDONLY) lists, read
// with c_dfDIJoystick.
//
//   dinput_game read [BUS_ID]
//       prints "device N: NAME" for each device listed, then "first: NAME"
//       (or "first: none"), "ready" once it reads the first device, then
//       "state X Y BUTTONS POV" each time the first
//       device's state changes, BUTTONS being the pressed rgbButtons' indexes
//       + 1 joined by commas ("-" for none), until its input ends.
//       With BUS_ID (a device id of Wine's bus, "VID_FFFF&PID_FFFF"), it
//       first waits until Wine's bus has made that device and DirectInput
//       lists as many game controllers as Wine's bus has joysticks: every
//       device attached before it is then listed, or never will be.
//   dinput_game acquire
//       asks the first device for exclusive access in the background
//       (DISCL_EXCLUSIVE | DISCL_BACKGROUND, on a window of its own) and
//       prints "acquire: ok" or "acquire: failed 0xHRESULT", or
//       "acquire: no device".
#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>

#include <dinput.h>
#include <setupapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Found {
    GUID instance;
    std::string name;
};

BOOL CALLBACK Collect(const DIDEVICEINSTANCEA* device, void* context)
{
    static_cast<std::vector<Found>*>(context)->push_back({device->guidInstance, device->tszProductName});
    return DIENUM_CONTINUE;
}

std::vector<Found> List(IDirectInput8A* input)
{
    std::vector<Found> found;
    input->EnumDevices(DI8DEVCLASS_GAMECTRL, Collect, &found, DIEDFL_ATTACHEDONLY);
    return found;
}

// The devices of Wine's bus, by their ids ("WINEBUS\VID_1234&PID_0001\...").
std::vector<std::string> BusDevices()
{
    std::vector<std::string> ids;
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, "WINEBUS", nullptr, DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE)
        return ids;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        char id[512];
        if (SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr))
            ids.push_back(id);
    }
    SetupDiDestroyDeviceInfoList(set);
    return ids;
}

// Wine's bus makes its devices in the order SDL reports them, each one
// registered before the next; its own keyboard and mouse (vendor 845E) are
// no joysticks. Each joystick of the bus becomes one DirectInput game
// controller once its drivers have started.
void WaitForBus(IDirectInput8A* input, const std::string& last)
{
    for (;;) {
        size_t joysticks = 0;
        bool arrived = false;
        for (const std::string& id : BusDevices()) {
            if (id.find("VID_845E") != std::string::npos)
                continue;
            ++joysticks;
            arrived = arrived || id.find(last) != std::string::npos;
        }
        if (arrived && List(input).size() == joysticks)
            return;
        Sleep(20);
    }
}

HANDLE g_ended = nullptr;

DWORD WINAPI ReadInput(void*)
{
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    SetEvent(g_ended);
    return 0;
}

void Print(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int Read(IDirectInput8A* input, const char* bus)
{
    if (bus)
        WaitForBus(input, bus);
    const std::vector<Found> found = List(input);
    for (size_t i = 0; i < found.size(); ++i)
        Print("device " + std::to_string(i) + ": " + found[i].name);
    if (found.empty()) {
        Print("first: none");
        return 0;
    }
    Print("first: " + found[0].name);

    IDirectInputDevice8A* device = nullptr;
    if (FAILED(input->CreateDevice(found[0].instance, &device, nullptr))
        || FAILED(device->SetDataFormat(&c_dfDIJoystick)) || FAILED(device->Acquire())) {
        Print("error: cannot read the first device");
        return 1;
    }
    // Only what the device reports from now on reaches its state: a change
    // made before it was acquired may never show.
    Print("ready");
    g_ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CreateThread(nullptr, 0, ReadInput, nullptr, 0, nullptr);
    std::string last;
    HRESULT failed = S_OK;
    while (WaitForSingleObject(g_ended, 2) == WAIT_TIMEOUT) {
        DIJOYSTATE state{};
        device->Poll();
        if (const HRESULT result = device->GetDeviceState(sizeof state, &state); FAILED(result)) {
            // Said once: a device lost for good would otherwise be silent.
            if (result != failed) {
                char line[64];
                std::snprintf(line, sizeof line, "error: GetDeviceState 0x%08lx", static_cast<unsigned long>(result));
                Print(line);
            }
            failed = result;
            device->Acquire();
            continue;
        }
        failed = S_OK;
        std::string buttons;
        for (int b = 0; b < 32; ++b)
            if (state.rgbButtons[b] & 0x80) {
                if (!buttons.empty())
                    buttons += ',';
                buttons += std::to_string(b + 1);
            }
        const int pov = LOWORD(state.rgdwPOV[0]) == 0xFFFF ? -1 : int(state.rgdwPOV[0]);
        const std::string line = "state " + std::to_string(state.lX) + " " + std::to_string(state.lY) + " "
                                 + (buttons.empty() ? "-" : buttons) + " " + std::to_string(pov);
        if (line != last)
            Print(line);
        last = line;
    }
    device->Unacquire();
    device->Release();
    return 0;
}

int Acquire(IDirectInput8A* input)
{
    const std::vector<Found> found = List(input);
    if (found.empty()) {
        Print("acquire: no device");
        return 0;
    }
    HWND window = CreateWindowExA(0, "STATIC", "dinput_game", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    IDirectInputDevice8A* device = nullptr;
    HRESULT result = input->CreateDevice(found[0].instance, &device, nullptr);
    if (SUCCEEDED(result))
        result = device->SetDataFormat(&c_dfDIJoystick);
    if (SUCCEEDED(result))
        result = device->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_BACKGROUND);
    if (SUCCEEDED(result))
        result = device->Acquire();
    char line[64];
    std::snprintf(line, sizeof line, "acquire: %s 0x%08lx", SUCCEEDED(result) ? "ok" : "failed",
                  static_cast<unsigned long>(result));
    Print(line);
    if (device) {
        device->Unacquire();
        device->Release();
    }
    if (window)
        DestroyWindow(window);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    IDirectInput8A* input = nullptr;
    if (FAILED(DirectInput8Create(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                  reinterpret_cast<void**>(&input), nullptr))) {
        Print("error: DirectInput8Create failed");
        return 1;
    }
    int status = 2;
    if (argc >= 2 && std::strcmp(argv[1], "read") == 0)
        status = Read(input, argc >= 3 ? argv[2] : nullptr);
    else if (argc >= 2 && std::strcmp(argv[1], "acquire") == 0)
        status = Acquire(input);
    else
        std::fputs("usage: dinput_game read [BUS_ID] | acquire\n", stderr);
    input->Release();
    return status;
}
