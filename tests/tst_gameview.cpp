// The launcher's joystick against the game's own view of it. A DirectInput
// program standing in for the game (dinput_game.cpp) runs under the real
// Wine, with SDL virtual joysticks attached inside Wine's device process
// (wine_pads.cpp, preloaded), and the launcher's joystick code runs here
// with the same joysticks attached in the same order. Every button of every
// joystick is pressed in both: the launcher must store BUTTONnn exactly when
// the stand-in reads button nn, and nothing when it reads no button. The
// stand-in's reading is the expected value.
//
// Needs Wine and a stand-in built by the MinGW cross-compiler; without them
// the program says SKIPPED and why, and exits with 77.

#include "ButtonPrompt.h"
#include "GameJoystick.h"
#include "InputNames.h"
#include "VirtualPads.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>

namespace {

// A machine this busy is still one the test must pass on: Wine's first start
// in a fresh prefix alone takes up to a minute.
constexpr int WineTimeout = 600'000;
constexpr int StepTimeout = 120'000;

using VirtualPads::Pad;

Pad StickPad(const char* name, Uint16 vendor, Uint16 product, int axes, int buttons, int hats)
{
    return {name, vendor, product, false, axes, buttons, hats};
}
Pad ControllerPad(const char* name, Uint16 vendor, Uint16 product, int buttons, int hats)
{
    return {name, vendor, product, true, 6, buttons, hats};
}

// Attached last on both sides: once Wine's bus has made its device, every
// device attached before it has been made (or never will be). Its maker's
// number puts it last in DirectInput's list.
const Pad Sentinel = StickPad("TORVA sentinel", 0xffff, 0xffff, 2, 1, 0);
const char* const SentinelBusId = "VID_FFFF&PID_FFFF";

// One thing a player can press: a button, a hat pushed up, or a trigger
// pulled (a game controller's fifth and sixth axes).
struct Control {
    enum Kind { Button, Hat, Trigger } kind;
    int number;  // SDL's, from 0

    QString Name() const
    {
        return QString(kind == Button ? "button %1" : kind == Hat ? "hat %1" : "axis %1").arg(number + 1);
    }
};

QList<Control> Controls(const Pad& pad)
{
    QList<Control> controls;
    for (int b = 0; b < pad.buttons; ++b)
        controls.push_back({Control::Button, b});
    for (int h = 0; h < pad.hats; ++h)
        controls.push_back({Control::Hat, h});
    if (pad.controller)
        for (int a : {4, 5})
            controls.push_back({Control::Trigger, a});
    return controls;
}

// What was bound for a press: "BUTTONnn", or "-" for nothing.
using Outcome = QString;

QString ButtonName(int number) { return QString("BUTTON%1").arg(number, 2, 10, QChar('0')); }

// Runs a command to its end, for the Wine session's own steps.
bool Run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env, int timeout,
         QString* output = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(timeout) || !process.waitForFinished(timeout)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The game's side: a Wine session of its own, the stand-in in it, and the
// pads attached in Wine's device process.
class WineGame {
public:
    WineGame(const QString& prefix, const QList<Pad>& pads)
        : m_prefix(prefix)
        , m_pads(pads)
    {
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("WINEPREFIX", prefix);
        m_env.insert("WINEDEBUG", "-all");
        m_env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=d");
        // The game's Wine session runs on no display of the user's.
        m_env.remove("DISPLAY");
        m_env.remove("WAYLAND_DISPLAY");
    }
    ~WineGame() { Stop(); }

    QString Error() const { return m_error; }
    const QStringList& Listed() const { return m_listed; }
    const QString& First() const { return m_first; }

