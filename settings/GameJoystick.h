#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

struct _SDL_Joystick;
struct _SDL_GameController;

// The joystick the game will read, and its buttons numbered as the game
// numbers them, read through SDL's joystick part. SDL is started the first
// time something watches, never before: most players never need it.
//
// The game reads the first game controller that DirectInput lists and
// numbers its buttons as DirectInput does. On Windows, SDL reads devices
// through DirectInput alone (its other back ends are turned off), so its
// buttons are DirectInput's. On Linux the game runs under Wine, whose SDL
// bus hands the devices to DirectInput: a device that SDL knows as a game
// controller gets Wine's fixed order, any other its SDL buttons in order,
// and Wine's DirectInput lists the devices by their vendor and product.
class TGameJoystick : public QObject {
    Q_OBJECT

public:
    explicit TGameJoystick(QObject* parent = nullptr);
    ~TGameJoystick() override;

    // Follows plugging and unplugging while on; starts SDL the first time.
    void Watch(bool on);
    // Reports presses at once while on (a prompt waits for one).
    void Listen(bool on);

    // Whether the game would find a joystick, and its name.
    bool Connected() const { return m_joystick != nullptr; }
    const QString& Name() const { return m_name; }

signals:
    // The game's joystick was plugged, unplugged or is now another one.
    void Changed();
    // A button of the game's joystick was pressed: its number as the game
    // numbers them, from 1 (the game names only 1 to 32).
    void ButtonPressed(int number);

private:
    void Start();
    void Poll();
    void ChooseJoystick();
    void CloseJoystick();
    void UpdateTimer();

    bool m_tried = false;
    bool m_started = false;
    bool m_watching = false;
    bool m_listening = false;
    QTimer m_timer;
    _SDL_Joystick* m_joystick = nullptr;
    _SDL_GameController* m_controller = nullptr;  // the game controller's view of m_joystick, if any
    int m_instance = -1;
    QString m_name;
};
