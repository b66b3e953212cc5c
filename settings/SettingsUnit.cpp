#include "SettingsUnit.h"
#include "ui_SettingsUnit.h"

#include "Application.h"
#include "BindingClashes.h"
#include "ButtonPrompt.h"
#include "Elevation.h"
#include "GameJoystick.h"
#include "IniFile.h"
#include "KeyPrompt.h"
#include "ProfileStore.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStringListModel>
#include <QTabBar>

#include <algorithm>

using namespace InputNames;

namespace {

constexpr int MinVolume = 0;
constexpr int MaxVolume = 1000;

QString Text(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

// The list's own lookup: the whole text, letter case ignored.
void SelectText(QComboBox* box, const QString& text)
{
    box->setCurrentIndex(box->findText(text, Qt::MatchFixedString));
}

// Every binding list's tooltip tells of its context menu; a clash stands
// above it.
const QString KeyHint = QStringLiteral(
    "Right-click or press Shift+F10 for \"Press a key...\",\n"
    "which binds a keyboard player's key by pressing it.");
const QString ButtonHint = QStringLiteral(
    "Right-click or press Shift+F10 for \"Press a button...\",\n"
    "which binds a button by pressing it on the joystick the game will use.");

const QString NoJoystick = QStringLiteral("No joystick connected");
const QString LookingForJoysticks = QStringLiteral("Looking for joysticks\u2026");

// Marks a binding list that clashes with others, or clears its mark, in its
// look, its tooltip and what a screen reader says of it.
void MarkClash(QComboBox* box, const QString& clash, const QString& hint)
{
    const QString tip = clash.isEmpty() ? hint : clash + u'\n' + hint;
    if (box->toolTip() == tip)
        return;
    box->setToolTip(tip);
    box->setAccessibleDescription(tip);
    // An empty palette sets no colour: the list follows its parent's again.
    // The classic style fills a closed list with the button colour and
    // writes its entry in the text colour, but fills the focused one with
    // the highlight colour: the mark stays on the list being edited, which
    // shows its focus by the dotted frame. The open list writes in the text
    // colour on the base colour, its current entry on the highlight colour,
    // so its base is a darker shade of the mark.
    QPalette palette;
    if (!clash.isEmpty()) {
        const QColor mark = QColor::fromRgb(TConfigFrm::ClashColour);
        for (QPalette::ColorRole fill : {QPalette::Button, QPalette::Highlight})
            palette.setColor(fill, mark);
        palette.setColor(QPalette::Base, mark.darker(160));
        for (QPalette::ColorRole text : {QPalette::ButtonText, QPalette::Text, QPalette::HighlightedText})
            palette.setColor(text, Qt::white);
    }
    box->setPalette(palette);
}

// Besides the names the file system refuses, a name must survive the trip
// through the configuration file and reach a Windows program, the game under
// Wine included: the file returns values without the blanks around them, and
// the game's functions without a pair of quotes around them; Windows opens
// NUL, CON and their kind as devices; a name starting with "." is never
// listed; Windows refuses < > " | ? * in file names. The game reads the name
// in the system's 8-bit code page: on Windows the name must be one that the
// ANSI code page holds exactly; under Wine only ASCII means the same as here.
bool IsValidProfileName(const QString& name)
{
    if (name.isEmpty() || name.toUpper() == QLatin1String("_DEFAULT"))
        return false;
    if (name.front().isSpace() || name.back().isSpace() || name.front() == u'.')
        return false;
    const bool allowed = std::none_of(name.begin(), name.end(), [](QChar c) {
        // Control characters would reach the configuration file through PLAY.
        if (c.unicode() < 32 || c.unicode() == 127)
            return true;
#ifndef Q_OS_WIN
        if (c.unicode() > 126)
            return true;
#endif
        return QStringView(u"\\/:<>\"|?*").contains(c);
    });
#ifdef Q_OS_WIN
    // A character the code page lacks would turn into another one ("?" or
    // a look-alike) in the file's name and in the configuration file.
    if (QString::fromLocal8Bit(name.toLocal8Bit()) != name)
        return false;
#endif
    return allowed && ProfileStore::GameCanUse(QFile::encodeName(name));
}

} // namespace

TConfigFrm::TConfigFrm(QString iniFileName, QWidget* parent)
    : QDialog(parent, Application::DialogFlags)
    , ui(std::make_unique<Ui::TConfigFrm>())
    , m_iniFileName(std::move(iniFileName))
{
    ui->setupUi(this);
    setFixedSize(size());

    QFont tabFont = ui->SettingsTabs->tabBar()->font();
    tabFont.setUnderline(true);
    ui->SettingsTabs->tabBar()->setFont(tabFont);

    m_players[0] = {Config::PlayerSections[0], ui->P1InputDeviceBox, ui->P1Defaults, ui->P1JoystickLbl,
                    {ui->P1LeftLbl, ui->P1RightLbl, ui->P1UpLbl, ui->P1DownLbl,
                     ui->P1OffensiveLbl, ui->P1GadgetLbl, ui->P1DefensiveLbl},
                    {ui->P1LeftBox, ui->P1RightBox, ui->P1UpBox, ui->P1DownBox,
                     ui->P1OffensiveBox, ui->P1GadgetBox, ui->P1DefensiveBox}};
    m_players[1] = {Config::PlayerSections[1], ui->P2InputDeviceBox, ui->P2Defaults, ui->P2JoystickLbl,
                    {ui->P2LeftLbl, ui->P2RightLbl, ui->P2UpLbl, ui->P2DownLbl,
                     ui->P2OffensiveLbl, ui->P2GadgetLbl, ui->P2DefensiveLbl},
                    {ui->P2LeftBox, ui->P2RightBox, ui->P2UpBox, ui->P2DownBox,
                     ui->P2OffensiveBox, ui->P2GadgetBox, ui->P2DefensiveBox}};

    // One shared model per name list: the fourteen binding lists switch
    // between them instead of copying 159 names each time. They take them
    // when the dialog is first loaded: giving a list a model costs more than
    // anything else the dialog does at start-up, and every loading chooses
    // each list's names anyway.
    m_keyNames = new QStringListModel(KeyNames(), this);
    m_buttonNames = new QStringListModel(ButtonNames(), this);
    for (PlayerControls& player : m_players)
        player.device->addItems(DeviceNames());

    for (QScrollBar* bar : {ui->SoundVolumeBar, ui->MusicVolumeBar, ui->SpeechVolumeBar})
        bar->installEventFilter(this);

    // The binding lists' context menu is made when first asked for, by a
    // right click, the menu key or Shift+F10 (see eventFilter).
    for (int n = 1; n <= 2; ++n) {
        for (int a = 0; a < ActionCount; ++a) {
            QComboBox* box = Player(n).boxes[size_t(a)];
            box->setContextMenuPolicy(Qt::CustomContextMenu);
            box->installEventFilter(this);
            connect(box, &QWidget::customContextMenuRequested, this, [this, n, a](const QPoint& pos) {
                Application::Guarded([&] { BindingBoxContextMenu(n, Action(a), pos); });
            });
            // The clash marks follow every change of a list or a device,
            // the user's and the code's alike.
            Application::ConnectGuarded(box, &QComboBox::currentTextChanged, this, &TConfigFrm::UpdateClashMarks);
        }
        Application::ConnectGuarded(Player(n).device, &QComboBox::currentTextChanged, this,
                                    &TConfigFrm::UpdateClashMarks);
    }

    // Nothing of SDL's is loaded here: only the Input page, once it shows a
    // joystick player, starts it.
    m_joystick = new TGameJoystick(this);
    Application::ConnectGuarded(m_joystick, &TGameJoystick::Changed, this, &TConfigFrm::ShowJoystick);
    Application::ConnectGuarded(ui->SettingsTabs, &QTabWidget::currentChanged, this, &TConfigFrm::WatchJoystick);

    Application::ConnectGuarded(ui->OkBtn, &QAbstractButton::clicked, this, &TConfigFrm::OkBtnClick);
    Application::ConnectGuarded(ui->CancelBtn, &QAbstractButton::clicked, this, &TConfigFrm::CancelBtnClick);
    Application::ConnectGuarded(ui->CreateProfileBtn, &QAbstractButton::clicked, this, &TConfigFrm::CreateProfileBtnClick);
    Application::ConnectGuarded(ui->DeleteProfileBtn, &QAbstractButton::clicked, this, &TConfigFrm::DeleteProfileBtnClick);
    Application::ConnectGuarded(ui->P1Defaults, &QAbstractButton::clicked, this, &TConfigFrm::P1DefaultsClick);
    Application::ConnectGuarded(ui->P2Defaults, &QAbstractButton::clicked, this, &TConfigFrm::P2DefaultsClick);
    // Only the user's pick runs the device handlers; the code's own changes
    // to the lists never do.
    Application::ConnectGuarded(ui->P1InputDeviceBox, &QComboBox::activated, this, &TConfigFrm::P1InputDeviceBoxChange);
    Application::ConnectGuarded(ui->P2InputDeviceBox, &QComboBox::activated, this, &TConfigFrm::P2InputDeviceBoxChange);
}

TConfigFrm::~TConfigFrm() = default;

// Qt's scroll bars step backwards on the right arrow key; a volume bar
// moves the way the arrow points. Qt turns neither Shift+F10 nor, on every
// platform, the menu key into a context menu: a binding list asks for its
// menu itself, as a right click would.
bool TConfigFrm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && IsBindingBox(watched)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
            auto* box = static_cast<QWidget*>(watched);
            const QPoint centre = box->rect().center();
            QContextMenuEvent request(QContextMenuEvent::Keyboard, centre, box->mapToGlobal(centre),
                                      key->modifiers());
            QCoreApplication::sendEvent(box, &request);
            return true;
        }
    }
    auto* bar = qobject_cast<QScrollBar*>(watched);
    if (bar && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Left:
            bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
            return true;
        case Qt::Key_Right:
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TConfigFrm::FormCreate() { SetLabelTexts(); }

void TConfigFrm::SetLabelTexts()
{
    ui->EffectsLbl->setText(QStringLiteral("Enable special effects\n(smoke, dust, ice fragments)"));
    ui->CarDamageLbl->setText(QStringLiteral("Enable car damage visualization"));
    for (PlayerControls& player : m_players)
        for (int a = 0; a < ActionCount; ++a)
            player.labels[size_t(a)]->setText(QString::fromLatin1(Info(Action(a)).labelText));
}

// The long captions size themselves to their text. Measuring them lays out
// every line, which start-up need not wait for: they are measured before the
// dialog is first drawn.
void TConfigFrm::SizeLabels()
{
    ui->EffectsLbl->adjustSize();
    ui->CarDamageLbl->adjustSize();
    for (PlayerControls& player : m_players)
        for (QLabel* label : player.labels)
            label->adjustSize();
}

void TConfigFrm::showEvent(QShowEvent* event)
{
    if (!m_labelsSized) {
        SizeLabels();
        m_labelsSized = true;
    }
    QDialog::showEvent(event);
    WatchJoystick();
}

void TConfigFrm::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    m_joystick->Watch(false);
}

