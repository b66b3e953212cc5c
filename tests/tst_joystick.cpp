#include "ButtonPrompt.h"
#include "GameJoystick.h"
#include "GuiTestSupport.h"
#include "VirtualPads.h"

#include <QAccessible>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTabWidget>
#include <QThread>

#include <functional>
#include <memory>

// Binding joystick buttons by pressing them, the joystick the Input page
// shows, and when SDL's joystick part runs, with SDL's virtual joysticks
// standing in for devices. Which button number the game reads for a press
// is compared with the game's own view under Wine in tst_gameview.

using namespace GuiTest;

namespace {

// SDL as the tests use it, to attach their own joysticks. Under Wine the
// build's tests run with DirectInput off, so no device of the machine
// shows; on Linux a joystick plugged into the machine would, and the tests
// that count on theirs alone are skipped then. The launcher starts SDL's
// game controller part, which the tests never start: whether it runs says
// whether the launcher holds SDL's joystick part.
bool StartSdl()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
}

bool LauncherHoldsSdl() { return SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0; }

// Waits, without handling the window's events, until the launcher's reader
// has had SDL read a change.
bool ReadBySdl(const std::function<bool()>& read)
{
    QDeadlineTimer deadline(StateTimeout);
    while (!read()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}

// A virtual joystick, attached for as long as it lives. Its buttons count
// from 1, as the game's do.
class VirtualJoystick {
public:
    explicit VirtualJoystick(const VirtualPads::Pad& pad)
        : m_pad(pad)
    {
        const SDL_VirtualJoystickDesc desc = VirtualPads::Desc(m_pad);
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0)
            qFatal("cannot attach a virtual joystick: %s", SDL_GetError());
        m_joystick = SDL_JoystickOpen(index);
        if (!m_joystick)
            qFatal("cannot open the virtual joystick: %s", SDL_GetError());
        m_instance = SDL_JoystickInstanceID(m_joystick);
    }
    ~VirtualJoystick() { Unplug(); }

    int Instance() const { return m_instance; }

    // Holds the button down until SDL has read it (the launcher's reader
    // pumps SDL's events on its own thread), then lets it go the same way.
    // The window's events wait meanwhile: the press reaches the prompt in
    // its own event loop, as a player's does, not in one of the test's.
    void Press(int button)
    {
        QVERIFY(m_joystick);
        QCOMPARE(SDL_JoystickSetVirtualButton(m_joystick, button - 1, 1), 0);
        QVERIFY(ReadBySdl([&] { return SDL_JoystickGetButton(m_joystick, button - 1) == 1; }));
        QCOMPARE(SDL_JoystickSetVirtualButton(m_joystick, button - 1, 0), 0);
        QVERIFY(ReadBySdl([&] { return SDL_JoystickGetButton(m_joystick, button - 1) == 0; }));
    }

    // The first hat pushed up, then let go.
    void PushHat()
    {
        QVERIFY(m_joystick);
        QCOMPARE(SDL_JoystickSetVirtualHat(m_joystick, 0, SDL_HAT_UP), 0);
        QVERIFY(ReadBySdl([&] { return SDL_JoystickGetHat(m_joystick, 0) == SDL_HAT_UP; }));
        QCOMPARE(SDL_JoystickSetVirtualHat(m_joystick, 0, SDL_HAT_CENTERED), 0);
        QVERIFY(ReadBySdl([&] { return SDL_JoystickGetHat(m_joystick, 0) == SDL_HAT_CENTERED; }));
    }

    void Unplug()
    {
        if (!m_joystick)
            return;
        SDL_JoystickClose(m_joystick);
        m_joystick = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == m_instance)
                SDL_JoystickDetachVirtual(i);
    }

private:
    VirtualPads::Pad m_pad;
    SDL_Joystick* m_joystick = nullptr;
    SDL_JoystickID m_instance = -1;
};

