#include "GuiTestSupport.h"
#include "LauncherError.h"

#include <QDesktopServices>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <stdexcept>

#include <poll.h>
#include <unistd.h>

using namespace GuiTest;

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

// A file named "main.exe" of the given kind: a stand-in game script, a
// Windows program (a PE file, executable or not), text marked executable,
// or a script that may not be run.
void AddGameFile(const GameFolder& game, const QString& folder, const QString& kind)
{
    const QString path = QDir(folder).filePath("main.exe");
    if (kind == "script") {
        game.AddGame(folder);
    } else if (kind == "pe" || kind == "pe, executable") {
        static const char pe[] = "MZ\x90\x00\x03\x00\x00\x00PE\x00\x00";
        WriteBytes(path, QByteArray(pe, sizeof pe - 1));
        if (kind == "pe, executable")
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x7755)));
    } else if (kind == "text") {
        WriteBytes(path, "just some notes\n");
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x7755)));
    } else if (kind == "locked") {
        game.AddGame(folder);
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x6644)));
    }
}

// A stand-in Wine: notes its arguments, folder and WINEPREFIX beside
// itself; with fail set it gives up at once as Wine without its 32-bit part
// does.
void AddWine(const QString& folder, bool fail = false)
{
    QVERIFY(QDir().mkpath(folder));
    const QString wine = QDir(folder).filePath("wine");
    WriteBytes(wine, fail ? "#!/bin/sh\necho 'it looks like wine32 is missing, you should install it.' >&2\n"
                            "echo 'as root, please execute \"apt-get install wine32:i386\"' >&2\nexit 1\n"
                          : "#!/bin/sh\necho \"$#:$1:$(pwd):$WINEPREFIX\" >> \"${0%/*}/wine.mark\"\n");
    QVERIFY(QFile::setPermissions(wine, QFileDevice::Permissions(0x7755)));
}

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

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Application::ApplyLook(); }

    void storedModeAndPlayWithoutPick_data();
    void storedModeAndPlayWithoutPick();
    void profileSelection_data();
    void profileSelection();
    void playRefusedWithoutProfiles();
    void playWritesChoicesInOrderAndStartsGame();
    void gameLookup_data();
    void gameLookup();
    void queuedClicksEndAtOnce_data();
    void queuedClicksEndAtOnce();
    void playWithUnwritableFileStaysOpen();
    void playRefusesProfileNames_data();
    void playRefusesProfileNames();
    void failedPlayWritesNothing();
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
    QTest::newRow("no file") << QByteArray() << 0 << w640;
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
    QCOMPARE(launcher.exitStatus, std::optional(0));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(game.Path("started.mark")), StateTimeout);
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
    QTest::newRow("UTF-8 name") << QStringList{"Jörg"} << QByteArray("[General]\nProfile=J\xC3\xB6rg\n")
        << QStringList{"Jörg", "TORVA"} << "Jörg" << false;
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
    TestFiles::Replacements saves(game.IniPath());
    QVERIFY(saves.IsWatching());
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);
    // One save for the four values.
    QCOMPARE(saves.Count(), 1);

    QCOMPARE(game.Ini(), QByteArray("; written by the game\r\n[Net]\r\nPort=4000\r\n[General]\r\nProfile=Bob\r\n"
                                    "Language=en\r\n[Video]\r\nWidth=1024\r\nHeight=768\r\nDepth=16\r\n"));
    QCOMPARE(launcher.exitStatus, std::optional(0));
    QTRY_COMPARE(ReadBytes(game.Path("started.mark")), "0:" + QFile::encodeName(QDir::currentPath()) + "\n");
}

