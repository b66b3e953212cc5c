#include "ElevationSupport.h"
#include "GameFiles.h"
#include "GameLaunch.h"
#ifdef Q_OS_WIN
#include "ShellStart.h"

#include <QThread>
#endif
#include "GuiTestSupport.h"
#include "IniFile.h"
#include "LauncherError.h"
#include "RuntimeFolder.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QScreen>
#include <QUrl>

#include <csignal>
#include <stdexcept>

#include <QLabel>
#include <QRegularExpression>
#include <QTextDocument>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include "GameLog.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace GuiTest;
using namespace Qt::StringLiterals;
using TestFiles::Begun;
using TestFiles::Error;
using TestFiles::SystemSays;

namespace {

// Receives what the buttons hand to the desktop's opener.
class Opener : public QObject {
    Q_OBJECT
public:
    Opener()
    {
        QDesktopServices::setUrlHandler("file", this, "open");
        QDesktopServices::setUrlHandler("https", this, "open");
    }
    ~Opener() override
    {
        QDesktopServices::unsetUrlHandler("file");
        QDesktopServices::unsetUrlHandler("https");
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

const QString RefusalText("You must create profile to play the game.\n"
                          "Click \"Manage profiles...\" and then create new profile");

// Sets environment variables for one test and puts them back afterwards.
class Environment {
public:
    ~Environment()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key(), *it.value());
            else
                qunsetenv(it.key());
        }
    }
    void Set(const char* name, const QString& value)
    {
        Save(name);
        qputenv(name, QFile::encodeName(value));
    }
    void Unset(const char* name)
    {
        Save(name);
        qunsetenv(name);
    }

private:
    void Save(const char* name)
    {
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

#ifdef Q_OS_WIN
// A file named "main.exe" of the given kind: the stand-in game that ends
// well, fails late with exit code 3, or runs on; text that is no program.
void AddGameFile(const GameFolder& game, const QString& folder, const QString& kind)
{
    if (kind.isEmpty())
        return;
    if (kind == "text") {
        QVERIFY(QDir().mkpath(folder));
        WriteBytes(QDir(folder).filePath("main.exe"), "just some notes\n");
        return;
    }
    game.AddGame(folder);
    if (kind == "fails late")
        WriteBytes(QDir(folder).filePath("behaviour.txt"), "exit 3 after 2500");
    else if (kind == "runs on")
        WriteBytes(QDir(folder).filePath("behaviour.txt"), "runs on");
}

// Ends a stand-in that runs on, and waits until its file is free again:
// the folder of a running program cannot be removed.
void StopGame(const QString& folder)
{
    WriteBytes(QDir(folder).filePath("stop"), "");
    // A removal refused while the program runs may still take effect once
    // it has ended.
    const QString game = QDir(folder).filePath("main.exe");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::remove(game) || !QFile::exists(game), StateTimeout);
}

#else
// A Windows program's first bytes: the DOS header, whose last field says
// where the PE header begins, and the PE header's signature and machine
// field (0x14C: 32-bit x86, 0x8664: x86-64).
QByteArray PeFile(quint16 machine)
{
    QByteArray bytes(0x40, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = 0x40;
    bytes += QByteArray("PE\0\0", 4);
    bytes += char(machine & 0xFF);
    bytes += char(machine >> 8);
    bytes += QByteArray(18, '\0');
    return bytes;
}

// A stand-in game: notes its start, then does what its kind says.
void AddGameScript(const QString& folder, const QByteArray& then)
{
    QVERIFY(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath("main.exe");
    WriteBytes(path, "#!/bin/sh\necho \"$#:$(pwd)\" >> \"${0%/*}/started.mark\"\n" + then);
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x7755)));
}

// Until the test's folder is gone: still running when the watch ends.
const QByteArray RunOn("while [ -d \"${0%/*}\" ]; do /bin/sleep 0.1; done\n");

// A file named "main.exe" of the given kind: a stand-in game script that
// ends well, fails after the launcher's old 2 s, exits 127 as a program
// without its libraries does, is killed, or runs on; a Windows program
// (32- or 64-bit, executable or not); text marked executable; a script that
// may not be run.
void AddGameFile(const GameFolder& game, const QString& folder, const QString& kind)
{
    const QString path = QDir(folder).filePath("main.exe");
    if (kind == "script") {
        game.AddGame(folder);
    } else if (kind == "fails late") {
        AddGameScript(folder, "/bin/sleep 2.5\necho 'main.exe: the track data is damaged' >&2\nexit 3\n");
    } else if (kind == "exit 127") {
        AddGameScript(folder, "echo 'main.exe: error while loading shared libraries: libSDL-1.2.so.0: "
                              "cannot open shared object file: No such file or directory' >&2\nexit 127\n");
    } else if (kind == "killed") {
        AddGameScript(folder, "kill -s SEGV $$\n");
    } else if (kind == "runs on") {
        AddGameScript(folder, RunOn);
    } else if (kind.startsWith("pe")) {
        WriteBytes(path, PeFile(kind.startsWith("pe32") ? 0x014C : 0x8664));
        if (kind.endsWith(", executable"))
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x7755)));
    } else if (kind == "text") {
        WriteBytes(path, "just some notes\n");
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x7755)));
    } else if (kind == "locked") {
        game.AddGame(folder);
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x6644)));
    }
}

// What Debian's wine prints for every program when it has no 32-bit part.
const QByteArray Wine32Notice(
    "printf '%s\\n' 'it looks like wine32 is missing, you should install it.' "
    "'multiarch needs to be enabled first.  as root, please' "
    "'execute \"dpkg --add-architecture i386 && apt-get update &&' 'apt-get install wine32:i386\"' >&2\n");
// And for a file it cannot run, on its standard output.
const QByteArray CannotRun("printf '%s\\n' 'Application could not be started, or no application associated with "
                           "the specified file.' 'ShellExecuteEx failed: File not found.'\nexit 1\n");

// A stand-in Wine: notes its arguments, folder and WINEPREFIX beside itself,
// then does what its kind says: "ends well"; "fails" at once as Debian's
// does without its 32-bit part; "no 32-bit part, status 0", as Debian's
// wine 8.0 really ends for a 32-bit game; "fresh prefix", Debian's output
// for a file it cannot run, with the lines of a new prefix; "fails late",
// the same after the old 2 s; "exit 127", itself without its libraries;
// "many errors", seven error lines; "runs on".
void AddWine(const QString& folder, const QString& kind = "ends well")
{
    QVERIFY(QDir().mkpath(folder));
    const QString wine = QDir(folder).filePath("wine");
    QByteArray script("#!/bin/sh\necho \"$#:$1:$(pwd):$WINEPREFIX\" >> \"${0%/*}/wine.mark\"\n");
    if (kind == "fails") {
        script += Wine32Notice + "exit 1\n";
    } else if (kind == "no 32-bit part, status 0") {
        script += Wine32Notice
            + "printf '%s\\n' '0108:err:environ:init_peb starting L\"Z:\\\\main.exe\" in experimental wow64 mode' "
              "'0108:err:module:load_wow64_ntdll failed to load L\"\\\\??\\\\C:\\\\windows\\\\syswow64\\\\ntdll.dll\" "
              "error c0000135' >&2\nexit 0\n";
    } else if (kind == "fresh prefix") {
        script += Wine32Notice
            + "printf '%s\\n' \"wine: created the configuration directory '$WINEPREFIX'\" "
              "'0050:err:ole:StdMarshalImpl_MarshalInterface Failed to create ifstub, hr 0x80004002' "
              "'0050:err:ole:start_rpcss Failed to open RpcSs service' "
              "'wine: failed to open L\"C:\\\\windows\\\\syswow64\\\\rundll32.exe\": c0000135' "
              "\"wine: configuration in L\\\"$WINEPREFIX\\\" has been updated.\" >&2\n"
            + CannotRun;
    } else if (kind == "fails late") {
        script += "/bin/sleep 2.5\n" + Wine32Notice + CannotRun;
    } else if (kind == "exit 127") {
        script += "echo 'wine: error while loading shared libraries: libwine.so.1: cannot open shared object file: "
                  "No such file or directory' >&2\nexit 127\n";
    } else if (kind == "many errors") {
        script += "for n in 36 37 38 39 40 41 42; do echo \"0024:err:module:import_dll Library d3dx9_$n.dll not "
                  "found\" >&2; done\nexit 1\n";
    } else if (kind == "runs on") {
        script += RunOn;
    }
    WriteBytes(wine, script);
    QVERIFY(QFile::setPermissions(wine, QFileDevice::Permissions(0x7755)));
}

// A stand-in for Debian's wine without its 32-bit part, as it behaves:
// the wrapper's notice unless WINEDEBUG turns it off, then wine64 itself,
// which for a 32-bit program prints its module error line unless WINEDEBUG
// turns error lines off for that channel (a channel's own setting before
// "all"), and ends with status 0, having run nothing. It notes the
// WINEDEBUG it was given beside the game.
void AddDebianWine(const QString& folder)
{
    QVERIFY(QDir().mkpath(folder));
    const QString wine = QDir(folder).filePath("wine");
    WriteBytes(wine,
               "#!/bin/sh\n"
               "printf '%s\\n' \"${WINEDEBUG-<unset>}\" > \"${0%/*}/../winedebug.mark\"\n"
               "case \"x$WINEDEBUG\" in x-all*|x*,-all*|x*err-all*) ;;\n"
               "*) echo 'it looks like wine32 is missing, you should install it.' >&2 ;; esac\n"
               "[ -n \"$WINEDEBUG\" ] || WINEDEBUG=fixme-all\n"
               "all=1; module=\n"
               "IFS=,; for option in $WINEDEBUG; do case \"$option\" in\n"
               "-all|err-all) all=0 ;; +all|err+all|all) all=1 ;;\n"
               "-module|err-module) module=0 ;; +module|err+module|module) module=1 ;;\n"
               "esac; done\n"
               "if [ \"$(/usr/bin/od -An -tx1 -j68 -N2 \"$1\" | /usr/bin/tr -d ' ')\" = 4c01 ] && [ \"${module:-$all}\" = 1 ]; then\n"
               "echo '0108:err:module:load_wow64_ntdll failed to load "
               "L\"\\\\??\\\\C:\\\\windows\\\\syswow64\\\\ntdll.dll\" error c0000135' >&2\n"
               "fi\nexit 0\n");
    QVERIFY(QFile::setPermissions(wine, QFileDevice::Permissions(0x7755)));
}

// The temporary logs in the log's folder.
QStringList TemporaryLogs(const QString& log)
{
    return QDir(QFileInfo(log).path()).entryList({"*.new-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

#endif

// Presses PLAY and waits until the launcher ends or says why the start
// failed; the boxes it showed are added to seen.
void Play(Launcher& launcher, QList<BoxSeen>* seen)
{
    QPointer<QTimer> answer = AnswerBox(QMessageBox::Ok, seen);
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(launcher.exitStatus || !seen->isEmpty(), StateTimeout);
    delete answer.data();
}

// Where the launcher keeps the output of a game in this folder: named as
// scripts/install-desktop.sh names the folder's menu entry.
QString LogOf(const QString& gameFolder)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(gameFolder).canonicalFilePath());
    return qEnvironmentVariable("XDG_STATE_HOME") + "/torva-launcher/torva-launcher-"
        + QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16) + ".log";
}

// The main window's hiding and showing, in order.
class Visibility : public QObject {
public:
    explicit Visibility(QWidget* window)
        : QObject(window)
    {
        window->installEventFilter(this);
    }
    QStringList changes;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            changes << "hidden";
        else if (event->type() == QEvent::Show)
            changes << "shown";
        return false;
    }
};

