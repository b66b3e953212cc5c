#include "MainUnit.h"
#include "ui_MainUnit.h"

#include "Application.h"
#include "Artwork.h"
#include "Elevation.h"
#include "GameFiles.h"
#include "GameLaunch.h"
#include "IniFile.h"
#include "ProfileStore.h"
#include "SettingsUnit.h"
#include "VideoModes.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStringListModel>
#include <QTimer>
#include <QUrl>
#include <QWindow>

namespace {

constexpr const char* ManualFile = "manual.html";

// Whether the desktop's opener took it; what the opener does next is not
// the launcher's to know.
void Open(const QUrl& url, const QString& shown)
{
    if (!QDesktopServices::openUrl(url))
        Application::ShowError(QStringLiteral("Cannot open %1: no program to open it was found.").arg(shown));
}

// The system's one-line reasons come without a full stop; lines quoted from
// the game's output are left as they are.
QString Sentence(QString text)
{
    if (!text.contains(u'\n') && !text.endsWith(u'.'))
        text += u'.';
    return text;
}

} // namespace

// The window's flags are given at construction: set afterwards, they would
// make Qt place the widget anew, which costs about a tenth of a millisecond.
TMainForm::TMainForm(const QString& exePath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , ui(std::make_unique<Ui::TMainForm>())
    , m_exeFolder(QFileInfo(exePath).absolutePath())
    , m_iniFileName(IniFileNameFor(exePath))
{
    ui->setupUi(this);
    // The hint reads as plain text on the group: no background of its own
    // (a palette, where a style sheet would bring a second style along), an
    // arrow, no margin, and its first line must not wrap early.
    QPalette hintPalette = ui->ProfileTxt->palette();
    hintPalette.setColor(QPalette::Base, Qt::transparent);
    ui->ProfileTxt->setPalette(hintPalette);
    ui->ProfileTxt->viewport()->setCursor(Qt::ArrowCursor);
    ui->ProfileTxt->document()->setDocumentMargin(0);
    QFont hintFont = ui->ProfileTxt->font();
    hintFont.setWordSpacing(-1);
    ui->ProfileTxt->setFont(hintFont);

    m_picture = Artwork::Picture();
    ShowPicture();

    Application::ConnectGuarded(ui->PlayBtn, &QAbstractButton::clicked, this, &TMainForm::PlayBtnClick);
    Application::ConnectGuarded(ui->ManualBtn, &QAbstractButton::clicked, this, &TMainForm::ManualBtnClick);
    Application::ConnectGuarded(ui->WebsiteBtn, &QAbstractButton::clicked, this, &TMainForm::WebsiteBtnClick);
    Application::ConnectGuarded(ui->SettingsBtn, &QAbstractButton::clicked, this, &TMainForm::SettingsBtnClick);
    Application::ConnectGuarded(ui->ProfilesBtn, &QAbstractButton::clicked, this, &TMainForm::ProfilesBtnClick);
    Application::ConnectGuarded(ui->QuitBtn, &QAbstractButton::clicked, this, &TMainForm::QuitBtnClick);
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate()
{
    Application::SetTitle(QString::fromLatin1(Application::DefaultTitle));
    ProfileStore::EnsureDefaultProfile();
    // One read of the file for both lists.
    const TIniFile ini(m_iniFileName);
    SelectStoredResolution(ini);
    ListProfiles(ini);
    if (!ini.ReadError().isEmpty())
        Application::ShowError(ini.ReadError());
}

void TMainForm::SelectStoredResolution(const TIniFile& ini)
{
    const int width = ini.Read(Config::Width);
    const int height = ini.Read(Config::Height);
    const int depth = ini.Read(Config::Depth);
    // Indices 4..7 have no entry: the list is then left without a selection.
    const int index = ResolutionIndexOf(width, height, depth);
    ui->ResolutionBox->setCurrentIndex(index < ui->ResolutionBox->count() ? index : -1);
    m_unreadResolution.reset();
    if (!ini.ReadError().isEmpty())
        m_unreadResolution = ui->ResolutionBox->currentIndex();
}

// The settings dialog, which loads at the same moment, has said it when the
// file could not be read.
void TMainForm::LoadProfiles() { ListProfiles(TIniFile(m_iniFileName)); }

void TMainForm::ListProfiles(const TIniFile& ini)
{
    ProfileStore::Listing listing = ProfileStore::ListProfiles(ini.Read(Config::Profile));
    QStringList names;
    names.reserve(qsizetype(listing.profiles.size()));
    for (const ProfileStore::Profile& profile : listing.profiles)
        names.append(profile.shown);
    // The profiles first: the list's rows stand for them as soon as it has any.
    m_profiles = std::move(listing.profiles);
    ShowProfileNames(names);
    // A current profile that is not listed falls back on the first entry.
    ui->ProfileBox->setCurrentIndex(listing.current >= 0 ? listing.current : (m_profiles.empty() ? -1 : 0));
    m_unreadProfile.reset();
    if (!ini.ReadError().isEmpty())
        m_unreadProfile = ChosenName();
}

void TMainForm::ShowProfileNames(const QStringList& names)
{
    // A few names become the list's own items, which costs the start-up
    // nothing beyond them. Thousands go through one string model, filled at
    // once, where items made one by one would cost milliseconds; once given,
    // the list keeps it.
    constexpr qsizetype ManyProfiles = 500;
    auto* many = qobject_cast<QStringListModel*>(ui->ProfileBox->model());
    if (!many && names.size() > ManyProfiles) {
        many = new QStringListModel(this);
        ui->ProfileBox->setModel(many);
    }
    if (many) {
        many->setStringList(names);
        return;
    }
    ui->ProfileBox->clear();
    ui->ProfileBox->addItems(names);
}

const ProfileStore::Profile* TMainForm::ChosenProfile() const
{
    const int row = ui->ProfileBox->currentIndex();
    return row >= 0 && size_t(row) < m_profiles.size() ? &m_profiles[size_t(row)] : nullptr;
}

QByteArray TMainForm::ChosenName() const
{
    const ProfileStore::Profile* chosen = ChosenProfile();
    return chosen ? chosen->name : QByteArray();
}

void TMainForm::PlayBtnClick()
{
    if (ui->ProfileBox->count() == 0) {
        Application::ShowError(QStringLiteral("You must create profile to play the game.\n"
                                 "Click \"Manage profiles...\" and then create new profile"));
        return;
    }
    // A name with letters that the game's code page lacks would reach the
    // game as look-alikes, naming another profile or none.
    if (const ProfileStore::Profile* chosen = ChosenProfile(); chosen && !chosen->gameCanOpen) {
        Application::ShowError(QStringLiteral("The game cannot open a profile named \"%1\": the name has letters "
                                              "that the system's code page lacks. Create a new profile.")
                                   .arg(ui->ProfileBox->currentText()));
        return;
    }
    // A name the file would hand back changed, or one that Windows opens as
    // a device, would be another profile, or none, for the game.
    if (!ProfileStore::GameCanUse(ChosenName())) {
        Application::ShowError(QStringLiteral("The game cannot use the profile name \"%1\"; create a new profile.")
                      .arg(ui->ProfileBox->currentText()));
        return;
    }
    // A second copy of the game would share the first one's files: nothing
    // is written or started while it runs.
    if (GameLaunch::GameStart::GameRuns(m_exeFolder)) {
        ShowStartFailure({GameLaunch::Result::AlreadyRunning});
        return;
    }
    try {
        SaveChoices();
    } catch (const EAdministratorOnly& refusal) {
        OfferAdministrator(refusal.Message());
        return;
    }
    // The values written stay for the next PLAY, whether or not the game
    // starts; only a started game ends the launcher.
    StartGame();
}

void TMainForm::SaveChoices() { TIniFile(m_iniFileName).Save(ChoicesToSave()); }

void TMainForm::OfferAdministrator(const QString& why)
{
    // A launcher started as administrator saves them, then plays.
    Elevation::Handover handover;
    handover.changes = ChoicesToSave();
    handover.play = true;
    Elevation::Offer(why, handover);
}

bool TMainForm::GameMayStartElevated()
{
    // Run elevated, the game reads the real files, not the VirtualStore's
    // copies that the choices may have gone to: they are saved again where
    // it reads, or only an administrator may save them there.
    if (!GameFiles::NoteElevationRequired(m_iniFileName))
        return true;
    if (GameFiles::SaveRefusal(m_iniFileName).Refused())
        return false;
    SaveChoices();
    return true;
}

void TMainForm::CarryOn(const Elevation::Handover& handover)
{
    // After the window shows, as if the player had pressed the button.
    if (handover.play)
        QTimer::singleShot(0, ui->PlayBtn, &QAbstractButton::click);
    else if (handover.openProfiles)
        QTimer::singleShot(0, ui->ProfilesBtn, &QAbstractButton::click);
}

TIniFile::Changes TMainForm::ChoicesToSave() const
{
    const int index = ui->ResolutionBox->currentIndex();
    const VideoMode mode = VideoModeOf(index);
    const QByteArray profile = ChosenName();
    // A fallback shown in place of a value the file holds is not the
    // player's choice: the game keeps the file's value for it.
    TIniFile::Changes choices;
    if (m_unreadResolution != index) {
        choices.Write(Config::Width, mode.width);
        choices.Write(Config::Height, mode.height);
        choices.Write(Config::Depth, mode.depth);
    }
    if (m_unreadProfile != profile)
        choices.Write(Config::Profile, profile);
    return choices;
}

void TMainForm::StartGame()
{
    if (!m_game) {
        m_game = new GameLaunch::GameStart(this);
        m_game->SetElevationCheck([this] { return GameMayStartElevated(); });
        connect(m_game, &GameLaunch::GameStart::Settled, this,
                [this](const GameLaunch::Result& result) { Application::Guarded([&] { GameSettled(result); }); });
    }
    // A joystick the settings dialog still held would be taken from the
    // game, which may want it for itself alone.
    if (m_configForm)
        m_configForm->ReleaseJoystick();
    const GameLaunch::Result result = m_game->Start(m_exeFolder);
    if (result.status != GameLaunch::Result::Started) {
        ShowStartFailure(result);
        return;
    }
    // The game has its process: the window steps aside at once and takes
    // no input while the start is watched, so no second PLAY can come.
    setEnabled(false);
    hide();
    m_watchingStart = true;
}

void TMainForm::GameSettled(const GameLaunch::Result& result)
{
    if (result.status == GameLaunch::Result::Started) {
        // Until the process has ended, a later launcher still hears that
        // the game is being started.
        Application::Exit(0);
        return;
    }
    m_watchingStart = false;
    setEnabled(true);
    show();
    activateWindow();
    ShowStartFailure(result);
}

void TMainForm::ShowStartFailure(const GameLaunch::Result& result)
{
    switch (result.status) {
    case GameLaunch::Result::Started:
        return;
    case GameLaunch::Result::AlreadyRunning:
        Application::ShowError(QStringLiteral("The game is already running. Press PLAY again once it has ended."));
        return;
    case GameLaunch::Result::NotFound:
        Application::ShowError(QStringLiteral("The game \"%1\" was not found in %2 or in %3.")
                      .arg(QString::fromLatin1(GameLaunch::GameExecutable),
                           QDir::toNativeSeparators(m_exeFolder),
                           QDir::toNativeSeparators(QDir::currentPath())));
        return;
    case GameLaunch::Result::NoCurrentFolder:
        Application::ShowError(QStringLiteral("The folder the launcher was started in no longer exists, and the game "
                                              "would start there. Start the launcher again from the game's folder."));
        return;
    case GameLaunch::Result::NeedsWine:
        Application::ShowError(QStringLiteral("The game is a Windows program and needs Wine, which was not found. "
                                 "Install it as the README shows."));
        return;
    case GameLaunch::Result::NeedsWine32:
        Application::ShowError(QStringLiteral("The game is a 32-bit Windows program and needs 32-bit Wine. "
                                              "Install it as the README shows."));
        return;
    case GameLaunch::Result::Failed:
        Application::ShowError(QStringLiteral("The game could not be started: %1").arg(Sentence(result.error)));
        return;
    case GameLaunch::Result::NeedsAdministrator:
        OfferAdministrator(GameFiles::SaveRefusal(m_iniFileName).Text());
        return;
    case GameLaunch::Result::Ended: {
        const auto seconds = (GameLaunch::GameStart::WatchTime().count() + 999) / 1000;
        QString text = QStringLiteral("The game ended with exit code %1 within %2 seconds of its start.")
                           .arg(result.exitCode)
                           .arg(seconds);
        if (!result.error.isEmpty())
            text += u'\n' + result.error;
        Application::ShowError(text);
        return;
    }
    }
}

bool TMainForm::BringForward()
{
    if (m_watchingStart)
        return false;
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
    // An open dialog or message box stays in front of the window it belongs to.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
    return true;
}

void TMainForm::ManualBtnClick()
{
    const QString manual = QDir::current().absoluteFilePath(QString::fromLatin1(ManualFile));
    const QString shown = QDir::toNativeSeparators(manual);
    if (!QFileInfo(manual).isFile()) {
        Application::ShowError(QStringLiteral("The manual \"%1\" was not found.").arg(shown));
        return;
    }
    Open(QUrl::fromLocalFile(manual), shown);
}

void TMainForm::WebsiteBtnClick()
{
    const QString address = QString::fromLatin1(WebsiteAddress);
    Open(QUrl(address), address);
}

void TMainForm::SettingsBtnClick() { OpenSettings(TConfigFrm::InputPage); }

void TMainForm::ProfilesBtnClick() { OpenSettings(TConfigFrm::ProfilesPage); }

void TMainForm::OpenSettings(int page)
{
    if (m_configForm)
        m_configForm->Open(page);
    // Whatever closed the dialog, the list follows the profile folder and
    // the stored current profile again.
    LoadProfiles();
}

void TMainForm::QuitBtnClick() { Application::Exit(0); }

void TMainForm::ShowPicture()
{
    ui->Image1->setPixmap(Artwork::PixmapFor(m_picture, Artwork::PictureSize, *this));
}

void TMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // On a screen of another pixel density the picture is taken anew.
    if (!m_watchingScreen && windowHandle()) {
        connect(windowHandle(), &QWindow::screenChanged, this, &TMainForm::ShowPicture);
        m_watchingScreen = true;
    }
}

void TMainForm::keyPressEvent(QKeyEvent* event)
{
    // A main window has no default or cancel button of its own: Enter presses
    // the focused push button, else PLAY; Esc presses Quit.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget()))
            button->click();
        else
            ui->PlayBtn->click();
        return;
    case Qt::Key_Escape:
        ui->QuitBtn->click();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