// A pad of the tests: a stick of 2 axes, 40 buttons and a hat, or a game
// controller with SDL's 21 buttons and 6 axes.
VirtualPads::Pad Stick(const char* name, Uint16 vendor, int buttons = 40, int axes = 2)
{
    return {name, vendor, 0x0001, false, axes, buttons, 1};
}
VirtualPads::Pad Controller(const char* name, Uint16 vendor)
{
    return {name, vendor, 0x0001, true, 6, SDL_CONTROLLER_BUTTON_MAX, 0};
}
// The dialog's joystick: everything it read so far has reached the window
// once this returns.
void Settle(TConfigFrm* d)
{
    auto* joystick = d->findChild<TGameJoystick*>();
    QVERIFY(joystick);
    QSignalSpy settled(joystick, &TGameJoystick::Settled);
    joystick->Settle();
    QTRY_COMPARE_WITH_TIMEOUT(settled.count(), 1, StateTimeout);
}

const QString Looking = QString("Looking for joysticks") + QChar(0x2026);

const QByteArray JoystickP1("[Player1]\nInputType=Joystick\nAccelerate=BUTTON02\nOffensive=BUTTON01\n"
                            "Gadget=BUTTON04\nDefensive=BUTTON03\n");
const QByteArray Joystick1Written("InputType=Joystick\nAccelerate=BUTTON02\nOffensive=BUTTON01\nGadget=BUTTON04\n"
                                  "Defensive=BUTTON03\nBrake=DOWN\nLeft=LEFT\nRight=RIGHT\n");

// The context menu of a binding list, opened by a right click through the
// window as a user does.
QMenu* OpenMenu(TConfigFrm* d, QComboBox* box)
{
    QTest::mouseClick(d->windowHandle(), Qt::RightButton, {}, box->mapTo(d, box->rect().center()));
    QMenu* menu = nullptr;
    if (!QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); },
                         StateTimeout))
        qWarning("no context menu opened");
    return menu;
}

void CloseMenu(QMenu* menu)
{
    if (menu && menu->isVisible())
        QTest::keyClick(menu, Qt::Key_Escape);
}

} // namespace

Q_DECLARE_METATYPE(VirtualPads::Pad)

class TestJoystick : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Application::ApplyLook(); }
    void sdlRunsWhileShown_data();
    void sdlRunsWhileShown();
    void releasedBeforePlay();
    void init();

    void pressToBind_data();
    void pressToBind();
    void pageShowsGameJoystick_data();
    void pageShowsGameJoystick();
    void followsPlugging();
#ifdef Q_OS_WIN
    void controllerNumbering_data();
    void controllerNumbering();
    void exclusiveOnceHidden();
#endif

private:
    bool m_sdl = false;
};

void TestJoystick::sdlRunsWhileShown_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("steps");  // "open:<page>", "page:<page>", "close"
    QTest::addColumn<QList<bool>>("held");   // whether the launcher holds SDL's joystick part after each step
    QTest::newRow("keyboard players, Input page")
        << QByteArray() << QStringList{"open:Input", "close"} << QList<bool>{false, false};
    QTest::newRow("a joystick player, Profiles page")
        << JoystickP1 << QStringList{"open:Profiles", "close"} << QList<bool>{false, false};
    QTest::newRow("a joystick player, Input page, closed")
        << JoystickP1 << QStringList{"open:Input", "close"} << QList<bool>{true, false};
    QTest::newRow("a joystick player, Input page, then another page and back")
        << JoystickP1 << QStringList{"open:Input", "page:Sound", "page:Input", "close"}
        << QList<bool>{true, false, true, false};
    QTest::newRow("reopened") << JoystickP1 << QStringList{"open:Input", "close", "open:Input", "close"}
                              << QList<bool>{true, false, true, false};
}