// Every note that a started program left below the folder, with its text.
QStringList Marks(const QString& folder)
{
    QStringList marks;
    QDirIterator it(folder, {"*.mark"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        marks << path + "|" + QString::fromUtf8(ReadBytes(path));
    }
    marks.sort();
    return marks;
}

// Whether a launcher listens for later ones there. A socket file may stay
// after its launcher was killed; only a connection tells. (The launcher
// answers it as it would a later launcher.)
bool Listening(const QString& serverName)
{
#ifdef Q_OS_WIN
    // The pipe exists only while its launcher runs: free, or busy answering.
    const std::wstring name = serverName.toStdWString();
    return WaitNamedPipeW(name.c_str(), 1) || GetLastError() == ERROR_SEM_TIMEOUT;
#else
    // Through the folder's descriptor: the path may be longer than a
    // socket's address takes.
    const int folder = ::open(QFile::encodeName(QFileInfo(serverName).path()).constData(), O_PATH | O_DIRECTORY);
    const QByteArray address = "/proc/self/fd/" + QByteArray::number(folder) + '/' + QFileInfo(serverName).fileName().toUtf8();
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    std::memcpy(socketAddress.sun_path, address.constData(), size_t(address.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool listening = folder >= 0 && socket >= 0
        && ::connect(socket, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) == 0;
    ::close(socket);
    ::close(folder);
    return listening;
#endif
}

// A later launcher: a copy of the real start-up (queued_clicks) in a game
// folder, clicking the buttons named, while this test's event loop goes on
// (a launcher of the test's own may have to answer it). What it wrote (the
// boxes it showed) and its exit code; -1 when it did not end.
struct Run {
    int exitCode = -1;
    QString output;
};

// Any program, waited for so: a launcher copy started through another.
Run RunProgram(const QString& program, const QStringList& arguments)
{
    QProcess launcher;
    launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher.start(program, arguments);
    QDeadlineTimer deadline(StateTimeout);
    while (launcher.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    if (launcher.state() != QProcess::NotRunning) {
        launcher.kill();
        launcher.waitForFinished();
        return {};
    }
    const bool normal = launcher.exitStatus() == QProcess::NormalExit;
    // Windows writes its text output with CR LF.
    return {normal ? launcher.exitCode() : -1,
            QString::fromUtf8(launcher.readAllStandardOutput()).replace("\r\n", "\n")};
}

Run RunLauncherCopy(const QString& exePath, const QStringList& clicks = {})
{
    return RunProgram(exePath, clicks);
}

#ifndef Q_OS_WIN
// A command run in a user and mount namespace of its own, as root there:
// what it mounts (a folder bound to a second place, a small file system)
// is seen by it alone and goes with it. Empty where the system allows no
// such namespace.
QStringList Unshared(const QString& script, const QStringList& arguments)
{
    static const bool allowed = QProcess::execute("unshare", {"-Urm", "true"}) == 0;
    if (!allowed)
        return {};
    return QStringList{"-Urm", "sh", "-c", script, "sh"} + arguments;
}
#endif

// A first launcher in a process of its own, idle with its window shown once
// it listens for later ones.
class FirstLauncher {
public:
    explicit FirstLauncher(const QString& exePath)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(exePath);
        const LauncherInstance probe(IniFileNameFor(exePath));
        QTRY_VERIFY_WITH_TIMEOUT(Listening(probe.ServerName()) || m_process.state() == QProcess::NotRunning,
                                 StateTimeout);
        QCOMPARE(m_process.state(), QProcess::Running);
    }
    ~FirstLauncher() { Kill(); }
    qint64 Pid() const { return m_process.processId(); }
    void Kill()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Application::ApplyLook(); }
    // A start is watched until the game ends, however busy the machine;
    // only a test of a game that runs on shortens the watch.
    void init() { GameLaunch::GameStart::SetWatchTime(std::chrono::minutes(10)); }

    void storedModeAndPlayWithoutPick_data();
    void storedModeAndPlayWithoutPick();
    void profileSelection_data();
    void profileSelection();
    void manyProfiles();
    void playRefusedWithoutProfiles();
    void playWritesChoicesInOrderAndStartsGame();
    void gameLookup_data();
    void gameLookup();
    void queuedClicksEndAtOnce_data();
    void queuedClicksEndAtOnce();
    void gameStartsClean();
    void wineDebug_data();
    void wineDebug();
    void logStaysBoundedAndOutlivesLauncher();
    void failureBoxShowsEveryLine_data();
    void failureBoxShowsEveryLine();
    void logPlaceRefused_data();
    void logPlaceRefused();
    void fullLogDisk();
    void leftoverTemporaryLogsRemoved();
    void gameRunsOnce_data();
    void gameRunsOnce();
    void gameOutlivesItsKeeper_data();
    void gameOutlivesItsKeeper();
    void laterLauncherHandsOver_data();
    void laterLauncherHandsOver();
    void laterLauncherAfterKill();
    void laterLauncherOfStoppedOne();
    void launcherPerFolder_data();
    void launcherPerFolder();
    void instanceSocketIsPrivate_data();
    void instanceSocketIsPrivate();
    void playWithUnwritableFileStaysOpen();
    void heldFileAtStartLosesNothing_data();
    void heldFileAtStartLosesNothing();
    void playWhereOnlyAnAdministratorMaySave_data();
    void playWhereOnlyAnAdministratorMaySave();
    void handedOverCommandIsCarriedOut();
    void handoverNamesOnlyAProfile_data();
    void handoverNamesOnlyAProfile();
    void shellStartLeavesTheWindowAnswering();
    void elevationDecision_data();
    void elevationDecision();
    void playRefusesProfileNames_data();
    void playRefusesProfileNames();
    void failedPlayWritesNothing();
    void playsInUtf16File();
    void endingsWriteNothing_data();
    void endingsWriteNothing();
    void enterPressesFocusedButtonElsePlay_data();
    void enterPressesFocusedButtonElsePlay();
    void escapeInOpenListOnlyClosesIt();
    void manualAndWebsite_data();
    void manualAndWebsite();
    void errorBox_data();
    void errorBox();
};

void TestMainWindow::storedModeAndPlayWithoutPick_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QByteArray>("written");  // [Video] after PLAY without a pick

    const QByteArray w640("Width=640\nHeight=480\nDepth=16\n");
    QTest::newRow("no file") << QByteArray() << 0 << Begun(w640);
    QTest::newRow("800x600x16") << QByteArray("[Video]\nWidth=800\nHeight=600\nDepth=16\n") << 1
                                << QByteArray("Width=800\nHeight=600\nDepth=16\n");
    QTest::newRow("1024x768 without depth") << QByteArray("[Video]\nWidth=1024\nHeight=768\n") << 2
                                            << QByteArray("Width=1024\nHeight=768\nDepth=16\n");
    QTest::newRow("1152x864x16") << QByteArray("[Video]\nWidth=1152\nHeight=864\nDepth=16\n") << 3
                                 << QByteArray("Width=1152\nHeight=864\nDepth=16\n");
    QTest::newRow("unknown size") << QByteArray("[Video]\nWidth=1280\nHeight=1024\nDepth=16\n") << 0 << w640;
    QTest::newRow("one value matching") << QByteArray("[Video]\nWidth=800\nHeight=768\nDepth=16\n") << 0 << w640;
    QTest::newRow("24 bits count as 16") << QByteArray("[Video]\nWidth=800\nHeight=600\nDepth=24\n") << 1
                                         << QByteArray("Width=800\nHeight=600\nDepth=16\n");
    QTest::newRow("32 bits: no entry") << QByteArray("[Video]\nWidth=800\nHeight=600\nDepth=32\n") << -1 << w640;
    QTest::newRow("hex and odd case") << QByteArray("[video]\nwidth = $320\nHEIGHT=0x258\n") << 1
                                      << QByteArray("width = 800\nHEIGHT=600\nDepth=16\n");
    QTest::newRow("not a number") << QByteArray("[Video]\nWidth=abc\nHeight=600\n") << 0
                                  << QByteArray("Width=640\nHeight=480\nDepth=16\n");
}

void TestMainWindow::storedModeAndPlayWithoutPick()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, selected);
    QFETCH(QByteArray, written);
    GameFolder game;
    game.AddGame(game.Path("."));
    if (!ini.isEmpty())
        game.SetIni(ini);
    Launcher launcher(game.ExePath());
    QCOMPARE(launcher.control<QComboBox>("ResolutionBox")->currentIndex(), selected);
    QCOMPARE(game.Ini(), ini.isEmpty() ? QByteArray("<missing>") : ini);  // start-up writes nothing

    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);
    const QByteArray file = game.Ini();
    const qsizetype video = file.indexOf(QByteArray("idth"));
    QVERIFY(video > 0);
    QCOMPARE(file.mid(video - 1, written.size()), written);
    QTRY_COMPARE_WITH_TIMEOUT(launcher.exitStatus, std::optional(0), StateTimeout);
    QVERIFY(QFile::exists(game.Path("started.mark")));
}

void TestMainWindow::profileSelection_data()
{
    QTest::addColumn<QStringList>("profiles");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("listed");  // sorted here; the window keeps the folder's order
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("firstSelected");

    QTest::newRow("no file: TORVA made and selected") << QStringList{"Bob"} << QByteArray()
        << QStringList{"Bob", "TORVA"} << "TORVA" << false;
    QTest::newRow("stored profile selected") << QStringList{"Bob", "Amy", "Cid"} << QByteArray("[General]\nProfile=Cid\n")
        << QStringList{"Amy", "Bob", "Cid", "TORVA"} << "Cid" << false;
    QTest::newRow("other letter case: first entry") << QStringList{"Bob"} << QByteArray("[General]\nProfile=bob\n")
        << QStringList{"Bob", "TORVA"} << "" << true;
    QTest::newRow("empty name: first entry") << QStringList{"Bob"} << QByteArray("[General]\nProfile=\n")
        << QStringList{"Bob", "TORVA"} << "" << true;
    QTest::newRow("name with blanks is read trimmed") << QStringList{" Amy "} << QByteArray("[General]\nProfile= Amy \n")
        << QStringList{" Amy ", "TORVA"} << "" << true;
    // Stored as the file name's bytes: UTF-8 here, the ANSI code page on Windows.
    QTest::newRow("non-ASCII name") << QStringList{"Jörg"}
        << "[General]\nProfile=" + QFile::encodeName(u"J\u00F6rg"_s) + "\n" << QStringList{"Jörg", "TORVA"} << "Jörg"
        << false;
}

void TestMainWindow::profileSelection()
{
    QFETCH(QStringList, profiles);
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, listed);
    QFETCH(QString, selected);
    QFETCH(bool, firstSelected);
    GameFolder game;
    game.AddProfiles(profiles);
    if (!ini.isEmpty())
        game.SetIni(ini);
    Launcher launcher(game.ExePath());
    auto* box = launcher.control<QComboBox>("ProfileBox");
    QStringList entries;
    for (int i = 0; i < box->count(); ++i)
        entries << box->itemText(i);
    QStringList sorted = entries;
    sorted.sort();
    QCOMPARE(sorted, listed);
    QCOMPARE(box->currentIndex() >= 0, true);
    if (firstSelected)
        QCOMPARE(box->currentIndex(), 0);
    else
        QCOMPARE(box->currentText(), selected);
    QVERIFY(game.HasProfile("TORVA"));
}

// Hundreds of profiles are listed through one string model, in the order a
// Windows player sees, the current one chosen; the list stays right when
// the folder holds only a few again, and PLAY stores the profile picked.
void TestMainWindow::manyProfiles()
{
    GameFolder game;
    QStringList names;
    for (int i = 599; i >= 0; --i)
        names << QString("P%1").arg(i, 3, 10, QChar('0'));
    game.AddProfiles(names);
    game.AddGame(game.Path("."));
    game.SetIni("[General]\r\nProfile=P300\r\n");
    Launcher launcher(game.ExePath());
    auto* box = launcher.control<QComboBox>("ProfileBox");
    QCOMPARE(box->count(), 601);
    for (int i : {0, 1, 300, 599})
        QCOMPARE(box->itemText(i), QString("P%1").arg(i, 3, 10, QChar('0')));
    QCOMPARE(box->itemText(600), QString("TORVA"));
    QCOMPARE(box->currentText(), QString("P300"));

    for (const QString& name : names)
        if (name != "P007" && name != "P599")
            QVERIFY(QFile::remove(game.Path("data/profiles/" + name + ".st")));
    // Closing the settings dialog lists the folder again.
    InDialog(launcher, "ProfilesBtn", [](TConfigFrm*) {});
    QTRY_COMPARE(box->count(), 3);
    QCOMPARE(box->itemText(0), QString("P007"));
    QCOMPARE(box->itemText(1), QString("P599"));
    QCOMPARE(box->itemText(2), QString("TORVA"));
    QCOMPARE(box->currentIndex(), 0);  // the stored profile is gone

    Pick(box, "P599");
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);
    QCOMPARE(game.Ini(), QByteArray("[General]\r\nProfile=P599\r\n[Video]\r\nWidth=640\r\nHeight=480\r\nDepth=16\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(launcher.exitStatus, std::optional(0), StateTimeout);
}

void TestMainWindow::playRefusedWithoutProfiles()
{
    GameFolder game;
    QVERIFY(QFile::remove("data/profiles/_Default.st"));  // no template: no TORVA either
    game.AddGame(game.Path("."));
    Launcher launcher(game.ExePath());
    auto* profiles = launcher.control<QComboBox>("ProfileBox");
    QCOMPARE(profiles->count(), 0);
    QCOMPARE(profiles->currentIndex(), -1);

    Pick(launcher.control<QComboBox>("ResolutionBox"), "1024 x 768");
    QList<BoxSeen> seen;
    AnswerBox(QMessageBox::Ok, &seen);
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);

    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, RefusalText);
    QCOMPARE(seen[0].caption, QString("Error"));
    QCOMPARE(seen[0].icon, QMessageBox::NoIcon);
    QCOMPARE(seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(game.Ini(), QByteArray("<missing>"));
    QVERIFY(!launcher.exitStatus);
    QTest::qWait(200);
    QVERIFY(!QFile::exists(game.Path("started.mark")));
    QVERIFY(launcher.main().isVisible());
}

void TestMainWindow::playWritesChoicesInOrderAndStartsGame()
{
    GameFolder game;
    game.AddProfiles({"Bob", "Amy"});
    game.AddGame(game.Path("."));
    // The game's own lines and a CRLF file: all kept, new lines in CRLF.
    game.SetIni("; written by the game\r\n[Net]\r\nPort=4000\r\n[General]\r\nProfile=Amy\r\nLanguage=en\r\n");
    Launcher launcher(game.ExePath());

    Pick(launcher.control<QComboBox>("ResolutionBox"), "1024 x 768");
    Pick(launcher.control<QComboBox>("ProfileBox"), "Bob");
#ifdef Q_OS_WIN
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);
#else
    TestFiles::Replacements saves(game.IniPath());
    QVERIFY(saves.IsWatching());
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);
    // One save for the four values.
    QCOMPARE(saves.Count(), 1);
#endif

    QCOMPARE(game.Ini(), QByteArray("; written by the game\r\n[Net]\r\nPort=4000\r\n[General]\r\nProfile=Bob\r\n"
                                    "Language=en\r\n[Video]\r\nWidth=1024\r\nHeight=768\r\nDepth=16\r\n"));
    // The launcher ends once the game has ended well.
    QTRY_COMPARE_WITH_TIMEOUT(launcher.exitStatus, std::optional(0), StateTimeout);
    QCOMPARE(ReadBytes(game.Path("started.mark")), "0:" + QFile::encodeName(QDir::currentPath()) + "\n");
