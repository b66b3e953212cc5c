#pragma once

#include "Elevation.h"
#include "IniFile.h"
#include "ProfileStore.h"

#include <QIcon>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace GameLaunch {
class GameStart;
struct Result;
}
namespace Ui {
class TMainForm;
}
class TConfigFrm;

// The launcher's main window: quick settings (resolution, current profile),
// PLAY, the manual, the website and the settings dialog.
class TMainForm : public QWidget {
    Q_OBJECT

public:
    // exePath is the launcher's own path: its configuration file lies beside
    // it, and the game is looked for there first.
    explicit TMainForm(const QString& exePath, QWidget* parent = nullptr);
    ~TMainForm() override;

    void FormCreate();
    void LoadProfiles();
    // What PLAY stores before it starts the game: the resolution and the
    // profile chosen, in one save.
    void SaveChoices();

    // A launcher started as administrator for the player (Elevation) goes
    // on with the command handed over: PLAY, or "Manage profiles...".
    void CarryOn(const Elevation::Handover& handover);

    // Another launcher of this game folder was started: this window comes
    // to the front; false while the game's start is watched (the window is
    // hidden then, and the game on its way).
    bool BringForward();

    const QString& IniFileName() const { return m_iniFileName; }
    void SetConfigForm(TConfigFrm* configForm) { m_configForm = configForm; }

    static constexpr const char* WebsiteAddress = "https://www.torva-racing.example/";

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void PlayBtnClick();
    void ManualBtnClick();
    void WebsiteBtnClick();
    void SettingsBtnClick();
    void ProfilesBtnClick();
    void QuitBtnClick();

    void OpenSettings(int page);
    TIniFile::Changes ChoicesToSave() const;
    // Where the game reads what only an administrator may change.
    void OfferAdministrator(const QString& why);
    bool GameMayStartElevated();
    void ShowPicture();
    // Each notes what a file it could not read showed.
    void SelectStoredResolution(const TIniFile& ini);
    void ListProfiles(const TIniFile& ini);
    void ShowProfileNames(const QStringList& names);
    // The listed profile chosen in the profile list, or none; its name as
    // the configuration file and the game take it, empty where none is.
    const ProfileStore::Profile* ChosenProfile() const;
    QByteArray ChosenName() const;
    // PLAY's last step: the game is started and its start watched; the
    // launcher ends once it has settled, or says why it failed.
    void StartGame();
    void GameSettled(const GameLaunch::Result& result);
    void ShowStartFailure(const GameLaunch::Result& result);

    std::unique_ptr<Ui::TMainForm> ui;
    // The profile list shows the names as the file system spells them; the
    // profiles themselves stay here, row for row.
    std::vector<ProfileStore::Profile> m_profiles;
    QString m_exeFolder;
    QString m_iniFileName;
    TConfigFrm* m_configForm = nullptr;
    GameLaunch::GameStart* m_game = nullptr;  // made at the first PLAY
    // What the window showed where the file could not be read: saved only
    // once the player picked something else.
    std::optional<int> m_unreadResolution;
    std::optional<QByteArray> m_unreadProfile;
    QIcon m_picture;
    bool m_watchingScreen = false;
    bool m_watchingStart = false;
};