void TestMainWindow::gameLookup_data()
{
    // "main.exe" beside the launcher (in %L) and in the current folder (%C):
    // none, "script", "pe", "pe, executable", "text" or "locked".
    QTest::addColumn<QString>("beside");
    QTest::addColumn<QString>("current");
    // Wine: none; "path": a stand-in on the PATH; "env": another one named
    // by WINE as well; "gone": WINE names a missing program; "fails": a
    // stand-in on the PATH that gives up at once.
    QTest::addColumn<QString>("wine");
    QTest::addColumn<QString>("message");  // said instead of starting
    QTest::addColumn<QString>("started");  // the note of what was started

    const QString needsWine("The game is a Windows program and needs Wine, which was not found. "
                            "Install it as the README shows.");
    QTest::newRow("beside the launcher") << "script" << "" << "" << "" << "%L/started.mark|0:%C\n";
    QTest::newRow("in the current folder") << "" << "script" << "" << "" << "%C/started.mark|0:%C\n";
    QTest::newRow("both: the launcher's folder first") << "script" << "script" << "" << "" << "%L/started.mark|0:%C\n";
    QTest::newRow("nowhere") << "" << "" << "path"
        << "The game \"main.exe\" was not found in %L or in %C." << "";
    QTest::newRow("Windows program: wine on the PATH") << "" << "pe" << "path" << ""
        << "%C/path/wine.mark|1:%C/main.exe:%C:%C/prefix\n";
    QTest::newRow("Windows program: WINE first") << "pe, executable" << "" << "env" << ""
        << "%C/env/wine.mark|1:%L/main.exe:%C:%C/prefix\n";
    QTest::newRow("Windows program: WINE names nothing there") << "pe" << "" << "gone" << needsWine << "";
    QTest::newRow("Windows program: no Wine") << "" << "pe, executable" << "" << needsWine << "";
    QTest::newRow("Windows program: Wine fails at once") << "" << "pe" << "fails"
        << "The game could not be started: it looks like wine32 is missing, you should install it." << "";
    QTest::newRow("not executable") << "" << "locked" << "path"
        << "The game could not be started: Permission denied" << "";
    QTest::newRow("not a program") << "text" << "" << "path"
        << "The game could not be started: Exec format error" << "";
}

void TestMainWindow::gameLookup()
{
    QFETCH(QString, beside);
    QFETCH(QString, current);
    QFETCH(QString, wine);
    QFETCH(QString, message);
    QFETCH(QString, started);
    GameFolder game;  // the current folder; the launcher lies in bin/
    const QString cur = QDir::currentPath();
    const QString bin = game.Path("bin");
    QVERIFY(QDir().mkpath(bin));
    AddGameFile(game, bin, beside);
    AddGameFile(game, cur, current);
    // Only the stand-ins are on the PATH, whatever this machine has.
    Environment env;
    env.Set("PATH", game.Path("path"));
    env.Unset("WINE");
    env.Set("WINEPREFIX", game.Path("prefix"));
    if (wine != "")
        AddWine(game.Path("path"), wine == "fails");
    if (wine == "env") {
        AddWine(game.Path("env"));
        env.Set("WINE", game.Path("env/wine"));
    }
    if (wine == "gone")
        env.Set("WINE", game.Path("env/wine"));
    auto fill = [&](QString text) { return text.replace("%L", bin).replace("%C", cur); };

    Launcher launcher(QDir(bin).filePath("launcher"));
    QList<BoxSeen> seen;
    QPointer<QTimer> answer = AnswerBox(QMessageBox::Ok, &seen);
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);
    delete answer.data();

    // PLAY's values are written either way and stay.
    const QByteArray ini = ReadBytes(QDir(bin).filePath("launcher.ini"));
    QVERIFY2(ini.contains("Width=640\nHeight=480\nDepth=16\n") && ini.contains("Profile=TORVA"), ini);
    if (message.isEmpty()) {
        QVERIFY(seen.isEmpty());
        QCOMPARE(launcher.exitStatus, std::optional(0));
        // One program was started: once its note is there, no other can come.
        QTRY_COMPARE_WITH_TIMEOUT(Marks(cur), QStringList{fill(started)}, StateTimeout);
    } else {
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].text, fill(message));
        QCOMPARE(seen[0].caption, QString("Error"));
        QCOMPARE(seen[0].icon, QMessageBox::NoIcon);
        QCOMPARE(seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(!launcher.exitStatus);
        QVERIFY(launcher.main().isVisible());
        QCOMPARE(Marks(cur), QStringList());
    }
}

