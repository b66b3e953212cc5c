#include "GameJoystick.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <QLibrary>

#include <array>

namespace {

// SDL is loaded when first needed: linked, it would load its sound and
// display libraries with the launcher at every start. A machine without it
// has no joystick support.
#define TORVA_SDL_FUNCTIONS(X)                                                                            \
    X(SDL_SetHint) X(SDL_InitSubSystem) X(SDL_QuitSubSystem) X(SDL_PumpEvents) X(SDL_PollEvent)             \
    X(SDL_NumJoysticks) X(SDL_JoystickIsVirtual) X(SDL_JoystickGetDeviceVendor)                            \
    X(SDL_JoystickGetDeviceProduct) X(SDL_JoystickGetDeviceProductVersion)                                 \
    X(SDL_JoystickGetDeviceInstanceID) X(SDL_JoystickOpen) X(SDL_JoystickClose) X(SDL_JoystickInstanceID) \
    X(SDL_JoystickName) X(SDL_IsGameController) X(SDL_GameControllerOpen) X(SDL_GameControllerClose)       \
    X(SDL_GameControllerGetJoystick) X(SDL_GameControllerName)

struct SdlApi {
#define TORVA_SDL_MEMBER(f) decltype(&::f) f = nullptr;
    TORVA_SDL_FUNCTIONS(TORVA_SDL_MEMBER)
#undef TORVA_SDL_MEMBER
};

const SdlApi* Sdl()
{
    static const SdlApi* const api = []() -> const SdlApi* {
#ifdef Q_OS_WIN
        static QLibrary library(QStringLiteral("SDL2"));
#else
        static QLibrary library(QStringLiteral("SDL2-2.0"), 0);
#endif
        static SdlApi loaded;
#define TORVA_SDL_RESOLVE(f)                                              \
    loaded.f = reinterpret_cast<decltype(loaded.f)>(library.resolve(#f)); \
    if (!loaded.f)                                                        \
        return nullptr;
        TORVA_SDL_FUNCTIONS(TORVA_SDL_RESOLVE)
#undef TORVA_SDL_RESOLVE
        return &loaded;
    }();
    return api;
}

// While a prompt waits, a press shows at once; otherwise plugging shows
// within a moment, at little cost.
constexpr int ListenMs = 10;
constexpr int WatchMs = 250;

#ifdef Q_OS_WIN
// DirectInput only, as the game reads: XInput, RawInput and HIDAPI would
// take Xbox and other pads away from DirectInput and number their buttons
// otherwise. (Windows.Gaming.Input is not built into this SDL; the hint
// turns it off in versions that have it.)
constexpr Uint32 Subsystems = SDL_INIT_JOYSTICK;
constexpr std::array<std::array<const char*, 2>, 4> BackEndHints{{
    {SDL_HINT_XINPUT_ENABLED, "0"},
    {SDL_HINT_JOYSTICK_RAWINPUT, "0"},
    {SDL_HINT_JOYSTICK_HIDAPI, "0"},
    {"SDL_JOYSTICK_WGI", "0"},
}};
#else
// Wine's SDL bus starts SDL with its defaults and asks it which devices are
// game controllers: so does the launcher, through the same library.
constexpr Uint32 Subsystems = SDL_INIT_GAMECONTROLLER;
constexpr std::array<std::array<const char*, 2>, 0> BackEndHints{};

// A game controller's button as Wine's SDL bus hands it to DirectInput, from
// 1; 0 for none. A, B, X and Y keep their places, the others are moved into
// the order of an Xbox pad under Windows; the pad's cross also sets buttons
// 12 to 15 besides its hat switch. The touchpad falls past the 20 buttons
// Wine declares, so the game never sees it.
int WineButtonNumber(int controllerButton)
{
    switch (controllerButton) {
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return 5;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return 6;
    case SDL_CONTROLLER_BUTTON_BACK: return 7;
    case SDL_CONTROLLER_BUTTON_START: return 8;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return 9;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return 10;
    case SDL_CONTROLLER_BUTTON_GUIDE: return 11;
    case SDL_CONTROLLER_BUTTON_TOUCHPAD: return 0;
    default: return controllerButton + 1;
    }
}
#endif

// The place of device `index` in the game's list of joysticks: the lowest
// comes first.
QString OrderKey(int index, int count)
{
#ifdef Q_OS_WIN
    // SDL lists DirectInput's devices last first. Virtual joysticks stand in
    // for devices in tests, after the real ones, in the order attached.
    const bool standIn = Sdl()->SDL_JoystickIsVirtual(index);
    return QStringLiteral("%1%2").arg(standIn ? 1 : 0).arg(standIn ? index : count - index, 4, 10, QLatin1Char('0'));
#else
    // Wine's DirectInput lists the devices in the order of their registry
    // keys, which begin with the vendor and the product; SDL's order decides
    // between two devices of the same make.
    Q_UNUSED(count);
    return QStringLiteral("VID_%1&PID_%2#%3#%4")
        .arg(Sdl()->SDL_JoystickGetDeviceVendor(index), 4, 16, QLatin1Char('0'))
        .arg(Sdl()->SDL_JoystickGetDeviceProduct(index), 4, 16, QLatin1Char('0'))
        .arg(QString::number(Sdl()->SDL_JoystickGetDeviceProductVersion(index)))
        .arg(index, 4, 10, QLatin1Char('0'))
        .toUpper();
#endif
}

} // namespace

TGameJoystick::TGameJoystick(QObject* parent)
    : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &TGameJoystick::Poll);
}

