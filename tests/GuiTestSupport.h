#pragma once

// What the window tests share: a temporary game folder, the launcher's two
// windows created in it, and a user's hands (picking list entries, pressing
// keys, answering message boxes).

#include "Application.h"
#include "Launcher.h"
#include "MainUnit.h"
#include "SettingsUnit.h"
#include "TestFiles.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>

namespace GuiTest {

using TestFiles::ReadBytes;
using TestFiles::WriteBytes;

// How long a wait for a state may last before the test fails. States come
// as soon as the event loop gets to them; the bound only matters on a
// machine so busy that a failure is better than waiting on.
inline constexpr int StateTimeout = 60'000;

// A control of the window by its object name; a missing one ends the test
// run, since every later step would be meaningless.
template <class T = QWidget> T* Child(QWidget* window, const QString& name)
{
    T* w = window->findChild<T*>(name);
    if (!w)
        qFatal("no control %s", qPrintable(name));
    return w;
}

// A game folder that is also the current folder, with the profile template;
// the launcher "lies" in it, so its configuration file is launcher.ini there.
// The launcher's state (the game's log) goes to state/ in it, never to the
// user's home.
class GameFolder {
public:
    GameFolder()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path()));
        QVERIFY(QDir().mkpath("data/profiles"));
        WriteBytes("data/profiles/_Default.st", "template");
        qputenv("XDG_STATE_HOME", QFile::encodeName(Path("state")));
    }
    ~GameFolder()
    {
        QDir::setCurrent(m_home);
        if (m_state)
            qputenv("XDG_STATE_HOME", *m_state);
        else
            qunsetenv("XDG_STATE_HOME");
    }

    QString Path(const QString& relative) const { return m_dir.filePath(relative); }
    QString ExePath() const { return Path("launcher"); }
    QString IniPath() const { return Path("launcher.ini"); }
    QByteArray Ini() const { return ReadBytes(IniPath()); }
    void SetIni(const QByteArray& bytes) const { WriteBytes(IniPath(), bytes); }
    void AddProfiles(const QStringList& names) const
    {
        for (const QString& name : names)
            WriteBytes(Path("data/profiles/" + name + ".st"), "progress");
    }
    bool HasProfile(const QString& name) const { return QFile::exists(Path("data/profiles/" + name + ".st")); }

    // A stand-in game that notes where and how it was started, a line per
    // start; it needs no PATH. On Windows a program of the tests' own.
    void AddGame(const QString& folder) const
    {
        QVERIFY(QDir().mkpath(folder));
        const QString game = QDir(folder).filePath("main.exe");
#ifdef Q_OS_WIN
        QVERIFY(QFile::copy(QStringLiteral(STAND_IN_GAME), game));
#else
        WriteBytes(game, "#!/bin/sh\necho \"$#:$(pwd)\" >> \"${0%/*}/started.mark\"\n");
        QVERIFY(QFile::setPermissions(game, QFileDevice::Permissions(0x7755)));
#endif
    }

private:
    QString m_home = QDir::currentPath();
    std::optional<QByteArray> m_state =
        qEnvironmentVariableIsSet("XDG_STATE_HOME") ? std::optional(qgetenv("XDG_STATE_HOME")) : std::nullopt;
    QTemporaryDir m_dir;
};

// The launcher's windows as start-up makes them, with the end of the
// process recorded instead of carried out.
class Launcher {
public:
    explicit Launcher(const QString& exePath)
        : forms((Application::SetExitHandler([this](int status) { exitStatus = status; }),
                 CreateForms(exePath)))
    {
        main().show();
        QVERIFY(QTest::qWaitForWindowExposed(&main(), StateTimeout));
        main().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&main(), StateTimeout));
    }
    ~Launcher() { Application::SetExitHandler([](int) {}); }

    TMainForm& main() { return *forms.mainForm; }
    TConfigFrm& dialog() { return *forms.configForm; }
    template <class T = QWidget> T* control(const char* name)
    {
        T* w = main().findChild<T*>(name);
        return w ? w : Child<T>(&dialog(), name);
    }

    LauncherForms forms;
    std::optional<int> exitStatus;
};

// Picks an entry the way a user does: opens the list and clicks the entry.
inline void Pick(QComboBox* box, const QString& text)
{
    const int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    QVERIFY2(index >= 0, qPrintable(box->objectName() + ": no entry " + text));
    box->showPopup();
    QAbstractItemView* view = box->view();
    QTRY_VERIFY(view->isVisible());
    const QModelIndex item = view->model()->index(index, box->modelColumn(), view->rootIndex());
    view->scrollTo(item);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
    QTRY_VERIFY(!view->isVisible());
}

// Gives the control the keyboard focus the way a click or Tab would: its
// window active, the focus arrived and the focus events delivered.
inline void Focus(QWidget* w)
{
    QWidget* window = w->window();
    if (QApplication::activeWindow() != window) {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window, StateTimeout));
    }
    w->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), w, StateTimeout);
}