#ifdef Q_OS_WIN
    // The game's own functions read what PLAY wrote.
    QCOMPARE(ReadBytes(game.Path("read.txt")),
             QByteArray("Width=1024 Height=768 Depth=16 Profile=Bob Player1.InputType=Keyboard\n"));
#endif
}

void TestMainWindow::heldFileAtStartLosesNothing_data()
{
    QTest::addColumn<QString>("pick");  // the resolution picked before PLAY; empty for none
    QTest::addColumn<QByteArray>("video");
    QTest::newRow("PLAY with nothing picked") << QString() << QByteArray("Width=1024\nHeight=768\nDepth=32\n");
    QTest::newRow("PLAY with 800 x 600 picked") << QString("800 x 600")
                                                << QByteArray("Width=800\nHeight=600\nDepth=16\n");
}

void TestMainWindow::heldFileAtStartLosesNothing()
{
    // Another program holds the file while the launcher starts, and lets it
    // go before PLAY: the defaults shown meanwhile are not the player's.
    QFETCH(QString, pick);
    QFETCH(QByteArray, video);
    GameFolder game;
    game.AddProfiles({"Bob"});
    game.AddGame(game.Path("."));
    game.SetIni("[General]\nProfile=Bob\n[Video]\nWidth=1024\nHeight=768\nDepth=32\n");
    TestFiles::FileHolder holder(game.IniPath());
    if (!holder.Holds())
        QSKIP("no other program can hold the file here (Linux: leases are off or not allowed)");
    QList<BoxSeen> seen;
    QPointer<QTimer> answer = WhenModal([&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            seen.append(SeenOf(box));
            holder.Release();
        }
        w->close();
    });
    Launcher launcher(game.ExePath());
    delete answer.data();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, "Unable to read " + QDir::toNativeSeparators(game.IniPath()) + ": "
                               + TestFiles::FileHolder::Reason()
                               + ". Its values are shown as their defaults, and a save keeps the file's own values "
                                 "of everything you leave unchanged.");
    QCOMPARE(launcher.control<QComboBox>("ResolutionBox")->currentText(), QString("640 x 480"));
    QCOMPARE(launcher.control<QComboBox>("ProfileBox")->currentText(), QString("TORVA"));
    if (!pick.isEmpty())
        Pick(launcher.control<QComboBox>("ResolutionBox"), pick);
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(launcher.exitStatus, std::optional(0), StateTimeout);
    QCOMPARE(SectionText(game.Ini(), "[General]"), QByteArray("Profile=Bob\n"));
    QCOMPARE(SectionText(game.Ini(), "[Video]"), video);
}

void TestMainWindow::playWhereOnlyAnAdministratorMaySave_data()
{
    QTest::addColumn<bool>("yes");       // the player's answer to the offer
    QTest::addColumn<int>("startError");  // the elevated start's, when asked
    QTest::newRow("not now") << false << 0;
    QTest::newRow("started as administrator") << true << 0;
    QTest::newRow("consent refused") << true << 1223;
}

void TestMainWindow::playWhereOnlyAnAdministratorMaySave()
{
    // The game runs as administrator and reads the game folder's files,
    // which the player may not change: PLAY saves nothing anywhere, says
    // why, and offers the launcher as administrator with the choices.
    QFETCH(bool, yes);
    QFETCH(int, startError);
    GameFolder game;
    game.AddProfiles({"Bob"});
    game.AddGame(game.Path("."));
    const QByteArray before("[General]\nProfile=Bob\n[Video]\nWidth=640\nHeight=480\nDepth=16\n");
    game.SetIni(before);
    const FactsRestored restored;
    GameFiles::UseSystem(AdministratorOnlyFacts(game));
    Launcher launcher(game.ExePath());
    QStringList handed;
    bool enabledMeanwhile = true;
    Elevation::SetStarter([&](const QStringList& arguments, auto done) {
        handed = arguments;
        enabledMeanwhile = launcher.main().isEnabled();
        done(startError, startError ? QString("The operation was canceled by the user") : QString());
    });
    Pick(launcher.control<QComboBox>("ResolutionBox"), "1024 x 768");

    QList<BoxSeen> seen;
    WhenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        seen.append(SeenOf(box));
        if (startError)
            AnswerBox(QMessageBox::Ok, &seen);
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);

    const QString folder = QDir::toNativeSeparators(QDir(game.Path(".")).absolutePath());
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), startError ? 2 : 1, StateTimeout);
    QCOMPARE(seen[0].text, "The game runs as administrator, so it reads its settings and profiles only in " + folder
                               + ", where only an administrator may make changes.\n\nNothing was saved. Start the "
                                 "launcher again as administrator? Windows asks for your consent, and what you "
                                 "chose is then saved where the game reads it.");
    QCOMPARE(seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
    // Nothing saved, nothing started, whatever the answer.
    QCOMPARE(game.Ini(), before);
    QVERIFY(!QFile::exists(game.Path("Local")));
    QVERIFY(!QFile::exists(game.Path("started.mark")));
    if (!yes) {
        QCOMPARE(handed, QStringList());
        QCOMPARE(launcher.exitStatus, std::optional<int>());
        return;
    }
    if (startError) {
        QCOMPARE(seen[1].text, QString("The launcher was not started as administrator: The operation was canceled by "
                                       "the user. Nothing was saved."));
        QCOMPARE(launcher.exitStatus, std::optional<int>());
        QVERIFY(!enabledMeanwhile);
        QVERIFY(launcher.main().isEnabled());
        return;
    }
    // The window took no input while Windows asked; the launcher ends once
    // the new one runs, which carries the choices out as an administrator.
    QVERIFY(!enabledMeanwhile);
    QCOMPARE(launcher.exitStatus, std::optional(0));
    const std::optional<Elevation::Handover> handover = Elevation::FromArguments(QStringList{"launcher.exe"} + handed);
    QVERIFY(handover);
    QVERIFY(handover->play);
    QCOMPARE(handover->folder, QDir::currentPath());
    QCOMPARE(handover->previous, QCoreApplication::applicationPid());
    GameFiles::UseSystem(std::nullopt);
    Elevation::Carry(*handover, game.IniPath());
    QCOMPARE(SectionText(game.Ini(), "[Video]"), QByteArray("Width=1024\nHeight=768\nDepth=16\n"));
    QCOMPARE(SectionText(game.Ini(), "[General]"), QByteArray("Profile=Bob\n"));
}

void TestMainWindow::handedOverCommandIsCarriedOut()
{
    // The launcher started as administrator: the keys handed over are
    // saved before its windows load, which show them, and PLAY goes on.
    GameFolder game;
    game.AddProfiles({"Bob", "Amy"});
    game.AddGame(game.Path("."));
    game.SetIni("[General]\nProfile=Bob\n");
    Elevation::Handover sent;
    sent.changes.WriteInteger("Video", "Width", 800);
    sent.changes.WriteInteger("Video", "Height", 600);
    sent.changes.WriteInteger("Video", "Depth", 16);
    sent.changes.WriteString("General", "Profile", "Amy");
    // Not the launcher's: dropped.
    sent.changes.WriteString("Net", "Port", "4000");
    sent.play = true;
    const std::optional<Elevation::Handover> handover =
        Elevation::FromArguments(QStringList{"launcher.exe"} + Elevation::Arguments(sent));
    QVERIFY(handover);
    Elevation::Carry(*handover, game.IniPath());
    Launcher launcher(game.ExePath());
    QCOMPARE(launcher.control<QComboBox>("ResolutionBox")->currentText(), QString("800 x 600"));
    QCOMPARE(launcher.control<QComboBox>("ProfileBox")->currentText(), QString("Amy"));
    launcher.main().CarryOn(*handover);
    QTRY_COMPARE_WITH_TIMEOUT(launcher.exitStatus, std::optional(0), StateTimeout);
    QVERIFY(QFile::exists(game.Path("started.mark")));
    QCOMPARE(SectionText(game.Ini(), "[Net]"), QByteArray("<no section>"));
    QVERIFY(!Elevation::FromArguments({"launcher.exe"}));
}

void TestMainWindow::handoverNamesOnlyAProfile_data()
{
    QTest::addColumn<QByteArray>("create");
    QTest::addColumn<QString>("remove");
    QTest::addColumn<bool>("taken");
    QTest::newRow("a name to create") << QByteArray("Amy") << QString() << true;
    QTest::newRow("a profile's file to delete") << QByteArray() << QString("Bob.st") << true;
    QTest::newRow("its extension in capitals") << QByteArray() << QString("Bob.ST") << true;
    QTest::newRow("create up the tree") << QByteArray("../../Amy") << QString() << false;
    QTest::newRow("create in another folder") << QByteArray("sub/Amy") << QString() << false;
    QTest::newRow("create with a backslash") << QByteArray("..\\Amy") << QString() << false;
    QTest::newRow("create on a drive") << QByteArray("C:Amy") << QString() << false;
    QTest::newRow("create a hidden file") << QByteArray(".Amy") << QString() << false;
    QTest::newRow("delete up the tree") << QByteArray() << QString("../launcher.st") << false;
    QTest::newRow("delete by a full path") << QByteArray() << QString("/etc/Bob.st") << false;
    QTest::newRow("delete the folder itself") << QByteArray() << QString("..") << false;
    QTest::newRow("delete what is no profile") << QByteArray() << QString("launcher.ini") << false;
}

void TestMainWindow::handoverNamesOnlyAProfile()
{
    // The command line of a launcher started as administrator can be written
    // by anyone: what it creates or deletes stays one file of the profile
    // folder, or nothing of it is carried out.
    QFETCH(QByteArray, create);
    QFETCH(QString, remove);
    QFETCH(bool, taken);
    Elevation::Handover sent;
    sent.createProfile = create;
    sent.deleteProfile = remove;
    sent.openProfiles = true;
    const std::optional<Elevation::Handover> handover =
        Elevation::FromArguments(QStringList{"launcher.exe"} + Elevation::Arguments(sent));
    QCOMPARE(bool(handover), taken);
    if (!handover)
        return;
    QCOMPARE(handover->createProfile, create);
    QCOMPARE(handover->deleteProfile, remove);
}

void TestMainWindow::shellStartLeavesTheWindowAnswering()
{
#ifndef Q_OS_WIN
    QSKIP("the shell's start is Windows' own");
#else
    // The shell's start (the consent prompt of an elevation, on Windows)
    // runs on a thread of its own: the call returns at once, the window's
    // thread goes on with its events, and the outcome arrives there.
    GameFolder game;
    game.AddGame(game.Path("shell"));
    const std::wstring program = QDir::toNativeSeparators(game.Path("shell/main.exe")).toStdWString();
    const std::wstring folder = QDir::toNativeSeparators(QDir::currentPath()).toStdWString();
    QObject context;
    std::optional<ShellStart::Outcome> outcome;
    QThread* deliveredOn = nullptr;
    int ticks = 0;
    QTimer ticking;
    QObject::connect(&ticking, &QTimer::timeout, [&] { ++ticks; });
    ticking.start(1);
    ShellStart::Start(program, {}, folder, {}, &context, [&](const ShellStart::Outcome& o) {
        outcome = o;
        deliveredOn = QThread::currentThread();
    });
    QVERIFY(!outcome);
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), StateTimeout);
    QCOMPARE(outcome->error, 0ul);
    QCOMPARE(deliveredOn, QCoreApplication::instance()->thread());
    QVERIFY(ticks > 0);
    QVERIFY(outcome->process);
    ShellStart::Release(outcome->process);
    QTRY_COMPARE_WITH_TIMEOUT(ReadBytes(game.Path("shell/started.mark")),
                              "0:" + QFile::encodeName(QDir::currentPath()) + "\n", StateTimeout);

    // A program that cannot start: the shell's error, on the window's thread.
    outcome.reset();
    ShellStart::Start(program + L".missing", {}, folder, {}, &context,
                      [&](const ShellStart::Outcome& o) { outcome = o; });
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), StateTimeout);
    QVERIFY(outcome->error != 0);
    QVERIFY(!outcome->process);
#endif
}

void TestMainWindow::elevationDecision_data()
{
    // What CreateProcessW gave, and what the elevation check says when
    // asked (whether the game may start elevated where the player's choices
    // went).
    QTest::addColumn<int>("direct");
    QTest::addColumn<bool>("checkSays");
    QTest::addColumn<bool>("checkAsked");
    QTest::addColumn<QString>("way");
    QTest::newRow("started") << 0 << false << false << "started";
    QTest::newRow("must run as administrator: the shell asks consent") << 740 << true << true << "shell";
    QTest::newRow("must run as administrator: its files moved") << 740 << false << true << "administrator";
    QTest::newRow("access denied is no call for elevation") << 5 << true << false << "failed";
    QTest::newRow("not a program") << 193 << true << false << "failed";
}

void TestMainWindow::elevationDecision()
{
    QFETCH(int, direct);
    QFETCH(bool, checkSays);
    QFETCH(bool, checkAsked);
    QFETCH(QString, way);
    bool asked = false;
    const GameLaunch::StartWay got = GameLaunch::WayAfter((unsigned long)direct, [&] {
        asked = true;
        return checkSays;
    });
    QCOMPARE(asked, checkAsked);
    const QString names[] = {"started", "shell", "administrator", "failed"};
    QCOMPARE(names[int(got)], way);
}

