#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QThread;
class TJoystickReader;

// The joystick the game will read, and its buttons numbered as the game
// numbers them, read through SDL's joystick part. SDL is loaded the first
// time something watches, never before: most players never need it. Every
// call of SDL's is made on a thread of this object's own, so that a slow
// start (DirectInput's enumeration can take long) never holds up the
// window; what it reads comes back to the caller's thread as signals.
// While nothing watches, the joystick and SDL's joystick part are closed:
// a game started meanwhile may take its joystick exclusively.
//
// The game reads the first game controller that DirectInput lists and
// numbers its buttons as DirectInput does. On Windows, SDL reads devices
// through DirectInput alone (its other back ends are turned off), so its
// buttons are DirectInput's. On Linux the game runs under Wine, and this
// object numbers and orders the devices as Wine's SDL bus and DirectInput
// do (see docs/input.md): a game controller, or a joystick with 6 axes and
// 14 buttons or more, reaches the game as an Xbox-style pad with 10
// buttons; other joysticks keep their buttons in order; one without axes
// does not reach it at all.
class TGameJoystick : public QObject {
    Q_OBJECT

public:
    enum class State {
        Off,       // nothing watches
        Looking,   // SDL is starting
        NoSdl,     // SDL cannot be loaded: Problem() says why
        SdlFailed, // SDL cannot read joysticks: Problem() says why
        None,      // no joystick that the game would use
        Connected, // Name() is the game's joystick
    };

    explicit TGameJoystick(QObject* parent = nullptr);
    ~TGameJoystick() override;

    // Follows plugging and unplugging while on, starting SDL's joystick part
    // if it is not running; off closes the joystick and SDL's joystick part.
    void Watch(bool on);
    // Reports presses while on (a prompt waits for one), and reads the
    // joystick more often meanwhile. A press counts once it is read: a press
    // made just before may count, one read before does not.
    void Listen(bool on);
    // Returns once SDL's joystick part is closed, waiting for a start in
    // progress to end first: the game must find its joystick free.
    void Release();
    // Asks for Settled() once every event SDL has read so far is reported.
    void Settle();

    State Status() const { return m_state; }
    bool Connected() const { return m_state == State::Connected; }
    // The game's joystick's name, and how many joysticks the game may be
    // taking: more than one when several of one make cannot be told apart.
    const QString& Name() const { return m_name; }
    int Candidates() const { return int(m_devices.size()); }
    // The game's joystick, or the joysticks it may be: SDL's instances.
    const QList<int>& Devices() const { return m_devices; }
    // Every joystick SDL lists, the game's or not: SDL's instances.
    const QList<int>& Present() const { return m_present; }
    // Why no joystick can be seen (NoSdl, SdlFailed).
    const QString& Problem() const { return m_problem; }

    // What the reader found, handed over from its thread.
    struct Snapshot {
        int session = 0;
        State state = State::Off;
        QString name;
        QList<int> devices;
        QList<int> present;  // every joystick SDL lists
        QString problem;
    };

signals:
    // The state, the game's joystick or its name changed.
    void Changed();
    // A button of the game's joystick (SDL's instance `device`) was pressed:
    // its number as the game numbers them, from 1 (the game names only 1
    // to 32), or 0 for a press the game does not see (a button past those
    // the device hands the game, the Xbox button, the cross, a trigger).
    void ButtonPressed(int device, int number);
    // Every event read before Settle() was asked for has been reported.
    void Settled();

private:
    void Seen(const TGameJoystick::Snapshot& snapshot);
    void Pressed(int session, int device, int number);
    void SetState(const Snapshot& snapshot);

    QThread* m_thread = nullptr;
    TJoystickReader* m_reader = nullptr;  // lives on m_thread
    int m_session = 0;                    // the current Watch(true)'s number
    bool m_watching = false;
    bool m_listening = false;
    State m_state = State::Off;
    QString m_name;
    QList<int> m_devices;
    QList<int> m_present;
    QString m_problem;
};

Q_DECLARE_METATYPE(TGameJoystick::Snapshot)
