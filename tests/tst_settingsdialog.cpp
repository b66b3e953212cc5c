/*
 * Drives the launcher's settings dialog with simulated clicks, keys and list picks, and compares
 * what it shows, which message boxes it raises and what ends up in the settings file and the
 * profile folder. Each test builds its own GameFolder, fills it, then creates a Launcher on it and
 * opens the dialog from one of the launcher's buttons, so the files must be in place before the
 * Launcher exists. Work on the open dialog is done in a callback, which gathers values into locals
 * of the test, mostly compared after the dialog has closed. A click that raises a modal box does
 * not return until the box is answered, so the answer is arranged before the click. Tests with a
 * partner named _data run once for each row that partner supplies.
 */
#include "ElevationSupport.h"
#include "GameFiles.h"
#include "GuiTestSupport.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>

#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace GuiTest;
using TestFiles::Begun;
using TestFiles::Error;
using TestFiles::SystemSays;

namespace {

// Compared word for word with the text of the box that refuses a second joystick in transitions().
const QString OneJoystick("Only one joystick device can be selected");
// Both constants have the form PlayerState() returns, with the rows in page order. The last three
// are therefore Offensive, Gadget, Defensive, while the settings file lists Offensive, Defensive,
// Gadget.
const QString P1KeyboardDefaults("Keyboard|keys|LEFT,RIGHT,UP,DOWN,RCONTROL,RALT,RSHIFT");
const QString P2KeyboardDefaults("Keyboard|keys|D,G,R,F,3,1,2");

// These are the middle parts of widget names: "P1" + "Left" + "Box" gives P1LeftBox. Up and Down
// appear in the file as Accelerate and Brake. The order here fixes the order of texts in
// PlayerState(), so changing it breaks every expected state string.
const char* const Rows[] = {"Left", "Right", "Up", "Down", "Offensive", "Gadget", "Defensive"};

// One player's page state in a line: device text, layout, and the seven
// rows' texts in page order. The layout is "keys" when all rows show and
// the four action lists hold key names, "buttons" when LEFT, RIGHT and
// DOWN hide and the four hold button names, "mixed" otherwise.
QString PlayerState(QWidget* d, int player)
{
    const QString p = QString("P%1").arg(player);
    auto box = [&](const char* row) { return Child<QComboBox>(d, p + row + "Box"); };
    auto label = [&](const char* row) { return Child<QLabel>(d, p + row + "Lbl"); };
    // Hidden rows are read too, so the expected strings also pin the direction keys that a
    // joystick player keeps but does not see.
    QStringList texts;
    for (const char* row : Rows)
        texts << box(row)->currentText();
    // Both flags start true and the checks below can only clear them. They can't both survive,
    // because one wants the Left row shown and the other wants it hidden.
    bool keys = true, buttons = true;
    // These three lists hold the 159 key names in both layouts; only their visibility differs.
    // isHidden() reports an explicit hide, so the answer is the same when the Input page is not
    // the current tab, where isVisible() would be false for every row.
    for (const char* row : {"Left", "Right", "Down"}) {
        keys = keys && !box(row)->isHidden() && !label(row)->isHidden() && box(row)->count() == 159;
        buttons = buttons && box(row)->isHidden() && label(row)->isHidden() && box(row)->count() == 159;
    }
    // Up belongs to this group although it is a direction: with a joystick it takes a button.
    // These rows stay visible in both layouts and change their contents instead, 159 names
    // starting with ESCAPE or 32 starting with BUTTON01.
    for (const char* row : {"Up", "Offensive", "Gadget", "Defensive"}) {
        keys = keys && box(row)->count() == 159 && box(row)->itemText(0) == "ESCAPE";
        buttons = buttons && box(row)->count() == 32 && box(row)->itemText(0) == "BUTTON01";
        keys = keys && !label(row)->isHidden();
        buttons = buttons && !label(row)->isHidden();
    }
    const QString layout = keys ? "keys" : buttons ? "buttons" : "mixed";
    // Gives for example "Joystick|buttons|LEFT,RIGHT,BUTTON02,DOWN,BUTTON01,BUTTON04,BUTTON03".
    // One string per player lets a single comparison cover device, layout and all seven rows.
    return Child<QComboBox>(d, p + "InputDeviceBox")->currentText() + "|" + layout + "|" + texts.join(',');
}

#ifndef Q_OS_WIN
// Makes the profile folder read-only for an unprivileged user, and acts as
// "nobody" for as long as it lives: root may write anywhere, so only so does
// the file system refuse. The game folder must be reachable for that user.
// At its end the folder is writable again, or the temporary game folder
// could not be removed by an ordinary user.
class ReadOnlyFolderAsNobody {
public:
    // The order matters: the folder's mode is changed while the process still has its own rights,
    // and only then is the effective user switched. A failed check returns from the constructor
    // with the object complete, so the destructor still undoes what was done.
    explicit ReadOnlyFolderAsNobody(const GameFolder& game)
        : m_profiles(QFile::encodeName(game.Path("data/profiles")))
    {
        // QFileDevice permissions are hexadecimal digits for owner, user, group and other, so
        // 0x7755 matches the Unix mode 0755: others may enter and read the game folder but not
        // write there.
        QVERIFY(QFile::setPermissions(game.Path("."), QFileDevice::Permissions(0x7755)));
        QCOMPARE(::chmod(m_profiles.constData(), 0555), 0);
        // Only the effective user changes. The real user stays root, and that is what allows the
        // way back in the destructor. A run by an ordinary user skips this, since the mode 0555
        // already stops it.
        if (::geteuid() == 0)
            QCOMPARE(::seteuid(65534), 0);
    }
    // Undoes the constructor in reverse: first the rights, then the mode, because the substitute
    // user does not own the folder and could not change it. A failure here is only a warning, as a
    // destructor has no test result to return.
    ~ReadOnlyFolderAsNobody()
    {
        // Asks for the real user, which seteuid() left at 0. The effective one is 65534 at this
        // point, so geteuid() would miss the case.
        if (::getuid() == 0)
            (void)::seteuid(0);
        if (::chmod(m_profiles.constData(), 0755) != 0)
            qWarning("cannot make %s writable again: %s", m_profiles.constData(), strerror(errno));
    }
    // A copy's destructor would make the folder writable and restore root while the first object
    // still counts on the refusal.
    ReadOnlyFolderAsNobody(const ReadOnlyFolderAsNobody&) = delete;
    ReadOnlyFolderAsNobody& operator=(const ReadOnlyFolderAsNobody&) = delete;

private:
    // The folder's path in the file system's own encoding, as chmod() takes it. It is kept so that
    // the destructor can reach the folder without the GameFolder.
    QByteArray m_profiles;
};
#endif

} // namespace

// Qt Test calls the private slots one after the other and feeds each test from the slot of the
// same name with _data. The class has no fields, so nothing passes from one test or row to the
// next through it. A new test needs its declaration in this section, or it is not run.
class TestSettingsDialog : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test, so the look is applied before any dialog is
    // created.
    void initTestCase() { Application::ApplyLook(); }

    void newFileGetsSectionsInSaveOrder();
    void volumesAndOptions_data();
    void volumesAndOptions();
    void inputLoadAndSave_data();
    void inputLoadAndSave();
    void transitions_data();
    void transitions();
    void userChangesAreSaved();
    void closingWithoutOkWritesNothing_data();
    void closingWithoutOkWritesNothing();
    void enterKey_data();
    void enterKey();
    void createProfile_data();
    void createProfile();
    void deleteProfile();
    void deleteRemovesExactlyItsFile();
    void deleteRefused_data();
    void deleteRefused();
    void deletingCurrentProfile();
    void createdProfileSurvivesCancel();
    void failedSaveKeepsDialogOpen();
    void failedOkWritesNothing_data();
    void failedOkWritesNothing();
    void heldFileLosesNothing_data();
    void heldFileLosesNothing();
    void heldFileKeepsAPlayersKeysTogether_data();
    void heldFileKeepsAPlayersKeysTogether();
    void whereOnlyAnAdministratorMaySave_data();
    void whereOnlyAnAdministratorMaySave();
    void pagesAndPlace();
};

// Starts with no settings file, presses OK and then PLAY, and compares the whole file. OK lays
// down the sections up to [Player2], and PLAY adds to them. volumesAndOptions() expects only
// Effects and DamageCars in [Video] after OK, so Width, Height and Depth come with PLAY.
void TestSettingsDialog::newFileGetsSectionsInSaveOrder()
{
    GameFolder game;
    game.AddGame(game.Path("."));
    Launcher launcher(game.ExePath());
#ifndef Q_OS_WIN
    // Each command saves once: one new file moved over the old one.
    TestFiles::Replacements saves(game.IniPath());
    // Makes sure the counts below come from a watcher that really runs.
    QVERIFY(saves.IsWatching());
#endif
    // The callback runs while the dialog is open and closes it itself. A check that fails inside a
    // callback leaves only the callback, not the test function, which holds for all the callbacks
    // in these tests.
    InDialog(launcher, "SettingsBtn", [](TConfigFrm* d) {
        QTest::mouseClick(Child<QPushButton>(d, "OkBtn"), Qt::LeftButton);
        QVERIFY(!d->isVisible());
    });
#ifndef Q_OS_WIN
    QCOMPARE(saves.Count(), 1);
#endif
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);
#ifndef Q_OS_WIN
    // The count runs on from the first command: one replacement for OK and one for PLAY. A save
    // that wrote section by section would give more.
    QCOMPARE(saves.Count(), 2);
#endif
    // The full text is compared, so the order of sections and keys is part of the expectation. A
    // key added to the dialog or to PLAY has to be added here at its place.
    QCOMPARE(game.Ini(), Begun("[Audio]\nSoundVolume=500\nMusicVolume=800\nSpeechVolume=800\n"
                                    "[Video]\nEffects=0\nDamageCars=0\nWidth=640\nHeight=480\nDepth=16\n"
                                    "[Player1]\nInputType=Keyboard\nAccelerate=UP\nBrake=DOWN\nLeft=LEFT\n"
                                    "Right=RIGHT\nOffensive=RCONTROL\nDefensive=RSHIFT\nGadget=RALT\n"
                                    "[Player2]\nInputType=Keyboard\nAccelerate=R\nBrake=F\nLeft=D\n"
                                    "Right=G\nOffensive=3\nDefensive=2\nGadget=1\n"
                                    "[General]\nProfile=TORVA\n"));
    // The mark is waited for and not checked once, because the started game may create it some
    // time after the click has returned.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(game.Path("started.mark")), StateTimeout);
}