void TConfigFrm::Open(int page)
{
    LoadSettings();
    ui->SettingsTabs->setCurrentIndex(page);
    if (!m_placed) {
        // Centred the first time; later openings keep where the user left it.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        m_placed = true;
    }
    exec();
}

void TConfigFrm::LoadSettings()
{
    m_readError.clear();
    {
        // The marks are worked out once, for the state loaded.
        const QScopedValueRollback<bool> loading(m_loadingSettings, true);
        LoadPages();
    }
    UpdateClashMarks();
    m_unreadShown.reset();
    if (!m_readError.isEmpty()) {
        m_unreadShown = CollectSettings();
        Application::ShowError(m_readError);
    }
}

void TConfigFrm::NoteReadError(const TIniFile& ini)
{
    if (m_loadingSettings && m_readError.isEmpty())
        m_readError = ini.ReadError();
}

void TConfigFrm::LoadPages()
{
    ui->ProfilesLst->clear();
    {
        const TIniFile ini(m_iniFileName);
        const ProfileStore::Listing listing = ProfileStore::ListProfiles(ini.Read(Config::Profile));
        for (const ProfileStore::Profile& profile : listing.profiles) {
            auto* item = new QListWidgetItem(profile.shown, ui->ProfilesLst);
            item->setData(Qt::UserRole, QVariant::fromValue(profile));
        }
        // Unlike the main window, an unlisted current profile selects nothing.
        if (listing.current >= 0)
            ui->ProfilesLst->setCurrentRow(listing.current);

        ui->SoundVolumeBar->setValue(std::clamp(ini.Read(Config::SoundVolume), MinVolume, MaxVolume));
        ui->MusicVolumeBar->setValue(std::clamp(ini.Read(Config::MusicVolume), MinVolume, MaxVolume));
        ui->SpeechVolumeBar->setValue(std::clamp(ini.Read(Config::SpeechVolume), MinVolume, MaxVolume));
        ui->EffectsChk->setChecked(ini.Read(Config::Effects) == 1);
        ui->CarDamageChk->setChecked(ini.Read(Config::DamageCars) == 1);
        LoadDevices(ini);
        NoteReadError(ini);
    }
    // The hidden list of button names that the joystick rows offer.
    if (ui->JoystickValues->model() != m_buttonNames) {
        ui->JoystickValues->setModel(m_buttonNames);
        ui->JoystickValues->setCurrentIndex(-1);
    }
    LoadPlayerKeys(1);
    LoadPlayerKeys(2);
    WatchJoystick();
}

