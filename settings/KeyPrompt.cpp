#include "KeyPrompt.h"

#include "Application.h"
#include "InputNames.h"
#include "KeyScanCodes.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

TKeyPrompt::TKeyPrompt(const QString& binding, QString shown, QWidget* parent)
    : QDialog(parent, Application::DialogFlags)
    , m_noName(new QLabel(this))
    , m_shown(std::move(shown))
{
    setObjectName(QStringLiteral("KeyPrompt"));
    setWindowTitle(QStringLiteral("Press a key"));
    // The prompt itself takes the keys: no field may hold the focus, and no
    // input method may turn a press into text.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);

    m_promptText = QStringLiteral("Press the key for %1 (Esc cancels)").arg(binding);
    auto* prompt = new QLabel(m_promptText, this);
    prompt->setObjectName(QStringLiteral("KeyPromptLbl"));
    m_noName->setObjectName(QStringLiteral("KeyNoNameLbl"));
    // Kept in the layout while empty, so the prompt does not grow under
    // the user's eyes.
    m_noName->setMinimumHeight(m_noName->fontMetrics().height());
    setAccessibleDescription(m_promptText);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(8);
    layout->addWidget(prompt);
    layout->addWidget(m_noName);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TKeyPrompt::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

// Every key reaches the prompt before Qt can use it: Tab and Shift+Tab for
// the focus, Return for a default button, Alt and the rest as shortcuts.
bool TKeyPrompt::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        event->accept();
        return true;
    case QEvent::KeyPress:
        KeyPressed(*static_cast<QKeyEvent*>(event));
        return true;
    case QEvent::KeyRelease:
#ifdef Q_OS_WIN
        KeyReleased(*static_cast<QKeyEvent*>(event));
#endif
        return true;
    default:
        return QDialog::event(event);
    }
}

void TKeyPrompt::KeyPressed(const QKeyEvent& key)
{
    // A held key repeats; only the first press counts, and the key that
    // chose the menu entry may still be held when the prompt opens.
    if (key.isAutoRepeat())
        return;
    const QString name = KeyScanCodes::KeyName(key.nativeScanCode());
#ifdef Q_OS_WIN
    if (TakeAltGr(key, name))
        return;
#endif
    // The key in Esc's place cancels, whatever the layout makes of it
    // (caps:escape turns Caps Lock into Esc); a key event without a place
    // has only its meaning to go by.
    if (name == QLatin1String("ESCAPE") || (key.nativeScanCode() == 0 && key.key() == Qt::Key_Escape)) {
        reject();
        return;
    }
    if (name.isEmpty()) {
        ShowNoName();
        return;
    }
    Take(name);
}

void TKeyPrompt::Take(const QString& name)
{
    m_keyName = InputNames::PrimaryKeyName(m_shown) == name ? m_shown : name;
    accept();
}

// The line is said where a screen reader looks: the prompt has the focus,
// and its description now ends with the line.
void TKeyPrompt::ShowNoName()
{
    const QString line = QStringLiteral("The game has no name for that key: press another one.");
    m_noName->setText(line);
    setAccessibleDescription(m_promptText + u'\n' + line);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

#ifdef Q_OS_WIN
// With a layout that has AltGr, Windows sends a left Ctrl of its own just
// before the right Alt, both in one burst of messages, which Qt stamps at
// most a few milliseconds apart: that Ctrl is held back until the next key
// shows whether it was AltGr. A left Ctrl pressed alone is taken on its
// release, at the next other key, or after a moment.
bool TKeyPrompt::TakeAltGr(const QKeyEvent& key, const QString& name)
{
    constexpr quint64 SameBurstMs = 20;
    if (m_heldCtrl) {
        const bool altGr = name == QLatin1String("RMENU") && key.timestamp() - *m_heldCtrl <= SameBurstMs;
        m_heldCtrl.reset();
        Take(altGr ? name : QStringLiteral("LCONTROL"));
        return true;
    }
    if (name != QLatin1String("LCONTROL"))
        return false;
    m_heldCtrl = key.timestamp();
    QTimer::singleShot(100, this, [this] {
        if (m_heldCtrl && isVisible()) {
            m_heldCtrl.reset();
            Take(QStringLiteral("LCONTROL"));
        }
    });
    return true;
}

void TKeyPrompt::KeyReleased(const QKeyEvent& key)
{
    if (m_heldCtrl && !key.isAutoRepeat() && KeyScanCodes::KeyName(key.nativeScanCode()) == QLatin1String("LCONTROL")) {
        m_heldCtrl.reset();
        Take(QStringLiteral("LCONTROL"));
    }
}
#endif