// Each row gives the file's text, the five values the dialog must show for it and the two sections
// after OK. Reading and writing are tied together: what is saved is the value shown, not the text
// that was in the file.
void TestSettingsDialog::volumesAndOptions_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QList<int>>("shown");  // sound, music, speech, effects, damage
    QTest::addColumn<QByteArray>("audio");  // written after OK
    QTest::addColumn<QByteArray>("video");

    // An empty ini means that no file is made, so these are the dialog's own defaults.
    QTest::newRow("defaults") << QByteArray() << QList<int>{500, 800, 800, 0, 0}
        << QByteArray("SoundVolume=500\nMusicVolume=800\nSpeechVolume=800\n") << QByteArray("Effects=0\nDamageCars=0\n");
    // Volumes run from 0 to 1000. 1500 is cut to 1000 and -20 raised to 0, while "abc" is no
    // number and gives the default 800. All three are written back corrected.
    QTest::newRow("out of range and no number")
        << QByteArray("[Audio]\nSoundVolume=1500\nMusicVolume=-20\nSpeechVolume=abc\n") << QList<int>{1000, 0, 800, 0, 0}
        << QByteArray("SoundVolume=1000\nMusicVolume=0\nSpeechVolume=800\n") << QByteArray("Effects=0\nDamageCars=0\n");
    // Only the number 1 switches an option on, so 2 shows as off and is saved as 0. DamageCars,
    // absent from the file, is written as well.
    QTest::newRow("2 is not on, a missing key is added")
        << QByteArray("[Video]\nEffects=2\n") << QList<int>{500, 800, 800, 0, 0}
        << QByteArray("SoundVolume=500\nMusicVolume=800\nSpeechVolume=800\n") << QByteArray("Effects=0\nDamageCars=0\n");
    // "01" and "$1" both read as 1 and "0x10" reads as 16. OK writes them back as plain decimal
    // numbers. [Audio] after [Video] in the file makes no difference to what is read.
    QTest::newRow("exactly 1 in its forms")
        << QByteArray("[Video]\nEffects=01\nDamageCars=$1\n[Audio]\nSoundVolume=0x10\n") << QList<int>{16, 800, 800, 1, 1}
        << QByteArray("SoundVolume=16\nMusicVolume=800\nSpeechVolume=800\n") << QByteArray("Effects=1\nDamageCars=1\n");
    QTest::newRow("yes and -1 are off")
        << QByteArray("[Video]\nEffects=yes\nDamageCars=-1\n") << QList<int>{500, 800, 800, 0, 0}
        << QByteArray("SoundVolume=500\nMusicVolume=800\nSpeechVolume=800\n") << QByteArray("Effects=0\nDamageCars=0\n");
}

// Opens the dialog, reads the widgets and presses OK without touching anything, so any change in
// the file comes from loading and saving alone.
void TestSettingsDialog::volumesAndOptions()
{
    QFETCH(QByteArray, ini);
    QFETCH(QList<int>, shown);
    QFETCH(QByteArray, audio);
    QFETCH(QByteArray, video);
    GameFolder game;
    // With an empty ini the file must be absent, not present and empty.
    if (!ini.isEmpty())
        game.SetIni(ini);
    Launcher launcher(game.ExePath());
    QList<int> seen;
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
        for (const char* bar : {"SoundVolumeBar", "MusicVolumeBar", "SpeechVolumeBar"})
            seen << Child<QScrollBar>(d, bar)->value();
        // Check states are stored as 0 or 1 so that one list holds all five values. The order of
        // the two loops must match the "shown" column.
        for (const char* check : {"EffectsChk", "CarDamageChk"})
            seen << int(Child<QCheckBox>(d, check)->isChecked());
        QTest::mouseClick(Child<QPushButton>(d, "OkBtn"), Qt::LeftButton);
    });
    // Compared after the dialog has closed: a check failing in the callback would leave it before
    // the click on OK.
    QCOMPARE(seen, shown);
    QCOMPARE(SectionText(game.Ini(), "[Audio]"), audio);
    QCOMPARE(SectionText(game.Ini(), "[Video]"), video);
}

// Each row gives a file, both players' states after loading and both sections after OK. In the
// saved text, keys that the file already had keep their place and spelling, and absent ones follow
// in the usual order. That is why the order of keys differs from row to row.
void TestSettingsDialog::inputLoadAndSave_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("player1");
    QTest::addColumn<QString>("player2");
    QTest::addColumn<QByteArray>("written1");
    QTest::addColumn<QByteArray>("written2");

    // The file's order of keys, which differs from the page order in P2KeyboardDefaults:
    // Accelerate (Up) comes first, and Defensive precedes Gadget.
    const QByteArray p2Defaults("InputType=Keyboard\nAccelerate=R\nBrake=F\nLeft=D\nRight=G\nOffensive=3\nDefensive=2\nGadget=1\n");
    QTest::newRow("no sections: keyboard defaults") << QByteArray()
        << P1KeyboardDefaults << P2KeyboardDefaults
        << QByteArray("InputType=Keyboard\nAccelerate=UP\nBrake=DOWN\nLeft=LEFT\nRight=RIGHT\nOffensive=RCONTROL\nDefensive=RSHIFT\nGadget=RALT\n")
        << p2Defaults;
    const QByteArray p1Defaults("InputType=Keyboard\nAccelerate=UP\nBrake=DOWN\nLeft=LEFT\nRight=RIGHT\nOffensive=RCONTROL\nDefensive=RSHIFT\nGadget=RALT\n");
    // Names are matched without regard to letter case, and the values are saved in the dialog's
    // spelling: "left=a" becomes "left=A", with the key itself unchanged. Accelerate keeps
    // BUTTON05 because it is in the file; the other three actions get BUTTON01, BUTTON03 and
    // BUTTON04.
    QTest::newRow("names in small letters, missing buttons take the joystick defaults")
        << QByteArray("[player1]\ninputtype=joystick\naccelerate=button05\nleft=a\n")
        << "Joystick|buttons|A,RIGHT,BUTTON05,DOWN,BUTTON01,BUTTON04,BUTTON03" << P2KeyboardDefaults
        << QByteArray("inputtype=Joystick\naccelerate=BUTTON05\nleft=A\nBrake=DOWN\nRight=RIGHT\nOffensive=BUTTON01\nDefensive=BUTTON03\nGadget=BUTTON04\n")
        << p2Defaults;
    // "Gamepad" is no known device, so the player becomes a keyboard player, and the name "NOPE"
    // gives way to LEFT. The lines are corrected where they stand, so Offensive and Left stay
    // ahead of Accelerate.
    QTest::newRow("unknown device and names: keyboard and its defaults")
        << QByteArray("[Player1]\nInputType=Gamepad\nOffensive=rcontrol\nLeft=NOPE\n")
        << P1KeyboardDefaults << P2KeyboardDefaults
        << QByteArray("InputType=Keyboard\nOffensive=RCONTROL\nLeft=LEFT\nAccelerate=UP\nBrake=DOWN\nRight=RIGHT\nDefensive=RSHIFT\nGadget=RALT\n")
        << p2Defaults;
    // The three hidden directions keep the player's keyboard defaults, LEFT, RIGHT and DOWN. Only
    // Up, Offensive, Gadget and Defensive get buttons.
    QTest::newRow("joystick with only its device")
        << QByteArray("[Player1]\nInputType=Joystick\n")
        << "Joystick|buttons|LEFT,RIGHT,BUTTON02,DOWN,BUTTON01,BUTTON04,BUTTON03" << P2KeyboardDefaults
        << QByteArray("InputType=Joystick\nAccelerate=BUTTON02\nBrake=DOWN\nLeft=LEFT\nRight=RIGHT\nOffensive=BUTTON01\nDefensive=BUTTON03\nGadget=BUTTON04\n")
        << p2Defaults;
    // An empty value counts like a missing one: "Gadget=" becomes 1 for player 2, and an empty
    // InputType becomes Keyboard. RCONTROL is accepted for player 2 although player 1 has it as
    // well.
    QTest::newRow("key names in small letters, empty values, empty device")
        << QByteArray("[Player2]\nInputType=keyboard\nOffensive=rcontrol\nGadget=\n[Player1]\nInputType=\n")
        << P1KeyboardDefaults << "Keyboard|keys|D,G,R,F,RCONTROL,1,2"
        << p1Defaults
        << QByteArray("InputType=Keyboard\nOffensive=RCONTROL\nGadget=1\nAccelerate=R\nBrake=F\nLeft=D\nRight=G\nDefensive=2\n");
    // A name has to fit the kind of its row. SPACE is no button, so Offensive becomes BUTTON01;
    // BUTTON01 is no key, so Left becomes LEFT. Player 2 has no device in the file and counts as
    // Keyboard, where BUTTON05 gives way to R.
    QTest::newRow("names of the other device give way to the defaults")
        << QByteArray("[Player1]\nInputType=Joystick\nOffensive=SPACE\nLeft=BUTTON01\n[Player2]\nAccelerate=BUTTON05\n")
        << "Joystick|buttons|LEFT,RIGHT,BUTTON02,DOWN,BUTTON01,BUTTON04,BUTTON03" << P2KeyboardDefaults
        << QByteArray("InputType=Joystick\nOffensive=BUTTON01\nLeft=LEFT\nAccelerate=BUTTON02\nBrake=DOWN\nRight=RIGHT\nDefensive=BUTTON03\nGadget=BUTTON04\n")
        << QByteArray("Accelerate=R\nInputType=Keyboard\nBrake=F\nLeft=D\nRight=G\nOffensive=3\nDefensive=2\nGadget=1\n");
    // The rule of one joystick applies to a pick, not to loading or OK: a file with two joysticks
    // is shown and saved as it is. Player 2's hidden rows show that player's own keys, D, G and F.
    QTest::newRow("both joysticks load without a message")
        << QByteArray("[Player1]\nInputType=JOYSTICK\nOffensive=BUTTON09\n[Player2]\nInputType=Joystick\nGadget=BUTTON32\n")
        << "Joystick|buttons|LEFT,RIGHT,BUTTON02,DOWN,BUTTON09,BUTTON04,BUTTON03"
        << "Joystick|buttons|D,G,BUTTON02,F,BUTTON01,BUTTON32,BUTTON03"
        << QByteArray("InputType=Joystick\nOffensive=BUTTON09\nAccelerate=BUTTON02\nBrake=DOWN\nLeft=LEFT\nRight=RIGHT\nDefensive=BUTTON03\nGadget=BUTTON04\n")
        << QByteArray("InputType=Joystick\nGadget=BUTTON32\nAccelerate=BUTTON02\nBrake=F\nLeft=D\nRight=G\nOffensive=BUTTON01\nDefensive=BUTTON03\n");
}