void TConfigFrm::LoadDevices(const TIniFile& ini)
{
    for (PlayerControls& player : m_players) {
        SelectText(player.device, Text(ini.ReadString(player.section, Config::InputTypeKey, Keyboard)));
        // A word that names no device counts as none: the default.
        if (player.device->currentIndex() < 0)
            SelectText(player.device, QLatin1String(Keyboard));
    }
}

bool TConfigFrm::IsKeyboardMode(int player) const
{
    return Player(player).device->currentText() == QLatin1String(Keyboard);
}

void TConfigFrm::LoadPlayerKeys(int player)
{
    PlayerControls& p = Player(player);
    const TIniFile ini(m_iniFileName);
    const bool keyboard = IsKeyboardMode(player);

    // With a joystick the game steers and brakes by the stick: those rows
    // hide, and the four others take button names.
    QAbstractItemModel* names = keyboard ? m_keyNames : m_buttonNames;
    for (int a = 0; a < ActionCount; ++a) {
        QComboBox* box = p.boxes[size_t(a)];
        const bool actionRow = Info(Action(a)).joystickDefault != nullptr;
        // A list keeps a model it already has: switching costs, and the
        // selection is cleared below either way.
        if (QAbstractItemModel* wanted = actionRow ? names : m_keyNames; box->model() != wanted)
            box->setModel(wanted);
        if (actionRow) {
            box->setCurrentIndex(-1);
        } else {
            p.labels[size_t(a)]->setVisible(keyboard);
            box->setVisible(keyboard);
        }
    }
    // Every row is read, hidden ones too, with the keyboard defaults as the
    // fallbacks whatever the device.
    for (int a = 0; a < ActionCount; ++a) {
        const ActionInfo& info = Info(Action(a));
        QComboBox* box = p.boxes[size_t(a)];
        SelectText(box, Text(ini.ReadString(p.section, info.configKey, info.keyboardDefault[player - 1])));
        // A list must show what OK will write, and OK must never write an
        // empty binding or a name of the other device: a value that this
        // list does not hold gives way to the row's default at once.
        if (box->currentIndex() < 0)
            SelectText(box, QString::fromLatin1(!keyboard && info.joystickDefault
                                                    ? info.joystickDefault
                                                    : info.keyboardDefault[player - 1]));
    }
    NoteReadError(ini);
}