// Nothing of SDL's runs at start-up, nor for a page that shows no joystick;
// the Input page showing a joystick player starts SDL's joystick part, and
// its hiding (another page, the dialog closed) closes it.
void TestJoystick::sdlRunsWhileShown()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, steps);
    QFETCH(QList<bool>, held);
    QVERIFY(!LauncherHoldsSdl());
    GameFolder game;
    if (!ini.isEmpty())
        game.SetIni(ini);
    Launcher launcher(game.ExePath());
    QVERIFY(!LauncherHoldsSdl());
    QList<bool> seen;
    // The joystick's state once it has settled after a step: a start or a
    // stop still queued for the reader would show later.
    auto note = [&](TConfigFrm* d) {
        auto* joystick = d->findChild<TGameJoystick*>();
        QVERIFY(joystick);
        QTRY_VERIFY_WITH_TIMEOUT(joystick->Status() != TGameJoystick::State::Looking, StateTimeout);
        Settle(d);
        seen << LauncherHoldsSdl();
    };
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString step = steps.at(i);
        if (!step.startsWith("open:"))
            continue;
        const char* opener = step == "open:Input" ? "SettingsBtn" : "ProfilesBtn";
        InDialog(launcher, opener, [&](TConfigFrm* d) {
            note(d);
            auto* tabs = Child<QTabWidget>(d, "SettingsTabs");
            for (++i; i < steps.size() && steps.at(i).startsWith("page:"); ++i) {
                tabs->setCurrentIndex(steps.at(i) == "page:Sound" ? TConfigFrm::SoundPage : TConfigFrm::InputPage);
                note(d);
            }
            d->close();
        });
        auto* joystick = launcher.dialog().findChild<TGameJoystick*>();
        QVERIFY(!launcher.dialog().isVisible());
        QCOMPARE(joystick->Status(), TGameJoystick::State::Off);
        Settle(&launcher.dialog());
        seen << LauncherHoldsSdl();
    }
    QCOMPARE(seen, held);
}

// PLAY right after the dialog closed, while SDL's joystick part may still be
// starting on its thread: the game starts once it is closed.
void TestJoystick::releasedBeforePlay()
{
    GameFolder game;
    game.AddGame(game.Path("."));
    game.SetIni(JoystickP1);
    Launcher launcher(game.ExePath());
    bool started = false;
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
        started = d->findChild<TGameJoystick*>()->Status() != TGameJoystick::State::Off;
        d->close();
    });
    QVERIFY(started);
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);
    // PLAY has started the game and returned: no waiting here.
    QVERIFY(!LauncherHoldsSdl());
    QTRY_COMPARE_WITH_TIMEOUT(launcher.exitStatus, std::optional(0), StateTimeout);
}

void TestJoystick::init()
{
    const QByteArray test(QTest::currentTestFunction());
    if (test == "sdlRunsWhileShown" || test == "releasedBeforePlay" || test == "exclusiveOnceHidden")
        return;
    if (!m_sdl) {
        QVERIFY2(StartSdl(), SDL_GetError());
        m_sdl = true;
    }
    if (SDL_NumJoysticks() > 0)
        QSKIP("a joystick is connected to this machine: these tests need to see their own alone");
}