// Takes both states before pressing OK, then compares the two sections. A row therefore tells
// apart a value that was read wrongly from one that was saved wrongly.
void TestSettingsDialog::inputLoadAndSave()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, player1);
    QFETCH(QString, player2);
    QFETCH(QByteArray, written1);
    QFETCH(QByteArray, written2);
    GameFolder game;
    if (!ini.isEmpty())
        game.SetIni(ini);
    Launcher launcher(game.ExePath());
    QStringList states;
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
        states << PlayerState(d, 1) << PlayerState(d, 2);
        QTest::mouseClick(Child<QPushButton>(d, "OkBtn"), Qt::LeftButton);
    });
    QCOMPARE(states, QStringList({player1, player2}));
    QCOMPARE(SectionText(game.Ini(), "[Player1]"), written1);
    QCOMPARE(SectionText(game.Ini(), "[Player2]"), written2);
}

// Each row loads a file, carries out the actions in order and gives the messages and states that
// must follow. "P1.Left:Z" picks Z in that row, "P1:Joystick" picks the device and "P1:reset"
// resets the player's controls. Many files hold values that differ from both the edit and the
// default, so the result shows which of the three won.
void TestSettingsDialog::transitions_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("player1");
    QTest::addColumn<QString>("player2");
    // What OK then writes to [Player1] and [Player2]; where empty, the
    // dialog is cancelled and the file must stay as it was.
    QTest::addColumn<QByteArray>("written1");
    QTest::addColumn<QByteArray>("written2");

    // Shared by the rows in which player 1 starts as a joystick player with no bindings of its own
    // in the file.
    const QString p1JoystickDefaults("Joystick|buttons|LEFT,RIGHT,BUTTON02,DOWN,BUTTON01,BUTTON04,BUTTON03");
    // A pick of Joystick reads the player's bindings from the file again: the edit Z is lost and
    // the stored A comes back. The four action rows then get their button defaults.
    QTest::newRow("pick Joystick: stored values, then the joystick defaults")
        << QByteArray("[Player1]\nInputType=Keyboard\nLeft=A\n") << QStringList{"P1.Left:Z", "P1:Joystick"} << QStringList{}
        << "Joystick|buttons|A,RIGHT,BUTTON02,DOWN,BUTTON01,BUTTON04,BUTTON03" << P2KeyboardDefaults
        << QByteArray() << QByteArray();
    // A refused pick leaves a player who was on the keyboard as before: W, chosen just before,
    // survives and is saved as Accelerate.
    QTest::newRow("second joystick refused: keyboard rows keep their edits")
        << QByteArray("[Player1]\nInputType=Joystick\n") << QStringList{"P2.Up:W", "P2:Joystick"} << QStringList{OneJoystick}
        << p1JoystickDefaults << "Keyboard|keys|D,G,W,F,3,1,2"
        << QByteArray("InputType=Joystick\nAccelerate=BUTTON02\nBrake=DOWN\nLeft=LEFT\nRight=RIGHT\nOffensive=BUTTON01\nDefensive=BUTTON03\nGadget=BUTTON04\n")
        << QByteArray("InputType=Keyboard\nAccelerate=W\nBrake=F\nLeft=D\nRight=G\nOffensive=3\nDefensive=2\nGadget=1\n");
    // Unlike Joystick, a pick of Keyboard does not go back to the file: the stored Q is dropped
    // for LEFT, along with BUTTON07.
    QTest::newRow("pick Keyboard: all seven keyboard defaults")
        << QByteArray("[Player1]\nInputType=Joystick\nAccelerate=BUTTON07\nLeft=Q\n") << QStringList{"P1:Keyboard"} << QStringList{}
        << P1KeyboardDefaults << P2KeyboardDefaults << QByteArray() << QByteArray();
    // Picking the device that is already set still acts as a pick. Both the stored A and the
    // edited B give way to D and G.
    QTest::newRow("Keyboard picked again resets too")
        << QByteArray("[Player2]\nLeft=A\n") << QStringList{"P2.Right:B", "P2:Keyboard"} << QStringList{}
        << P1KeyboardDefaults << P2KeyboardDefaults << QByteArray() << QByteArray();
    // Reset means the built-in defaults, not the file's values: Left returns to D and not to the
    // stored A.
    QTest::newRow("reset a keyboard player")
        << QByteArray("[Player2]\nLeft=A\nGadget=SPACE\n") << QStringList{"P2.Right:B", "P2:reset"} << QStringList{}
        << P1KeyboardDefaults << P2KeyboardDefaults << QByteArray() << QByteArray();
    // Reset leaves the rows that a joystick player cannot see: A, B and C stay. Up goes from
    // BUTTON10 to the default BUTTON02, not to the stored BUTTON09.
    QTest::newRow("reset a joystick player: four rows only")
        << QByteArray("[Player1]\nInputType=Joystick\nLeft=A\nRight=B\nBrake=C\nAccelerate=BUTTON09\n")
        << QStringList{"P1.Up:BUTTON10", "P1:reset"} << QStringList{}
        << "Joystick|buttons|A,B,BUTTON02,C,BUTTON01,BUTTON04,BUTTON03" << P2KeyboardDefaults
        << QByteArray() << QByteArray();
    // Shows both steps of a joystick pick. Left is A from the file, so the bindings were read
    // again; Up is BUTTON02, neither the picked BUTTON06 nor the stored BUTTON05, so the four
    // action rows were reset after that. The player's own joystick does not count against the
    // rule.
    QTest::newRow("the only joystick picked again reloads and resets")
        << QByteArray("[Player1]\nInputType=Joystick\nAccelerate=BUTTON05\nLeft=A\n")
        << QStringList{"P1.Up:BUTTON06", "P1:Joystick"} << QStringList{}
        << "Joystick|buttons|A,RIGHT,BUTTON02,DOWN,BUTTON01,BUTTON04,BUTTON03" << P2KeyboardDefaults
        << QByteArray() << QByteArray();
    // The unknown device has already become Keyboard on loading, so reset covers all seven rows,
    // including the edited Z. On saving, Left and Accelerate keep their early places in the
    // section.
    QTest::newRow("unknown device: a keyboard player, reset gives keyboard defaults")
        << QByteArray("[Player1]\nInputType=Gamepad\nLeft=A\nAccelerate=BUTTON05\n") << QStringList{"P1.Right:Z", "P1:reset"} << QStringList{}
        << P1KeyboardDefaults << P2KeyboardDefaults
        << QByteArray("InputType=Keyboard\nLeft=LEFT\nAccelerate=UP\nBrake=DOWN\nRight=RIGHT\nOffensive=RCONTROL\nDefensive=RSHIFT\nGadget=RALT\n")
        << QByteArray("InputType=Keyboard\nAccelerate=R\nBrake=F\nLeft=D\nRight=G\nOffensive=3\nDefensive=2\nGadget=1\n");
    // The rule looks at the device shown, not at the text in the file. Player 1 shows Keyboard, so
    // player 2 may take the joystick without a message.
    QTest::newRow("unknown device counts as Keyboard for the rule")
        << QByteArray("[Player1]\nInputType=Gamepad\n") << QStringList{"P2:Joystick"} << QStringList{}
        << P1KeyboardDefaults << "Joystick|buttons|D,G,BUTTON02,F,BUTTON01,BUTTON04,BUTTON03"
        << QByteArray("InputType=Keyboard\nAccelerate=UP\nBrake=DOWN\nLeft=LEFT\nRight=RIGHT\nOffensive=RCONTROL\nDefensive=RSHIFT\nGadget=RALT\n")
        << QByteArray("InputType=Joystick\nAccelerate=BUTTON02\nBrake=F\nLeft=D\nRight=G\nOffensive=BUTTON01\nDefensive=BUTTON03\nGadget=BUTTON04\n");
    // Both players load as joysticks, and picking the joystick again for player 2 is refused
    // because player 1 has one. Player 2 then turns into a keyboard player loaded from the file: A
    // fits a key row and stays, while the stored buttons and the edited BUTTON09 give way to R, 3,
    // 1 and 2.
    QTest::newRow("refused pick: joystick rows load as a keyboard player")
        << QByteArray("[Player1]\nInputType=Joystick\nAccelerate=BUTTON05\nOffensive=BUTTON06\nGadget=BUTTON07\nDefensive=BUTTON08\n"
                      "[Player2]\nInputType=Joystick\nLeft=A\nAccelerate=BUTTON05\nOffensive=BUTTON06\nGadget=BUTTON07\nDefensive=BUTTON08\n")
        << QStringList{"P2.Up:BUTTON09", "P2:Joystick"} << QStringList{OneJoystick}
        << "Joystick|buttons|LEFT,RIGHT,BUTTON05,DOWN,BUTTON06,BUTTON07,BUTTON08" << "Keyboard|keys|A,G,R,F,3,1,2"
        << QByteArray("InputType=Joystick\nAccelerate=BUTTON05\nOffensive=BUTTON06\nGadget=BUTTON07\nDefensive=BUTTON08\nBrake=DOWN\nLeft=LEFT\nRight=RIGHT\n")
        << QByteArray("InputType=Keyboard\nLeft=A\nAccelerate=R\nOffensive=3\nGadget=1\nDefensive=2\nBrake=F\nRight=G\n");
    // After the refusal the player is a real keyboard player, so reset also takes the Left row
    // from A back to D. For a joystick player it would have left it.
    QTest::newRow("reset after the refused pick")
        << QByteArray("[Player1]\nInputType=Joystick\n[Player2]\nInputType=Joystick\nLeft=A\nAccelerate=BUTTON03\n")
        << QStringList{"P2:Joystick", "P2:reset"} << QStringList{OneJoystick}
        << p1JoystickDefaults << P2KeyboardDefaults << QByteArray() << QByteArray();
    // Here the edit B, made after the refusal, is dropped by the pick of Keyboard as any other
    // edit would be.
    QTest::newRow("Keyboard picked after the refused pick")
        << QByteArray("[Player1]\nInputType=Joystick\n[Player2]\nInputType=Joystick\nLeft=A\n")
        << QStringList{"P2:Joystick", "P2.Left:B", "P2:Keyboard"} << QStringList{OneJoystick}
        << p1JoystickDefaults << P2KeyboardDefaults << QByteArray() << QByteArray();
}

