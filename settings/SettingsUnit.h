#pragma once

#include "IniFile.h"
#include "InputNames.h"

#include <QColor>
#include <QDialog>
#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace Ui {
class TConfigFrm;
}
class QAbstractItemModel;
class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class TGameJoystick;

// The settings dialog: profiles, visual options, volumes and both players'
// input devices and bindings. It is filled from the configuration file and
// the profile folder at every opening and writes back on OK only; profiles
// are created and deleted at once.
class TConfigFrm : public QDialog {
    Q_OBJECT

public:
    enum Page { ProfilesPage = 0, VideoPage = 1, SoundPage = 2, InputPage = 3 };

    // The fill of a binding list that the game would read together with
    // another one, under white text. It stands out from white, the classic
    // greys and black lists alike (at least 3:1) and keeps its text readable
    // (5.3:1), so it reads in the classic look and in high contrast.
    static constexpr QRgb ClashColour = 0xffc04000;

    explicit TConfigFrm(QString iniFileName, QWidget* parent = nullptr);
    ~TConfigFrm() override;

    void FormCreate();

    // Loads every page, turns to the page and shows the dialog modally;
    // returns once it has closed, by whatever way.
    void Open(int page);

    void LoadSettings();
    void SaveSettings();
    void SetLabelTexts();
    void LoadPlayerKeys(int player);
    // Closes the joystick and SDL's joystick part, waiting for them: called
    // before the game starts.
    void ReleaseJoystick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // One player's controls: the two players' handlers are one routine that
    // takes these, the section name and the player's defaults as data.
    struct PlayerControls {
        const char* section;
        QComboBox* device;
        QPushButton* defaults;
        QLabel* joystick;  // which joystick the game will use
        std::array<QLabel*, InputNames::ActionCount> labels;
        std::array<QComboBox*, InputNames::ActionCount> boxes;
    };

    void OkBtnClick();
    void CancelBtnClick();
    void CreateProfileBtnClick();
    void DeleteProfileBtnClick();
    void P1InputDeviceBoxChange() { InputDeviceBoxChange(1); }
    void P2InputDeviceBoxChange() { InputDeviceBoxChange(2); }
    void P1DefaultsClick() { ResetToDefaults(1); }
    void P2DefaultsClick() { ResetToDefaults(2); }

    void InputDeviceBoxChange(int player);
    void BindingBoxContextMenu(int player, InputNames::Action action, const QPoint& pos);
    void PressKeyItemClick();
    void PressKey(int player, InputNames::Action action);
    void PressButton(int player, InputNames::Action action);
    bool CanPressKey(int player, InputNames::Action action) const;
    bool CanPressButton(int player, InputNames::Action action) const;
    bool HoldsButtonNames(const QComboBox* box) const;
    void WatchJoystick();
    void ShowJoystick();
    QString JoystickText() const;
    void UpdatePressItem();
    bool IsBindingBox(const QObject* object) const;
    void UpdateClashMarks();
    void ResetToDefaults(int player);
    bool IsKeyboardMode(int player) const;
    bool HasJoystickLayout(int player) const;
    PlayerControls& Player(int player) { return m_players[size_t(player - 1)]; }
    const PlayerControls& Player(int player) const { return m_players[size_t(player - 1)]; }

    void LoadPages();
    void SizeLabels();
    void LoadDevices(const TIniFile& ini);
    void SavePlayers(TIniFile::Changes& settings) const;
    TIniFile::Changes CollectSettings() const;
    // What OK saves: after a load that could not read the file, only what
    // the player changed since.
    TIniFile::Changes SettingsToSave() const;
    void NoteReadError(const TIniFile& ini);

    std::unique_ptr<Ui::TConfigFrm> ui;
    QString m_iniFileName;
    std::array<PlayerControls, 2> m_players{};
    // The two name lists, each shared by every binding list that offers it.
    QAbstractItemModel* m_keyNames = nullptr;
    QAbstractItemModel* m_buttonNames = nullptr;
    // The binding lists' one context menu and the row it was opened on.
    QMenu* m_bindingMenu = nullptr;
    QAction* m_pressKeyItem = nullptr;  // "Press a key..." or, on a joystick's list, "Press a button..."
    // The joystick the game will use, watched while the Input page shows a
    // joystick player.
    TGameJoystick* m_joystick = nullptr;
    int m_menuPlayer = 1;
    InputNames::Action m_menuAction = InputNames::Left;
    bool m_placed = false;
    bool m_labelsSized = false;
    bool m_loadingSettings = false;
    // Why the last load could not read the file, and what it showed then:
    // OK saves only what the player changed since.
    QString m_readError;
    std::optional<TIniFile::Changes> m_unreadShown;
};