void TestMainWindow::gameLookup_data()
{
    // "main.exe" beside the launcher (in %L) and in the current folder (%C):
    // none or a kind of AddGameFile; "removed" in the current folder: the
    // current folder is removed once the launcher has started.
    QTest::addColumn<QString>("beside");
    QTest::addColumn<QString>("current");
    // Wine: none; "path": a stand-in on the PATH that ends well; "env":
    // another one named by WINE as well; "gone": WINE names a missing
    // program; else a stand-in on the PATH of that kind of AddWine.
    QTest::addColumn<QString>("wine");
    QTest::addColumn<QString>("message");  // said instead of starting; %G the game's log
    QTest::addColumn<QString>("started");  // the note of what was started
    QTest::addColumn<bool>("watched");     // a process was started: the window hid

    auto row = [](const char* name, const char* beside, const char* current, const char* wine, const QString& message,
                  const QString& started, bool watched) {
        QTest::newRow(name) << beside << current << wine << message << started << watched;
    };

    row("beside the launcher", "script", "", "", "", "%L/started.mark|0:%C\n", true);
    row("in the current folder", "", "script", "", "", "%C/started.mark|0:%C\n", true);
    row("both: the launcher's folder first", "script", "script", "", "", "%L/started.mark|0:%C\n", true);
    row("game still running when the watch ends", "runs on", "", "", "", "%L/started.mark|0:%C\n", true);
#ifdef Q_OS_WIN
    row("nowhere", "", "", "", "The game \"main.exe\" was not found in %L or in %C.", "", false);
    row("game ends after 2 s with exit code 3", "fails late", "", "",
        "The game ended with exit code 3 within %W seconds of its start.", "%L/started.mark|0:%C\n", true);
    row("not a program", "text", "", "",
        "The game could not be started: "
            + WindowsErrorText(ERROR_BAD_EXE_FORMAT, QDir::toNativeSeparators("%L/main.exe")) + ".",
        "", false);
#else
    const QString needsWine("The game is a Windows program and needs Wine, which was not found. "
                            "Install it as the README shows.");
    const QString needsWine32("The game is a 32-bit Windows program and needs 32-bit Wine. "
                              "Install it as the README shows.");
    const QString cannotRun("Application could not be started, or no application associated with the specified "
                            "file.\nShellExecuteEx failed: File not found.\n");
    const QString kept("The output is kept in %G.");
    const QString wineRan("%C/path/wine.mark|1:%C/main.exe:%C:%C/prefix\n");
    row("nowhere", "", "", "path", "The game \"main.exe\" was not found in %L or in %C.", "", false);
    row("the current folder was removed", "script", "removed", "",
        "The folder the launcher was started in no longer exists, and the game would start there. "
        "Start the launcher again from the game's folder.", "", false);
    // A game started directly is watched as Wine is.
    row("game ends after 2 s with exit code 3", "fails late", "", "",
        "The game ended with exit code 3 within %W seconds of its start.\nmain.exe: the track data is damaged\n"
            + kept,
        "%L/started.mark|0:%C\n", true);
    row("game without its libraries: exit 127", "", "exit 127", "",
        "The game could not be started: it ended with exit status 127.\nmain.exe: error while loading shared "
        "libraries: libSDL-1.2.so.0: cannot open shared object file: No such file or directory\n" + kept,
        "%C/started.mark|0:%C\n", true);
    row("game killed", "killed", "", "",
        "The game could not be started: it was ended by signal 11 (Segmentation fault).\n" + kept,
        "%L/started.mark|0:%C\n", true);
    row("Windows program: wine on the PATH", "", "pe64", "path", "", wineRan, true);
    row("Windows program: WINE first", "pe64, executable", "", "env", "",
        "%C/env/wine.mark|1:%L/main.exe:%C:%C/prefix\n", true);
    row("Windows program: WINE names nothing there", "pe64", "", "gone", needsWine, "", false);
    row("Windows program: no Wine", "", "pe64, executable", "", needsWine, "", false);
    // Wine's notice of its missing 32-bit part is no reason for a 64-bit game.
    row("64-bit program: Wine fails at once", "", "pe64", "fails",
        "The game could not be started: Wine ended with exit status 1.\n" + kept, wineRan, true);
    row("32-bit program: Wine fails at once", "", "pe32", "fails", needsWine32, wineRan, true);
    row("32-bit program: Wine without its 32-bit part ends well", "", "pe32", "no 32-bit part, status 0",
        needsWine32, wineRan, true);
    row("64-bit program: the same Wine runs it", "", "pe64", "no 32-bit part, status 0", "", wineRan, true);
    row("32-bit program: Wine fails for another reason", "", "pe32", "exit 127",
        "The game could not be started: Wine ended with exit status 127.\nwine: error while loading shared "
        "libraries: libwine.so.1: cannot open shared object file: No such file or directory\n" + kept,
        wineRan, true);
    row("Windows program: Wine's notices, then the reason", "", "pe64", "fresh prefix",
        "The game could not be started: Wine ended with exit status 1.\n" + cannotRun + kept, wineRan, true);
    row("Windows program: Wine fails after 2 s", "", "pe64", "fails late",
        "The game could not be started: Wine ended with exit status 1.\n" + cannotRun + kept, wineRan, true);
    row("Windows program: the last five error lines", "", "pe64", "many errors",
        "The game could not be started: Wine ended with exit status 1.\n"
        "0024:err:module:import_dll Library d3dx9_38.dll not found\n"
        "0024:err:module:import_dll Library d3dx9_39.dll not found\n"
        "0024:err:module:import_dll Library d3dx9_40.dll not found\n"
        "0024:err:module:import_dll Library d3dx9_41.dll not found\n"
        "0024:err:module:import_dll Library d3dx9_42.dll not found\n" + kept,
        wineRan, true);
    row("Windows program: Wine still running when the watch ends", "", "pe64", "runs on", "", wineRan, true);
    row("not executable", "", "locked", "path", "The game could not be started: Permission denied.", "", false);
    row("not a program", "text", "", "path", "The game could not be started: Exec format error.", "", false);
#endif
}

void TestMainWindow::gameLookup()
{
    QFETCH(QString, beside);
    QFETCH(QString, current);
    QFETCH(QString, wine);
    QFETCH(QString, message);
    QFETCH(QString, started);
    QFETCH(bool, watched);
    GameFolder game;  // the current folder; the launcher lies in bin/
    const QString cur = QDir::currentPath();
    const QString bin = game.Path("bin");
    QVERIFY(QDir().mkpath(bin));
    AddGameFile(game, bin, beside);
    AddGameFile(game, cur, current);
#ifdef Q_OS_WIN
    // The messages name folders as Windows writes them; the stand-in notes
    // them with "/".
    auto fill = [&](QString text) {
        return text.replace("%L", QDir::toNativeSeparators(bin))
            .replace("%C", QDir::toNativeSeparators(cur))
            .replace("%W", "600");
    };
    auto fillMark = [&](QString text) { return text.replace("%L", bin).replace("%C", cur); };
    const bool runsOn = beside == "runs on";
    Q_UNUSED(wine);
#else
    // Only the stand-ins are on the PATH, whatever this machine has.
    Environment env;
    env.Set("PATH", game.Path("path"));
    env.Unset("WINE");
    env.Set("WINEPREFIX", game.Path("prefix"));
    if (wine == "path" || wine == "env")
        AddWine(game.Path("path"));
    else if (wine != "" && wine != "gone")
        AddWine(game.Path("path"), wine);
    if (wine == "env") {
        AddWine(game.Path("env"));
        env.Set("WINE", game.Path("env/wine"));
    }
    if (wine == "gone")
        env.Set("WINE", game.Path("env/wine"));
    // A log from an earlier start, which this one replaces.
    const QString log = LogOf(beside.isEmpty() ? cur : bin);
    QVERIFY(QDir().mkpath(QFileInfo(log).path()));
    WriteBytes(log, "an earlier start\n");
    auto fill = [&](QString text) {
        return text.replace("%L", bin).replace("%C", cur).replace("%G", log).replace("%W", "600");
    };
    const auto fillMark = fill;
    // Only a game still running at its end needs the watch to end: elsewhere
    // it outlasts any process here, however busy the machine.
    const bool runsOn = beside == "runs on" || wine == "runs on";
    const QString removed = game.Path("removed");
    if (current == "removed") {
        QVERIFY(QDir().mkpath(removed + "/data/profiles"));
        WriteBytes(removed + "/data/profiles/_Default.st", "template");
        QVERIFY(QDir::setCurrent(removed));
    }
#endif
    GameLaunch::GameStart::SetWatchTime(runsOn ? std::chrono::milliseconds(100) : std::chrono::minutes(10));

    Launcher launcher(QDir(bin).filePath("launcher"));
#ifndef Q_OS_WIN
    if (current == "removed")
        QVERIFY(QDir(removed).removeRecursively());
#endif
    Visibility visibility(&launcher.main());
    QList<BoxSeen> seen;
    QPointer<QTimer> answer = AnswerBox(QMessageBox::Ok, &seen);
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);
    // The launcher ends, or says why it did not start the game.
    QTRY_VERIFY_WITH_TIMEOUT(launcher.exitStatus || !seen.isEmpty(), StateTimeout);
    delete answer.data();

    // PLAY's values are written either way and stay.
    const QByteArray ini = ReadBytes(QDir(bin).filePath("launcher.ini"));
    QVERIFY2(ini.contains(Begun("Width=640\nHeight=480\nDepth=16\n")) && ini.contains("Profile=TORVA"), ini);
    if (message.isEmpty()) {
        QVERIFY(seen.isEmpty());
        QCOMPARE(launcher.exitStatus, std::optional(0));
        QCOMPARE(visibility.changes, QStringList{"hidden"});
    } else {
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].text, fill(message));
        QCOMPARE(seen[0].caption, QString("Error"));
        QCOMPARE(seen[0].icon, QMessageBox::NoIcon);
        QCOMPARE(seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(!launcher.exitStatus);
        QVERIFY(launcher.main().isVisible());
        QVERIFY(launcher.main().isEnabled());
        const QStringList hiddenAndBack{"hidden", "shown"};
        QCOMPARE(visibility.changes, watched ? hiddenAndBack : QStringList());
    }
    // One program was started: once its note is there, no other can come.
    QTRY_COMPARE_WITH_TIMEOUT(Marks(cur), started.isEmpty() ? QStringList() : QStringList{fillMark(started)},
                              StateTimeout);
#ifdef Q_OS_WIN
    if (runsOn)
        StopGame(bin);
#else
    // A start that failed at once keeps the log of the one before.
    QCOMPARE(ReadBytes(log) == "an earlier start\n", !watched);
    QVERIFY2(TemporaryLogs(log).isEmpty(), qPrintable(TemporaryLogs(log).join(' ')));
#endif
}

void TestMainWindow::queuedClicksEndAtOnce_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<bool>("gameFails");
    QTest::addColumn<bool>("sigchldIgnored");  // by whatever started the launcher
    QTest::addColumn<int>("starts");
    QTest::addColumn<QString>("said");  // the message boxes' texts; %G the game's log
    QTest::newRow("three clicks on PLAY") << QStringList{"PlayBtn", "PlayBtn", "PlayBtn"} << false << false << 1 << "";
    QTest::newRow("PLAY, then Quit") << QStringList{"PlayBtn", "QuitBtn"} << false << false << 1 << "";
    QTest::newRow("Quit, then PLAY") << QStringList{"QuitBtn", "PlayBtn", "PlayBtn"} << false << false << 0 << "";
#ifndef Q_OS_WIN
    QTest::newRow("started with SIGCHLD ignored, the game fails")
        << QStringList{"PlayBtn"} << true << true << 1
        << "The game ended with exit code 1 within 3600 seconds of its start.\nThe output is kept in %G.\n";
#endif
}

void TestMainWindow::queuedClicksEndAtOnce()
{
    QFETCH(QStringList, clicks);
    QFETCH(bool, gameFails);
    QFETCH(bool, sigchldIgnored);
    QFETCH(int, starts);
    QFETCH(QString, said);
    GameFolder game;
#ifdef Q_OS_WIN
    // The launcher ends once the game has ended, and it starts nothing
    // afterwards: its end is the end of every start.
    Q_UNUSED(gameFails);
    Q_UNUSED(sigchldIgnored);
    game.AddGame(game.Path("."));
    QVERIFY(QFile::copy(QUEUED_CLICKS, game.ExePath()));
    QProcess launcher;
    launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher.start(game.ExePath(), clicks);
    const bool finished = launcher.waitForFinished(StateTimeout);
    const bool allEnded = finished;
#else
    if (gameFails)
        AddGameScript(game.Path("."), "exit 1\n");
    else
        game.AddGame(game.Path("."));
    QVERIFY(QFile::copy(QUEUED_CLICKS, game.ExePath()));

    // The launcher inherits the writing end of this pipe: its end of file
    // comes once the launcher has ended, so no start can come later.
    int ends[2];
    QCOMPARE(::pipe(ends), 0);
    QProcess launcher;
    launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (sigchldIgnored)
        launcher.start("/bin/sh", QStringList{"-c", "trap '' CHLD; exec \"$0\" \"$@\"", game.ExePath()} + clicks);
    else
        launcher.start(game.ExePath(), clicks);
    ::close(ends[1]);
    const bool finished = launcher.waitForFinished(StateTimeout);
    pollfd readEnd{ends[0], POLLIN, 0};
    char byte;
    const bool allEnded = ::poll(&readEnd, 1, StateTimeout) == 1 && ::read(ends[0], &byte, 1) == 0;
    ::close(ends[0]);
#endif

    QVERIFY(finished);
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    QVERIFY(allEnded);
    QCOMPARE(QString::fromUtf8(launcher.readAllStandardOutput()), QString(said).replace("%G", LogOf(game.Path("."))));
    const QByteArray marks = ReadBytes(game.Path("started.mark"));
    QCOMPARE(marks == "<missing>" ? 0 : int(marks.count('\n')), starts);
    QCOMPARE(game.Ini().contains("Profile=TORVA"), starts > 0);
}