// Loads the row's file, performs its actions and takes both states before closing the dialog. The
// file is checked last, since it depends on how the dialog was closed.
void TestSettingsDialog::transitions()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, messages);
    QFETCH(QString, player1);
    QFETCH(QString, player2);
    QFETCH(QByteArray, written1);
    QFETCH(QByteArray, written2);
    GameFolder game;
    game.SetIni(ini);
    Launcher launcher(game.ExePath());
    QList<BoxSeen> seen;
    QStringList states;
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
        for (const QString& action : actions)
            Act(d, action, &seen);
        states << PlayerState(d, 1) << PlayerState(d, 2);
        // An empty "written1" selects Cancel. A row that expects a save must therefore fill both
        // columns.
        QTest::mouseClick(Child<QPushButton>(d, written1.isEmpty() ? "CancelBtn" : "OkBtn"), Qt::LeftButton);
    });
    QStringList texts;
    for (const BoxSeen& box : seen) {
        texts << box.text;
        QCOMPARE(box.caption, QString("Error"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    // Comparing the whole list finds a message that is missing, one too many or one out of order.
    // Rows with an empty list demand that no box appeared.
    QCOMPARE(texts, messages);
    QCOMPARE(states, QStringList({player1, player2}));
    if (written1.isEmpty()) {
        // After Cancel the file must match byte for byte, though the actions changed what the
        // pages showed.
        QCOMPARE(game.Ini(), ini);
    } else {
        QCOMPARE(SectionText(game.Ini(), "[Player1]"), written1);
        QCOMPARE(SectionText(game.Ini(), "[Player2]"), written2);
    }
}

// Changes values on three pages with keys, clicks and picks, then presses OK once. It starts
// without a file, so what was left alone must appear with its default.
void TestSettingsDialog::userChangesAreSaved()
{
    GameFolder game;
    Launcher launcher(game.ExePath());
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
        auto key = [&](const char* bar, Qt::Key k) { PressKey(Child(d, bar), k); };
        // The page is brought to the front first, so that the keys go to a bar that is showing.
        Child<QTabWidget>(d, "SettingsTabs")->setCurrentIndex(TConfigFrm::SoundPage);
        // End and Home take the bars to their limits, 1000 and 0.
        key("SoundVolumeBar", Qt::Key_End);
        key("MusicVolumeBar", Qt::Key_Home);
        // From the default 800 the four keys give 801, 802, 803 and 802. PageDown moves by one
        // like an arrow key; a larger page step would show in the saved 802.
        key("SpeechVolumeBar", Qt::Key_Right);
        key("SpeechVolumeBar", Qt::Key_Right);
        key("SpeechVolumeBar", Qt::Key_PageDown);
        key("SpeechVolumeBar", Qt::Key_Left);
        Child<QTabWidget>(d, "SettingsTabs")->setCurrentIndex(TConfigFrm::VideoPage);
        // The point picks a spot near the left edge of the check box; without it mouseClick()
        // would aim at the widget's centre.
        QTest::mouseClick(Child(d, "EffectsChk"), Qt::LeftButton, {}, QPoint(8, 20));
        Child<QTabWidget>(d, "SettingsTabs")->setCurrentIndex(TConfigFrm::InputPage);
        QList<BoxSeen> seen;
        // Left and Right both get A. The dialog accepts one key for two actions and saves it
        // twice.
        Act(d, "P1.Left:A", &seen);
        Act(d, "P1.Right:A", &seen);
        // The device comes before the button: the pick fills the Gadget list with button names and
        // resets it, so the other order would lose BUTTON12.
        Act(d, "P2:Joystick", &seen);
        Act(d, "P2.Gadget:BUTTON12", &seen);
        QTest::mouseClick(Child<QPushButton>(d, "OkBtn"), Qt::LeftButton);
    });
    const QByteArray file = game.Ini();
    QCOMPARE(SectionText(file, "[Audio]"), QByteArray("SoundVolume=1000\nMusicVolume=0\nSpeechVolume=802\n"));
    QCOMPARE(SectionText(file, "[Video]"), QByteArray("Effects=1\nDamageCars=0\n"));
    QCOMPARE(SectionText(file, "[Player1]"),
             QByteArray("InputType=Keyboard\nAccelerate=UP\nBrake=DOWN\nLeft=A\nRight=A\nOffensive=RCONTROL\nDefensive=RSHIFT\nGadget=RALT\n"));
    QCOMPARE(SectionText(file, "[Player2]"),
             QByteArray("InputType=Joystick\nAccelerate=BUTTON02\nBrake=F\nLeft=D\nRight=G\nOffensive=BUTTON01\nDefensive=BUTTON03\nGadget=BUTTON12\n"));
}

// The text chooses the branch in the test. Any text other than "cancel" and "escape" closes the
// window directly.
void TestSettingsDialog::closingWithoutOkWritesNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("Esc") << "escape";
    QTest::newRow("close box") << "close";
}

// The stored 1500 lies above the range, so the dialog shows 1000 from the start. The file must
// keep 1500 all the same: correcting a value on loading is no reason to write it.
void TestSettingsDialog::closingWithoutOkWritesNothing()
{
    QFETCH(QString, how);
    GameFolder game;
    const QByteArray ini("[Audio]\nSoundVolume=1500\n[Player1]\nInputType=Keyboard\n");
    game.SetIni(ini);
    Launcher launcher(game.ExePath());
    // The second opening must show 1000 again and not the 3 set in the first, so the dialog has to
    // load its values anew each time.
    for (int opening = 0; opening < 2; ++opening) {
        // No volume is -1, so the comparison with 1000 fails if the callback did not run.
        int shown = -1;
        InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
            shown = Child<QScrollBar>(d, "SoundVolumeBar")->value();
            Child<QScrollBar>(d, "SoundVolumeBar")->setValue(3);
            QList<BoxSeen> seen;
            Act(d, "P1:Joystick", &seen);
            if (how == "cancel")
                QTest::mouseClick(Child<QPushButton>(d, "CancelBtn"), Qt::LeftButton);
            else if (how == "escape")
                PressKey(Child(d, "P1InputDeviceBox"), Qt::Key_Escape);
            else
                QVERIFY(d->close());
            QVERIFY(!d->isVisible());
        });
        QCOMPARE(shown, 1000);
        QCOMPARE(game.Ini(), ini);
    }
}

// "savedAndClosed" stands for the effect of OK, "created" for that of Create. The Cancel row has
// both false, yet the dialog closes there, which the test handles by name.
void TestSettingsDialog::enterKey_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("savedAndClosed");
    QTest::addColumn<bool>("created");
    // Enter in the name field acts as OK even with a name typed in. A profile comes only from the
    // Create button.
    QTest::newRow("in the name field: OK, no profile") << "NewProfileEdt" << true << false;
    QTest::newRow("in the profile list") << "ProfilesLst" << true << false;
    QTest::newRow("on Create") << "CreateProfileBtn" << false << true;
    QTest::newRow("on Cancel") << "CancelBtn" << false << false;
}

// Types a name, puts the focus on the row's widget and presses Enter. The name is there in every
// row, so a profile created by mistake would be found.
void TestSettingsDialog::enterKey()
{
    QFETCH(QString, focus);
    QFETCH(bool, savedAndClosed);
    QFETCH(bool, created);
    GameFolder game;
    Launcher launcher(game.ExePath());
    bool closed = false;
    InDialog(launcher, "ProfilesBtn", [&](TConfigFrm* d) {
        TypeText(Child(d, "NewProfileEdt"), "Zed");
        PressKey(Child(d, focus), Qt::Key_Return);
        closed = !d->isVisible();
    });
    QCOMPARE(closed, savedAndClosed || focus == "CancelBtn");
    // There is no file at first, and OK writes all the sections, so [Player2] tells whether a save
    // took place.
    QCOMPARE(game.Ini().contains("[Player2]"), savedAndClosed);
    QCOMPARE(game.HasProfile("Zed"), created);

    // The name field keeps its text for the next opening.
    QString kept;
    InDialog(launcher, "ProfilesBtn", [&](TConfigFrm* d) {
        kept = Child<QLineEdit>(d, "NewProfileEdt")->text();
        QTest::mouseClick(Child<QPushButton>(d, "CancelBtn"), Qt::LeftButton);
    });
    QCOMPARE(kept, QString("Zed"));
}