void TestJoystick::pressToBind_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("row");
    QTest::addColumn<VirtualPads::Pad>("gamePad");  // the game's joystick: no name for none
    QTest::addColumn<VirtualPads::Pad>("otherPad"); // another one, plugged after it: no name for none
    // "7": press button 7 of the game's joystick; "other:3": of the other; "hat": push the game's hat;
    // "unplug": unplug the game's joystick; "plug-first": plug one that the game would take instead;
    // "settle": let the launcher read what was pressed
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("enabled");      // the menu entry
    QTest::addColumn<QString>("line");      // what the prompt said last
    QTest::addColumn<QString>("shown");     // the list's entry afterwards
    QTest::addColumn<QStringList>("marks"); // lists marked as clashing afterwards
    QTest::addColumn<QByteArray>("written1");

    // Two joysticks: the game's is the first in DirectInput's list, which is
    // the order of attaching on Windows and the order of the makers'
    // numbers under Wine.
    const Uint16 gameVendor = 0x2000, otherVendor = 0x3000;
    const VirtualPads::Pad game = Stick("Game pad", gameVendor), other = Stick("Other pad", otherVendor), none;
    const QString unseen = "The game does not see this button on this joystick: press another one.";
    auto with = [](QByteArray bytes, const char* from, const char* to) { return bytes.replace(from, to); };
    QTest::newRow("button 7 binds BUTTON07")
        << JoystickP1 << "P1Up" << game << none << QStringList{"7"} << true << "" << "BUTTON07" << QStringList{}
        << with(Joystick1Written, "Accelerate=BUTTON02", "Accelerate=BUTTON07");
    QTest::newRow("button 1 binds BUTTON01, a clash")
        << JoystickP1 << "P1Up" << game << none << QStringList{"1"} << true << "" << "BUTTON01"
        << QStringList{"P1UpBox", "P1OffensiveBox"} << with(Joystick1Written, "Accelerate=BUTTON02", "Accelerate=BUTTON01");
    QTest::newRow("button 32 binds BUTTON32")
        << JoystickP1 << "P1Defensive" << game << none << QStringList{"32"} << true << "" << "BUTTON32"
        << QStringList{} << with(Joystick1Written, "Defensive=BUTTON03", "Defensive=BUTTON32");
    QTest::newRow("button 33 is said, the prompt waits")
        << JoystickP1 << "P1Offensive" << game << none << QStringList{"33", "settle", "12"} << true
        << "The game has no name for button 33: press another one." << "BUTTON12" << QStringList{}
        << with(Joystick1Written, "Offensive=BUTTON01", "Offensive=BUTTON12");
    QTest::newRow("a hat is no button: said, the prompt waits")
        << JoystickP1 << "P1Gadget" << game << none << QStringList{"hat", "settle", "10"} << true << unseen
        << "BUTTON10" << QStringList{} << with(Joystick1Written, "Gadget=BUTTON04", "Gadget=BUTTON10");
#ifndef Q_OS_WIN
    // SDL maps a virtual game controller's buttons in its own order of
    // controller buttons: the sixth is the Xbox button. (A name with "Xbox"
    // in it would have SDL map it as an Xbox 360 pad instead.)
    QTest::newRow("the Xbox button is not seen: said, the prompt waits")
        << JoystickP1 << "P1Up" << Controller("Game controller", gameVendor) << none
        << QStringList{"6", "settle", "1"} << true << unseen << "BUTTON01" << QStringList{"P1UpBox", "P1OffensiveBox"}
        << with(Joystick1Written, "Accelerate=BUTTON02", "Accelerate=BUTTON01");
    // Two of one make that the launcher cannot tell apart: either binds.
    QTest::newRow("two of one make: a press on either binds")
        << JoystickP1 << "P1Gadget" << Stick("Twin pad", gameVendor) << Stick("Twin pad", gameVendor)
        << QStringList{"other:9"} << true << "" << "BUTTON09" << QStringList{}
        << with(Joystick1Written, "Gadget=BUTTON04", "Gadget=BUTTON09");
#endif
    QTest::newRow("Esc cancels")
        << JoystickP1 << "P1Up" << game << none << QStringList{"esc"} << true << "" << "BUTTON02" << QStringList{}
        << Joystick1Written;
    QTest::newRow("Cancel cancels")
        << JoystickP1 << "P1Up" << game << none << QStringList{"cancel"} << true << "" << "BUTTON02" << QStringList{}
        << Joystick1Written;
    QTest::newRow("closing cancels")
        << JoystickP1 << "P1Up" << game << none << QStringList{"close"} << true << "" << "BUTTON02" << QStringList{}
        << Joystick1Written;
    QTest::newRow("the other joystick is not listened to")
        << JoystickP1 << "P1Up" << game << other << QStringList{"other:5", "settle", "6"} << true << "" << "BUTTON06"
        << QStringList{} << with(Joystick1Written, "Accelerate=BUTTON02", "Accelerate=BUTTON06");
    QTest::newRow("unplugged while waiting: said, nothing bound")
        << JoystickP1 << "P1Up" << game << none << QStringList{"unplug", "close"} << true
        << "The joystick was disconnected: nothing was bound." << "BUTTON02" << QStringList{} << Joystick1Written;
    QTest::newRow("unplugged while waiting, another left: said, a press on it binds nothing")
        << JoystickP1 << "P1Up" << game << other << QStringList{"unplug", "other:3", "settle", "close"} << true
        << "The joystick was disconnected, and the game now uses Other pad: nothing was bound." << "BUTTON02"
        << QStringList{} << Joystick1Written;