TGameJoystick::~TGameJoystick()
{
    CloseJoystick();
    if (m_started)
        Sdl()->SDL_QuitSubSystem(Subsystems);
}

void TGameJoystick::Watch(bool on)
{
    m_watching = on;
    if (on) {
        Start();
        Poll();
    }
    UpdateTimer();
}

void TGameJoystick::Listen(bool on)
{
    if (on) {
        // Only presses from now on count: what came before is read first.
        Start();
        Poll();
    }
    m_listening = on;
    UpdateTimer();
}

void TGameJoystick::UpdateTimer()
{
    if (!m_started || (!m_watching && !m_listening)) {
        m_timer.stop();
        return;
    }
    const int interval = m_listening ? ListenMs : WatchMs;
    if (!m_timer.isActive() || m_timer.interval() != interval)
        m_timer.start(interval);
}

void TGameJoystick::Start()
{
    if (m_tried)
        return;
    m_tried = true;
    if (!Sdl())
        return;
    // The launcher's own handling of Ctrl+C and the end of the session
    // stays as it is; no window of SDL's has the focus, so its devices are
    // read whatever window has.
    Sdl()->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    Sdl()->SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    for (const auto& [name, value] : BackEndHints)
        Sdl()->SDL_SetHint(name, value);
    // A machine where SDL cannot read joysticks has none for the game
    // either, as far as the launcher can tell: nothing is connected.
    m_started = Sdl()->SDL_InitSubSystem(Subsystems) == 0;
    if (m_started)
        ChooseJoystick();
}

void TGameJoystick::Poll()
{
    if (!m_started)
        return;
    Sdl()->SDL_PumpEvents();
    bool devicesChanged = false;
    QList<int> presses;
    SDL_Event event;
    while (Sdl()->SDL_PollEvent(&event) == 1) {
        switch (event.type) {
        case SDL_JOYDEVICEADDED:
        case SDL_JOYDEVICEREMOVED:
            devicesChanged = true;
            break;
        case SDL_JOYBUTTONDOWN:
            if (event.jbutton.which == m_instance && !m_controller)
                presses << event.jbutton.button + 1;
            break;
#ifndef Q_OS_WIN
        case SDL_CONTROLLERBUTTONDOWN:
            if (event.cbutton.which == m_instance && m_controller)
                if (const int number = WineButtonNumber(event.cbutton.button); number > 0)
                    presses << number;
            break;
#endif
        default:
            break;
        }
    }
    if (devicesChanged)
        ChooseJoystick();
    if (m_listening)
        for (int number : std::as_const(presses))
            emit ButtonPressed(number);
}

void TGameJoystick::ChooseJoystick()
{
    const int count = Sdl()->SDL_NumJoysticks();
    int chosen = -1;
    QString chosenKey;
    for (int i = 0; i < count; ++i) {
        const QString key = OrderKey(i, count);
        if (chosen < 0 || key < chosenKey) {
            chosen = i;
            chosenKey = key;
        }
    }
    const int instance = chosen < 0 ? -1 : Sdl()->SDL_JoystickGetDeviceInstanceID(chosen);
    if (instance == m_instance && (m_joystick != nullptr) == (chosen >= 0))
        return;

    CloseJoystick();
    if (chosen >= 0) {
#ifndef Q_OS_WIN
        if (Sdl()->SDL_IsGameController(chosen))
            m_controller = Sdl()->SDL_GameControllerOpen(chosen);
#endif
        m_joystick = m_controller ? Sdl()->SDL_GameControllerGetJoystick(m_controller) : Sdl()->SDL_JoystickOpen(chosen);
        if (m_joystick) {
            m_instance = Sdl()->SDL_JoystickInstanceID(m_joystick);
            const char* name = m_controller ? Sdl()->SDL_GameControllerName(m_controller) : Sdl()->SDL_JoystickName(m_joystick);
            m_name = name ? QString::fromUtf8(name) : QStringLiteral("Joystick");
        }
    }
    emit Changed();
}

void TGameJoystick::CloseJoystick()
{
    if (m_controller)
        Sdl()->SDL_GameControllerClose(m_controller);
    else if (m_joystick)
        Sdl()->SDL_JoystickClose(m_joystick);
    m_controller = nullptr;
    m_joystick = nullptr;
    m_instance = -1;
    m_name.clear();
}