// Each row is a name, something done to the folder, the message expected and whether a file
// appears. An empty message means success. Refused names stand beside close neighbours that are
// accepted, so a rule made too wide fails as well as one made too narrow.
void TestSettingsDialog::createProfile_data()
{
    QTest::addColumn<QString>("name");
    // What happens to the profile folder once the list is filled: "no
    // template", "no folder", "read-only" or "made meanwhile" (a file of the
    // name appears).
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("fileMade");

    const QString invalid("You must enter valid profile name");
    const QString exists("Profile with specified name already exists");
    QTest::newRow("empty") << "" << "" << invalid << false;
    // _Default.st is the file that new profiles are made from, so its name is not for a player, in
    // any letter case.
    QTest::newRow("_Default") << "_Default" << "" << invalid << false;
    QTest::newRow("_dEfAuLt") << "_dEfAuLt" << "" << invalid << false;
    // Slash, backslash and colon have a meaning in paths: "a/b" would name a file in another
    // folder.
    QTest::newRow("slash") << "a/b" << "" << invalid << false;
    QTest::newRow("backslash") << "a\\b" << "" << invalid << false;
    QTest::newRow("colon") << "c:x" << "" << invalid << false;
    QTest::newRow("control character") << "Bob\tX" << "" << invalid << false;
    // The name also ends up as a value in the settings file. There this one would read as
    // "Profile=Bob" followed by a [Video] section.
    QTest::newRow("line break") << "Bob\n[Video]" << "" << invalid << false;
    QTest::newRow("leading blank") << " Amy" << "" << invalid << false;
    QTest::newRow("trailing blank") << "Amy " << "" << invalid << false;
    // A file with such a name is hidden on Unix. The test lists hidden files too, so one made by
    // mistake would be noticed.
    QTest::newRow("leading dot") << ".ghost" << "" << invalid << false;
    QTest::newRow("less than") << "a<b" << "" << invalid << false;
    QTest::newRow("greater than") << "a>b" << "" << invalid << false;
    QTest::newRow("double quote") << "say \"hi\"" << "" << invalid << false;
    QTest::newRow("bar") << "a|b" << "" << invalid << false;
    QTest::newRow("question mark") << "who?" << "" << invalid << false;
    QTest::newRow("asterisk") << "star*" << "" << invalid << false;
#ifdef Q_OS_WIN
    // The game reads names in the ANSI code page: what it holds is taken,
    // what it lacks is refused.
    QTest::newRow("letter of the code page") << "Zo\u00eb" << "" << QString() << true;
    QTest::newRow("letter outside the code page") << "\u03a9mega" << "" << invalid << false;
#else
    QTest::newRow("letter outside ASCII") << "Zo\u00eb" << "" << invalid << false;
#endif
    // DEL has the code 127, above the printable ASCII characters, so a test for codes below 32
    // would let it through.
    QTest::newRow("DEL") << "Bob\x7f" << "" << invalid << false;
    // The game's functions would read the name without its quotes, and
    // Windows would open a device for these names, whatever follows a ".".
    QTest::newRow("quotes at both ends") << "'Bob'" << "" << invalid << false;
    QTest::newRow("NUL") << "NUL" << "" << invalid << false;
    QTest::newRow("con in small letters") << "con" << "" << invalid << false;
    QTest::newRow("device with an extension") << "nul.x" << "" << invalid << false;
    QTest::newRow("COM9") << "COM9" << "" << invalid << false;
    QTest::newRow("Lpt1") << "Lpt1" << "" << invalid << false;
    QTest::newRow("Aux") << "Aux" << "" << invalid << false;
    QTest::newRow("PRN") << "PRN" << "" << invalid << false;
    // The list holds "Bob". Names are compared without regard to letter case, and the answer is
    // that the profile exists, not that the name is invalid.
    QTest::newRow("listed in other letter case") << "bob" << "" << exists << false;
    // From here on come names that touch a rule without breaking it: blanks and dots inside, more
    // after _Default, a quote at one end only, and COM10 and NULL, which go beyond the device
    // names by one character.
    QTest::newRow("blanks and dots inside") << "Amy Lee v.2" << "" << QString() << true;
    QTest::newRow("_Default with more") << "_Default2" << "" << QString() << true;
    QTest::newRow("punctuation that Windows takes") << "~Amy's [team] #1 (a+b=c)!" << "" << QString() << true;
    QTest::newRow("a quote at one end") << "'Bob" << "" << QString() << true;
    QTest::newRow("longer than a device name") << "NULL" << "" << QString() << true;
    QTest::newRow("COM10") << "COM10" << "" << QString() << true;
    // The name is not in the list, which was filled earlier, so only the file itself can reveal
    // the clash. It must be reported and not overwritten.
    QTest::newRow("file made meanwhile") << "Amy" << "made meanwhile" << exists << false;
    // A missing template is a missing file, while a missing folder in the next row is a missing
    // path. The message passes on the system's reason in both cases.
    QTest::newRow("no template") << "Amy" << "no template"
                                 << "Cannot create profile \"Amy\": " + SystemSays(Error::NotFound) + "." << false;
    QTest::newRow("no profile folder") << "Amy" << "no folder"
                                       << "Cannot create profile \"Amy\": " + SystemSays(Error::PathNotFound) + "." << false;
#ifndef Q_OS_WIN
    QTest::newRow("read-only folder") << "Amy" << "read-only" << "Cannot create profile \"Amy\": Permission denied." << false;
    // 300 letters exceed the 255 bytes that common Linux file systems allow for one name. The name
    // passes the dialog's own rules, so the refusal comes from the system.
    const QString tooLong(300, 'x');
    QTest::newRow("name too long") << tooLong << "" << "Cannot create profile \"" + tooLong + "\": File name too long." << false;
#endif
}

// Sets up the condition while the dialog is open, presses Create once and compares list,
// selection, name field, folder and settings file. In every row Bob stays selected and the field
// keeps its text, whether the command worked or not.
void TestSettingsDialog::createProfile()
{
    QFETCH(QString, name);
    QFETCH(QString, condition);
    QFETCH(QString, message);
    QFETCH(bool, fileMade);
    GameFolder game;
    game.AddProfiles({"Bob"});
    game.SetIni("[General]\nProfile=Bob\n");
    Launcher launcher(game.ExePath());
    QStringList filesBefore;
    QList<BoxSeen> seen;
    QStringList before, after;
    QString selected, fieldText;
    InDialog(launcher, "ProfilesBtn", [&](TConfigFrm* d) {
        auto* list = Child<QListWidget>(d, "ProfilesLst");
        for (int i = 0; i < list->count(); ++i)
            before << list->item(i)->text();
        // The text is set and not typed, because a typed line break would act as Enter and press
        // OK.
        Child<QLineEdit>(d, "NewProfileEdt")->setText(name);
        // The conditions come after the dialog has filled its list, so they stand for changes made
        // by others meanwhile. The relative paths rely on the game folder being the current
        // folder.
        if (condition == "no template")
            QVERIFY(QFile::remove("data/profiles/_Default.st"));
        if (condition == "no folder")
            QVERIFY(QDir("data/profiles").removeRecursively());
        if (condition == "made meanwhile")
            WriteBytes("data/profiles/" + name + ".st", "progress");
        // Listed after the condition took effect, so that files removed or added by the test are
        // not put down to Create. Hidden files are included.
        filesBefore = QDir("data/profiles").entryList(QDir::Files | QDir::Hidden);
        {
#ifndef Q_OS_WIN
            // Held in an optional because only one row needs it, and built in place because it
            // can't be copied. The block ends its life right after the click, so the rest of the
            // test has its usual rights again.
            std::optional<ReadOnlyFolderAsNobody> nobody;
            if (condition == "read-only")
                nobody.emplace(game);
#endif
            // Arranged before the click, as the box would hold the click up. When Create succeeds
            // no box comes, and the timer is deleted so that it can't answer a later one. If the
            // timer is already gone, the QPointer is null and the delete does nothing.
            QPointer<QTimer> answer = AnswerBox(QMessageBox::Ok, &seen);
            QTest::mouseClick(Child<QPushButton>(d, "CreateProfileBtn"), Qt::LeftButton);
            delete answer.data();
        }
        for (int i = 0; i < list->count(); ++i)
            after << list->item(i)->text();
        const auto items = list->selectedItems();
        // A count other than one is turned into a text such as "<0 selected>", so the comparison
        // below fails with a clear reason and items[0] is read only when it exists.
        selected = items.size() == 1 ? items[0]->text() : QString("<%1 selected>").arg(items.size());
        fieldText = Child<QLineEdit>(d, "NewProfileEdt")->text();
        QTest::mouseClick(Child<QPushButton>(d, "CancelBtn"), Qt::LeftButton);
    });
    if (message.isEmpty()) {
        QVERIFY(seen.isEmpty());
        // The new profile goes to the end of the list and is not sorted in.
        QCOMPARE(after, before + QStringList{name});
    } else {
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].text, message);
        QCOMPARE(seen[0].caption, QString("Error"));
        QCOMPARE(seen[0].icon, QMessageBox::NoIcon);
        QCOMPARE(seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(after, before);
    }
    QCOMPARE(selected, QString("Bob"));
    QCOMPARE(fieldText, name);
    QStringList filesAfter = QDir("data/profiles").entryList(QDir::Files | QDir::Hidden);
    // Only the file of the new name may be added. Both lists are sorted before the comparison,
    // because the name is appended here while the folder gives its own order.
    QStringList expectedFiles = filesBefore + (fileMade ? QStringList{name + ".st"} : QStringList{});
    filesAfter.sort();
    expectedFiles.sort();
    QCOMPARE(filesAfter, expectedFiles);
    if (condition == "made meanwhile")
        QCOMPARE(ReadBytes("data/profiles/" + name + ".st"), QByteArray("progress"));
    // Create leaves the settings file alone: the stored profile is still Bob.
    QCOMPARE(game.Ini(), QByteArray("[General]\nProfile=Bob\n"));
}