#ifndef Q_OS_WIN
    // Under Wine, a lower maker's number comes first. (On Windows, SDL's
    // virtual joysticks come after the machine's own, in the order plugged.)
    QTest::newRow("one the game would take instead plugged while waiting: said, nothing bound")
        << JoystickP1 << "P1Up" << game << Stick("First pad", 0x1000)
        << QStringList{"plug-first", "7", "settle", "close"} << true
        << "The game now uses First pad: nothing was bound." << "BUTTON02" << QStringList{} << Joystick1Written;
#endif
    QTest::newRow("none connected: the entry is greyed")
        << JoystickP1 << "P1Up" << none << none << QStringList{} << false << "" << "BUTTON02" << QStringList{}
        << Joystick1Written;
    QTest::newRow("player 2's row")
        << QByteArray("[Player2]\nInputType=Joystick\n") << "P2Up" << game << none << QStringList{"7"} << true << ""
        << "BUTTON07" << QStringList{}
        << QByteArray("InputType=Keyboard\nAccelerate=UP\nBrake=DOWN\nLeft=LEFT\nRight=RIGHT\n"
                      "Offensive=RCONTROL\nDefensive=RSHIFT\nGadget=RALT\n");
}

void TestJoystick::pressToBind()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, row);
    QFETCH(VirtualPads::Pad, gamePad);
    QFETCH(VirtualPads::Pad, otherPad);
    QFETCH(QStringList, steps);
    QFETCH(bool, enabled);
    QFETCH(QString, line);
    QFETCH(QString, shown);
    QFETCH(QStringList, marks);
    QFETCH(QByteArray, written1);

    std::unique_ptr<VirtualJoystick> game, other, first;
    if (!gamePad.name.empty())
        game = std::make_unique<VirtualJoystick>(gamePad);
    if (!otherPad.name.empty() && !steps.contains("plug-first"))
        other = std::make_unique<VirtualJoystick>(otherPad);

    GameFolder folder;
    folder.SetIni(ini);
    Launcher launcher(folder.ExePath());
    QStringList entries;
    bool itemEnabled = false;
    QString promptText, lineSeen, shownAfter, joystickShown, tip;
    QStringList marked;
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
        auto* label = Child<QLabel>(d, row.left(2) + "JoystickLbl");
        QTRY_VERIFY_WITH_TIMEOUT(label->text() != Looking, StateTimeout);
        joystickShown = label->accessibleName().section(": ", 1);
        auto* box = Child<QComboBox>(d, row + "Box");
        QMenu* menu = OpenMenu(d, box);
        QVERIFY(menu);
        for (QAction* action : menu->actions())
            entries << action->text();
        QAction* item = menu->actions().value(0);
        QVERIFY(item);
        itemEnabled = item->isEnabled();
        if (!itemEnabled) {
            tip = item->toolTip();
            CloseMenu(menu);
        } else {
            QPointer<QTimer> watch = WhenModal([&](QWidget* w) {
                auto* prompt = qobject_cast<TButtonPrompt*>(w);
                if (!prompt) {
                    qWarning("expected the button prompt, found %s", w->metaObject()->className());
                    w->close();
                    return;
                }
                promptText = Child<QLabel>(prompt, "ButtonPromptLbl")->text();
                auto* said = Child<QLabel>(prompt, "ButtonNoNameLbl");
                // A screen reader hears the line where it looks: the
                // focused prompt's description ends with it.
                auto hear = [&] {
                    QTRY_VERIFY_WITH_TIMEOUT(!said->text().isEmpty(), StateTimeout);
                    lineSeen = said->text();
                    QAccessibleInterface* focused =
                        QAccessible::queryAccessibleInterface(QApplication::focusWidget());
                    QVERIFY(focused && focused->object() == prompt);
                    QCOMPARE(focused->text(QAccessible::Description), promptText + '\n' + lineSeen);
                };
                for (const QString& step : steps) {
                    if (!prompt->isVisible())
                        break;
                    if (step == "esc") {
                        QTest::keyClick(prompt, Qt::Key_Escape);
                    } else if (step == "cancel") {
                        QTest::mouseClick(Child<QPushButton>(prompt, "ButtonPromptCancelBtn"), Qt::LeftButton);
                    } else if (step == "close") {
                        prompt->close();
                    } else if (step == "unplug") {
                        game->Unplug();
                        hear();
                        QCOMPARE(Child<QPushButton>(prompt, "ButtonPromptCancelBtn")->text(), QString("Close"));
                    } else if (step == "plug-first") {
                        first = std::make_unique<VirtualJoystick>(otherPad);
                        hear();
                        QCOMPARE(Child<QPushButton>(prompt, "ButtonPromptCancelBtn")->text(), QString("Close"));
                    } else if (step == "settle") {
                        // Whatever was pressed has been read: still waiting.
                        Settle(d);
                        QVERIFY(prompt->isVisible());
                    } else if (step == "hat") {
                        game->PushHat();
                        hear();
                    } else if (step.startsWith("other:")) {
                        other->Press(step.mid(6).toInt());
                    } else {
                        (first ? first : game)->Press(step.toInt());
                        if (step.toInt() > 32 || (gamePad.controller && step == "6"))
                            hear();
                    }
                }
                if (prompt->isVisible())
                    QTRY_VERIFY_WITH_TIMEOUT(!prompt->isVisible(), StateTimeout);
            });
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
            CloseMenu(menu);
            QTRY_VERIFY_WITH_TIMEOUT(!menu->isVisible(), StateTimeout);
            delete watch.data();
        }
        shownAfter = box->currentText();
        for (int player = 1; player <= 2; ++player)
            for (const char* r : {"Up", "Offensive", "Gadget", "Defensive"}) {
                const QString name = QString("P%1%2Box").arg(player).arg(r);
                if (Child<QComboBox>(d, name)->toolTip().startsWith("Also "))
                    marked << name;
            }
        QTest::mouseClick(Child<QPushButton>(d, "OkBtn"), Qt::LeftButton);
    });
    QString expectShown = game ? QString::fromStdString(gamePad.name) : QString("No joystick connected");
    if (other && otherPad.name == gamePad.name)
        expectShown += " (one of 2 joysticks of this make)";
    QCOMPARE(joystickShown, expectShown);
    QCOMPARE(entries, QStringList{"Press a button..."});
    QCOMPARE(itemEnabled, enabled);
    // A greyed entry says why.
    QCOMPARE(tip, enabled ? QString() : QString("No joystick connected"));
    if (enabled)
        QCOMPARE(promptText, QString("Press the button for Player %1 %2 (Esc cancels)")
                                 .arg(row.mid(1, 1))
                                 .arg(row.endsWith("Up")          ? "accelerate"
                                      : row.endsWith("Offensive") ? "offensive weapon"
                                      : row.endsWith("Gadget")    ? "gadget"
                                                                  : "defensive weapon"));
    QCOMPARE(lineSeen, line);
    QCOMPARE(shownAfter, shown);
    QCOMPARE(marked, marks);
    QCOMPARE(SectionText(folder.Ini(), "[Player1]"), written1);
}