    // A fresh session on the prefix's registry as it was after its first
    // start: no device of an earlier run is left in it.
    bool Start(const QString& pristine)
    {
        Run("wineserver", {"-k"}, m_env, StepTimeout);
        Run("wineserver", {"-w"}, m_env, StepTimeout);
        for (const char* file : {"system.reg", "user.reg", "userdef.reg"}) {
            QFile::remove(m_prefix + "/" + file);
            if (!QFile::copy(pristine + "/" + file, m_prefix + "/" + file))
                return Fail(QString("cannot restore %1 from %2").arg(file, pristine));
        }
        if (!m_folder.isValid())
            return Fail("no temporary folder");
        QFile list(m_folder.filePath("pads.txt"));
        if (!list.open(QIODevice::WriteOnly))
            return Fail("cannot write pads.txt");
        for (const Pad& pad : m_pads)
            list.write(QByteArray::fromStdString(VirtualPads::Line(pad)) + "\n");
        list.close();
        const QByteArray cmd = QFile::encodeName(m_folder.filePath("cmd"));
        const QByteArray ack = QFile::encodeName(m_folder.filePath("ack"));
        if (mkfifo(cmd.constData(), 0600) != 0 || mkfifo(ack.constData(), 0600) != 0)
            return Fail("cannot make the FIFOs");
        // Both ends held here, so that neither side's opening waits.
        m_cmd = open(cmd.constData(), O_RDWR);
        m_ack = open(ack.constData(), O_RDWR);
        if (m_cmd < 0 || m_ack < 0)
            return Fail("cannot open the FIFOs");

        QProcessEnvironment env = m_env;
        env.insert("LD_PRELOAD", QStringLiteral(WINE_PADS_LIBRARY));
        env.insert("TORVA_PADS", m_folder.path());
        m_game.setProcessEnvironment(env);
        m_game.setProcessChannelMode(QProcess::SeparateChannels);
        m_game.start("wine", {QStringLiteral(DINPUT_GAME), "read", SentinelBusId});
        if (!m_game.waitForStarted(StepTimeout))
            return Fail("wine does not start: " + m_game.errorString());
        const QString attached = ReadAck(WineTimeout);
        if (attached != QString("attached %1").arg(m_pads.size()))
            return Fail("Wine's device process did not attach the pads: " + attached);
        for (;;) {
            const QString line = ReadLine(WineTimeout);
            if (line.isNull())
                return Fail("the stand-in listed no devices: " + QString::fromLocal8Bit(m_game.readAllStandardError()));
            if (line.startsWith("device "))
                m_listed << line.section(": ", 1);
            if (line.startsWith("first: "))
                m_first = line.mid(7);
            if (line == "first: none")
                return Fail("the game's DirectInput lists no joystick, not even " + QString::fromStdString(Sentinel.name));
            if (line == "ready")
                return true;
            if (line.startsWith("error"))
                return Fail("the stand-in: " + line);
        }
    }

    void Stop()
    {
        if (m_game.state() != QProcess::NotRunning) {
            m_game.closeWriteChannel();
            if (!m_game.waitForFinished(StepTimeout))
                m_game.kill();
            m_game.waitForFinished();
        }
        Run("wineserver", {"-k"}, m_env, StepTimeout);
        if (m_cmd >= 0)
            close(m_cmd);
        if (m_ack >= 0)
            close(m_ack);
        m_cmd = m_ack = -1;
    }

    // The buttons the game reads once the control is pressed, as "n,m" or
    // "-"; a null string when the stand-in did not answer.
    QString Press(int pad, const Control& control)
    {
        if (!Command(Verb(pad, control, true)))
            return {};
        const QString state = Mark();
        if (state.isNull() || !Command(Verb(pad, control, false)) || Mark().isNull())
            return {};
        return state;
    }

private:
    static QString Verb(int pad, const Control& control, bool down)
    {
        switch (control.kind) {
        case Control::Button:
            return QString("%1 %2 %3").arg(down ? "press" : "release").arg(pad).arg(control.number);
        case Control::Hat:
            return QString("hat %1 %2 %3").arg(pad).arg(control.number).arg(down ? SDL_HAT_UP : SDL_HAT_CENTERED);
        case Control::Trigger:
            return QString("axis %1 %2 %3").arg(pad).arg(control.number).arg(down ? 32767 : 0);
        }
        return {};
    }

    bool Fail(const QString& error)
    {
        m_error = error;
        return false;
    }

    bool Command(const QString& command)
    {
        const QByteArray line = command.toUtf8() + "\n";
        if (write(m_cmd, line.constData(), size_t(line.size())) != line.size())
            return Fail("cannot write a command");
        const QString answer = ReadAck(StepTimeout);
        if (answer != "ok")
            return Fail(command + ": " + (answer.isNull() ? QString("no answer") : answer));
        return true;
    }

    // Moves the first axis of every pad that has one to its other side: the
    // stand-in's next state line with its X on that side comes after
    // everything sent before, since Wine hands a device's changes on in
    // order. Returns that line's buttons.
    QString Mark()
    {
        m_high = !m_high;
        for (qsizetype p = 0; p < m_pads.size(); ++p)
            if (m_pads.at(p).axes > 0 && !Command(QString("axis %1 0 %2").arg(p).arg(m_high ? 20000 : -20000)))
                return {};
        for (;;) {
            const QString line = ReadLine(StepTimeout);
            if (line.isNull()) {
                Fail("the stand-in said nothing more: " + QString::fromLocal8Bit(m_game.readAllStandardError()));
                return {};
            }
            const QStringList fields = line.split(' ');
            if (fields.size() == 5 && fields.at(0) == "state" && (fields.at(1).toLong() > 32767) == m_high)
                return fields.at(3);
        }
    }

