#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QLabel;
class QPushButton;
class TGameJoystick;

// The small modal prompt that binds a joystick button by pressing it on the
// joystick the game will use. The key in Esc's place, Cancel or closing it
// cancels; a press the game would not see, or a button it has no name for,
// is said and the prompt waits on. It listens to the joystick it opened
// with: when that goes, or the game would now take another, the prompt says
// so and binds nothing.
class TButtonPrompt : public QDialog {
    Q_OBJECT

public:
    // `binding` names the row for the user ("Player 1 accelerate").
    TButtonPrompt(const QString& binding, TGameJoystick& joystick, QWidget* parent = nullptr);
    ~TButtonPrompt() override;

    // The name of the button pressed ("BUTTON07"), once accepted.
    const QString& ButtonName() const { return m_buttonName; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void ButtonPressed(int device, int number);
    void JoystickChanged();
    void End(const QString& line);
    void Say(const QString& line);

    TGameJoystick& m_joystick;
    QLabel* m_line;
    QPushButton* m_cancel;
    QString m_promptText;
    QString m_buttonName;
    QList<int> m_devices;  // the joystick it opened with (SDL's instances)
    bool m_ended = false;
};