bool TConfigFrm::HasJoystickLayout(int player) const
{
    return Player(player).boxes[Up]->model() == m_buttonNames;
}

void TConfigFrm::ResetToDefaults(int player)
{
    PlayerControls& p = Player(player);
    const bool keyboard = IsKeyboardMode(player);
    for (Action a : SaveOrder) {
        const ActionInfo& info = Info(a);
        const char* value = keyboard ? info.keyboardDefault[player - 1] : info.joystickDefault;
        if (value)
            SelectText(p.boxes[size_t(a)], QString::fromLatin1(value));
    }
}

void TConfigFrm::InputDeviceBoxChange(int player)
{
    const QLatin1String joystick(Joystick);
    if (Player(1).device->currentText() == joystick && Player(2).device->currentText() == joystick) {
        Player(player).device->setCurrentIndex(DeviceNames().indexOf(QLatin1String(Keyboard)));
        // The rows follow the device shown: keyboard rows keep the player's
        // edits, joystick rows load as a keyboard player's.
        if (HasJoystickLayout(player))
            LoadPlayerKeys(player);
        WatchJoystick();
        Application::ShowError(QStringLiteral("Only one joystick device can be selected"));
        return;
    }
    LoadPlayerKeys(player);
    ResetToDefaults(player);
    WatchJoystick();
}