// Goes through four presses of Delete in one opening: nothing selected, answered No, answered Yes,
// and again nothing selected. The boxes are gathered in order and checked at the end.
void TestSettingsDialog::deleteProfile()
{
    GameFolder game;
    game.AddProfiles({"Amy", "Bob", "Cid"});
    // The stored name matches no profile, so the dialog opens without a selection.
    game.SetIni("[General]\nProfile=Nobody\n");
    Launcher launcher(game.ExePath());
    QList<BoxSeen> seen;
    QStringList remaining;
    InDialog(launcher, "ProfilesBtn", [&](TConfigFrm* d) {
        auto* list = Child<QListWidget>(d, "ProfilesLst");
        auto* deleteBtn = Child<QPushButton>(d, "DeleteProfileBtn");
        QVERIFY(list->selectedItems().isEmpty());

        // The focus alone selects nothing.
        Focus(list);
        AnswerBox(QMessageBox::Ok, &seen);
        QTest::mouseClick(deleteBtn, Qt::LeftButton);

        // Pick Bob, answer No, then Yes.
        const QListWidgetItem* bob = list->findItems("Bob", Qt::MatchExactly).value(0);
        QVERIFY(bob);
        // Rows are painted on the viewport and visualItemRect() is in its coordinates, so the
        // click goes there and not to the list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(bob).center());
        QCOMPARE(list->selectedItems().value(0)->text(), QString("Bob"));
        AnswerBox(QMessageBox::No, &seen);
        QTest::mouseClick(deleteBtn, Qt::LeftButton);
        QVERIFY(game.HasProfile("Bob"));
        // One arranged answer serves one box, so each press of Delete needs its own. After this
        // one the item behind "bob" is gone, and the pointer must not be used again.
        AnswerBox(QMessageBox::Yes, &seen);
        QTest::mouseClick(deleteBtn, Qt::LeftButton);
        QVERIFY(!game.HasProfile("Bob"));
        QVERIFY(list->selectedItems().isEmpty());

        // The row after the removed one is not selected: Delete asks again.
        AnswerBox(QMessageBox::Ok, &seen);
        QTest::mouseClick(deleteBtn, Qt::LeftButton);
        for (int i = 0; i < list->count(); ++i)
            remaining << list->item(i)->text();
        QTest::mouseClick(Child<QPushButton>(d, "CancelBtn"), Qt::LeftButton);
    });
    // The four boxes are the request to select, the question answered No, the question answered
    // Yes and the request again.
    QCOMPARE(seen.size(), 4);
    const QString confirm("Are you sure want to delete profile \"Bob\" ?");
    QCOMPARE(seen[0].text, QString("You must select profile"));
    QCOMPARE(seen[1].text, confirm);
    QCOMPARE(seen[1].caption, QString("Confirmation"));
    QCOMPARE(seen[1].icon, QMessageBox::NoIcon);
    QCOMPARE(seen[1].buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
    QCOMPARE(seen[2].text, confirm);
    QCOMPARE(seen[3].text, QString("You must select profile"));
    remaining.sort();
    // TORVA is in the list although the test did not add it.
    QCOMPARE(remaining, QStringList({"Amy", "Cid", "TORVA"}));
    for (const char* name : {"Amy", "Cid", "TORVA"})
        QVERIFY(game.HasProfile(name));

    // The launcher's own list must follow once the dialog is closed, even though it was closed
    // with Cancel: a deletion is not taken back.
    auto* box = launcher.control<QComboBox>("ProfileBox");
    QCOMPARE(box->findText("Bob"), -1);
    QCOMPARE(box->count(), 3);
}

// Deletes three profiles in turn and checks after each that just this one's row and file are gone.
// A name that lost a letter on the way to the file system would hit the file of its neighbour
// "Lukasz".
void TestSettingsDialog::deleteRemovesExactlyItsFile()
{
    // Names that differ in a letter that the ANSI code page lacks, and a
    // name in another script: on Windows each is listed as the file system
    // spells it, and each Delete removes its own file.
    const QString lukasz = QString::fromUtf8("\xC5\x81ukasz");
    const QString dima = QString::fromUtf8("\xD0\x94\xD0\xB8\xD0\xBC\xD0\xB0");
    GameFolder game;
    game.AddProfiles({lukasz, "Lukasz", dima});
    Launcher launcher(game.ExePath());
    QStringList shown;
    QList<BoxSeen> seen;
    InDialog(launcher, "ProfilesBtn", [&](TConfigFrm* d) {
        auto* list = Child<QListWidget>(d, "ProfilesLst");
        for (int i = 0; i < list->count(); ++i)
            shown << list->item(i)->text();
        for (const QString& name : {lukasz, QString("Lukasz"), dima}) {
            // Exactly one row must match. Two rows with the same text would mean that different
            // files are listed under one name.
            const QList<QListWidgetItem*> rows = list->findItems(name, Qt::MatchExactly);
            QCOMPARE(rows.size(), 1);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(rows[0]).center());
            AnswerBox(QMessageBox::Yes, &seen);
            QTest::mouseClick(Child<QPushButton>(d, "DeleteProfileBtn"), Qt::LeftButton);
            QCOMPARE(seen.last().text, "Are you sure want to delete profile \"" + name + "\" ?");
            QVERIFY2(!game.HasProfile(name), qPrintable(name));
            // The loop that follows looks only at names that still have a row, so profiles deleted
            // in earlier rounds are skipped and the others must keep their contents.
            QCOMPARE(list->findItems(name, Qt::MatchExactly).size(), 0);
            // The others' files are untouched.
            for (const QString& other : {lukasz, QString("Lukasz"), dima})
                if (shown.contains(other) && list->findItems(other, Qt::MatchExactly).size() == 1)
                    QCOMPARE(ReadBytes(game.Path("data/profiles/" + other + ".st")), QByteArray("progress"));
        }
        QTest::mouseClick(Child<QPushButton>(d, "CancelBtn"), Qt::LeftButton);
    });
    QCOMPARE(seen.size(), 3);
    shown.sort();
    QStringList expected{lukasz, "Lukasz", dima, "TORVA"};
    expected.sort();
    QCOMPARE(shown, expected);
    // Checks the folder itself: only TORVA and the template are left. In the order by name "T"
    // (84) comes before "_" (95).
    QCOMPARE(QDir(game.Path("data/profiles")).entryList(QDir::Files, QDir::Name),
             QStringList({"TORVA.st", "_Default.st"}));
}

// An empty message means that the profile is deleted after the question. Otherwise an error box
// follows the question and the profile stays.
void TestSettingsDialog::deleteRefused_data()
{
    QTest::addColumn<QString>("name");
    // "folder": the profile is a folder "<name>.st"; "read-only": the
    // profile folder refuses; "gone": the file was removed meanwhile.
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QString>("message");  // empty: deleted
    // A folder "x.st" is listed like a profile, but Delete removes files only and reports the
    // system's reason.
    QTest::newRow("a folder named like a profile") << "x" << "folder" << "Cannot delete profile \"x\": Is a directory.";
#ifndef Q_OS_WIN
    QTest::newRow("read-only folder") << "Bob" << "read-only" << "Cannot delete profile \"Bob\": Permission denied.";
#endif
    // A file that is already gone counts as deleted: no error, and the row disappears.
    QTest::newRow("removed meanwhile") << "Bob" << "gone" << "";
    // Names that Create refuses today stay usable when their files exist.
    QTest::newRow("blanks around the name") << " Amy " << "" << "";
    QTest::newRow("letter outside ASCII") << "Zo\u00eb" << "" << "";
#ifndef Q_OS_WIN
    // Windows makes no such files.
    QTest::newRow("characters Windows refuses") << "a?b*" << "" << "";
    QTest::newRow("a device name") << "NUL" << "" << "";
#endif
    QTest::newRow("quotes at both ends") << "'Bob'" << "" << "";
}

// Answers the question with Yes in every row and then checks the boxes, the remaining rows and the
// path on disk.
void TestSettingsDialog::deleteRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, condition);
    QFETCH(QString, message);
    GameFolder game;
    game.AddProfiles({"Amy"});
    const QString path = game.Path("data/profiles/" + name + ".st");
    if (condition == "folder")
        QVERIFY(QDir().mkpath(path));
    else
        WriteBytes(path, "progress");
    Launcher launcher(game.ExePath());
    QList<BoxSeen> seen;
    QStringList remaining;
    InDialog(launcher, "ProfilesBtn", [&](TConfigFrm* d) {
        auto* list = Child<QListWidget>(d, "ProfilesLst");
        const QListWidgetItem* item = list->findItems(name, Qt::MatchExactly).value(0);
        QVERIFY(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
        // Done after the row was selected, so Delete works on a row whose file no longer exists.
        if (condition == "gone")
            QVERIFY(QFile::remove(path));
#ifndef Q_OS_WIN
        std::optional<ReadOnlyFolderAsNobody> nobody;
        if (condition == "read-only")
            nobody.emplace(game);
#endif
        // Yes to the question; an error that follows is answered too.
        QPointer<QTimer> error;
        // The question is answered by hand here because a second box may follow it. The answer to
        // that one has to be arranged before the click on Yes, which may bring it up at once.
        WhenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            // Another window is closed, so that the test fails on its comparisons and does not
            // wait in a dialog that nobody answers.
            if (!box) {
                qWarning("expected a message box, found %s", w->metaObject()->className());
                w->close();
                return;
            }
            seen.append(SeenOf(box));
            error = AnswerBox(QMessageBox::Ok, &seen);
            box->button(QMessageBox::Yes)->click();
        });
        QTest::mouseClick(Child<QPushButton>(d, "DeleteProfileBtn"), Qt::LeftButton);
        // If no error came, the waiting timer is removed before it can answer another box.
        delete error.data();
#ifndef Q_OS_WIN
        // Ends the refusal as soon as Delete has returned, without waiting for the callback to
        // end.
        nobody.reset();
#endif
        for (int i = 0; i < list->count(); ++i)
            remaining << list->item(i)->text();
        QTest::mouseClick(Child<QPushButton>(d, "CancelBtn"), Qt::LeftButton);
    });
    QStringList texts;
    for (const BoxSeen& box : seen)
        texts << box.text;
    const QString question = "Are you sure want to delete profile \"" + name + "\" ?";
    // Comparing the full list also finds an error shown after a deletion that worked.
    const QStringList expectedTexts = message.isEmpty() ? QStringList{question} : QStringList{question, message};
    QCOMPARE(texts, expectedTexts);
    if (!message.isEmpty()) {
        QCOMPARE(seen[1].caption, QString("Error"));
        QCOMPARE(seen[1].icon, QMessageBox::NoIcon);
        QCOMPARE(seen[1].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    remaining.sort();
    QStringList expected{"Amy", "TORVA"};
    if (!message.isEmpty())
        expected << name;
    expected.sort();
    QCOMPARE(remaining, expected);
    // The list and the disk must agree: the path is still there exactly when an error was
    // expected.
    QCOMPARE(QFileInfo::exists(path), !message.isEmpty());
}

// Deletes the profile that the settings file names, then presses OK. The file keeps naming Bob, so
// neither Delete nor OK changes the stored choice.
void TestSettingsDialog::deletingCurrentProfile()
{
    GameFolder game;
    // Must come before the Launcher is created. With the template gone no TORVA is listed, so Bob
    // is the only profile and the list can become empty.
    QVERIFY(QFile::remove("data/profiles/_Default.st"));
    game.AddProfiles({"Bob"});
    game.SetIni("[General]\nProfile=Bob\n");
    Launcher launcher(game.ExePath());
    QList<BoxSeen> seen;
    InDialog(launcher, "ProfilesBtn", [&](TConfigFrm* d) {
        QCOMPARE(Child<QListWidget>(d, "ProfilesLst")->selectedItems().value(0)->text(), QString("Bob"));
        AnswerBox(QMessageBox::Yes, &seen);
        QTest::mouseClick(Child<QPushButton>(d, "DeleteProfileBtn"), Qt::LeftButton);
        QTest::mouseClick(Child<QPushButton>(d, "OkBtn"), Qt::LeftButton);
    });
    QCOMPARE(seen.size(), 1);
    QVERIFY(game.Ini().contains("[General]\nProfile=Bob\n"));
    // No profile left: PLAY refuses.
    QCOMPARE(launcher.control<QComboBox>("ProfileBox")->count(), 0);
}

// Cancel drops the dialog's values but not the profile that Create has already made, since Create
// acts at once.
void TestSettingsDialog::createdProfileSurvivesCancel()
{
    GameFolder game;
    game.AddProfiles({"Bob"});
    Launcher launcher(game.ExePath());
    // Picked in the launcher and not stored, so that the lists being filled anew after the dialog
    // has something to override.
    Pick(launcher.control<QComboBox>("ProfileBox"), "Bob");
    InDialog(launcher, "ProfilesBtn", [&](TConfigFrm* d) {
        QTest::keyClicks(Child(d, "NewProfileEdt"), "Zed");
        QTest::mouseClick(Child<QPushButton>(d, "CreateProfileBtn"), Qt::LeftButton);
        QTest::mouseClick(Child<QPushButton>(d, "CancelBtn"), Qt::LeftButton);
    });
    QVERIFY(game.HasProfile("Zed"));
    auto* box = launcher.control<QComboBox>("ProfileBox");
    QVERIFY(box->findText("Zed") >= 0);
    // The pick that PLAY never stored gives way to the stored profile.
    QCOMPARE(box->currentText(), QString("TORVA"));
    // "<missing>" is what Ini() returns when there is no file: picking, Create and Cancel together
    // wrote none.
    QCOMPARE(game.Ini(), QByteArray("<missing>"));
}

// Makes OK fail and checks that the dialog stays open, so the player can try again without losing
// the changes.
void TestSettingsDialog::failedSaveKeepsDialogOpen()
{
    GameFolder game;
    Launcher launcher(game.ExePath());
    QList<BoxSeen> seen;
    bool openAfterFailure = false;
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
        // A folder that took the file's place after the dialog loaded.
        QVERIFY(QDir().mkpath(game.IniPath()));
        AnswerBox(QMessageBox::Ok, &seen);
        QTest::mouseClick(Child<QPushButton>(d, "OkBtn"), Qt::LeftButton);
        openAfterFailure = d->isVisible();
        // OK did not close the dialog, so the test has to.
        QTest::mouseClick(Child<QPushButton>(d, "CancelBtn"), Qt::LeftButton);
    });
    QVERIFY(openAfterFailure);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, "Unable to write to " + QDir::toNativeSeparators(game.IniPath()) + ": " + SystemSays(Error::IsFolder) + ".");
    QCOMPARE(seen[0].caption, QString("TORVA Launcher"));
    // A failed save has the launcher's title and the critical icon, unlike the plain "Error" boxes
    // of the profile commands.
    QCOMPARE(seen[0].icon, QMessageBox::Critical);
}