// A key pressed while the control has the focus. The event goes to that
// control itself, never to whatever the system made active meanwhile.
inline void PressKey(QWidget* w, Qt::Key key)
{
    Focus(w);
    if (!QTest::currentTestFailed())
        QTest::keyClick(w, key);
}

inline void TypeText(QWidget* w, const QString& text)
{
    Focus(w);
    if (!QTest::currentTestFailed())
        QTest::keyClicks(w, text);
}

// A message box as the user saw it.
struct BoxSeen {
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// What a message box shows. The places to break a long run that the box
// was given (zero-width spaces) show nothing.
inline BoxSeen SeenOf(const QMessageBox* box)
{
    return {box->text().remove(QChar(0x200B)), box->windowTitle(), box->icon(), box->standardButtons()};
}

// The test function and data row running now.
inline QByteArray CurrentTest()
{
    return QByteArray(QTest::currentTestFunction()) + '/' + QTest::currentDataTag();
}

// Calls fn with the next modal window that is not already open, once it is
// shown; gives up after StateTimeout and closes what is open, so a test
// fails rather than hangs. Deleting the returned watch cancels it. A watch
// ends with the test that made it, whatever its outcome: fn may refer to
// that test's own variables.
inline QPointer<QTimer> WhenModal(std::function<void(QWidget*)> fn)
{
    QPointer<QWidget> before = QApplication::activeModalWidget();
    auto* timer = new QTimer(qApp);
    QElapsedTimer waited;
    waited.start();
    QObject::connect(timer, &QTimer::timeout, timer, [=, test = CurrentTest()]() {
        if (CurrentTest() != test) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != before && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            fn(modal);
            return;
        }
        if (waited.hasExpired(StateTimeout)) {
            timer->stop();
            timer->deleteLater();
            qWarning("no modal window opened");
            if (modal)
                modal->close();
        }
    });
    timer->start(10);
    return timer;
}

// Answers the next message box with the given button and records it.
inline QPointer<QTimer> AnswerBox(QMessageBox::StandardButton answer, QList<BoxSeen>* seen)
{
    return WhenModal([=](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) {
            qWarning("expected a message box, found %s", w->metaObject()->className());
            w->close();
            return;
        }
        seen->append(SeenOf(box));
        QAbstractButton* button = box->button(answer);
        if (button)
            button->click();
        else
            box->close();
    });
}

// Opens the settings dialog with a main-window button and runs fn inside it,
// as the user works in the modal dialog. A dialog still open afterwards is
// cancelled, so a failed check cannot hang the test.
inline void InDialog(Launcher& launcher, const char* opener, const std::function<void(TConfigFrm*)>& fn)
{
    WhenModal([fn](QWidget* w) {
        auto* dialog = qobject_cast<TConfigFrm*>(w);
        if (dialog)
            fn(dialog);
        else
            qWarning("expected the settings dialog, found %s", w->metaObject()->className());
        if (w->isVisible())
            w->close();
    });
    QTest::mouseClick(launcher.control<QPushButton>(opener), Qt::LeftButton);
}

// Carries out "P1:Joystick" (pick a device), "P2:reset" (press Reset to
// defaults) or "P1.Left:Z" (pick a binding) in the dialog, answering any
// message box; the boxes seen are added to seen when given.
inline void Act(QWidget* d, const QString& action, QList<BoxSeen>* seen = nullptr)
{
    const QString player = action.left(2);
    const QString what = action.mid(3);
    if (action.at(2) == '.') {
        const QString row = what.section(':', 0, 0);
        Pick(Child<QComboBox>(d, player + row + "Box"), what.section(':', 1));
    } else if (what == "reset") {
        QTest::mouseClick(Child<QPushButton>(d, player + "Defaults"), Qt::LeftButton);
    } else {
        // A refusal's box comes and goes within the pick; an answer still
        // waiting afterwards found no box and is dropped.
        QList<BoxSeen> ignored;
        QPointer<QTimer> answer = AnswerBox(QMessageBox::Ok, seen ? seen : &ignored);
        Pick(Child<QComboBox>(d, player + "InputDeviceBox"), what);
        delete answer.data();
    }
}

// The lines of a section of a configuration file, header excluded; the
// header is found whatever its letter case. Lines end in "\n" here, as the
// file's own line ends are the system's (CR LF on Windows).
inline QByteArray SectionText(QByteArray file, const QByteArray& header)
{
    file.replace("\r\n", "\n");
    const qsizetype start = file.toLower().indexOf(header.toLower() + "\n");
    if (start < 0)
        return "<no section>";
    const qsizetype body = start + header.size() + 1;
    const qsizetype next = file.indexOf("\n[", body - 1);
    return file.mid(body, next < 0 ? -1 : next + 1 - body);
}

} // namespace GuiTest