// A joystick player sees which joystick the game will use; SDL's joystick
// part runs while the Input page shows one, and follows plugging meanwhile.
void TConfigFrm::WatchJoystick()
{
    bool shown = false;
    for (int n = 1; n <= 2; ++n) {
        const bool joystick = !IsKeyboardMode(n);
        Player(n).joystick->setVisible(joystick);
        shown = shown || joystick;
    }
    m_joystick->Watch(shown && isVisible() && ui->SettingsTabs->currentIndex() == InputPage);
    ShowJoystick();
}

// Before the game starts: it must find its joystick free.
void TConfigFrm::ReleaseJoystick() { m_joystick->Release(); }

// What the page says of the game's joystick, whole: the label cuts it short
// when it must.
QString TConfigFrm::JoystickText() const
{
    switch (m_joystick->Status()) {
    case TGameJoystick::State::Off:
    case TGameJoystick::State::Looking:
        return LookingForJoysticks;
    case TGameJoystick::State::NoSdl:
    case TGameJoystick::State::SdlFailed:
        return m_joystick->Problem();
    case TGameJoystick::State::None:
        return NoJoystick;
    case TGameJoystick::State::Connected:
        break;
    }
    if (m_joystick->Candidates() > 1)
        return QStringLiteral("%1 (one of %2 joysticks of this make)").arg(m_joystick->Name()).arg(m_joystick->Candidates());
    return m_joystick->Name();
}

// A long text is cut short with an ellipsis in the room beside the device
// list; its tooltip and a screen reader have it whole.
void TConfigFrm::ShowJoystick()
{
    const QString text = JoystickText();
    QString tip;
    if (m_joystick->Connected() && m_joystick->Candidates() > 1)
        tip = QStringLiteral("The game will use one of the %1 joysticks of this make (%2); the launcher cannot "
                             "tell which, so a press on any of them binds.")
                  .arg(m_joystick->Candidates())
                  .arg(m_joystick->Name());
    else if (m_joystick->Connected())
        tip = QStringLiteral("The game will use %1").arg(text);
    else if (!m_joystick->Problem().isEmpty())
        tip = text;
    for (int n = 1; n <= 2; ++n) {
        QLabel* label = Player(n).joystick;
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, label->contentsRect().width()));
        label->setToolTip(tip);
        label->setAccessibleName(QStringLiteral("Player %1 joystick: %2").arg(n).arg(text));
    }
    // An open menu follows: the entry comes alive once a joystick is there.
    if (m_bindingMenu && m_bindingMenu->isVisible())
        UpdatePressItem();
}

bool TConfigFrm::IsBindingBox(const QObject* object) const
{
    return std::any_of(m_players.begin(), m_players.end(), [object](const PlayerControls& p) {
        return std::find(p.boxes.begin(), p.boxes.end(), object) != p.boxes.end();
    });
}

bool TConfigFrm::HoldsButtonNames(const QComboBox* box) const { return box->model() == m_buttonNames; }

// Only a keyboard player's list of key names takes a pressed key, and only a
// joystick player's list of button names a pressed button, once a joystick
// is there to press it on.
bool TConfigFrm::CanPressKey(int player, Action action) const
{
    return IsKeyboardMode(player) && Player(player).boxes[size_t(action)]->model() == m_keyNames;
}

bool TConfigFrm::CanPressButton(int player, Action action) const
{
    return !IsKeyboardMode(player) && HoldsButtonNames(Player(player).boxes[size_t(action)])
           && m_joystick->Connected();
}