void TestMainWindow::queuedClicksEndAtOnce_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<int>("starts");
    QTest::newRow("three clicks on PLAY") << QStringList{"PlayBtn", "PlayBtn", "PlayBtn"} << 1;
    QTest::newRow("PLAY, then Quit") << QStringList{"PlayBtn", "QuitBtn"} << 1;
    QTest::newRow("Quit, then PLAY") << QStringList{"QuitBtn", "PlayBtn", "PlayBtn"} << 0;
}

void TestMainWindow::queuedClicksEndAtOnce()
{
    QFETCH(QStringList, clicks);
    QFETCH(int, starts);
    GameFolder game;
    game.AddGame(game.Path("."));
    QVERIFY(QFile::copy(QUEUED_CLICKS, game.ExePath()));

    // Every program that the launcher starts inherits the writing end of
    // this pipe: its end of file comes once the launcher and all the games
    // it started have ended, so no start can come later.
    int ends[2];
    QCOMPARE(::pipe(ends), 0);
    QProcess launcher;
    launcher.setProcessChannelMode(QProcess::ForwardedChannels);
    launcher.start(game.ExePath(), clicks);
    ::close(ends[1]);
    const bool finished = launcher.waitForFinished(StateTimeout);
    pollfd readEnd{ends[0], POLLIN, 0};
    char byte;
    const bool allEnded = ::poll(&readEnd, 1, StateTimeout) == 1 && ::read(ends[0], &byte, 1) == 0;
    ::close(ends[0]);

    QVERIFY(finished);
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    QVERIFY(allEnded);
    const QByteArray marks = ReadBytes(game.Path("started.mark"));
    QCOMPARE(marks == "<missing>" ? 0 : int(marks.count('\n')), starts);
    QCOMPARE(game.Ini().contains("Profile=TORVA"), starts > 0);
}

void TestMainWindow::playWithUnwritableFileStaysOpen()
{
    GameFolder game;
    game.AddGame(game.Path("."));
    QVERIFY(QDir().mkpath(game.IniPath()));  // a folder where the file should be
    Launcher launcher(game.ExePath());

    QList<BoxSeen> seen;
    AnswerBox(QMessageBox::Ok, &seen);
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);

    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].text, "Unable to write to " + game.IniPath() + ": Is a directory.");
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
    QTest::newRow("line break") << "Bob\n[Video]\nWidth=1" << "Unable to write to %I: " << true
                                << QByteArray("<missing>");
    // Read back without its blanks, the name would select another profile.
    QTest::newRow("leading blank") << " Amy"
        << "The game cannot use the profile name \" Amy\"; create a new profile." << false << QByteArray("<missing>");
    QTest::newRow("trailing blank") << "Amy "
        << "The game cannot use the profile name \"Amy \"; create a new profile." << false << QByteArray("<missing>");
    // Read without its quotes by the game's functions, it would be another
    // profile; Windows opens a device for the others.
    QTest::newRow("quotes at both ends") << "'Bob'"
        << "The game cannot use the profile name \"'Bob'\"; create a new profile." << false << QByteArray("<missing>");
    QTest::newRow("device name") << "NUL"
        << "The game cannot use the profile name \"NUL\"; create a new profile." << false << QByteArray("<missing>");
    QTest::newRow("device name, small letters and more") << "com1.x"
        << "The game cannot use the profile name \"com1.x\"; create a new profile." << false << QByteArray("<missing>");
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

void TestMainWindow::failedPlayWritesNothing()
{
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
    QCOMPARE(launcher.exitStatus.has_value(), plays);
    QCOMPARE(opener.opened.size(), urlsOpened);
    if (plays)
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(game.Path("started.mark")), StateTimeout);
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
        QCOMPARE(seen[0].text, QString(message).replace("%M", manual));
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