    QString ReadAck(int timeout)
    {
        while (!m_acks.contains('\n')) {
            pollfd fd{m_ack, POLLIN, 0};
            if (poll(&fd, 1, timeout) <= 0)
                return {};
            char buffer[256];
            const ssize_t got = read(m_ack, buffer, sizeof buffer);
            if (got <= 0)
                return {};
            m_acks.append(buffer, got);
        }
        const qsizetype end = m_acks.indexOf('\n');
        const QString line = QString::fromUtf8(m_acks.left(end));
        m_acks.remove(0, end + 1);
        return line;
    }

    QString ReadLine(int timeout)
    {
        while (!m_game.canReadLine()) {
            if (m_game.state() == QProcess::NotRunning || !m_game.waitForReadyRead(timeout))
                return m_game.canReadLine() ? QString::fromLocal8Bit(m_game.readLine()).trimmed() : QString();
        }
        return QString::fromLocal8Bit(m_game.readLine()).trimmed();
    }

    QString m_prefix;
    QList<Pad> m_pads;
    QProcessEnvironment m_env;
    QTemporaryDir m_folder;
    QProcess m_game;
    int m_cmd = -1;
    int m_ack = -1;
    QByteArray m_acks;
    bool m_high = false;
    QString m_error;
    QStringList m_listed;
    QString m_first;
};

// The launcher's side: the same pads attached here.
class LauncherSide {
public:
    explicit LauncherSide(const QList<Pad>& pads)
        : m_pads(pads)
    {
        for (const Pad& pad : m_pads) {
            const SDL_VirtualJoystickDesc desc = VirtualPads::Desc(pad);
            const int index = SDL_JoystickAttachVirtualEx(&desc);
            SDL_Joystick* joystick = index < 0 ? nullptr : SDL_JoystickOpen(index);
            if (!joystick)
                qFatal("cannot attach %s: %s", pad.name.c_str(), SDL_GetError());
            m_joysticks.push_back(joystick);
        }
    }
    ~LauncherSide()
    {
        m_joystick.reset();
        for (SDL_Joystick* joystick : m_joysticks) {
            const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
            SDL_JoystickClose(joystick);
            for (int i = 0; i < SDL_NumJoysticks(); ++i)
                if (SDL_JoystickGetDeviceInstanceID(i) == id)
                    SDL_JoystickDetachVirtual(i);
        }
    }

    TGameJoystick& Joystick() { return *m_joystick; }

    // Pads the launcher takes for the game's joystick.
    QList<int> GamePads() const
    {
        QList<int> pads;
        for (qsizetype p = 0; p < qsizetype(m_joysticks.size()); ++p)
            if (m_joystick->Devices().contains(SDL_JoystickInstanceID(m_joysticks[size_t(p)])))
                pads << int(p);
        return pads;
    }

    // What the launcher's prompt binds for the press: its button name, or
    // "-" for nothing.
    Outcome Press(int pad, const Control& control)
    {
        TButtonPrompt prompt(QStringLiteral("Player 1 gadget"), *m_joystick);
        prompt.show();
        if (!QTest::qWaitForWindowExposed(&prompt, StepTimeout) || !Settle())
            return "no prompt";
        SDL_Joystick* j = m_joysticks[size_t(pad)];
        const bool set = Set(j, control, true) && Settle() && Set(j, control, false) && Settle();
        if (!set)
            return "the press did not reach SDL";
        const Outcome outcome = prompt.result() == QDialog::Accepted && !prompt.isVisible() ? prompt.ButtonName() : "-";
        prompt.close();
        return outcome;
    }

    bool Start()
    {
        m_joystick = std::make_unique<TGameJoystick>();
        m_joystick->Watch(true);
        return QTest::qWaitFor([&] { return m_joystick->Status() != TGameJoystick::State::Looking; }, StepTimeout);
    }

private:
    // Every press SDL has read has reached the prompt once this returns.
    bool Settle()
    {
        QSignalSpy settled(m_joystick.get(), &TGameJoystick::Settled);
        m_joystick->Settle();
        return settled.wait(StepTimeout);
    }