// The two rows separate what OK may write after a failed read: nothing at all, or just the value
// that was changed.
void TestSettingsDialog::heldFileLosesNothing_data()
{
    QTest::addColumn<bool>("changeVolume");
    QTest::newRow("OK with nothing changed") << false;
    QTest::newRow("OK with the sound volume changed") << true;
}

void TestSettingsDialog::heldFileLosesNothing()
{
    // Another program holds the file while the dialog loads, and lets it go
    // before OK: the defaults shown meanwhile are not the player's values.
    QFETCH(bool, changeVolume);
    GameFolder game;
    // All of these differ from the defaults 500, 800, 800, LEFT and RIGHT, so a default written
    // over a stored value would show.
    const QByteArray before("[Audio]\nSoundVolume=123\nMusicVolume=456\nSpeechVolume=789\n"
                            "[Player1]\nLeft=Q\nRight=W\n");
    game.SetIni(before);
    Launcher launcher(game.ExePath());
    // Taken after the Launcher was created and before the dialog opens, so it is the dialog's
    // reading that meets the held file.
    TestFiles::FileHolder holder(game.IniPath());
    if (!holder.Holds())
        QSKIP("no other program can hold the file here (Linux: leases are off or not allowed)");
    QList<BoxSeen> seen;
    int shownVolume = -1;
    QString shownLeft;
    // The message about the unreadable file comes before the dialog, so the steps are nested: this
    // callback answers the message, and the one it arranges then finds the dialog. Both are in
    // place before the click that starts it all.
    WhenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) {
            w->close();
            return;
        }
        seen.append(SeenOf(box));
        // The file is free before the message is answered, so the save by OK will succeed.
        holder.Release();
        WhenModal([&](QWidget* shown) {
            if (auto* d = qobject_cast<TConfigFrm*>(shown)) {
                shownVolume = Child<QScrollBar>(d, "SoundVolumeBar")->value();
                shownLeft = Child<QComboBox>(d, "P1LeftBox")->currentText();
                if (changeVolume) {
                    Child<QTabWidget>(d, "SettingsTabs")->setCurrentIndex(TConfigFrm::SoundPage);
                    PressKey(Child(d, "SoundVolumeBar"), Qt::Key_End);
                }
                QTest::mouseClick(Child<QPushButton>(d, "OkBtn"), Qt::LeftButton);
            }
            // Closes whatever is still open, be it a dialog that OK did not close or a window that
            // was not expected.
            if (shown->isVisible())
                shown->close();
        });
        box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(launcher.control<QPushButton>("SettingsBtn"), Qt::LeftButton);

    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, "Unable to read " + QDir::toNativeSeparators(game.IniPath()) + ": "
                               + TestFiles::FileHolder::Reason()
                               + ". Its values are shown as their defaults, and a save keeps the file's own values "
                                 "of everything you leave unchanged.");
    QCOMPARE(seen[0].caption, QString("Error"));
    QCOMPARE(shownVolume, 500);
    QCOMPARE(shownLeft, QString("LEFT"));
    // OK on untouched defaults must leave the file byte for byte as it was, although 500 was shown
    // where the file has 123.
    if (!changeVolume) {
        QCOMPARE(game.Ini(), before);
        return;
    }
    const TIniFile ini(game.IniPath());
    // End moved the volume from the shown 500 to 1000, and this alone is written. The music volume
    // stays 456, although the dialog showed its default.
    QCOMPARE(ini.ReadString("Audio", "SoundVolume", ""), QByteArray("1000"));
    QCOMPARE(ini.ReadString("Audio", "MusicVolume", ""), QByteArray("456"));
    QCOMPARE(ini.ReadString("Audio", "SpeechVolume", ""), QByteArray("789"));
    QCOMPARE(ini.ReadString("Player1", "Left", ""), QByteArray("Q"));
    QCOMPARE(ini.ReadString("Player1", "Right", ""), QByteArray("W"));
    // A normal OK would add this section. After a failed read a player whose values were not
    // changed is left out altogether.
    QCOMPARE(SectionText(game.Ini(), "[Player2]"), QByteArray("<no section>"));
}

// Each row changes something for one player and gives both sections after OK. The changed player's
// section is written whole from what the dialog showed; the other's stays as stored.
void TestSettingsDialog::heldFileKeepsAPlayersKeysTogether_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("player1");  // [Player1] after OK
    QTest::addColumn<QByteArray>("player2");
    const QByteArray stored1("InputType=Joystick\nAccelerate=BUTTON05\nBrake=DOWN\nLeft=LEFT\nRight=RIGHT\n"
                             "Offensive=BUTTON07\nDefensive=BUTTON08\nGadget=BUTTON09\n");
    // Incomplete on purpose: where player 2 is untouched, the absent keys must not be filled in
    // with defaults.
    const QByteArray stored2("InputType=Keyboard\nLeft=Q\n");
    // One key is changed, yet the stored joystick and its buttons all go: the dialog showed a
    // keyboard player, and its device and seven keys are saved as shown.
    QTest::newRow("a key of player 1 changed: its device and keys all go")
        << "P1.Left:Z"
        << QByteArray("InputType=Keyboard\nAccelerate=UP\nBrake=DOWN\nLeft=Z\nRight=RIGHT\nOffensive=RCONTROL\n"
                      "Defensive=RSHIFT\nGadget=RALT\n")
        << stored2;
    QTest::newRow("player 1's device changed") << "P1:Joystick"
                                               << QByteArray("InputType=Joystick\nAccelerate=BUTTON02\nBrake=DOWN\n"
                                                             "Left=LEFT\nRight=RIGHT\nOffensive=BUTTON01\n"
                                                             "Defensive=BUTTON03\nGadget=BUTTON04\n")
                                               << stored2;
    // Player 2's stored Q is replaced by D, because D was shown when B was picked for Right. The
    // file's two keys keep their place at the top of the section.
    QTest::newRow("only player 2 changed: player 1 as stored")
        << "P2.Right:B" << stored1
        << QByteArray("InputType=Keyboard\nLeft=D\nAccelerate=R\nBrake=F\nRight=B\nOffensive=3\nDefensive=2\n"
                      "Gadget=1\n");
}

// Works in the same nested steps as heldFileLosesNothing(): answer the message, then act in the
// dialog that follows.
void TestSettingsDialog::heldFileKeepsAPlayersKeysTogether()
{
    // The dialog loaded while another program held the file, so it shows
    // the defaults; the file is free again by OK. Saving only the key the
    // player changed would pair the file's joystick with a keyboard key:
    // a player's device and bindings are saved together, or not at all.
    QFETCH(QString, action);
    QFETCH(QByteArray, player1);
    QFETCH(QByteArray, player2);
    GameFolder game;
    game.SetIni("[Player1]\nInputType=Joystick\nAccelerate=BUTTON05\nBrake=DOWN\nLeft=LEFT\nRight=RIGHT\n"
                "Offensive=BUTTON07\nDefensive=BUTTON08\nGadget=BUTTON09\n[Player2]\nInputType=Keyboard\nLeft=Q\n");
    Launcher launcher(game.ExePath());
    TestFiles::FileHolder holder(game.IniPath());
    if (!holder.Holds())
        QSKIP("no other program can hold the file here (Linux: leases are off or not allowed)");
    QList<BoxSeen> seen;
    QStringList shown;
    WhenModal([&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            seen.append(SeenOf(box));
            // From here on the file can be read again, yet the dialog must still go by what it was
            // able to load.
            holder.Release();
            WhenModal([&](QWidget* d) {
                if (auto* dialog = qobject_cast<TConfigFrm*>(d)) {
                    shown << PlayerState(dialog, 1) << PlayerState(dialog, 2);
                    Act(dialog, action);
                    QTest::mouseClick(Child<QPushButton>(dialog, "OkBtn"), Qt::LeftButton);
                }
                if (d->isVisible())
                    d->close();
            });
            box->button(QMessageBox::Ok)->click();
        } else {
            w->close();
        }
    });
    QTest::mouseClick(launcher.control<QPushButton>("SettingsBtn"), Qt::LeftButton);
    QCOMPARE(seen.size(), 1);
    // Proves that the read failed: the file has a joystick for player 1, but both players show the
    // keyboard defaults.
    QCOMPARE(shown, QStringList({P1KeyboardDefaults, P2KeyboardDefaults}));
    QCOMPARE(SectionText(game.Ini(), "[Player1]"), player1);
    QCOMPARE(SectionText(game.Ini(), "[Player2]"), player2);
}