// A second launcher of the same game folder opens no window: the first comes
// to the front, however it was left, or says that it is starting the game.
void TestMainWindow::laterLauncherHandsOver_data()
{
    QTest::addColumn<QString>("first");  // what the first launcher is doing
    QTest::addColumn<QString>("said");
    QTest::newRow("window shown") << "shown" << "";
    QTest::newRow("window minimized") << "minimized" << "";
    QTest::newRow("settings dialog open") << "dialog" << "";
    QTest::newRow("watching the game's start") << "watching" << "The game is being started. Please wait a moment.\n";
}

void TestMainWindow::laterLauncherHandsOver()
{
    QFETCH(QString, first);
    QFETCH(QString, said);
    GameFolder game;
    AddGameFile(game, game.Path("."), "runs on");
    QVERIFY(QFile::copy(QUEUED_CLICKS, game.ExePath()));
    Launcher launcher(game.ExePath());
    LauncherInstance instance(game.IniPath());
    QCOMPARE(instance.Claim(), LauncherInstance::Outcome::First);
    AnswerLaterLaunchers(instance, launcher.main());
    if (first == "minimized") {
        launcher.main().showMinimized();
        QTRY_VERIFY(launcher.main().isMinimized());
    } else if (first == "watching") {
        QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);
        QVERIFY(launcher.main().isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(Marks(game.Path(".")).size(), 1, StateTimeout);
    }
    const QByteArray ini = game.Ini();

    Run later;
    if (first == "dialog") {
        InDialog(launcher, "SettingsBtn", [&](TConfigFrm* dialog) {
            later = RunLauncherCopy(game.ExePath(), {"PlayBtn"});
            QVERIFY(dialog->isVisible());
        });
    } else {
        later = RunLauncherCopy(game.ExePath(), {"PlayBtn"});
    }
    QCOMPARE(later.exitCode, 0);
    QCOMPARE(later.output, said);
    if (first == "watching") {
        QVERIFY(launcher.main().isHidden());
    } else {
        QVERIFY(launcher.main().isVisible());
        QVERIFY(!launcher.main().isMinimized());
    }
    // The later launcher's PLAY never came: nothing written, no game started.
    QCOMPARE(game.Ini(), ini);
    QCOMPARE(Marks(game.Path(".")).size(), first == "watching" ? 1 : 0);
    QVERIFY(!launcher.exitStatus);
#ifdef Q_OS_WIN
    if (first == "watching")
        StopGame(game.Path("."));
#endif
}

// The lock and the socket of a killed launcher keep no later one from
// starting; while a launcher runs, a second one hands over to it.
void TestMainWindow::laterLauncherAfterKill()
{
    GameFolder game;
    game.AddGame(game.Path("."));
    QVERIFY(QFile::copy(QUEUED_CLICKS, game.ExePath()));
    const LauncherInstance probe(game.IniPath());
    {
        FirstLauncher first(game.ExePath());
        const Run second = RunLauncherCopy(game.ExePath(), {"PlayBtn"});
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.output, QString());
        QVERIFY(!QFile::exists(game.Path("started.mark")));
        first.Kill();
    }
    // What the killed launcher left behind: its lock file and its socket's
    // file, which no one listens on. On Windows the system closed its lock
    // file, which went with its last handle, and its pipe.
    QVERIFY(!Listening(probe.ServerName()));
#ifdef Q_OS_WIN
    QVERIFY(!QFile::exists(probe.LockFileName()));
#else
    QVERIFY(QFile::exists(probe.LockFileName()));
    QVERIFY(QFile::exists(probe.ServerName()));
#endif
    // The next launcher runs its own window: its PLAY starts the game, once.
    const Run next = RunLauncherCopy(game.ExePath(), {"PlayBtn"});
    QCOMPARE(next.exitCode, 0);
    QCOMPARE(next.output, QString());
    QCOMPARE(ReadBytes(game.Path("started.mark")).count('\n'), 1);
    // It ended well and let its folder go: the one after it runs again.
    QVERIFY(!QFile::exists(probe.LockFileName()));
#ifndef Q_OS_WIN
    QVERIFY(!QFile::exists(probe.ServerName()));
#endif
    QCOMPARE(RunLauncherCopy(game.ExePath(), {"PlayBtn"}).exitCode, 0);
    QCOMPARE(ReadBytes(game.Path("started.mark")).count('\n'), 2);
}

// A running launcher that cannot answer (stopped here; hung, for a player)
// still holds its folder: the later one says so, after its patience, and
// ends without a window of its own.
void TestMainWindow::laterLauncherOfStoppedOne()
{
#ifdef Q_OS_WIN
    QSKIP("stopping a process is POSIX's");
#else
    GameFolder game;
    game.AddGame(game.Path("."));
    QVERIFY(QFile::copy(QUEUED_CLICKS, game.ExePath()));
    FirstLauncher first(game.ExePath());
    QCOMPARE(::kill(pid_t(first.Pid()), SIGSTOP), 0);
    const Run later = RunLauncherCopy(game.ExePath(), {"PlayBtn"});
    ::kill(pid_t(first.Pid()), SIGCONT);
    QCOMPARE(later.exitCode, 0);
    QCOMPARE(later.output, QString("TORVA Launcher already runs for this game folder, but it does not answer. "
                                   "End it, then start the launcher again.\n"));
    QVERIFY(!QFile::exists(game.Path("started.mark")));
#endif
}

// One launcher per configuration file: the same folder reached by another
// path is the same launcher; another folder has a launcher of its own.
void TestMainWindow::launcherPerFolder_data()
{
    QTest::addColumn<QString>("second");  // the second launcher's folder
    QTest::addColumn<bool>("ownWindow");
    QTest::newRow("the same folder") << "." << false;
#ifndef Q_OS_WIN
    QTest::newRow("the same folder through a link") << "link" << false;
    // The same folder and inode, under another path that no link explains.
    QTest::newRow("the same folder through a bind mount") << "bound" << false;
#endif
    QTest::newRow("another folder") << "other" << true;
}

void TestMainWindow::launcherPerFolder()
{
    QFETCH(QString, second);
    QFETCH(bool, ownWindow);
    GameFolder game;
    QVERIFY(QFile::copy(QUEUED_CLICKS, game.ExePath()));
    QVERIFY(QDir().mkpath(game.Path("other")));
    QVERIFY(QFile::copy(QUEUED_CLICKS, game.Path("other/launcher")));
#ifndef Q_OS_WIN
    QVERIFY(QFile::link(game.Path("."), game.Path("link")));
#endif
    game.AddGame(game.Path(second == "bound" ? "." : second));
    FirstLauncher first(game.ExePath());

    Run later;
#ifndef Q_OS_WIN
    if (second == "bound") {
        QVERIFY(QDir().mkpath(game.Path("bound")));
        const QStringList unshared = Unshared("mount --bind \"$1\" \"$2\" && exec \"$2/launcher\" PlayBtn",
                                              {game.Path("."), game.Path("bound")});
        if (unshared.isEmpty())
            QSKIP("this system allows no user namespace for the bind mount");
        later = RunProgram("unshare", unshared);
    } else
#endif
        later = RunLauncherCopy(QDir(game.Path(second)).filePath("launcher"), {"PlayBtn"});
    QCOMPARE(later.exitCode, 0);
    QCOMPARE(later.output, QString());
    QCOMPARE(QFile::exists(game.Path(second == "bound" ? "started.mark" : second + "/started.mark")), ownWindow);
}

// The lock and the socket lie in a folder that only the user may enter: the
// session's runtime folder, else one below the user's state folder, which
// no other user can make first, as anyone could in /tmp. A socket whose
// path is longer than its address takes is reached through its folder.
// Only the user may connect to the socket.
void TestMainWindow::instanceSocketIsPrivate_data()
{
    QTest::addColumn<QString>("runtime");  // XDG_RUNTIME_DIR below the game folder, or none
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("stateFolder");  // what is made below the state folder beforehand
    QTest::addColumn<QString>("used");  // "runtime", "state" or "none"
    QTest::newRow("private runtime folder") << "run" << 0700 << "" << "runtime";
    QTest::newRow("runtime folder with a long path") << QString(100, 'r') << 0700 << "" << "runtime";
    QTest::newRow("runtime folder others may enter") << "run" << 0755 << "" << "state";
    QTest::newRow("no runtime folder") << "" << 0 << "" << "state";
    QTest::newRow("no runtime folder, the state folder's one a link")
        << "" << 0 << "a link to an open folder" << "none";
    QTest::newRow("no runtime folder, the state folder's one open to others") << "" << 0 << "open" << "none";
}

void TestMainWindow::instanceSocketIsPrivate()
{
#ifdef Q_OS_WIN
    QSKIP("Windows' named pipes are no files; LauncherInstanceWindows gives the pipe the user's access only");
#else
    QFETCH(QString, runtime);
    QFETCH(int, mode);
    QFETCH(QString, stateFolder);
    QFETCH(QString, used);
    GameFolder game;
    Environment environment;
    if (runtime.isEmpty()) {
        environment.Unset("XDG_RUNTIME_DIR");
    } else {
        runtime = game.Path(runtime);
        QVERIFY(QDir().mkpath(runtime));
        QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), mode_t(mode)), 0);
        environment.Set("XDG_RUNTIME_DIR", runtime);
    }
    const QString state = game.Path("state/torva-launcher/runtime");
    if (stateFolder == "a link to an open folder") {
        QVERIFY(QDir().mkpath(game.Path("open")));
        QCOMPARE(::chmod(QFile::encodeName(game.Path("open")).constData(), 0777), 0);
        QVERIFY(QDir().mkpath(game.Path("state/torva-launcher")));
        QVERIFY(QFile::link(game.Path("open"), state));
    } else if (stateFolder == "open") {
        QVERIFY(QDir().mkpath(state));
        QCOMPARE(::chmod(QFile::encodeName(state).constData(), 0755), 0);
    }
    const QString shared = QString("/tmp/torva-launcher-%1").arg(::geteuid());
    const bool sharedBefore = QFileInfo::exists(shared);

    LauncherInstance instance(game.IniPath());
    QCOMPARE(instance.Claim(), LauncherInstance::Outcome::First);
    // Nothing in /tmp, where another user could have made it first.
    QCOMPARE(QFileInfo::exists(shared), sharedBefore);
    if (used == "none") {
        QCOMPARE(instance.ServerName(), QString());
        QCOMPARE(instance.LockFileName(), QString());
        // Nothing planted there was used or changed.
        QCOMPARE(QDir(game.Path("open")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        return;
    }
    const QString folder = QFileInfo(instance.ServerName()).path();
    QCOMPARE(folder, used == "runtime" ? runtime : state);
    QCOMPARE(QFileInfo(instance.LockFileName()).path(), folder);
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0);
    QCOMPARE(::lstat(QFile::encodeName(instance.ServerName()).constData(), &st), 0);
    QVERIFY(S_ISSOCK(st.st_mode));
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QVERIFY(Listening(instance.ServerName()));
    // A second claim of the same file, from this process: the running one answers.
    LauncherInstance later(game.IniPath());
    QCOMPARE(later.Claim(), LauncherInstance::Outcome::Shown);
#endif
}

// Whatever the launcher or its libraries set for themselves, the game starts
// as a fresh program: the launcher ignores SIGXFSZ for its own writes; a
// blocked signal and a descriptor left open across exec stand for the rest.
void TestMainWindow::gameStartsClean()
{
#ifdef Q_OS_WIN
    QSKIP("the signals, the signal mask and the descriptors a game inherits are POSIX's");
#else
    GameFolder game;
    QVERIFY(QFile::copy(GAME_STATE, game.Path("main.exe")));
    Launcher launcher(game.ExePath());

    const auto fileSize = std::signal(SIGXFSZ, SIG_IGN);
    const auto hangUp = std::signal(SIGHUP, SIG_IGN);
    sigset_t blocked, mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    QCOMPARE(::pthread_sigmask(SIG_BLOCK, &blocked, &mask), 0);
    const int leaked = ::open("/dev/zero", O_RDONLY);
    QVERIFY(leaked > STDERR_FILENO);
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);
    ::close(leaked);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    std::signal(SIGHUP, hangUp);
    std::signal(SIGXFSZ, fileSize);

    QTRY_COMPARE_WITH_TIMEOUT(launcher.exitStatus, std::optional(0), StateTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(game.Path("state.mark")), StateTimeout);
    QByteArray state = ReadBytes(game.Path("state.mark"));
    // glibc's posix_spawn leaves glibc's two internal signals (32 and 33)
    // ignored. No program sees them: glibc refuses them to its callers and
    // sets its own handlers on them when it uses them.
    const qsizetype ignored = state.indexOf("SigIgn:\t");
    QVERIFY2(ignored >= 0, state);
    const quint64 internal = (quint64(1) << 31) | (quint64(1) << 32);
    const quint64 others = state.mid(ignored + 8, 16).toULongLong(nullptr, 16) & ~internal;
    state.replace(ignored + 8, 16, QByteArray::number(others, 16).rightJustified(16, '0'));
    // It reads an empty file, the game's lock in the launcher's private
    // folder; both outputs go to one file in memory, taken by the log's
    // keeper.
    const QString lock = QRegularExpression::escape(RuntimeFolder::Path()) + "/torva-launcher-[0-9a-f]{24}\\.game";
    const QRegularExpression expected(QRegularExpression::anchoredPattern(
        "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\nfd 0: " + lock
        + "\nfd 1: /memfd:torva-game-output \\(deleted\\)\nfd 2: /memfd:torva-game-output \\(deleted\\)\n"
          "session leader\nfolder: "
        + QRegularExpression::escape(QDir::currentPath()) + "\n"));
    QVERIFY2(expected.match(QString::fromUtf8(state)).hasMatch(), state);