    // Sets the control, and waits until the launcher's reader has had SDL
    // read it.
    static bool Set(SDL_Joystick* j, const Control& control, bool down)
    {
        switch (control.kind) {
        case Control::Button:
            return SDL_JoystickSetVirtualButton(j, control.number, down) == 0
                   && QTest::qWaitFor([&] { return SDL_JoystickGetButton(j, control.number) == down; }, StepTimeout);
        case Control::Hat: {
            const Uint8 value = down ? SDL_HAT_UP : SDL_HAT_CENTERED;
            return SDL_JoystickSetVirtualHat(j, control.number, value) == 0
                   && QTest::qWaitFor([&] { return SDL_JoystickGetHat(j, control.number) == value; }, StepTimeout);
        }
        case Control::Trigger: {
            const Sint16 value = down ? 32767 : 0;
            return SDL_JoystickSetVirtualAxis(j, control.number, value) == 0
                   && QTest::qWaitFor([&] { return SDL_JoystickGetAxis(j, control.number) == value; }, StepTimeout);
        }
        }
        return false;
    }

    QList<Pad> m_pads;
    std::vector<SDL_Joystick*> m_joysticks;
    std::unique_ptr<TGameJoystick> m_joystick;
};

QString BuildFolder() { return QStringLiteral(GAMEVIEW_FOLDER); }

} // namespace

Q_DECLARE_METATYPE(VirtualPads::Pad)

class TestGameView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sameAsTheGame_data();
    void sameAsTheGame();
    void cleanupTestCase();

private:
    QString m_prefix;
    QString m_pristine;
};

// The Wine prefix is made once per build folder, and its registry kept as it
// was then: each case starts from it.
void TestGameView::initTestCase()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    QVERIFY2(SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0, SDL_GetError());
    if (SDL_NumJoysticks() > 0)
        QSKIP("a joystick is connected to this machine: Wine and the launcher would see it besides the test's");
    m_prefix = BuildFolder() + "/prefix";
    m_pristine = BuildFolder() + "/pristine-registry";
    if (QFile::exists(m_pristine + "/.complete"))
        return;
    QDir(m_prefix).removeRecursively();
    QDir(m_pristine).removeRecursively();
    QVERIFY(QDir().mkpath(m_prefix) && QDir().mkpath(m_pristine));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WINEPREFIX", m_prefix);
    env.insert("WINEDEBUG", "-all");
    env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=d");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    QString output;
    QVERIFY2(Run("wineboot", {"-i"}, env, WineTimeout, &output), qPrintable("wineboot -i failed: " + output));
    QVERIFY(Run("wineserver", {"-w"}, env, WineTimeout));
    for (const char* file : {"system.reg", "user.reg", "userdef.reg"})
        QVERIFY(QFile::copy(m_prefix + "/" + file, m_pristine + "/" + file));
    QFile complete(m_pristine + "/.complete");
    QVERIFY(complete.open(QIODevice::WriteOnly));
}

void TestGameView::cleanupTestCase() { SDL_QuitSubSystem(SDL_INIT_JOYSTICK); }

void TestGameView::sameAsTheGame_data()
{
    QTest::addColumn<QList<Pad>>("pads");  // attached in this order, the sentinel after them
    using Pads = QList<Pad>;
    QTest::newRow("a game controller") << Pads{ControllerPad("Virtual pad", 0x1234, 0x0001, SDL_CONTROLLER_BUTTON_MAX, 0)};
    // SDL maps a pad with Microsoft's numbers of the Xbox 360 pad as that
    // pad, the cross on its hat.
    QTest::newRow("an Xbox 360 pad") << Pads{ControllerPad("Xbox 360 Controller", 0x045e, 0x028e, 11, 1)};
    QTest::newRow("a plain stick") << Pads{StickPad("Flight stick", 0x2000, 0x0001, 4, 34, 1)};
    QTest::newRow("a stick with 6 axes and 16 buttons") << Pads{StickPad("Arcade stick", 0x3000, 0x0001, 6, 16, 1)};
    QTest::newRow("a device without axes before a stick")
        << Pads{StickPad("Button box", 0x1000, 0x0001, 0, 8, 0), StickPad("Flight stick", 0x2000, 0x0001, 2, 12, 1)};
    QTest::newRow("a device without axes alone") << Pads{StickPad("Button box", 0x1000, 0x0001, 0, 8, 0)};
    QTest::newRow("two of one make")
        << Pads{StickPad("Twin pad", 0x4000, 0x0001, 2, 12, 0), StickPad("Twin pad", 0x4000, 0x0001, 2, 12, 0)};
    QTest::newRow("several makes, attached out of order")
        << Pads{ControllerPad("Virtual pad", 0x1234, 0x0001, 15, 0), StickPad("Wheel", 0x5000, 0x0002, 3, 10, 0),
                StickPad("Pedals", 0x1234, 0x0001, 3, 6, 0)};
}

