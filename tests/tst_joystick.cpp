#include "ButtonPrompt.h"
#include "GuiTestSupport.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <QAccessible>
#include <QLabel>
#include <QMenu>

#include <memory>

// Binding joystick buttons by pressing them, and the joystick the Input page
// shows, with SDL's virtual joysticks standing in for devices.

using namespace GuiTest;

namespace {

// SDL as the tests use it, to attach their own joysticks. Under Wine the
// build's tests run with DirectInput off, so no device of the machine
// shows; on Linux a joystick plugged into the machine would, and the tests
// that count on theirs alone are skipped then.
bool StartSdl()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
}

// A virtual joystick, attached for as long as it lives. Its buttons count
// from 1, as the game's do.
class VirtualJoystick {
public:
    struct Desc {
        QByteArray name;
        Uint16 vendor = 0x1234;
        Uint16 product = 0x0001;
        int buttons = 32;
        bool controller = false;  // a game controller with the 15 usual buttons
    };

    explicit VirtualJoystick(const Desc& d)
        : m_name(d.name)
    {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = d.controller ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
        desc.naxes = 2;
        desc.nbuttons = Uint16(d.controller ? SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1 : d.buttons);
        desc.vendor_id = d.vendor;
        desc.product_id = d.product;
        desc.button_mask = d.controller ? (1u << (SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1)) - 1 : 0;
        desc.axis_mask = d.controller ? (1u << SDL_CONTROLLER_AXIS_LEFTX) | (1u << SDL_CONTROLLER_AXIS_LEFTY) : 0;
        desc.name = m_name.constData();
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0)
            qFatal("cannot attach a virtual joystick: %s", SDL_GetError());
        m_joystick = SDL_JoystickOpen(index);
        if (!m_joystick)
            qFatal("cannot open the virtual joystick: %s", SDL_GetError());
        m_instance = SDL_JoystickInstanceID(m_joystick);
    }
    ~VirtualJoystick() { Unplug(); }

    // Holds the button down until SDL has read it: the launcher reads its
    // events in the same step, so it has seen the press by then.
    void Press(int button)
    {
        QVERIFY(m_joystick);
        QCOMPARE(SDL_JoystickSetVirtualButton(m_joystick, button - 1, 1), 0);
        QTRY_COMPARE_WITH_TIMEOUT(SDL_JoystickGetButton(m_joystick, button - 1), Uint8(1), StateTimeout);
        QCOMPARE(SDL_JoystickSetVirtualButton(m_joystick, button - 1, 0), 0);
        QTRY_COMPARE_WITH_TIMEOUT(SDL_JoystickGetButton(m_joystick, button - 1), Uint8(0), StateTimeout);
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
    QByteArray m_name;
    SDL_Joystick* m_joystick = nullptr;
    SDL_JoystickID m_instance = -1;
};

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

class TestJoystick : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Application::ApplyLook(); }
    void sdlStartsWhenNeeded_data();
    void sdlStartsWhenNeeded();
    void init();

    void pressToBind_data();
    void pressToBind();
    void pageShowsGameJoystick_data();
    void pageShowsGameJoystick();
    void followsPlugging();
    void controllerNumbering_data();
    void controllerNumbering();

private:
    std::unique_ptr<VirtualJoystick> Plug(const VirtualJoystick::Desc& desc)
    {
        return std::make_unique<VirtualJoystick>(desc);
    }
    bool m_sdl = false;
};

void TestJoystick::sdlStartsWhenNeeded_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("started");
    QTest::newRow("keyboard players, Input page") << QByteArray() << int(TConfigFrm::InputPage) << false;
    QTest::newRow("a joystick player, Profiles page") << JoystickP1 << int(TConfigFrm::ProfilesPage) << false;
    QTest::newRow("a joystick player, Input page") << JoystickP1 << int(TConfigFrm::InputPage) << true;
}