void TestJoystick::pageShowsGameJoystick_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QList<VirtualPads::Pad>>("pads");  // attached in this order
    QTest::addColumn<QString>("shown1");                // empty: hidden
    QTest::addColumn<QString>("shown2");

    const QString longName("Thrustmaster T.16000M FCS Flight Pack Throttle and Rudder Pedals (USB)");
    const QByteArray p2("[Player2]\nInputType=Joystick\n");
    using Pads = QList<VirtualPads::Pad>;
    QTest::newRow("none connected") << JoystickP1 << Pads{} << "No joystick connected" << "";
    QTest::newRow("one") << JoystickP1 << Pads{Stick("Racing wheel", 0x3000)} << "Racing wheel" << "";
    QTest::newRow("player 2's") << p2 << Pads{Stick("Racing wheel", 0x3000)} << "" << "Racing wheel";
    QTest::newRow("keyboard players see none") << QByteArray() << Pads{Stick("Racing wheel", 0x3000)} << "" << "";
    QTest::newRow("a long name is cut short")
        << JoystickP1 << Pads{Stick(qPrintable(longName), 0x3000)} << longName << "";
#ifdef Q_OS_WIN
    // DirectInput's first: attached first.
    QTest::newRow("two: DirectInput's first")
        << JoystickP1 << Pads{Stick("First", 0x3000), Stick("Second", 0x2000)} << "First" << "";
