#include "KeyPrompt.h"

#include "InputNames.h"
#include "KeyScanCodes.h"

#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

TKeyPrompt::TKeyPrompt(const QString& binding, QString shown, QWidget* parent)
    : QDialog(parent)
    , m_noName(new QLabel(this))
    , m_shown(std::move(shown))
{
    setObjectName(QStringLiteral("KeyPrompt"));
    setWindowTitle(QStringLiteral("Press a key"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The prompt itself takes the keys: no field may hold the focus, and no
    // input method may turn a press into text.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);

    const QString text = QStringLiteral("Press the key for %1 (Esc cancels)").arg(binding);
    auto* prompt = new QLabel(text, this);
    prompt->setObjectName(QStringLiteral("KeyPromptLbl"));
    m_noName->setObjectName(QStringLiteral("KeyNoNameLbl"));
    // Kept in the layout while empty, so the prompt does not grow under
    // the user's eyes.
    m_noName->setMinimumHeight(m_noName->fontMetrics().height());
    setAccessibleDescription(text);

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
    if (key.key() == Qt::Key_Escape) {
        reject();
        return;
    }
    const QString name = KeyScanCodes::KeyName(key.nativeScanCode());
    if (name.isEmpty()) {
        m_noName->setText(QStringLiteral("The game has no name for that key: press another one."));
        return;
    }
    m_keyName = InputNames::PrimaryKeyName(m_shown) == name ? m_shown : name;
    accept();
}
