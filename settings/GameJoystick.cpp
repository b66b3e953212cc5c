#include "GameJoystick.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <QLibrary>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <vector>

namespace {

// SDL is loaded when first needed: linked, it would load its sound and
// display libraries with the launcher at every start. A machine without it
// has no joystick support.
#define TORVA_SDL_FUNCTIONS(X)                                                                                    \
    X(SDL_SetHint) X(SDL_InitSubSystem) X(SDL_QuitSubSystem) X(SDL_GetError) X(SDL_PumpEvents) X(SDL_PollEvent)    \
    X(SDL_NumJoysticks) X(SDL_JoystickIsVirtual) X(SDL_JoystickGetDeviceInstanceID) X(SDL_JoystickOpen)           \
    X(SDL_JoystickClose) X(SDL_JoystickInstanceID) X(SDL_JoystickName) X(SDL_JoystickNumAxes)                      \
    X(SDL_JoystickNumButtons) X(SDL_JoystickGetVendor) X(SDL_JoystickGetProduct) X(SDL_JoystickGetProductVersion) \
    X(SDL_JoystickGetSerial) X(SDL_JoystickGetGUID) X(SDL_JoystickGetGUIDString) X(SDL_IsGameController)           \
    X(SDL_GameControllerOpen) X(SDL_GameControllerClose) X(SDL_GameControllerGetJoystick)                          \
    X(SDL_GameControllerName) X(SDL_GameControllerGetBindForButton) X(SDL_GameControllerGetBindForAxis)          \
    X(SDL_TLSCleanup)

struct SdlApi {
#define TORVA_SDL_MEMBER(f) decltype(&::f) f = nullptr;
    TORVA_SDL_FUNCTIONS(TORVA_SDL_MEMBER)
#undef TORVA_SDL_MEMBER
};

struct LoadedSdl {
    const SdlApi* api = nullptr;
    QString problem;  // why there is none
};

// Loaded once, on the reader's thread.
const LoadedSdl& Sdl()
{
    static const LoadedSdl loaded = [] {
        LoadedSdl result;
#ifdef Q_OS_WIN
        static QLibrary library(QStringLiteral("SDL2"));
        const QString missing = QStringLiteral("SDL2.dll is missing beside the launcher: the launcher cannot see "
                                               "joysticks.");
        const QString old = QStringLiteral("SDL2.dll beside the launcher is too old (it lacks %1): the launcher "
                                           "cannot see joysticks.");
#else
        static QLibrary library(QStringLiteral("SDL2-2.0"), 0);
        // Wine's joystick support needs the same library (see docs/input.md).
        const QString missing = QStringLiteral("SDL 2 is not installed (libsdl2-2.0-0): the launcher cannot see "
                                               "joysticks, and the game under Wine sees none either.");
        const QString old = QStringLiteral("The installed SDL 2 is too old (it lacks %1): the launcher cannot see "
                                           "joysticks.");
#endif
        if (!library.load()) {
            result.problem = missing;
            return result;
        }
        static SdlApi api;
#define TORVA_SDL_RESOLVE(f)                                                        \
    api.f = reinterpret_cast<decltype(api.f)>(library.resolve(#f));                 \
    if (!api.f) {                                                                   \
        result.problem = old.arg(QLatin1String(#f));                                \
        return result;                                                              \
    }
        TORVA_SDL_FUNCTIONS(TORVA_SDL_RESOLVE)
#undef TORVA_SDL_RESOLVE
        result.api = &api;
        return result;
    }();
    return loaded;
}

// While a prompt waits, a press shows at once; otherwise plugging shows
// within a moment, at little cost.
constexpr int ListenMs = 10;
constexpr int WatchMs = 250;

// A trigger counts as pressed past half its way, and as let go below a
// quarter, so that a trigger resting near the middle says nothing twice.
constexpr Sint16 TriggerDown = 16384;
constexpr Sint16 TriggerUp = 8192;

#ifdef Q_OS_WIN
// DirectInput only, as the game reads: XInput, RawInput and HIDAPI would
// take Xbox and other pads away from DirectInput and number their buttons
// otherwise. (Windows.Gaming.Input is not built into this SDL; the hint
// turns it off in versions that have it.)
constexpr std::array<std::array<const char*, 2>, 4> BackEndHints{{
    {SDL_HINT_XINPUT_ENABLED, "0"},
    {SDL_HINT_JOYSTICK_RAWINPUT, "0"},
    {SDL_HINT_JOYSTICK_HIDAPI, "0"},
    {"SDL_JOYSTICK_WGI", "0"},
}};
#else
// Wine's SDL bus starts SDL with its defaults and asks it which devices are
// game controllers: so does the launcher, through the same library.
constexpr std::array<std::array<const char*, 2>, 0> BackEndHints{};

// A game controller's button as the game reads it under Wine, from 1; 0 for
// none. Wine's SDL bus gives every game controller to winexinput.sys, which
// hands DirectInput an Xbox-style pad of 10 buttons: A, B, X and Y, the
// shoulders, Back, Start and the sticks. The Xbox button, the cross (a hat
// switch there), the paddles, the touchpad and the rest never reach it.
int WinePadButton(int controllerButton)
{
    switch (controllerButton) {
    case SDL_CONTROLLER_BUTTON_A: return 1;
    case SDL_CONTROLLER_BUTTON_B: return 2;
    case SDL_CONTROLLER_BUTTON_X: return 3;
    case SDL_CONTROLLER_BUTTON_Y: return 4;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return 5;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return 6;
    case SDL_CONTROLLER_BUTTON_BACK: return 7;
    case SDL_CONTROLLER_BUTTON_START: return 8;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return 9;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return 10;
    default: return 0;
    }
}

// The buttons of such a pad: winexinput.sys takes the device's first 10.
constexpr int WinePadButtons = 10;
#endif

#ifdef Q_OS_WIN
// The order of SDL's joystick at index, the game's first: SDL lists
// DirectInput's devices last first. Virtual joysticks stand in for devices
// in tests, after the real ones, in the order attached.
QString DirectInputKey(const SdlApi& sdl, int index, int count)
{
    const bool standIn = sdl.SDL_JoystickIsVirtual(index);
    return QStringLiteral("%1%2").arg(standIn ? 1 : 0).arg(standIn ? index : count - index, 4, 10, QLatin1Char('0'));
}
#endif

} // namespace

// Reads SDL's joysticks on its own thread: every call of SDL's is made here
// (DirectInput wants its devices served by the thread that opened them),
// and what it finds goes back as signals.
class TJoystickReader : public QObject {
    Q_OBJECT

public:
    TJoystickReader()
        : m_timer(new QTimer(this))
    {
        connect(m_timer, &QTimer::timeout, this, &TJoystickReader::Poll);
    }
    // Runs on the reader's thread as it ends: SDL keeps data of its own for
    // each thread that calls it (its error message), which it frees itself
    // only for the threads it made.
    ~TJoystickReader() override
    {
        Stop();
        if (m_loaded)
            Sdl().api->SDL_TLSCleanup();
    }

    void Start(int session);
    void Stop();
    void SetListening(bool on);
    void Settle();

signals:
    void Seen(const TGameJoystick::Snapshot& snapshot);
    void Pressed(int session, int device, int number);
    void Settled();

private:
    // A joystick as the game would see it.
    struct Device {
        SDL_Joystick* joystick = nullptr;
        SDL_GameController* controller = nullptr;  // opened as a game controller, as Wine does
        int instance = -1;
        QString name;
        bool listed = false;        // DirectInput lists it for the game
        bool pad = false;           // it reaches the game as an Xbox-style pad
        // Its place in DirectInput's list, the lowest first, as far as it can
        // be known: the real one goes on with numbers of Wine's own.
        QString key;
        std::vector<bool> mapped;   // a controller's joystick buttons that stand for a controller's
        std::array<bool, 2> triggers{};
    };

    void Poll();
    void UpdateDevices();
    void Choose();
    void Report();
    void Press(int instance, int number);
    Device* Find(int instance);
    void OpenDevice(int index);
    void CloseDevice(Device& device);
    void UpdateTimer();
    void Fail(TGameJoystick::State state, const QString& problem);

    QTimer* m_timer;
    int m_session = 0;
    bool m_loaded = false;  // SDL is loaded and has been called here
    bool m_started = false;
    bool m_listening = false;
    std::vector<Device> m_opened;
    TGameJoystick::Snapshot m_seen;  // what was last reported
    QList<int> m_game;               // the game's joystick, or the joysticks it may be
    QList<int> m_present;            // every joystick SDL lists
    QString m_gameName;
};

void TJoystickReader::Start(int session)
{
    m_session = session;
    m_seen = {};
    m_seen.session = session;
    if (m_started) {
        Report();
        return;
    }
    const LoadedSdl& sdl = Sdl();
    if (!sdl.api) {
        Fail(TGameJoystick::State::NoSdl, sdl.problem);
        return;
    }
    m_loaded = true;
    // The launcher's own handling of Ctrl+C and the end of the session
    // stays as it is; no window of SDL's has the focus, so its devices are
    // read whatever window has.
    sdl.api->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl.api->SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    for (const auto& [name, value] : BackEndHints)
        sdl.api->SDL_SetHint(name, value);
    if (sdl.api->SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        Fail(TGameJoystick::State::SdlFailed,
             QStringLiteral("SDL cannot read joysticks: %1").arg(QString::fromUtf8(sdl.api->SDL_GetError())));
        return;
    }
    m_started = true;
    // What SDL has queued since it started (its devices arriving) is read
    // from the list of devices below.
    sdl.api->SDL_PumpEvents();
    for (SDL_Event event; sdl.api->SDL_PollEvent(&event) == 1;) {
    }
    UpdateDevices();
    UpdateTimer();
}

void TJoystickReader::Fail(TGameJoystick::State state, const QString& problem)
{
    m_seen.state = state;
    m_seen.problem = problem;
    emit Seen(m_seen);
}

void TJoystickReader::Stop()
{
    m_listening = false;
    m_timer->stop();
    if (!m_started)
        return;
    for (Device& device : m_opened)
        CloseDevice(device);
    m_opened.clear();
    m_game.clear();
    m_present.clear();
    Sdl().api->SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    m_started = false;
}

// Listening only reads sooner: every press is reported while SDL runs, and
// the caller counts those that come while it listens.
void TJoystickReader::SetListening(bool on)
{
    m_listening = on && m_started;
    UpdateTimer();
}

void TJoystickReader::Settle()
{
    Poll();
    emit Settled();
}

void TJoystickReader::UpdateTimer()
{
    if (!m_started) {
        m_timer->stop();
        return;
    }
    const int interval = m_listening ? ListenMs : WatchMs;
    if (!m_timer->isActive() || m_timer->interval() != interval)
        m_timer->start(interval);
}

TJoystickReader::Device* TJoystickReader::Find(int instance)
{
    for (Device& device : m_opened)
        if (device.instance == instance)
            return &device;
    return nullptr;
}

void TJoystickReader::Poll()
{
    if (!m_started)
        return;
    const SdlApi& sdl = *Sdl().api;
    sdl.SDL_PumpEvents();
    SDL_Event event;
    while (sdl.SDL_PollEvent(&event) == 1) {
        switch (event.type) {
        case SDL_JOYDEVICEADDED:
        case SDL_JOYDEVICEREMOVED:
            UpdateDevices();
            break;
        case SDL_JOYBUTTONDOWN:
            if (const Device* d = Find(event.jbutton.which)) {
                const int button = event.jbutton.button;
#ifdef Q_OS_WIN
                Press(d->instance, button + 1);
#else
                if (d->controller) {
                    // A button that stands for one of the controller's
                    // comes as the controller's; any other never reaches
                    // the game.
                    if (size_t(button) >= d->mapped.size() || !d->mapped[size_t(button)])
                        Press(d->instance, 0);
                } else if (d->pad) {
                    Press(d->instance, button < WinePadButtons ? button + 1 : 0);
                } else {
                    Press(d->instance, button + 1);
                }
#endif
            }
            break;
        case SDL_JOYHATMOTION:
            // The game reads a hat as a hat, never as a button. A game
            // controller's cross comes as its buttons instead.
            if (const Device* d = Find(event.jhat.which); d && !d->controller && event.jhat.value != SDL_HAT_CENTERED)
                Press(d->instance, 0);
            break;
#ifndef Q_OS_WIN
        case SDL_CONTROLLERBUTTONDOWN:
            if (const Device* d = Find(event.cbutton.which); d && d->controller)
                Press(d->instance, WinePadButton(event.cbutton.button));
            break;
        case SDL_CONTROLLERAXISMOTION:
            // A trigger is an axis for the game.
            if (Device* d = Find(event.caxis.which); d && d->controller
                                                      && (event.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT
                                                          || event.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT)) {
                bool& down = d->triggers[event.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT ? 0 : 1];
                if (!down && event.caxis.value >= TriggerDown) {
                    down = true;
                    Press(d->instance, 0);
                } else if (event.caxis.value < TriggerUp) {
                    down = false;
                }
            }
            break;
#endif
        default:
            break;
        }
    }
}

void TJoystickReader::Press(int instance, int number)
{
    if (m_game.contains(instance))
        emit Pressed(m_session, instance, number);
}

void TJoystickReader::OpenDevice(int index)
{
    const SdlApi& sdl = *Sdl().api;
    Device d;
#ifndef Q_OS_WIN
    // As Wine's SDL bus does ("Map Controllers" on, its default).
    if (sdl.SDL_IsGameController(index))
        d.controller = sdl.SDL_GameControllerOpen(index);
#endif
    d.joystick = d.controller ? sdl.SDL_GameControllerGetJoystick(d.controller) : sdl.SDL_JoystickOpen(index);
    if (!d.joystick) {
        if (d.controller)
            sdl.SDL_GameControllerClose(d.controller);
        return;
    }
    d.instance = sdl.SDL_JoystickInstanceID(d.joystick);
    const char* name = d.controller ? sdl.SDL_GameControllerName(d.controller) : sdl.SDL_JoystickName(d.joystick);
    d.name = name && *name ? QString::fromUtf8(name) : QStringLiteral("Joystick");
    d.listed = true;
#ifdef Q_OS_WIN
    d.key = DirectInputKey(sdl, index, sdl.SDL_NumJoysticks());
#else
    const int axes = sdl.SDL_JoystickNumAxes(d.joystick);
    const int buttons = sdl.SDL_JoystickNumButtons(d.joystick);
    // Wine makes a device of a game controller, or of a joystick with an
    // axis at least, and gives a game controller, or a joystick of 6 axes
    // and 14 buttons or more, to winexinput.sys as an Xbox-style pad
    // (dlls/winebus.sys/bus_sdl.c, sdl_add_device).
    d.listed = d.controller || axes > 0;
    d.pad = d.controller || (axes == 6 && buttons >= 14);
    if (d.controller) {
        d.mapped.assign(size_t(std::max(buttons, 0)), false);
        auto mark = [&](SDL_GameControllerButtonBind bind) {
            if (bind.bindType == SDL_CONTROLLER_BINDTYPE_BUTTON && bind.value.button >= 0
                && size_t(bind.value.button) < d.mapped.size())
                d.mapped[size_t(bind.value.button)] = true;
        };
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
            mark(sdl.SDL_GameControllerGetBindForButton(d.controller, SDL_GameControllerButton(b)));
        for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
            mark(sdl.SDL_GameControllerGetBindForAxis(d.controller, SDL_GameControllerAxis(a)));
    }
    // Wine's DirectInput lists the HID devices in the order of their device
    // interfaces' registry keys, which Wine's registry keeps sorted by name,
    // letter case aside (server/registry.c, find_subkey): the device's id,
    // "VID_xxxx&PID_xxxx", with "&IG_00" for an Xbox-style pad
    // (dlls/winexinput.sys/main.c), then its instance, "version&serial&0&n"
    // (dlls/winebus.sys/main.c, get_instance_id), n counting the devices of
    // that id in Wine's own order. A joystick whose serial SDL does not know
    // gets "GUID.m" for a serial (bus_sdl.c, sdl_add_device), m being its
    // number in Wine's own SDL when it arrived there. Those numbers of
    // Wine's are nobody else's: the key is what can be known before them.
    QString key = QStringLiteral("vid_%1&pid_%2%3#%4&")
                      .arg(sdl.SDL_JoystickGetVendor(d.joystick), 4, 16, QLatin1Char('0'))
                      .arg(sdl.SDL_JoystickGetProduct(d.joystick), 4, 16, QLatin1Char('0'))
                      .arg(d.pad ? QStringLiteral("&ig_00") : QString())
                      .arg(sdl.SDL_JoystickGetProductVersion(d.joystick));
    if (const char* serial = sdl.SDL_JoystickGetSerial(d.joystick); serial && *serial) {
        key += QString::fromUtf8(serial) + QStringLiteral("&0&");
    } else {
        char guid[33] = {};
        sdl.SDL_JoystickGetGUIDString(sdl.SDL_JoystickGetGUID(d.joystick), guid, sizeof guid);
        key += QString::fromLatin1(guid) + u'.';
    }
    d.key = key.toLower();
#endif
    m_opened.push_back(std::move(d));
}

void TJoystickReader::CloseDevice(Device& device)
{
    const SdlApi& sdl = *Sdl().api;
    if (device.controller)
        sdl.SDL_GameControllerClose(device.controller);
    else if (device.joystick)
        sdl.SDL_JoystickClose(device.joystick);
    device.controller = nullptr;
    device.joystick = nullptr;
}

// Keeps every joystick SDL lists open (on Windows only the game's, since
// DirectInput gives each device to one program at a time), then chooses.
void TJoystickReader::UpdateDevices()
{
    const SdlApi& sdl = *Sdl().api;
    const int count = sdl.SDL_NumJoysticks();
    QList<int> present;
    for (int i = 0; i < count; ++i)
        present << sdl.SDL_JoystickGetDeviceInstanceID(i);
    m_present = present;
    std::sort(m_present.begin(), m_present.end());
    for (Device& device : m_opened)
        if (!present.contains(device.instance))
            CloseDevice(device);
    m_opened.erase(std::remove_if(m_opened.begin(), m_opened.end(), [](const Device& d) { return !d.joystick; }),
                   m_opened.end());
#ifdef Q_OS_WIN
    // The game's is the lowest of SDL's order keys; only it is opened.
    int chosen = -1;
    QString chosenKey;
    for (int i = 0; i < count; ++i) {
        const QString key = DirectInputKey(sdl, i, count);
        if (chosen < 0 || key < chosenKey) {
            chosen = i;
            chosenKey = key;
        }
    }
    const int wanted = chosen < 0 ? -1 : sdl.SDL_JoystickGetDeviceInstanceID(chosen);
    for (Device& device : m_opened)
        if (device.instance != wanted)
            CloseDevice(device);
    m_opened.erase(std::remove_if(m_opened.begin(), m_opened.end(), [](const Device& d) { return !d.joystick; }),
                   m_opened.end());
    if (chosen >= 0 && !Find(wanted))
        OpenDevice(chosen);
#else
    for (int i = 0; i < count; ++i)
        if (!Find(present.at(i)))
            OpenDevice(i);
#endif
    Choose();
}

// The game's joystick: the first the game's DirectInput lists. Where Wine's
// own numbers decide between joysticks of one make, any of them may be it.
void TJoystickReader::Choose()
{
    const Device* first = nullptr;
    for (const Device& d : m_opened)
        if (d.listed && (!first || d.key < first->key))
            first = &d;
    m_game.clear();
    m_gameName.clear();
    if (first) {
        m_gameName = first->name;
        // A key that the first one begins may sort either side of it, by
        // Wine's own numbers.
        for (const Device& d : m_opened)
            if (d.listed && d.key.startsWith(first->key))
                m_game << d.instance;
        std::sort(m_game.begin(), m_game.end());
    }
    Report();
}

void TJoystickReader::Report()
{
    TGameJoystick::Snapshot now;
    now.session = m_session;
    now.state = m_game.isEmpty() ? TGameJoystick::State::None : TGameJoystick::State::Connected;
    now.name = m_gameName;
    now.devices = m_game;
    now.present = m_present;
    if (now.state != m_seen.state || now.name != m_seen.name || now.devices != m_seen.devices
        || now.present != m_seen.present) {
        m_seen = now;
        emit Seen(now);
    }
}

TGameJoystick::TGameJoystick(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<TGameJoystick::Snapshot>();
}

TGameJoystick::~TGameJoystick()
{
    // The reader closes SDL's joystick part on its own thread, as the thread
    // ends.
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
}

void TGameJoystick::Watch(bool on)
{
    if (on == m_watching)
        return;
    m_watching = on;
    if (!on) {
        m_listening = false;
        if (m_reader)
            QMetaObject::invokeMethod(m_reader, &TJoystickReader::Stop);
        SetState({m_session, State::Off, {}, {}, {}, {}});
        return;
    }
    if (!m_thread) {
        // Made when first needed: start-up makes no thread.
        m_thread = new QThread(this);
        m_thread->setObjectName(QStringLiteral("Joystick reader"));
        m_reader = new TJoystickReader;
        m_reader->moveToThread(m_thread);
        connect(m_reader, &TJoystickReader::Seen, this, &TGameJoystick::Seen);
        connect(m_reader, &TJoystickReader::Pressed, this, &TGameJoystick::Pressed);
        connect(m_reader, &TJoystickReader::Settled, this, &TGameJoystick::Settled);
        connect(m_thread, &QThread::finished, m_reader, &QObject::deleteLater);
        m_thread->start();
    }
    ++m_session;
    SetState({m_session, State::Looking, {}, {}, {}, {}});
    QMetaObject::invokeMethod(m_reader, [reader = m_reader, session = m_session] { reader->Start(session); });
}

void TGameJoystick::Listen(bool on)
{
    if (on == m_listening || (on && !m_watching))
        return;
    m_listening = on;
    QMetaObject::invokeMethod(m_reader, [reader = m_reader, on] { reader->SetListening(on); });
}

void TGameJoystick::Release()
{
    Watch(false);
    if (m_reader)
        QMetaObject::invokeMethod(m_reader, &TJoystickReader::Stop, Qt::BlockingQueuedConnection);
}

void TGameJoystick::Settle()
{
    if (m_reader)
        QMetaObject::invokeMethod(m_reader, &TJoystickReader::Settle);
    else
        emit Settled();
}

void TGameJoystick::Seen(const Snapshot& snapshot)
{
    // What a reader found for an earlier watch, or after the last, is old.
    if (m_watching && snapshot.session == m_session)
        SetState(snapshot);
}

void TGameJoystick::Pressed(int session, int device, int number)
{
    if (m_listening && session == m_session && m_devices.contains(device))
        emit ButtonPressed(device, number);
}

void TGameJoystick::SetState(const Snapshot& snapshot)
{
    if (snapshot.state == m_state && snapshot.name == m_name && snapshot.devices == m_devices
        && snapshot.present == m_present && snapshot.problem == m_problem)
        return;
    m_state = snapshot.state;
    m_name = snapshot.name;
    m_devices = snapshot.devices;
    m_present = snapshot.present;
    m_problem = snapshot.problem;
    emit Changed();
}

#include "GameJoystick.moc"