// Nothing of SDL runs at start-up, nor for a page that shows no joystick.
// Runs first, before the tests start SDL themselves.
void TestJoystick::sdlStartsWhenNeeded()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, page);
    QFETCH(bool, started);
    QCOMPARE(SDL_WasInit(SDL_INIT_JOYSTICK), Uint32(0));
    GameFolder game;
    if (!ini.isEmpty())
        game.SetIni(ini);
    Launcher launcher(game.ExePath());
    QCOMPARE(SDL_WasInit(SDL_INIT_JOYSTICK), Uint32(0));
    bool seen = false;
    InDialog(launcher, page == TConfigFrm::InputPage ? "SettingsBtn" : "ProfilesBtn", [&](TConfigFrm* d) {
        seen = SDL_WasInit(SDL_INIT_JOYSTICK) != 0;
        d->close();
    });
    QCOMPARE(seen, started);
}

void TestJoystick::init()
{
    if (QByteArray(QTest::currentTestFunction()) == "sdlStartsWhenNeeded")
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
    QTest::addColumn<int>("joysticks");     // virtual joysticks attached: 0, 1 or 2
    QTest::addColumn<QStringList>("steps");  // "7": press button 7 of the game's joystick; "other:3": of the other
    QTest::addColumn<bool>("enabled");      // the menu entry
    QTest::addColumn<QString>("line");      // what the prompt said last
    QTest::addColumn<QString>("shown");     // the list's entry afterwards
    QTest::addColumn<QStringList>("marks"); // lists marked as clashing afterwards
    QTest::addColumn<QByteArray>("written1");

    auto with = [](QByteArray bytes, const char* from, const char* to) { return bytes.replace(from, to); };
    QTest::newRow("button 7 binds BUTTON07")
        << JoystickP1 << "P1Up" << 1 << QStringList{"7"} << true << "" << "BUTTON07" << QStringList{}
        << with(Joystick1Written, "Accelerate=BUTTON02", "Accelerate=BUTTON07");
    QTest::newRow("button 1 binds BUTTON01, a clash")
        << JoystickP1 << "P1Up" << 1 << QStringList{"1"} << true << "" << "BUTTON01"
        << QStringList{"P1UpBox", "P1OffensiveBox"} << with(Joystick1Written, "Accelerate=BUTTON02", "Accelerate=BUTTON01");
    QTest::newRow("button 10 binds BUTTON10")
        << JoystickP1 << "P1Gadget" << 1 << QStringList{"10"} << true << "" << "BUTTON10" << QStringList{}
        << with(Joystick1Written, "Gadget=BUTTON04", "Gadget=BUTTON10");
    QTest::newRow("button 32 binds BUTTON32")
        << JoystickP1 << "P1Defensive" << 1 << QStringList{"32"} << true << "" << "BUTTON32" << QStringList{}
        << with(Joystick1Written, "Defensive=BUTTON03", "Defensive=BUTTON32");
    QTest::newRow("button 33 is said, the prompt waits")
        << JoystickP1 << "P1Offensive" << 1 << QStringList{"33", "wait", "12"} << true
        << "The game has no name for button 33: press another one." << "BUTTON12" << QStringList{}
        << with(Joystick1Written, "Offensive=BUTTON01", "Offensive=BUTTON12");
    QTest::newRow("Esc cancels")
        << JoystickP1 << "P1Up" << 1 << QStringList{"esc"} << true << "" << "BUTTON02" << QStringList{}
        << Joystick1Written;
    QTest::newRow("Cancel cancels")
        << JoystickP1 << "P1Up" << 1 << QStringList{"cancel"} << true << "" << "BUTTON02" << QStringList{}
        << Joystick1Written;
    QTest::newRow("closing cancels")
        << JoystickP1 << "P1Up" << 1 << QStringList{"close"} << true << "" << "BUTTON02" << QStringList{}
        << Joystick1Written;
    QTest::newRow("the other joystick is not listened to")
        << JoystickP1 << "P1Up" << 2 << QStringList{"other:5", "wait", "6"} << true << "" << "BUTTON06"
        << QStringList{} << with(Joystick1Written, "Accelerate=BUTTON02", "Accelerate=BUTTON06");
    QTest::newRow("unplugged while waiting: said, nothing bound")
        << JoystickP1 << "P1Up" << 1 << QStringList{"unplug", "close"} << true
        << "The joystick was disconnected: nothing was bound." << "BUTTON02" << QStringList{} << Joystick1Written;
    QTest::newRow("none connected: the entry is greyed")
        << JoystickP1 << "P1Up" << 0 << QStringList{} << false << "" << "BUTTON02" << QStringList{}
        << Joystick1Written;
    QTest::newRow("player 2's row")
        << QByteArray("[Player2]\nInputType=Joystick\n") << "P2Up" << 1 << QStringList{"7"} << true << ""
        << "BUTTON07" << QStringList{}
        << QByteArray("InputType=Keyboard\nAccelerate=UP\nBrake=DOWN\nLeft=LEFT\nRight=RIGHT\n"
                      "Offensive=RCONTROL\nDefensive=RSHIFT\nGadget=RALT\n");
}

