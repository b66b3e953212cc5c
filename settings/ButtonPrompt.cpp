#include "ButtonPrompt.h"

#include "Application.h"
#include "GameJoystick.h"
#include "InputNames.h"
#include "KeyScanCodes.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

TButtonPrompt::TButtonPrompt(const QString& binding, TGameJoystick& joystick, QWidget* parent)
    : QDialog(parent, Application::DialogFlags)
    , m_joystick(joystick)
    , m_line(new QLabel(this))
    , m_cancel(new QPushButton(QStringLiteral("Cancel"), this))
    , m_devices(joystick.Devices())
{
    setObjectName(QStringLiteral("ButtonPrompt"));
    setWindowTitle(QStringLiteral("Press a button"));
    // The prompt itself holds the focus, as the key prompt does: a screen
    // reader reads its description, and Cancel is a Tab away.
    setFocusPolicy(Qt::StrongFocus);

    m_promptText = QStringLiteral("Press the button for %1 (Esc cancels)").arg(binding);
    auto* prompt = new QLabel(m_promptText, this);
    prompt->setObjectName(QStringLiteral("ButtonPromptLbl"));
    m_line->setObjectName(QStringLiteral("ButtonNoNameLbl"));
    // Kept in the layout while empty, so the prompt does not grow under
    // the user's eyes.
    m_line->setMinimumHeight(m_line->fontMetrics().height());
    m_cancel->setObjectName(QStringLiteral("ButtonPromptCancelBtn"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    setAccessibleDescription(m_promptText);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(8);
    layout->addWidget(prompt);
    layout->addWidget(m_line);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(&m_joystick, &TGameJoystick::ButtonPressed, this, &TButtonPrompt::ButtonPressed);
    connect(&m_joystick, &TGameJoystick::Changed, this, &TButtonPrompt::JoystickChanged);
}

TButtonPrompt::~TButtonPrompt() { m_joystick.Listen(false); }

void TButtonPrompt::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    setFocus(Qt::OtherFocusReason);
    if (m_ended)
        return;
    m_joystick.Listen(true);
    // The joystick may have gone between the menu and now.
    JoystickChanged();
}

void TButtonPrompt::done(int result)
{
    m_joystick.Listen(false);
    QDialog::done(result);
}

// The key in Esc's place cancels, as in the key prompt, whatever the layout
// makes of it; so does a key that means Esc.
bool TButtonPrompt::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (KeyScanCodes::KeyName(key->nativeScanCode()) == QLatin1String("ESCAPE") || key->key() == Qt::Key_Escape) {
            reject();
            return true;
        }
    }
    return QDialog::event(event);
}

void TButtonPrompt::ButtonPressed(int device, int number)
{
    if (m_ended || !isVisible() || !m_devices.contains(device))
        return;
    if (number == 0) {
        Say(QStringLiteral("The game does not see this button on this joystick: press another one."));
        return;
    }
    if (number < 1 || number > InputNames::ButtonNames().size()) {
        Say(QStringLiteral("The game has no name for button %1: press another one.").arg(number));
        return;
    }
    m_buttonName = InputNames::ButtonNames().at(number - 1);
    accept();
}

void TButtonPrompt::JoystickChanged()
{
    if (m_ended || (m_joystick.Connected() && m_joystick.Devices() == m_devices))
        return;
    const bool gone = std::none_of(m_devices.begin(), m_devices.end(),
                                   [&](int device) { return m_joystick.Present().contains(device); });
    if (!m_joystick.Connected())
        End(QStringLiteral("The joystick was disconnected: nothing was bound."));
    else if (gone)
        End(QStringLiteral("The joystick was disconnected, and the game now uses %1: nothing was bound.")
                .arg(m_joystick.Name()));
    else
        End(QStringLiteral("The game now uses %1: nothing was bound.").arg(m_joystick.Name()));
}

// Nothing is bound, even if the joystick comes back: the user sees why and
// closes the prompt.
void TButtonPrompt::End(const QString& line)
{
    m_ended = true;
    m_joystick.Listen(false);
    m_cancel->setText(QStringLiteral("Close"));
    Say(line);
}

// The line is said where a screen reader looks: the prompt's description now
// ends with it, and an alert announces it.
void TButtonPrompt::Say(const QString& line)
{
    m_line->setText(line);
    setAccessibleDescription(m_promptText + u'\n' + line);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}
