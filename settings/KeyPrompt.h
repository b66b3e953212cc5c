#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QKeyEvent;
class QLabel;

// The small modal prompt that binds a key by pressing it. It takes the next
// key press, whatever key it is; only the key in Esc's place cancels. The
// key is known by its place on the keyboard (the event's native scan code),
// not by what the layout prints on it.
class TKeyPrompt : public QDialog {
    Q_OBJECT

public:
    // `binding` names the row for the user ("Player 1 accelerate"); `shown`
    // is the row's entry now: a key it shows by an alternate name ("RALT")
    // keeps that name.
    TKeyPrompt(const QString& binding, QString shown, QWidget* parent = nullptr);

    // The name of the key pressed, once the prompt was accepted.
    const QString& KeyName() const { return m_keyName; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void KeyPressed(const QKeyEvent& key);
    void Take(const QString& name);
    void ShowNoName();
#ifdef Q_OS_WIN
    bool TakeAltGr(const QKeyEvent& key, const QString& name);
    void KeyReleased(const QKeyEvent& key);

    std::optional<quint64> m_heldCtrl;  // the time stamp of a left Ctrl held back
#endif

    QLabel* m_noName;
    QString m_promptText;
    QString m_shown;
    QString m_keyName;
};