void TConfigFrm::BindingBoxContextMenu(int player, Action action, const QPoint& pos)
{
    if (!m_bindingMenu) {
        m_bindingMenu = new QMenu(this);
        m_bindingMenu->setObjectName(QStringLiteral("BindingMenu"));
        m_pressKeyItem = m_bindingMenu->addAction(QStringLiteral("Press a key..."));
        m_pressKeyItem->setObjectName(QStringLiteral("PressKeyItem"));
        m_bindingMenu->setToolTipsVisible(true);
        Application::ConnectGuarded(m_pressKeyItem, &QAction::triggered, this, &TConfigFrm::PressKeyItemClick);
    }
    m_menuPlayer = player;
    m_menuAction = action;
    UpdatePressItem();
    m_bindingMenu->popup(Player(player).boxes[size_t(action)]->mapToGlobal(pos));
    // Active at once, so that Return after the menu key or Shift+F10
    // chooses it.
    if (m_pressKeyItem->isEnabled())
        m_bindingMenu->setActiveAction(m_pressKeyItem);
}

// The entry of the row the menu was opened on; a greyed "Press a button..."
// says why in its tooltip.
void TConfigFrm::UpdatePressItem()
{
    const bool buttons = HoldsButtonNames(Player(m_menuPlayer).boxes[size_t(m_menuAction)]);
    const bool enabled = buttons ? CanPressButton(m_menuPlayer, m_menuAction) : CanPressKey(m_menuPlayer, m_menuAction);
    m_pressKeyItem->setText(buttons ? QStringLiteral("Press a button...") : QStringLiteral("Press a key..."));
    m_pressKeyItem->setEnabled(enabled);
    m_pressKeyItem->setToolTip(buttons && !enabled ? JoystickText() : QString());
}

void TConfigFrm::PressKeyItemClick()
{
    if (HoldsButtonNames(Player(m_menuPlayer).boxes[size_t(m_menuAction)]))
        PressButton(m_menuPlayer, m_menuAction);
    else
        PressKey(m_menuPlayer, m_menuAction);
}

// The pressed key's or button's name is selected as if the user had picked it.
void TConfigFrm::PressKey(int player, Action action)
{
    if (!CanPressKey(player, action))
        return;
    QComboBox* box = Player(player).boxes[size_t(action)];
    TKeyPrompt prompt(Player(player).labels[size_t(action)]->accessibleName(), box->currentText(), this);
    if (prompt.exec() == QDialog::Accepted)
        SelectText(box, prompt.KeyName());
}

void TConfigFrm::PressButton(int player, Action action)
{
    if (!CanPressButton(player, action))
        return;
    TButtonPrompt prompt(Player(player).labels[size_t(action)]->accessibleName(), *m_joystick, this);
    if (prompt.exec() == QDialog::Accepted)
        SelectText(Player(player).boxes[size_t(action)], prompt.ButtonName());
}

void TConfigFrm::UpdateClashMarks()
{
    if (m_loadingSettings)
        return;
    std::array<BindingClashes::PlayerBindings, 2> bindings;
    for (int n = 1; n <= 2; ++n) {
        bindings[size_t(n - 1)].keyboard = IsKeyboardMode(n);
        for (int a = 0; a < ActionCount; ++a)
            bindings[size_t(n - 1)].names[size_t(a)] = Player(n).boxes[size_t(a)]->currentText();
    }
    const BindingClashes::Clashes clashes = BindingClashes::FindClashes(bindings);
    for (int n = 1; n <= 2; ++n)
        for (int a = 0; a < ActionCount; ++a) {
            QStringList others;
            for (const BindingClashes::Binding& other : clashes[size_t(n - 1)][size_t(a)])
                others << Player(other.player).labels[size_t(other.action)]->accessibleName();
            QComboBox* box = Player(n).boxes[size_t(a)];
            MarkClash(box, others.isEmpty() ? QString() : "Also " + others.join(", "),
                      HoldsButtonNames(box) ? ButtonHint : KeyHint);
        }
}

void TConfigFrm::SaveSettings() { TIniFile(m_iniFileName).Save(SettingsToSave()); }

TIniFile::Changes TConfigFrm::SettingsToSave() const
{
    // One save: the file holds all of the dialog's values or none of them.
    // Fallbacks shown for a file that could not be read are not the
    // player's values: the file keeps its own. A player's device and
    // bindings go together, so that the file never pairs a joystick with a
    // keyboard key.
    const TIniFile::Changes settings = CollectSettings();
    const std::vector<QByteArray> players{m_players[0].section, m_players[1].section};
    return m_unreadShown ? settings.Without(*m_unreadShown, players) : settings;
}

