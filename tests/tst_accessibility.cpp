#include "GuiTestSupport.h"

#include <QAccessible>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>

using namespace GuiTest;

namespace {

// What a screen reader is told about a control: its accessible name, or, for
// a drop-down list, which Qt announces by its entry and its label relation,
// the labels related to it as "object name=accessible name".
QString Announced(QWidget* control, bool byLabel)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
    if (!iface)
        return "<not accessible>";
    if (!byLabel)
        return iface->text(QAccessible::Name);
    QStringList labels;
    for (const auto& [label, relation] : iface->relations(QAccessible::Label))
        if (qobject_cast<QLabel*>(label->object()))
            labels << label->object()->objectName() + "=" + label->text(QAccessible::Name);
    return labels.join(';');
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Application::ApplyLook(); }

    void everyControlIsNamed_data();
    void everyControlIsNamed();
    void pageTabsAreNamed();
    void emptyProfileListReadsItsLabel();
};

void TestAccessibility::everyControlIsNamed_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("byLabel");
    QTest::addColumn<QString>("expected");

    auto name = [](const char* control, const char* text) {
        QTest::newRow(control) << control << false << text;
    };
    auto label = [](const QString& control, const QString& label, const QString& text) {
        QTest::newRow(qPrintable(control)) << control << true << label + "=" + text;
    };

    // The main window.
    name("PlayBtn", "PLAY");
    name("ManualBtn", "Manual");
    name("WebsiteBtn", "Website");
    name("SettingsBtn", "More settings...");
    name("ProfilesBtn", "Manage profiles...");
    name("QuitBtn", "Quit");
    label("ResolutionBox", "ResolutionLbl", "Screen resolution:");
    label("ProfileBox", "ProfileLbl", "Current profile:");

    // The dialog's frame and its Profiles, Video and Sound pages.
    name("OkBtn", "OK");
    name("CancelBtn", "Cancel");
    name("ProfilesLst", "Profiles list");
    name("NewProfileEdt", "Profile name:");
    name("CreateProfileBtn", "Create");
    name("DeleteProfileBtn", "Delete selected profile");
    name("EffectsChk", "Enable special effects\n(smoke, dust, ice fragments)");
    name("CarDamageChk", "Enable car damage visualization");
    name("SoundVolumeBar", "Sound volume:");
    name("MusicVolumeBar", "Music volume:");
    name("SpeechVolumeBar", "Speech volume:");

    // The Input page: each list by its row's action and player.
    const char* const rows[][2] = {{"Left", "turn left"},          {"Right", "turn right"},
                                   {"Up", "accelerate"},           {"Down", "brake"},
                                   {"Offensive", "offensive weapon"}, {"Gadget", "gadget"},
                                   {"Defensive", "defensive weapon"}};
    for (int player = 1; player <= 2; ++player) {
        const QString p = QString("P%1").arg(player);
        const QString who = QString("Player %1 ").arg(player);
        label(p + "InputDeviceBox", p + "InputDeviceLbl", who + "input device");
        QTest::newRow(qPrintable(p + "Defaults")) << p + "Defaults" << false << "Reset to defaults";
        QTest::newRow(qPrintable(p + "MovementKeysGrp")) << p + "MovementKeysGrp" << false << who + "movement keys";
        QTest::newRow(qPrintable(p + "ActionKeysGrp")) << p + "ActionKeysGrp" << false << who + "action keys";
        for (const auto& [row, action] : rows)
            label(p + row + "Box", p + row + "Lbl", who + action);
    }
}

void TestAccessibility::everyControlIsNamed()
{
    QFETCH(QString, control);
    QFETCH(bool, byLabel);
    QFETCH(QString, expected);

    GameFolder game;
    Launcher launcher(game.ExePath());
    // The dialog as an opening leaves it, with the long label texts and the
    // loaded lists.
    launcher.dialog().LoadSettings();
    launcher.dialog().show();
    QVERIFY(QTest::qWaitForWindowExposed(&launcher.dialog(), StateTimeout));

    QCOMPARE(Announced(launcher.control(qPrintable(control)), byLabel), expected);
}

void TestAccessibility::pageTabsAreNamed()
{
    GameFolder game;
    Launcher launcher(game.ExePath());
    QTabBar* tabs = launcher.control<QTabWidget>("SettingsTabs")->tabBar();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(tabs);
    QVERIFY(iface);
    QStringList names;
    for (int i = 0; i < iface->childCount(); ++i)
        if (iface->child(i)->role() == QAccessible::PageTab)
            names << iface->child(i)->text(QAccessible::Name);
    QCOMPARE(names, QStringList({"Profiles", "Video", "Sound", "Input"}));
}

// With no profile the list has no entry to announce: it reads its label,
// not the title of the group around it.
void TestAccessibility::emptyProfileListReadsItsLabel()
{
    GameFolder game;
    QVERIFY(QFile::remove(game.Path("data/profiles/_Default.st")));
    Launcher launcher(game.ExePath());
    auto* box = launcher.control<QComboBox>("ProfileBox");
    QCOMPARE(box->count(), 0);
    QCOMPARE(Announced(box, false), QString("Current profile:"));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