// The three commands that change files. The names are used only to choose the branches in the
// test.
void TestSettingsDialog::whereOnlyAnAdministratorMaySave_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("OK") << "OK";
    QTest::newRow("Create") << "Create";
    QTest::newRow("Delete") << "Delete";
}

// Has two halves. First the command is given where the player may not write, and nothing may
// change. Then the arguments handed over are carried out, as the new launcher would do, and the
// change must appear.
void TestSettingsDialog::whereOnlyAnAdministratorMaySave()
{
    // The game reads the folder's files only, which the player may not
    // change: the command does nothing, and the launcher started as
    // administrator gets it to carry out.
    QFETCH(QString, command);
    GameFolder game;
    game.AddProfiles({"Bob"});
    const QByteArray before("[Audio]\nSoundVolume=500\n");
    game.SetIni(before);
    // Set before the Launcher is created, so that it meets these facts from the start.
    GameFiles::UseSystem(AdministratorOnlyFacts(game));
    const FactsRestored restored;
    Launcher launcher(game.ExePath());
    QStringList handed;
    // Takes the place of starting a program: it keeps the arguments for the second half and
    // reports success at once with 0 and no error text.
    Elevation::SetStarter([&](const QStringList& arguments, auto done) {
        handed = arguments;
        done(0, QString());
    });
    QList<BoxSeen> seen;
    bool openAfterwards = false;
    InDialog(launcher, "ProfilesBtn", [&](TConfigFrm* d) {
        if (command == "OK") {
            Child<QTabWidget>(d, "SettingsTabs")->setCurrentIndex(TConfigFrm::SoundPage);
            PressKey(Child(d, "SoundVolumeBar"), Qt::Key_End);
            AnswerBox(QMessageBox::Yes, &seen);
            QTest::mouseClick(Child<QPushButton>(d, "OkBtn"), Qt::LeftButton);
        } else if (command == "Create") {
            Child<QLineEdit>(d, "NewProfileEdt")->setText("Cid");
            AnswerBox(QMessageBox::Yes, &seen);
            QTest::mouseClick(Child<QPushButton>(d, "CreateProfileBtn"), Qt::LeftButton);
        } else {
            auto* list = Child<QListWidget>(d, "ProfilesLst");
            const QList<QListWidgetItem*> bob = list->findItems("Bob", Qt::MatchExactly);
            QCOMPARE(bob.size(), 1);
            list->setCurrentItem(bob.front());
            // The confirmation, then the offer.
            WhenModal([&](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                QVERIFY(box);
                AnswerBox(QMessageBox::Yes, &seen);
                box->button(QMessageBox::Yes)->click();
            });
            QTest::mouseClick(Child<QPushButton>(d, "DeleteProfileBtn"), Qt::LeftButton);
        }
        // Waits, because the offer may come after the click has returned.
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, StateTimeout);
        openAfterwards = d->isVisible();
        QTest::mouseClick(Child<QPushButton>(d, "CancelBtn"), Qt::LeftButton);
    });
    QCOMPARE(seen.size(), 1);
    QVERIFY2(seen[0].text.startsWith("The game runs as administrator, so it reads its settings and profiles only in "),
             qPrintable(seen[0].text));
    QVERIFY(openAfterwards);
    // Handing the command over ends this launcher with status 0, so that the new one takes its
    // place.
    QCOMPARE(launcher.exitStatus, std::optional(0));
    // Nothing done here.
    QCOMPARE(game.Ini(), before);
    QVERIFY(!game.HasProfile("Cid"));
    QVERIFY(game.HasProfile("Bob"));
    // The new launcher does it, on this machine's facts.
    GameFiles::UseSystem(std::nullopt);
    // Takes back the replaced starter, which refers to locals of this test.
    Elevation::SetStarter({});
    // The first argument of a program is its own name, so one is put in front of the recorded
    // list.
    const std::optional<Elevation::Handover> handover = Elevation::FromArguments(QStringList{"launcher.exe"} + handed);
    QVERIFY(handover);
    QVERIFY(!handover->play);
    // After Create or Delete the new launcher shows the profiles again; after OK there is nothing
    // to return to.
    QCOMPARE(handover->openProfiles, command != "OK");
    // Here the command really takes effect. The checks below expect just its own change: the
    // volume for OK, one file more for Create or one less for Delete.
    Elevation::Carry(*handover, game.IniPath());
    if (command == "OK")
        QCOMPARE(TIniFile(game.IniPath()).ReadInteger("Audio", "SoundVolume", 0), 1000);
    else
        QCOMPARE(game.Ini(), before);
    QCOMPARE(game.HasProfile("Cid"), command == "Create");
    QCOMPARE(game.HasProfile("Bob"), command != "Delete");
}

// The changed volume, 1000 for 500, needs one byte more. Player 1's default section takes 124
// bytes and player 2's takes 98. So 10 is enough for the volume alone, and 150 for the volume and
// player 1 (125) but not for all 223.
void TestSettingsDialog::failedOkWritesNothing_data()
{
    QTest::addColumn<int>("room");  // bytes the file may grow by
    // Key by key, OK would have stored the volume and stopped at the
    // players' sections, or stored player 1 and stopped at player 2.
    QTest::newRow("room for the volume, not for the players") << 10;
    QTest::newRow("room for player 1, not for player 2") << 150;
}

// Limits the size of files while OK saves, so that the write fails part of the way. The old
// contents must survive in full.
void TestSettingsDialog::failedOkWritesNothing()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no file size limit to make a write fail");
#else
    QFETCH(int, room);
    GameFolder game;
    const QByteArray before("[Audio]\nSoundVolume=500\nMusicVolume=800\nSpeechVolume=800\n"
                            "[Video]\nEffects=0\nDamageCars=0\n");
    game.SetIni(before);
    Launcher launcher(game.ExePath());
    QList<BoxSeen> seen;
    bool openAfterFailure = false;
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
        Child<QTabWidget>(d, "SettingsTabs")->setCurrentIndex(TConfigFrm::SoundPage);
        PressKey(Child(d, "SoundVolumeBar"), Qt::Key_End);
        AnswerBox(QMessageBox::Ok, &seen);
        {
            // The limit is the present size plus the row's room. It holds only within this block,
            // so later writes by the test are not affected.
            const TestFiles::FileSizeLimit limit(rlim_t(before.size() + room));
            QVERIFY(limit.IsSet());
            QTest::mouseClick(Child<QPushButton>(d, "OkBtn"), Qt::LeftButton);
        }
        openAfterFailure = d->isVisible();
        QTest::mouseClick(Child<QPushButton>(d, "CancelBtn"), Qt::LeftButton);
    });
    QVERIFY(openAfterFailure);
    QCOMPARE(seen.size(), 1);
    // The reason is the system's text for a write beyond the size limit, which shows that the save
    // failed for the intended cause.
    QCOMPARE(seen[0].text, "Unable to write to " + game.IniPath() + ": File too large.");
    // All of the dialog's values or none of them.
    QCOMPARE(game.Ini(), before);
#endif
}

// Opens the same dialog three times. The page depends on the button that opened it, while the
// position is the one the window was left at.
void TestSettingsDialog::pagesAndPlace()
{
    GameFolder game;
    Launcher launcher(game.ExePath());
    QList<int> pages;
    QPoint firstCentre, placed;
    InDialog(launcher, "ProfilesBtn", [&](TConfigFrm* d) {
        pages << Child<QTabWidget>(d, "SettingsTabs")->currentIndex();
        // Every opening uses the launcher's one dialog object, which is how the position can last
        // from one opening to the next.
        QCOMPARE(d, &launcher.dialog());
        QCOMPARE(d->size(), QSize(530, 497));
        // Read before the move, as only the first opening is centred on the screen.
        firstCentre = d->geometry().center();
        Child<QTabWidget>(d, "SettingsTabs")->setCurrentIndex(TConfigFrm::SoundPage);
        d->move(40, 30);
        // Read back and not taken as 40, 30, since the window system may place the window a little
        // differently.
        placed = d->pos();
        QTest::mouseClick(Child<QPushButton>(d, "CancelBtn"), Qt::LeftButton);
    });
    QPoint again;
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
        pages << Child<QTabWidget>(d, "SettingsTabs")->currentIndex();
        // Leaves on another page, so that the third opening would show it if the dialog remembered
        // its last page.
        Child<QTabWidget>(d, "SettingsTabs")->setCurrentIndex(TConfigFrm::ProfilesPage);
        again = d->pos();
        QTest::mouseClick(Child<QPushButton>(d, "CancelBtn"), Qt::LeftButton);
    });
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
        pages << Child<QTabWidget>(d, "SettingsTabs")->currentIndex();
        QTest::mouseClick(Child<QPushButton>(d, "CancelBtn"), Qt::LeftButton);
    });
    // 0 is the page that the profiles button opens and 3 the one for the settings button. Sound
    // and Profiles, the pages left open before, do not come back.
    QCOMPARE(pages, QList<int>({0, 3, 3}));
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Two pixels are allowed each way, since the centre of an even or odd size is rounded to whole
    // pixels.
    QVERIFY2(qAbs(firstCentre.x() - screenCentre.x()) <= 2 && qAbs(firstCentre.y() - screenCentre.y()) <= 2,
             qPrintable(QString("first opening centred at %1,%2, screen centre %3,%4")
                            .arg(firstCentre.x()).arg(firstCentre.y()).arg(screenCentre.x()).arg(screenCentre.y())));
    QCOMPARE(again, placed);
}

// Supplies main() with the application object that widgets need. The include below brings in the
// moc output, which a Q_OBJECT class defined in a source file requires.
QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