void TestJoystick::pressToBind()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, row);
    QFETCH(int, joysticks);
    QFETCH(QStringList, steps);
    QFETCH(bool, enabled);
    QFETCH(QString, line);
    QFETCH(QString, shown);
    QFETCH(QStringList, marks);
    QFETCH(QByteArray, written1);

    // Two joysticks: the game's is the first in DirectInput's list, which is
    // the order of attaching on Windows and the order of the makers'
    // numbers under Wine.
#ifdef Q_OS_WIN
    const Uint16 gameVendor = 0x2000, otherVendor = 0x1000;
#else
    const Uint16 gameVendor = 0x1000, otherVendor = 0x2000;
#endif
    std::unique_ptr<VirtualJoystick> game, other;
    if (joysticks >= 1)
        game = Plug({"Game pad", gameVendor, 0x0001, 40});
    if (joysticks >= 2)
        other = Plug({"Other pad", otherVendor, 0x0001, 40});

    GameFolder folder;
    folder.SetIni(ini);
    Launcher launcher(folder.ExePath());
    QStringList entries;
    bool itemEnabled = false;
    QString promptText, lineSeen, shownAfter, joystickShown;
    QStringList marked;
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
        joystickShown = Child<QLabel>(d, row.left(2) + "JoystickLbl")->text();
        auto* box = Child<QComboBox>(d, row + "Box");
        QMenu* menu = OpenMenu(d, box);
        QVERIFY(menu);
        for (QAction* action : menu->actions())
            entries << action->text();
        QAction* item = menu->actions().value(0);
        QVERIFY(item);
        itemEnabled = item->isEnabled();
        if (!itemEnabled) {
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
                    } else if (step == "wait") {
                        // Still waiting, whatever was pressed before.
                        QVERIFY(prompt->isVisible());
                    } else if (step.startsWith("other:")) {
                        other->Press(step.mid(6).toInt());
                    } else {
                        game->Press(step.toInt());
                        if (step.toInt() > 32)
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
    QCOMPARE(joystickShown, joysticks ? QString("Game pad") : QString("No joystick connected"));
    QCOMPARE(entries, QStringList{"Press a button..."});
    QCOMPARE(itemEnabled, enabled);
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
    QTest::addColumn<QList<QByteArray>>("names");  // attached in this order, makers' numbers rising
    QTest::addColumn<QString>("shown1");           // empty: hidden
    QTest::addColumn<QString>("shown2");

    const QByteArray longName("Thrustmaster T.16000M FCS Flight Pack Throttle and Rudder Pedals (USB)");
    QTest::newRow("none connected") << JoystickP1 << QList<QByteArray>{} << "No joystick connected" << "";
    QTest::newRow("one") << JoystickP1 << QList<QByteArray>{"Racing wheel"} << "Racing wheel" << "";
    QTest::newRow("player 2's")
        << QByteArray("[Player2]\nInputType=Joystick\n") << QList<QByteArray>{"Racing wheel"} << "" << "Racing wheel";
    QTest::newRow("keyboard players see none") << QByteArray() << QList<QByteArray>{"Racing wheel"} << "" << "";
#ifdef Q_OS_WIN
    // DirectInput's first: attached first.
    QTest::newRow("two: DirectInput's first") << JoystickP1 << QList<QByteArray>{"First", "Second"} << "First" << "";
#else
    // Wine's DirectInput lists by the makers' numbers: attached second, the
    // lower number.
    QTest::newRow("two: the lower maker's number")
        << JoystickP1 << QList<QByteArray>{"Higher", "Lower"} << "Lower" << "";
#endif
    QTest::newRow("a long name is cut short") << JoystickP1 << QList<QByteArray>{longName} << QString(longName) << "";
}