#else
    // Wine's DirectInput lists by the makers' numbers: attached second, the
    // lower number.
    QTest::newRow("two: the lower maker's number")
        << JoystickP1 << Pads{Stick("Higher", 0x3000), Stick("Lower", 0x2000)} << "Lower" << "";
    // Wine makes no device of a joystick without axes.
    QTest::newRow("one without axes is left out")
        << JoystickP1 << Pads{Stick("Buttons only", 0x1000, 8, 0), Stick("Racing wheel", 0x3000)} << "Racing wheel"
        << "";
    QTest::newRow("only one without axes: none")
        << p2 << Pads{Stick("Buttons only", 0x1000, 8, 0)} << "" << "No joystick connected";
    QTest::newRow("two of one make: said")
        << JoystickP1 << Pads{Stick("Twin pad", 0x3000), Stick("Twin pad", 0x3000)}
        << "Twin pad (one of 2 joysticks of this make)" << "";
#endif
}

void TestJoystick::pageShowsGameJoystick()
{
    QFETCH(QByteArray, ini);
    QFETCH(QList<VirtualPads::Pad>, pads);
    QFETCH(QString, shown1);
    QFETCH(QString, shown2);
    std::vector<std::unique_ptr<VirtualJoystick>> plugged;
    for (const VirtualPads::Pad& pad : pads)
        plugged.push_back(std::make_unique<VirtualJoystick>(pad));
    GameFolder folder;
    folder.SetIni(ini);
    Launcher launcher(folder.ExePath());
    QStringList seen;
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
        for (const char* player : {"P1", "P2"}) {
            auto* label = Child<QLabel>(d, QString(player) + "JoystickLbl");
            if (!label->isVisible()) {
                seen << "";
                continue;
            }
            QTRY_VERIFY_WITH_TIMEOUT(label->text() != Looking, StateTimeout);
            // Shown whole, or cut short with an ellipsis that fits; the
            // screen reader and the tooltip have the whole name.
            const QString text = label->text();
            const QString whole = label->accessibleName().section(": ", 1);
            QCOMPARE(label->accessibleName(), QString("Player %1 joystick: %2").arg(player[1]).arg(whole));
            QVERIFY2(label->fontMetrics().horizontalAdvance(text) <= label->contentsRect().width(), qPrintable(text));
            if (text != whole) {
                QVERIFY2(text.endsWith(QChar(0x2026)), qPrintable(text));
                QVERIFY2(whole.startsWith(text.chopped(1)), qPrintable(text));
            }
            if (whole != "No joystick connected")
                QVERIFY2(label->toolTip().contains(pads.size() > 1 && whole.contains("one of") ? "one of the 2" : whole),
                         qPrintable(label->toolTip()));
            seen << whole;
        }
        d->close();
    });
    QCOMPARE(seen, (QStringList{shown1, shown2}));
}

// Plugging and unplugging show while the dialog is open.
void TestJoystick::followsPlugging()
{
    GameFolder folder;
    folder.SetIni(JoystickP1);
    Launcher launcher(folder.ExePath());
    QStringList seen;
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
        auto* label = Child<QLabel>(d, "P1JoystickLbl");
        QTRY_VERIFY_WITH_TIMEOUT(label->text() != Looking, StateTimeout);
        seen << label->text();
        auto first = std::make_unique<VirtualJoystick>(Stick("Plugged pad", 0x4000));
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QString("Plugged pad"), StateTimeout);
        seen << label->text();
        first.reset();
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QString("No joystick connected"), StateTimeout);
        seen << label->text();
        d->close();
    });
    QCOMPARE(seen, (QStringList{"No joystick connected", "Plugged pad", "No joystick connected"}));
}