TIniFile::Changes TConfigFrm::CollectSettings() const
{
    TIniFile::Changes settings;
    settings.Write(Config::SoundVolume, ui->SoundVolumeBar->value());
    settings.Write(Config::MusicVolume, ui->MusicVolumeBar->value());
    settings.Write(Config::SpeechVolume, ui->SpeechVolumeBar->value());
    settings.Write(Config::Effects, ui->EffectsChk->isChecked() ? 1 : 0);
    settings.Write(Config::DamageCars, ui->CarDamageChk->isChecked() ? 1 : 0);
    SavePlayers(settings);
    return settings;
}

void TConfigFrm::SavePlayers(TIniFile::Changes& settings) const
{
    for (const PlayerControls& player : m_players) {
        settings.WriteString(player.section, Config::InputTypeKey, player.device->currentText().toUtf8());
        for (Action a : SaveOrder)
            settings.WriteString(player.section, Info(a).configKey, player.boxes[size_t(a)]->currentText().toUtf8());
    }
}

void TConfigFrm::OkBtnClick()
{
    // A failed save raises before the dialog closes, so it stays open.
    try {
        SaveSettings();
    } catch (const EAdministratorOnly& refusal) {
        // Kept for a launcher started as administrator, which saves them.
        Elevation::Handover handover;
        handover.changes = SettingsToSave();
        Elevation::Offer(refusal.Message(), handover);
        return;
    }
    accept();
}

void TConfigFrm::CancelBtnClick() { reject(); }

void TConfigFrm::CreateProfileBtnClick()
{
    const QString name = ui->NewProfileEdt->text();
    if (!IsValidProfileName(name)) {
        Application::ShowError(QStringLiteral("You must enter valid profile name"));
        return;
    }
    if (!ui->ProfilesLst->findItems(name, Qt::MatchFixedString).isEmpty()) {
        Application::ShowError(QStringLiteral("Profile with specified name already exists"));
        return;
    }
    const QByteArray bytes = QFile::encodeName(name);
    const ProfileStore::Outcome made = ProfileStore::CreateProfileFile(bytes);
    switch (made.status) {
    case ProfileStore::Outcome::Done:
        break;
    case ProfileStore::Outcome::Exists:
        // Made by another program since the list was filled.
        Application::ShowError(QStringLiteral("Profile with specified name already exists"));
        return;
    case ProfileStore::Outcome::Failed:
        if (made.administratorOnly) {
            Elevation::Handover handover;
            handover.createProfile = bytes;
            handover.openProfiles = true;
            Elevation::Offer(made.error, handover);
            return;
        }
        Application::ShowError(QStringLiteral("Cannot create profile \"%1\": %2.").arg(name, made.error));
        return;
    }
    auto* item = new QListWidgetItem(name);
    item->setData(Qt::UserRole, QVariant::fromValue(ProfileStore::Named(bytes)));
    ui->ProfilesLst->addItem(item);
}

void TConfigFrm::DeleteProfileBtnClick()
{
    // Only an entry the user selected counts: the list's current row alone
    // (after focus, or after a removal) designates nothing.
    const QList<QListWidgetItem*> selected = ui->ProfilesLst->selectedItems();
    if (selected.isEmpty()) {
        Application::ShowError(QStringLiteral("You must select profile"));
        return;
    }
    QListWidgetItem* item = selected.front();
    const QString question =
        QStringLiteral("Are you sure want to delete profile \"%1\" ?").arg(item->text());
    if (Application::MessageBox(question, QStringLiteral("Confirmation"),
                                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    const ProfileStore::Profile profile = item->data(Qt::UserRole).value<ProfileStore::Profile>();
    const ProfileStore::Outcome deleted = ProfileStore::DeleteProfileFile(profile);
    if (deleted.administratorOnly) {
        Elevation::Handover handover;
#ifdef Q_OS_WIN
        handover.deleteProfile = QString::fromStdWString(profile.file.wstring());
#else
        handover.deleteProfile = QFile::decodeName(QByteArray::fromStdString(profile.file.string()));
#endif
        handover.openProfiles = true;
        Elevation::Offer(deleted.error, handover);
        return;
    }
    if (!deleted.Ok()) {
        Application::ShowError(QStringLiteral("Cannot delete profile \"%1\": %2.").arg(item->text(), deleted.error));
        return;
    }
    delete item;
    ui->ProfilesLst->clearSelection();
}