void TestJoystick::pageShowsGameJoystick()
{
    QFETCH(QByteArray, ini);
    QFETCH(QList<QByteArray>, names);
    QFETCH(QString, shown1);
    QFETCH(QString, shown2);
    std::vector<std::unique_ptr<VirtualJoystick>> plugged;
    Uint16 vendor = 0x3000;
    for (const QByteArray& name : names) {
#ifdef Q_OS_WIN
        plugged.push_back(Plug({name, Uint16(vendor++), 1}));
#else
        plugged.push_back(Plug({name, Uint16(vendor--), 1}));
#endif
    }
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
            // Shown whole, or cut short with an ellipsis that fits; the
            // screen reader and the tooltip have the whole name.
            const QString text = label->text();
            QVERIFY2(label->fontMetrics().horizontalAdvance(text) <= label->contentsRect().width(), qPrintable(text));
            if (text != shown1 && text != shown2) {
                QVERIFY2(text.endsWith(QChar(0x2026)), qPrintable(text));
                seen << QString(player == QString("P1") ? shown1 : shown2);
                QVERIFY(seen.back().startsWith(text.chopped(1)));
            } else {
                seen << text;
            }
            QCOMPARE(label->accessibleName(), QString("Player %1 joystick: %2").arg(player[1]).arg(seen.back()));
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
        seen << label->text();
        auto first = Plug({"Plugged pad", 0x4000, 1});
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QString("Plugged pad"), StateTimeout);
        seen << label->text();
        first.reset();
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QString("No joystick connected"), StateTimeout);
        seen << label->text();
        d->close();
    });
    QCOMPARE(seen, (QStringList{"No joystick connected", "Plugged pad", "No joystick connected"}));
}

void TestJoystick::controllerNumbering_data()
{
    QTest::addColumn<int>("pressed");  // the controller's button, as SDL numbers it from 1
    QTest::addColumn<QString>("name");
    // SDL's buttons of a virtual game controller: A, B, X, Y, Back, Guide,
    // Start, left stick, right stick, left shoulder, right shoulder, then
    // the cross up, down, left, right.
#ifdef Q_OS_WIN
    // DirectInput numbers the device's buttons in its own order.
    for (int button = 1; button <= 15; ++button)
        QTest::addRow("button %d", button) << button << QString("BUTTON%1").arg(button, 2, 10, QChar('0'));
#else
    // Wine's fixed order: A, B, X, Y, left shoulder, right shoulder, Back,
    // Start, left stick, right stick, Guide; the cross after them.
    const char* wine[] = {"A", "BUTTON01", "B", "BUTTON02", "X", "BUTTON03", "Y", "BUTTON04",
                          "Back", "BUTTON07", "Guide", "BUTTON11", "Start", "BUTTON08",
                          "left stick", "BUTTON09", "right stick", "BUTTON10",
                          "left shoulder", "BUTTON05", "right shoulder", "BUTTON06",
                          "cross up", "BUTTON12", "cross down", "BUTTON13", "cross left", "BUTTON14",
                          "cross right", "BUTTON15"};
    for (int i = 0; i < 15; ++i)
        QTest::newRow(wine[2 * i]) << i + 1 << QString(wine[2 * i + 1]);
#endif
}

void TestJoystick::controllerNumbering()
{
    QFETCH(int, pressed);
    QFETCH(QString, name);
    VirtualJoystick pad({"Virtual pad", 0x1234, 0x5678, 0, true});
    GameFolder folder;
    folder.SetIni(JoystickP1);
    Launcher launcher(folder.ExePath());
    QString bound;
    InDialog(launcher, "SettingsBtn", [&](TConfigFrm* d) {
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
    QCOMPARE(bound, name);
}

QTEST_MAIN(TestJoystick)
#include "tst_joystick.moc"