#endif
}

void TestMainWindow::wineDebug_data()
{
    QTest::addColumn<QString>("game");    // a kind of AddGameFile
    QTest::addColumn<QString>("chosen");  // the player's WINEDEBUG
    QTest::addColumn<QString>("passed");  // what the program was given
    QTest::addColumn<bool>("needsWine32");
    QTest::newRow("32-bit, not set") << "pe32" << "<unset>" << "fixme-all" << true;
    QTest::newRow("32-bit, empty") << "pe32" << "" << "fixme-all" << true;
    // The wrapper's notice is off, and Wine's own error lines with it.
    QTest::newRow("32-bit, -all") << "pe32" << "-all" << "-all,err+module" << true;
    QTest::newRow("32-bit, err-all") << "pe32" << "err-all" << "err-all,err+module" << true;
    QTest::newRow("32-bit, -module,-all") << "pe32" << "-module,-all" << "-module,-all,err+module" << true;
    QTest::newRow("64-bit, not set") << "pe64" << "<unset>" << "fixme-all" << false;
    QTest::newRow("64-bit, -all") << "pe64" << "-all" << "-all" << false;
    QTest::newRow("64-bit, warn+heap") << "pe64" << "warn+heap" << "warn+heap" << false;
    // Not a Windows program: its environment is the launcher's.
    QTest::newRow("Linux program, not set") << "script" << "<unset>" << "<unset>" << false;
    QTest::newRow("Linux program, -all") << "script" << "-all" << "-all" << false;
}

// Wine's "fixme" lines are off unless the player chose otherwise; a 32-bit
// game under a Wine without its 32-bit part is said to need it, whatever
// the player chose.
void TestMainWindow::wineDebug()
{
#ifdef Q_OS_WIN
    QSKIP("Wine is for systems other than Windows");
#else
    QFETCH(QString, game);
    QFETCH(QString, chosen);
    QFETCH(QString, passed);
    QFETCH(bool, needsWine32);
    GameFolder folder;
    Environment env;
    env.Set("PATH", folder.Path("path"));
    env.Unset("WINE");
    env.Set("WINEPREFIX", folder.Path("prefix"));
    if (chosen == "<unset>")
        env.Unset("WINEDEBUG");
    else
        env.Set("WINEDEBUG", chosen);
    AddDebianWine(folder.Path("path"));
    if (game == "script")
        AddGameScript(folder.Path("."), "printf '%s\\n' \"${WINEDEBUG-<unset>}\" > \"${0%/*}/winedebug.mark\"\n");
    else
        AddGameFile(folder, folder.Path("."), game);
    Launcher launcher(folder.ExePath());
    QList<BoxSeen> seen;
    Play(launcher, &seen);

    QCOMPARE(seen.size(), needsWine32 ? 1 : 0);
    if (needsWine32)
        QCOMPARE(seen[0].text, QString("The game is a 32-bit Windows program and needs 32-bit Wine. "
                                       "Install it as the README shows."));
    else
        QCOMPARE(launcher.exitStatus, std::optional(0));
    QTRY_COMPARE_WITH_TIMEOUT(ReadBytes(folder.Path("winedebug.mark")), passed.toUtf8() + "\n", StateTimeout);
#endif
}

// A game that prints without end: the log keeps its first lines and its
// latest, and says how much it left out between them, never growing past
// its bound; the game goes on printing once the launcher has ended.
void TestMainWindow::logStaysBoundedAndOutlivesLauncher()
{
#ifdef Q_OS_WIN
    QSKIP("the game's output is kept in a log outside Windows only");
#else
    GameFolder game;
    const QByteArray line("0024:fixme:d3d:wined3d_check_device_format A line that a game prints without end.");
    const int lines = 120'000;  // 10 MB each time: more than twice the bound
    const QByteArray print = "yes '" + line + "' | head -n " + QByteArray::number(lines) + "\n";
    AddGameScript(game.Path("."), "echo 'the first line'\n" + print
                                      + "while [ ! -e \"${0%/*}/go\" ]; do /bin/sleep 0.05; done\n" + print
                                      + "echo 'the last line'\ntouch \"${0%/*}/printed.mark\"\n" + RunOn);
    const qint64 printed = 15 + 2 * qint64(lines) * (line.size() + 1) + 14;
    // The launcher ends while the game waits for the test's word.
    GameLaunch::GameStart::SetWatchTime(std::chrono::milliseconds(200));
    Launcher launcher(game.ExePath());
    QList<BoxSeen> seen;
    Play(launcher, &seen);
    QCOMPARE(launcher.exitStatus, std::optional(0));
    QVERIFY(seen.isEmpty());

    WriteBytes(game.Path("go"), "");
    // A game whose output no one read any more would wait or be ended by
    // SIGPIPE before it got here.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(game.Path("printed.mark")), StateTimeout);
    const QString log = LogOf(game.Path("."));
    QTRY_VERIFY_WITH_TIMEOUT(ReadBytes(log).endsWith("the last line\n"), StateTimeout);
    const QByteArray kept = ReadBytes(log);
    QVERIFY2(kept.size() <= GameLog::LogLimit, QByteArray::number(kept.size()));
    QVERIFY(kept.startsWith("the first line\n" + line + "\n"));
    const QRegularExpressionMatch leftOut =
        QRegularExpression("\n(\\[\\.\\.\\. (\\d+) bytes of output left out here[^\n]*\n)").match(QString::fromLatin1(kept));
    QVERIFY(leftOut.hasMatch());
    const qsizetype head = leftOut.capturedStart(1);
    const qsizetype tail = kept.size() - leftOut.capturedEnd(1);
    // Whole lines on both sides; the head as long as it may be, the tail at
    // least as long as it must be; nothing else missing.
    QVERIFY2(head > GameLog::HeadKept - line.size() - 1 && head <= GameLog::HeadKept, QByteArray::number(head));
    QVERIFY2(tail >= GameLog::TailKept - line.size() - 1, QByteArray::number(tail));
    QVERIFY(kept.mid(leftOut.capturedEnd(1)).startsWith(line + "\n"));
    QCOMPARE(head + tail + leftOut.captured(2).toLongLong(), printed);
    QVERIFY(TemporaryLogs(log).isEmpty());
#endif
}

void TestMainWindow::failureBoxShowsEveryLine_data()
{
    // Shell commands that print the game's output before its last line.
    QTest::addColumn<QByteArray>("printed");
    // Four runs of 300 letters (cut to 200 in the message): no place to
    // break a line in them; a place after each slash; letters with accents
    // (two characters each); wide letters, which may break anywhere.
    auto runs = [](const QByteArray& unit, int count) {
        return "for n in 1 2 3 4; do printf 'main.exe: '; printf '" + unit + "%.0s' $(seq " + QByteArray::number(count)
            + "); echo; done\n";
    };
    QTest::newRow("runs without a space") << runs("x", 300);
    QTest::newRow("paths") << runs("/usr/share/games/", 20);
    QTest::newRow("letters with accents") << runs("e\\314\\201", 150);
    QTest::newRow("wide letters") << runs("\\350\\265\\233", 300);
    // A megabyte without a line end, after the issue's 9 MB stream.
    QTest::newRow("one line of a megabyte") << QByteArray("printf 'main.exe: '\nhead -c 1000000 /dev/zero | tr '\\0' x\necho\n");
}

// Whatever the shape of the game's output, the failure box shows every line
// it quotes, whole, down to the last one and the log's place, on a screen
// of any platform: on Xvfb (tst_mainwindow_x11) the text is wrapped as on a
// desktop; the offscreen platform cuts a line too long instead.
void TestMainWindow::failureBoxShowsEveryLine()
{
#ifdef Q_OS_WIN
    QSKIP("the game's output is quoted outside Windows only");
#else
    QFETCH(QByteArray, printed);
    GameFolder game;
    AddGameScript(game.Path("."), printed + "echo 'last line: the track file is missing'\nexit 1\n");
    Launcher launcher(game.ExePath());
    QString text;
    QRect frame;
    QRect screen;
    QSize label;
    QSize needed;
    WhenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        auto* message = w->findChild<QLabel*>("qt_msgbox_label");
        if (!box || !message) {
            text = "<not a message box>";
            w->close();
            return;
        }
        text = box->text();
        frame = box->frameGeometry();
        screen = box->screen()->availableGeometry();
        label = message->contentsRect().size();
        // What the text takes at the label's width, as the label draws it:
        // through a text document where it made one, else as plain text.
        if (auto* document = message->findChild<QTextDocument*>()) {
            document->setTextWidth(label.width());
            needed = document->size().toSize();
        } else {
            const int flags = int(message->alignment()) | (message->wordWrap() ? int(Qt::TextWordWrap) : 0);
            needed = message->fontMetrics().boundingRect(QRect(QPoint(), label), flags, text).size();
        }
        box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), StateTimeout);

    // The places to break that the box was given show nothing.
    const QStringList lines = QString(text).remove(QChar(0x200B)).split('\n');
    QVERIFY2(lines.size() >= 4, qPrintable(text));
    QCOMPARE(lines.first(), "The game ended with exit code 1 within 600 seconds of its start.");
    QCOMPARE(lines.at(lines.size() - 2), "last line: the track file is missing");
    QCOMPARE(lines.last(), "The output is kept in " + LogOf(game.Path(".")) + ".");
    for (const QString& line : lines)
        QVERIFY2(line.size() <= 200, qPrintable(line));
    QVERIFY2(needed.width() <= label.width() && needed.height() <= label.height(),
             qPrintable(QString("the text needs %1 x %2, the label shows %3 x %4")
                            .arg(needed.width()).arg(needed.height()).arg(label.width()).arg(label.height())));
    QVERIFY2(screen.contains(frame), qPrintable(QString("box %1,%2 %3 x %4").arg(frame.x()).arg(frame.y())
                                                     .arg(frame.width()).arg(frame.height())));
#endif
}

void TestMainWindow::logPlaceRefused_data()
{
    // What stands where the log or its folder would be; what the message
    // then says of the log (%G the log, %F its folder, %S the state folder).
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("said");
    const QString notPlain("The output could not be written to %G: something other than a plain file is in its place.");
    QTest::newRow("a link in the log's place") << "link" << notPlain;
    QTest::newRow("a pipe in the log's place") << "pipe" << notPlain;
    QTest::newRow("the folder a link to a folder all may write")
        << "folder link" << "The output could not be written to %G: %F is not a folder but a link or a file.";
    QTest::newRow("the folder writable by all")
        << "open folder" << "The output could not be written to %G: the folder %F is not yours alone: others may "
                            "write to it.";
    QTest::newRow("the state folder a file")
        << "state a file" << "The output could not be written to %G: %S: Not a directory.";
    // A hard link there is a plain file: replaced, the other name's file
    // stays as it was.
    QTest::newRow("a hard link in the log's place") << "hard link" << "The output is kept in %G.";
}