#ifdef Q_OS_WIN
void TestJoystick::controllerNumbering_data()
{
    QTest::addColumn<int>("pressed");  // the controller's button, as SDL numbers it from 1
    // DirectInput numbers the device's buttons in its own order, which SDL
    // keeps: a game controller is a DirectInput device like any other.
    for (int button = 1; button <= 15; ++button)
        QTest::addRow("button %d", button) << button;
}

void TestJoystick::controllerNumbering()
{
    QFETCH(int, pressed);
    VirtualJoystick pad(Controller("Virtual pad", 0x1234));
    GameFolder folder;
    folder.SetIni(JoystickP1);
    Launcher launcher(folder.ExePath());
    QString bound;
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
        QTRY_COMPARE_WITH_TIMEOUT(Child<QLabel>(d, "P1JoystickLbl")->text(), QString("Virtual pad"), StateTimeout);
        auto* box = Child<QComboBox>(d, "P1GadgetBox");
        QMenu* menu = OpenMenu(d, box);
        QVERIFY(menu);
        QAction* item = menu->actions().value(0);
        QVERIFY(item && item->isEnabled());
        QPointer<QTimer> watch = WhenModal([&](QWidget* w) {
            pad.Press(pressed);
            QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), StateTimeout);
        });
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        CloseMenu(menu);
        delete watch.data();
        bound = box->currentText();
        d->close();
    });
    QCOMPARE(bound, QString("BUTTON%1").arg(pressed, 2, 10, QChar('0')));
}
#endif

#ifdef Q_OS_WIN
namespace {

// What another program gets when it asks DirectInput for the first game
// controller for itself alone, in the background: "acquire: ok", "acquire:
// failed 0x...", or "acquire: no device".
QString AcquireElsewhere()
{
    QProcess other;
    other.start(QStringLiteral(DINPUT_GAME), {"acquire"});
    if (!other.waitForFinished(StateTimeout)) {
        other.kill();
        other.waitForFinished();
        return "acquire: no answer";
    }
    return QString::fromLocal8Bit(other.readAllStandardOutput()).trimmed();
}

} // namespace

// SDL's DirectInput opens a joystick for itself alone: once the Input page
// hid, another program, the game, can have it so.
void TestJoystick::exclusiveOnceHidden()
{
    if (!qEnvironmentVariableIsSet("TORVA_DIRECTINPUT_TEST"))
        QSKIP("runs as tst_joystick_exclusive, with DirectInput on");
    const QString before = AcquireElsewhere();
    if (before == "acquire: no device")
        QSKIP("DirectInput lists no game controller here: no joystick to hold");
    QVERIFY2(before.startsWith("acquire: ok"), qPrintable(before));
    GameFolder folder;
    folder.SetIni(JoystickP1);
    Launcher launcher(folder.ExePath());
    TGameJoystick::State state = TGameJoystick::State::Off;
    QString name, held, hidden;
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
        auto* joystick = d->findChild<TGameJoystick*>();
        QTRY_VERIFY_WITH_TIMEOUT(joystick->Status() != TGameJoystick::State::Looking, StateTimeout);
        state = joystick->Status();
        name = joystick->Name();
        held = AcquireElsewhere();
        Child<QTabWidget>(d, "SettingsTabs")->setCurrentIndex(TConfigFrm::SoundPage);
        Settle(d);
        hidden = AcquireElsewhere();
        d->close();
    });
    Settle(&launcher.dialog());
    const QString closed = AcquireElsewhere();
    qInfo("while the Input page held %s, another program got \"%s\"", qPrintable(name), qPrintable(held));
    QCOMPARE(state, TGameJoystick::State::Connected);
    QCOMPARE(hidden, QString("acquire: ok 0x00000000"));
    QCOMPARE(closed, QString("acquire: ok 0x00000000"));
}
#endif

QTEST_MAIN(TestJoystick)
#include "tst_joystick.moc"