void TestGameView::sameAsTheGame()
{
    QFETCH(QList<Pad>, pads);
    pads << Sentinel;

    // The game's view: every control pressed under Wine.
    std::map<std::pair<int, int>, QString> game;  // (pad, control) -> the buttons the stand-in read
    {
        WineGame wine(m_prefix, pads);
        QVERIFY2(wine.Start(m_pristine), qPrintable(wine.Error()));
        qInfo("the game's DirectInput lists: %s; it reads %s", qPrintable(wine.Listed().join(", ")),
              qPrintable(wine.First()));
        for (qsizetype p = 0; p < pads.size(); ++p) {
            const QList<Control> controls = Controls(pads.at(p));
            for (qsizetype c = 0; c < controls.size(); ++c) {
                const QString read = wine.Press(int(p), controls.at(c));
                QVERIFY2(!read.isNull(), qPrintable(wine.Error()));
                game[{int(p), int(c)}] = read;
            }
        }
    }
    // The pads whose presses the game reads.
    QList<int> read;
    for (const auto& [press, buttons] : game)
        if (buttons != "-" && !read.contains(press.first))
            read << press.first;
    QVERIFY2(read.size() <= 1, "the stand-in read more than one joystick");

    // The launcher's view of the same pads.
    LauncherSide launcher(pads);
    QVERIFY(launcher.Start());
    QCOMPARE(launcher.Joystick().Status(), TGameJoystick::State::Connected);
    const QList<int> candidates = launcher.GamePads();
    // The launcher takes the game's joystick, or says that it is one of
    // several of a make that only Wine's own numbers tell apart.
    if (!read.isEmpty())
        QVERIFY2(candidates.contains(read.front()),
                 qPrintable(QString("the launcher takes pad %1, the game reads pad %2").arg(candidates.value(0)).arg(read.front())));
    for (int p : candidates)
        QVERIFY2(pads.at(p).name == pads.at(candidates.front()).name && pads.at(p).vendor == pads.at(candidates.front()).vendor,
                 "the launcher cannot tell apart joysticks of different makes");
    const int gamePad = read.isEmpty() ? candidates.front() : read.front();

    QStringList differences;
    for (qsizetype p = 0; p < pads.size(); ++p) {
        const QList<Control> controls = Controls(pads.at(p));
        for (qsizetype c = 0; c < controls.size(); ++c) {
            // A press on a joystick that the launcher cannot tell from the
            // game's counts as the same press on the game's.
            const int as = candidates.contains(int(p)) ? gamePad : int(p);
            const QString buttons = game[{as, int(c)}];
            const Outcome expected =
                buttons == "-" ? Outcome("-")
                : buttons.contains(',') || buttons.toInt() > InputNames::ButtonNames().size()
                    ? Outcome("-")
                    : ButtonName(buttons.toInt());
            if (buttons.contains(','))
                differences << QString("%1 %2: the game reads several buttons (%3)")
                                   .arg(QString::fromStdString(pads.at(p).name), controls.at(c).Name(), buttons);
            const Outcome bound = launcher.Press(int(p), controls.at(c));
            if (bound != expected)
                differences << QString("pad %1 (%2), %3: the game reads %4, the launcher binds %5")
                                   .arg(p)
                                   .arg(QString::fromStdString(pads.at(p).name), controls.at(c).Name(), buttons, bound);
        }
    }
    QVERIFY2(differences.isEmpty(), qPrintable("\n" + differences.join('\n')));
}

int main(int argc, char** argv)
{
    // What the comparison needs, checked before anything starts.
    QString missing;
    if (QStandardPaths::findExecutable("wine").isEmpty() || QStandardPaths::findExecutable("wineboot").isEmpty()
        || QStandardPaths::findExecutable("wineserver").isEmpty())
        missing = "Wine is not installed (apt-get install wine wine64)";
    else if (QStringLiteral(DINPUT_GAME).isEmpty() || !QFile::exists(QStringLiteral(DINPUT_GAME)))
        missing = "the DirectInput stand-in was not built: no MinGW cross-compiler (x86_64-w64-mingw32-g++-posix, "
                  "apt-get install g++-mingw-w64-x86-64-posix) when the build was configured";
    if (!missing.isEmpty()) {
        std::printf("SKIPPED: %s\n", qPrintable(missing));
        return 77;
    }
    QApplication app(argc, argv);
    qRegisterMetaType<QList<Pad>>();
    TestGameView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gameview.moc"