void TestMainWindow::logPlaceRefused()
{
#ifdef Q_OS_WIN
    QSKIP("the game's output is kept in a log outside Windows only");
#else
    QFETCH(QString, planted);
    QFETCH(QString, said);
    GameFolder game;
    AddGameScript(game.Path("."), "echo 'main.exe: the track data is damaged' >&2\nexit 1\n");
    const QString log = LogOf(game.Path("."));
    const QString folder = QFileInfo(log).path();
    const QString state = QFileInfo(folder).path();
    const QString victim = game.Path("notes.txt");
    const QByteArray notes("the player's own notes\n");
    WriteBytes(victim, notes);
    QVERIFY(QDir().mkpath(state));
    if (planted == "folder link") {
        QVERIFY(QDir().mkpath(game.Path("open")));
        QVERIFY(::chmod(QFile::encodeName(game.Path("open")).constData(), 01777) == 0);
        QVERIFY(QFile::link(game.Path("open"), folder));
    } else if (planted == "state a file") {
        QVERIFY(QDir(state).removeRecursively());
        WriteBytes(state, "not a folder\n");
    } else {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), planted == "open folder" ? 0777 : 0700) == 0);
    }
    if (planted == "link")
        QVERIFY(QFile::link(victim, log));
    else if (planted == "hard link")
        QVERIFY(TestFiles::MakeHardLink(victim, log));
    else if (planted == "pipe")
        QCOMPARE(::mkfifo(QFile::encodeName(log).constData(), 0600), 0);

    Launcher launcher(game.ExePath());
    QList<BoxSeen> seen;
    Play(launcher, &seen);

    // The game was started and failed; the message says what became of
    // its output, and still quotes why it failed.
    QVERIFY(QFile::exists(game.Path("started.mark")));
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, "The game ended with exit code 1 within 600 seconds of its start.\n"
                           "main.exe: the track data is damaged\n"
                               + QString(said).replace("%G", log).replace("%F", folder).replace("%S", state));
    QCOMPARE(ReadBytes(victim), notes);
    const QFileInfo place(log);
    if (planted == "link")
        QCOMPARE(place.symLinkTarget(), victim);
    if (planted == "pipe")
        QVERIFY(place.isSymLink() == false && !place.isFile() && place.exists());
    if (planted == "folder link")
        QCOMPARE(QDir(game.Path("open")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    if (planted == "hard link")
        QCOMPARE(ReadBytes(log), QByteArray("main.exe: the track data is damaged\n"));
    if (planted != "state a file")
        QCOMPARE(TemporaryLogs(log), QStringList());
#endif
}

// A full disk stops the log, and only the log: the game's output is still
// read, and the message still quotes why it failed. The disk is a small
// file system of the launcher's own, mounted over the state folder.
void TestMainWindow::fullLogDisk()
{
#ifdef Q_OS_WIN
    QSKIP("the game's output is kept in a log outside Windows only");
#else
    GameFolder game;
    AddGameScript(game.Path("."), "head -c 100000 /dev/zero | tr '\\0' '\\n'\n"
                                  "echo 'main.exe: the track data is damaged' >&2\nexit 1\n");
    QVERIFY(QFile::copy(QUEUED_CLICKS, game.ExePath()));
    QVERIFY(QDir().mkpath(game.Path("state")));
    const QStringList unshared = Unshared("mount -t tmpfs -o size=16k tmpfs \"$1\" && exec \"$2\" PlayBtn",
                                          {game.Path("state"), game.ExePath()});
    if (unshared.isEmpty())
        QSKIP("this system allows no user namespace for a file system of the test's own");
    const Run run = RunProgram("unshare", unshared);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, "The game ended with exit code 1 within 3600 seconds of its start.\n"
                         "main.exe: the track data is damaged\n"
                         "The output could not be written to " + LogOf(game.Path(".")) + ": No space left on device.\n");
    QVERIFY(QFile::exists(game.Path("started.mark")));
#endif
}

// A temporary log that a killed launcher left is removed by the next start;
// one that a running start still holds is not.
void TestMainWindow::leftoverTemporaryLogsRemoved()
{
#ifdef Q_OS_WIN
    QSKIP("the game's output is kept in a log outside Windows only");
#else
    GameFolder game;
    game.AddGame(game.Path("."));
    const QString log = LogOf(game.Path("."));
    const QString folder = QFileInfo(log).path();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
    WriteBytes(log + ".new-00000000deadbeef", "left by a killed launcher\n");
    WriteBytes(folder + "/torva-launcher-0123456789abcdef.log.new-1111111111111111", "another game's, left\n");
    const QString held = folder + "/torva-launcher-fedcba9876543210.log.new-2222222222222222";
    WriteBytes(held, "another game's, starting now\n");
    QFile holder(held);
    QVERIFY(holder.open(QIODevice::ReadOnly));
    QCOMPARE(::flock(holder.handle(), LOCK_EX | LOCK_NB), 0);

    Launcher launcher(game.ExePath());
    QList<BoxSeen> seen;
    Play(launcher, &seen);
    QCOMPARE(launcher.exitStatus, std::optional(0));
    QCOMPARE(TemporaryLogs(log), QStringList{QFileInfo(held).fileName()});
#endif
}

#ifndef Q_OS_WIN
// The keeper of the log at this path: the process named torva-game-log
// that writes to it; 0 where there is none.
pid_t KeeperOf(const QString& log)
{
    for (const QString& pid : QDir("/proc").entryList({"[1-9]*"}, QDir::Dirs)) {
        if (ReadBytes("/proc/" + pid + "/comm") == "torva-game-log\n"
            && QFileInfo("/proc/" + pid + "/fd/1").symLinkTarget() == log)
            return pid_t(pid.toInt());
    }
    return 0;
}
#endif

void TestMainWindow::gameRunsOnce_data()
{
    QTest::addColumn<QString>("meanwhile");  // what becomes of the first game's start meanwhile
    QTest::newRow("the game runs") << "";
#ifndef Q_OS_WIN
    QTest::newRow("its log's keeper was killed") << "keeper killed";
    QTest::newRow("it has no log") << "no log";
    QTest::newRow("PLAY from its folder through a bind mount") << "bind mount";
#endif
}

// While the game runs, started by a launcher that has ended since, a later
// launcher opens as usual, but its PLAY says that the game runs and starts
// or writes nothing. Once the game has ended, PLAY starts it again.
void TestMainWindow::gameRunsOnce()
{
    QFETCH(QString, meanwhile);
    GameFolder game;
    QVERIFY(QFile::copy(QUEUED_CLICKS, game.ExePath()));
#ifdef Q_OS_WIN
    AddGameFile(game, game.Path("."), "runs on");
#else
    // Until told to stop; once told, a start ends at once.
    AddGameScript(game.Path("."), "while [ -d \"${0%/*}\" ] && [ ! -e \"${0%/*}/stop\" ]; do /bin/sleep 0.1; done\n");
    const QString log = LogOf(game.Path("."));
    if (meanwhile == "no log") {
        QVERIFY(QDir().mkpath(game.Path("state")));
        WriteBytes(game.Path("state/torva-launcher"), "not a folder\n");
    }
#endif
    GameLaunch::GameStart::SetWatchTime(std::chrono::milliseconds(200));
    {
        Launcher first(game.ExePath());
        QList<BoxSeen> seen;
        Play(first, &seen);
        QCOMPARE(first.exitStatus, std::optional(0));
        QVERIFY(seen.isEmpty());
    }
    QTRY_COMPARE_WITH_TIMEOUT(Marks(game.Path(".")).size(), 1, StateTimeout);
    QVERIFY(GameLaunch::GameStart::GameRuns(game.Path(".")));
#ifndef Q_OS_WIN
    if (meanwhile == "keeper killed") {
        pid_t keeper = 0;
        QTRY_VERIFY_WITH_TIMEOUT((keeper = KeeperOf(log)) > 0, StateTimeout);
        QCOMPARE(::kill(keeper, SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(KeeperOf(log) == 0, StateTimeout);
    }
    if (meanwhile == "no log")
        QVERIFY(!QFile::exists(log));
#endif
    game.SetIni("[Video]\r\nWidth=1024\r\n");
    const QByteArray ini = game.Ini();

    Run later;
#ifndef Q_OS_WIN
    if (meanwhile == "bind mount") {
        QVERIFY(QDir().mkpath(game.Path("bound")));
        const QStringList unshared = Unshared("mount --bind \"$1\" \"$2\" && cd \"$2\" && exec \"$2/launcher\" PlayBtn",
                                              {game.Path("."), game.Path("bound")});
        if (unshared.isEmpty())
            QSKIP("this system allows no user namespace for the bind mount");
        later = RunProgram("unshare", unshared);
    } else
#endif
        later = RunLauncherCopy(game.ExePath(), {"PlayBtn"});
    QCOMPARE(later.exitCode, 0);
    QCOMPARE(later.output, QString("The game is already running. Press PLAY again once it has ended.\n"));
    QCOMPARE(game.Ini(), ini);
    QCOMPARE(Marks(game.Path(".")).size(), 1);
    QCOMPARE(ReadBytes(game.Path("started.mark")).count('\n'), 1);

    // The game ends; the next PLAY starts it (a start that ends at once).
#ifdef Q_OS_WIN
    StopGame(game.Path("."));
    QVERIFY(QFile::remove(game.Path("behaviour.txt")));
    QVERIFY(QFile::remove(game.Path("stop")));
    game.AddGame(game.Path("."));
#else
    WriteBytes(game.Path("stop"), "");
#endif
    QTRY_VERIFY_WITH_TIMEOUT(!GameLaunch::GameStart::GameRuns(game.Path(".")), StateTimeout);
    const Run next = RunLauncherCopy(game.ExePath(), {"PlayBtn"});
    QCOMPARE(next.exitCode, 0);
    QCOMPARE(next.output, QString());
    QCOMPARE(ReadBytes(game.Path("started.mark")).count('\n'), 2);
}

void TestMainWindow::gameOutlivesItsKeeper_data()
{
    QTest::addColumn<QString>("trouble");
    QTest::newRow("keeper killed") << "killed";
    QTest::newRow("keeper stopped") << "stopped";
    QTest::newRow("the log's disk stalls") << "stalled";
}

// Whatever becomes of the log's keeper, the game neither dies nor waits:
// after it, the game writes far more than any pipe holds and ends as it
// would have. The log of a keeper that comes back (stopped, or behind a
// disk that stalled) still keeps the first and the latest output and says
// exactly how much it left out; and while the disk stalls, the failure box
// still says why the game failed.
void TestMainWindow::gameOutlivesItsKeeper()
{
#ifdef Q_OS_WIN
    QSKIP("the game's output is kept in a log outside Windows only");
#else
    QFETCH(QString, trouble);
    GameFolder game;
    Environment environment;
    const QByteArray line("0024:fixme:d3d:wined3d_check_device_format A line that a game prints without end.");
    const int before = 10'000;  // about 0.9 MB before the trouble
    const int after = 100'000;  // about 8.8 MB after it
    auto print = [&](int lines) { return "yes '" + line + "' | head -n " + QByteArray::number(lines) + "\n"; };
    const QString stall = game.Path("stall");
    if (trouble == "stalled") {
        // The keeper's every write waits from its first on, while the test
        // lets the game run through and fail.
        WriteBytes(stall, "");
        environment.Set("TORVA_TEST_STALLED_DISK", stall);
        AddGameScript(game.Path("."), "echo 'the first line'\n" + print(before) + print(after)
                                          + "echo 'the last line'\ntouch \"${0%/*}/printed.mark\"\nexit 1\n");
    } else {
        // The launcher ends while the game waits for the test's word.
        GameLaunch::GameStart::SetWatchTime(std::chrono::milliseconds(200));
        AddGameScript(game.Path("."), "echo 'the first line'\n" + print(before)
                                          + "while [ ! -e \"${0%/*}/go\" ]; do /bin/sleep 0.05; done\n" + print(after)
                                          + "echo 'the last line'\ntouch \"${0%/*}/printed.mark\"\n");
    }
    const qint64 printed = 15 + qint64(before + after) * (line.size() + 1) + 14;
    const QString log = LogOf(game.Path("."));
    Launcher launcher(game.ExePath());
    QList<BoxSeen> seen;
    Play(launcher, &seen);

    pid_t keeper = 0;
    QTRY_VERIFY_WITH_TIMEOUT((keeper = KeeperOf(log)) > 0, StateTimeout);
    if (trouble == "stalled") {
        // The game printed everything and failed, and the box says why, all
        // while the keeper's first write still waits.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].text, "The game ended with exit code 1 within 600 seconds of its start.\nthe first line\n"
                               "the last line\nThe output is kept in " + log + ".");
        QVERIFY(QFile::exists(game.Path("printed.mark")));
        QCOMPARE(ReadBytes(log), QByteArray());
        QFile::remove(stall);
    } else {
        QCOMPARE(launcher.exitStatus, std::optional(0));
        QTRY_VERIFY_WITH_TIMEOUT(ReadBytes(log).startsWith("the first line\n"), StateTimeout);
        QCOMPARE(::kill(keeper, trouble == "killed" ? SIGKILL : SIGSTOP), 0);
        WriteBytes(game.Path("go"), "");
        // A game that waited for its output, or was ended by SIGPIPE, would
        // never get here.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(game.Path("printed.mark")), StateTimeout);
        if (trouble == "killed")
            return;
        QCOMPARE(::kill(keeper, SIGCONT), 0);
    }

    // The keeper catches up: the whole log, then its end.
    QTRY_VERIFY_WITH_TIMEOUT(ReadBytes(log).endsWith("the last line\n"), StateTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(KeeperOf(log) == 0, StateTimeout);
    const QByteArray kept = ReadBytes(log);
    QVERIFY2(kept.size() <= GameLog::LogLimit, QByteArray::number(kept.size()));
    QVERIFY(kept.startsWith("the first line\n" + line + "\n"));
    const QRegularExpressionMatch leftOut =
        QRegularExpression("\n(\\[\\.\\.\\. (\\d+) bytes of output left out here[^\n]*\n)").match(QString::fromLatin1(kept));
    QVERIFY(leftOut.hasMatch());
    const qsizetype head = leftOut.capturedStart(1);
    const qsizetype tail = kept.size() - leftOut.capturedEnd(1);
    QVERIFY2(head > GameLog::HeadKept - line.size() - 1 && head <= GameLog::HeadKept, QByteArray::number(head));
    QVERIFY2(tail >= GameLog::TailKept - line.size() - 1, QByteArray::number(tail));
    QVERIFY(kept.mid(leftOut.capturedEnd(1)).startsWith(line + "\n"));
    QCOMPARE(head + tail + leftOut.captured(2).toLongLong(), printed);
    QCOMPARE(kept.count("bytes of output left out here"), 1);
#endif
}

void TestMainWindow::playWithUnwritableFileStaysOpen()
{
    GameFolder game;
    game.AddGame(game.Path("."));
    Launcher launcher(game.ExePath());
    // A folder where the file should be, since the launcher started.
    QVERIFY(QDir().mkpath(game.IniPath()));

    QList<BoxSeen> seen;
    AnswerBox(QMessageBox::Ok, &seen);
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);

    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, "Unable to write to " + QDir::toNativeSeparators(game.IniPath()) + ": " + SystemSays(Error::IsFolder) + ".");
    QCOMPARE(seen[0].caption, QString("TORVA Launcher"));
    QCOMPARE(seen[0].icon, QMessageBox::Critical);
    QVERIFY(!launcher.exitStatus);
    QVERIFY(launcher.main().isVisible());
    QTest::qWait(200);
    QVERIFY(!QFile::exists(game.Path("started.mark")));
}

void TestMainWindow::playRefusesProfileNames_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("message");  // its start, for the system's own error text
    QTest::addColumn<bool>("exception");
    QTest::addColumn<QByteArray>("ini");
    // On this system a file name may hold a line break; written as it is,
    // it would add keys of its own to the configuration file. None of
    // PLAY's values is written.
#ifndef Q_OS_WIN
    QTest::newRow("line break") << "Bob\n[Video]\nWidth=1" << "Unable to write to %I: " << true
                                << QByteArray("<missing>");
#endif
    // Read back without its blanks, the name would select another profile.
    QTest::newRow("leading blank") << " Amy"
        << "The game cannot use the profile name \" Amy\"; create a new profile." << false << QByteArray("<missing>");
    QTest::newRow("trailing blank") << "Amy "
        << "The game cannot use the profile name \"Amy \"; create a new profile." << false << QByteArray("<missing>");
    // Read without its quotes by the game's functions, it would be another
    // profile; Windows opens a device for the others.
    QTest::newRow("quotes at both ends") << "'Bob'"
        << "The game cannot use the profile name \"'Bob'\"; create a new profile." << false << QByteArray("<missing>");
#ifdef Q_OS_WIN
    // Letters that the ANSI code page (1252 here) lacks: the game's own
    // functions would open a look-alike's file, or none.
    const QString cannotOpen("The game cannot open a profile named \"%1\": the name has letters that the system's "
                             "code page lacks. Create a new profile.");
    QTest::newRow("another script") << u"\u0414\u0438\u043C\u0430"_s
                                    << cannotOpen.arg(u"\u0414\u0438\u043C\u0430"_s) << false << QByteArray("<missing>");
    QTest::newRow("a letter with a look-alike") << u"\u0141ukasz"_s << cannotOpen.arg(u"\u0141ukasz"_s) << false
                                                << QByteArray("<missing>");
#endif
#ifndef Q_OS_WIN
    // Windows makes no file of such a name: it opens the device.
    QTest::newRow("device name") << "NUL"
        << "The game cannot use the profile name \"NUL\"; create a new profile." << false << QByteArray("<missing>");
    QTest::newRow("device name, small letters and more") << "com1.x"
        << "The game cannot use the profile name \"com1.x\"; create a new profile." << false << QByteArray("<missing>");
#endif
}

void TestMainWindow::playRefusesProfileNames()
{
    QFETCH(QString, profile);
    QFETCH(QString, message);
    QFETCH(bool, exception);
    QFETCH(QByteArray, ini);
    GameFolder game;
    game.AddGame(game.Path("."));
    WriteBytes(game.Path("data/profiles/" + profile + ".st"), "x");
    QVERIFY(QFile::remove(game.Path("data/profiles/_Default.st")));
    Launcher launcher(game.ExePath());
    QCOMPARE(launcher.control<QComboBox>("ProfileBox")->count(), 1);

    QList<BoxSeen> seen;
    AnswerBox(QMessageBox::Ok, &seen);
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);

    QCOMPARE(seen.size(), 1);
    message.replace("%I", game.IniPath());
    QVERIFY2(seen[0].text.startsWith(message), qPrintable(seen[0].text));
    QCOMPARE(seen[0].caption, exception ? QString("TORVA Launcher") : QString("Error"));
    QCOMPARE(seen[0].icon, exception ? QMessageBox::Critical : QMessageBox::NoIcon);
    QCOMPARE(game.Ini(), ini);
    QVERIFY(!launcher.exitStatus);
    QVERIFY(launcher.main().isVisible());
}

void TestMainWindow::playsInUtf16File()
{
    // A configuration file saved as UTF-16 (as Notepad offers it): the
    // profile name goes in as the game's own functions would write it.
    const auto utf16 = [](const QString& text) {
        QByteArray bytes("\xFF\xFE");
        for (QChar c : text) {
            bytes += char(c.unicode() & 0xFF);
            bytes += char(c.unicode() >> 8);
        }
        return bytes;
    };
    GameFolder game;
    game.AddProfiles({u"Jos\u00E9"_s});
    game.AddGame(game.Path("."));
    game.SetIni(utf16("[General]\r\nProfile=Bob\r\n"));
    Launcher launcher(game.ExePath());
    Pick(launcher.control<QComboBox>("ProfileBox"), u"Jos\u00E9"_s);
    Pick(launcher.control<QComboBox>("ResolutionBox"), "800 x 600");
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);

    QCOMPARE(game.Ini(), utf16(u"[General]\r\nProfile=Jos\u00E9\r\n[Video]\r\nWidth=800\r\nHeight=600\r\nDepth=16\r\n"_s));
    QTRY_COMPARE_WITH_TIMEOUT(launcher.exitStatus, std::optional(0), StateTimeout);
#ifdef Q_OS_WIN
    // The game's ANSI functions read the name in its code page (1252 here).
    QCOMPARE(ReadBytes(game.Path("read.txt")),
             QByteArray("Width=800 Height=600 Depth=16 Profile=Jos\xE9 Player1.InputType=Keyboard\n"));
#endif
}

void TestMainWindow::failedPlayWritesNothing()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no file size limit to make a write fail");
#else
    GameFolder game;
    game.AddGame(game.Path("."));
    const QString longName(60, 'z');
    game.AddProfiles({longName});
    const QByteArray before("[Video]\nWidth=640\nHeight=480\nDepth=16\n[General]\nProfile=TORVA\n");
    game.SetIni(before);
    Launcher launcher(game.ExePath());
    Pick(launcher.control<QComboBox>("ResolutionBox"), "800 x 600");
    Pick(launcher.control<QComboBox>("ProfileBox"), longName);

    QList<BoxSeen> seen;
    AnswerBox(QMessageBox::Ok, &seen);
    {
        // Room for the video mode, not for the long profile name.
        const TestFiles::FileSizeLimit limit(rlim_t(before.size() + 20));
        QVERIFY(limit.IsSet());
        QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);
    }

    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, "Unable to write to " + game.IniPath() + ": File too large.");
    QCOMPARE(seen[0].icon, QMessageBox::Critical);
    // Key by key, the video mode would have been stored: none of PLAY's
    // values is.
    QCOMPARE(game.Ini(), before);
    QVERIFY(!launcher.exitStatus);
    QVERIFY(launcher.main().isVisible());
    QTest::qWait(200);
    QVERIFY(!QFile::exists(game.Path("started.mark")));
#endif
}

void TestMainWindow::endingsWriteNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("exits");  // through the process's end; closing ends the message loop
    QTest::newRow("Quit button") << "quit" << true;
    QTest::newRow("Esc") << "escape" << true;
    QTest::newRow("Enter on focused Quit") << "enter on quit" << true;
    QTest::newRow("close the window") << "close" << false;
}

void TestMainWindow::endingsWriteNothing()
{
    QFETCH(QString, how);
    QFETCH(bool, exits);
    GameFolder game;
    game.AddProfiles({"Bob"});
    game.AddGame(game.Path("."));
    const QByteArray ini("[Video]\nWidth=800\nHeight=600\n[General]\nProfile=TORVA\n");
    game.SetIni(ini);
    Launcher launcher(game.ExePath());
    Pick(launcher.control<QComboBox>("ResolutionBox"), "1152 x 864");
    Pick(launcher.control<QComboBox>("ProfileBox"), "Bob");

    if (how == "quit")
        QTest::mouseClick(launcher.control<QPushButton>("QuitBtn"), Qt::LeftButton);
    else if (how == "escape")
        PressKey(launcher.control("ProfileBox"), Qt::Key_Escape);
    else if (how == "enter on quit")
        PressKey(launcher.control("QuitBtn"), Qt::Key_Return);
    else
        QVERIFY(launcher.main().close());

    QCOMPARE(launcher.exitStatus, exits ? std::optional(0) : std::nullopt);
    QCOMPARE(game.Ini(), ini);
    QTest::qWait(200);
    QVERIFY(!QFile::exists(game.Path("started.mark")));
}

void TestMainWindow::enterPressesFocusedButtonElsePlay_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("plays");
    QTest::addColumn<int>("urlsOpened");
    QTest::newRow("resolution list") << "ResolutionBox" << true << 0;
    QTest::newRow("profile list") << "ProfileBox" << true << 0;
    QTest::newRow("hint text") << "ProfileTxt" << true << 0;
    QTest::newRow("PLAY") << "PlayBtn" << true << 0;
    QTest::newRow("Manual") << "ManualBtn" << false << 1;
    QTest::newRow("Website") << "WebsiteBtn" << false << 1;
}

void TestMainWindow::enterPressesFocusedButtonElsePlay()
{
    QFETCH(QString, focus);
    QFETCH(bool, plays);
    QFETCH(int, urlsOpened);
    GameFolder game;
    game.AddGame(game.Path("."));
    WriteBytes(game.Path("manual.html"), "<html></html>");
    Opener opener;
    Launcher launcher(game.ExePath());
    QWidget* focused = launcher.control(focus.toLatin1());
    Focus(focused);
    QCOMPARE(QApplication::focusWidget()->objectName(), focus);

    PressKey(focused, Qt::Key_Enter);

    QCOMPARE(game.Ini().contains("Profile=TORVA"), plays);
    QCOMPARE(opener.opened.size(), urlsOpened);
    if (plays) {
        QTRY_COMPARE_WITH_TIMEOUT(launcher.exitStatus, std::optional(0), StateTimeout);
        QVERIFY(QFile::exists(game.Path("started.mark")));
    } else {
        QVERIFY(!launcher.exitStatus);
    }
}

void TestMainWindow::escapeInOpenListOnlyClosesIt()
{
    GameFolder game;
    Launcher launcher(game.ExePath());
    auto* box = launcher.control<QComboBox>("ResolutionBox");
    Focus(box);
    box->showPopup();
    QTRY_VERIFY(box->view()->isVisible());
    QTest::keyClick(box->view(), Qt::Key_Escape);
    QTRY_VERIFY(!box->view()->isVisible());
    QVERIFY(!launcher.exitStatus);

    PressKey(box, Qt::Key_Escape);
    QCOMPARE(launcher.exitStatus, std::optional(0));
}

void TestMainWindow::manualAndWebsite_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("manualThere");
    QTest::addColumn<bool>("opener");     // a program to open files and addresses
    QTest::addColumn<QString>("opened");  // what it was given; %M the manual's path
    QTest::addColumn<QString>("message");

    const QString website(TMainForm::WebsiteAddress);
    QTest::newRow("Manual") << "ManualBtn" << true << true << "%M" << "";
    QTest::newRow("Manual missing") << "ManualBtn" << false << true << "" << "The manual \"%M\" was not found.";
    QTest::newRow("Manual, no opener") << "ManualBtn" << true << false << ""
        << "Cannot open %M: no program to open it was found.";
    QTest::newRow("Website") << "WebsiteBtn" << false << true << website << "";
    QTest::newRow("Website, no opener") << "WebsiteBtn" << false << false << ""
        << "Cannot open " + website + ": no program to open it was found.";
}

void TestMainWindow::manualAndWebsite()
{
    QFETCH(QString, button);
    QFETCH(bool, manualThere);
    QFETCH(bool, opener);
    QFETCH(QString, opened);
    QFETCH(QString, message);
    GameFolder game;
    const QString manual = QDir::current().absoluteFilePath("manual.html");
    if (manualThere)
        WriteBytes(manual, "<html></html>");
    std::optional<Opener> desktop;
    if (opener)
        desktop.emplace();
    Launcher launcher(game.ExePath());
    QList<BoxSeen> seen;
    QPointer<QTimer> answer = AnswerBox(QMessageBox::Ok, &seen);
    QTest::mouseClick(launcher.control<QPushButton>(button.toLatin1()), Qt::LeftButton);
    delete answer.data();

    if (opener) {
        const QUrl url = opened == "%M" ? QUrl::fromLocalFile(manual) : QUrl(opened);
        QCOMPARE(desktop->opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{url});
    }
    QCOMPARE(seen.size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty()) {
        QCOMPARE(seen[0].text, QString(message).replace("%M", QDir::toNativeSeparators(manual)));
        QCOMPARE(seen[0].caption, QString("Error"));
        QCOMPARE(seen[0].icon, QMessageBox::NoIcon);
        QCOMPARE(seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    QVERIFY(!launcher.exitStatus);
    QVERIFY(launcher.main().isVisible());
    QCOMPARE(game.Ini(), QByteArray("<missing>"));
}

void TestMainWindow::errorBox_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("launcher error gets a full stop") << 0 << "Unable to write to /x/launcher.ini.";
    QTest::newRow("full stop not doubled") << 1 << "Done.";
    QTest::newRow("foreign exception: empty box") << 2 << "";
    QTest::newRow("not an exception class at all") << 3 << "";
}

void TestMainWindow::errorBox()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QList<BoxSeen> seen;
    AnswerBox(QMessageBox::Ok, &seen);
    Application::Guarded([kind] {
        switch (kind) {
        case 0: throw Exception("Unable to write to /x/launcher.ini");
        case 1: throw Exception("Done.");
        case 2: throw std::runtime_error("internal detail");
        default: throw 42;
        }
    });
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, text);
    QCOMPARE(seen[0].caption, QString("TORVA Launcher"));
    QCOMPARE(seen[0].icon, QMessageBox::Critical);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
