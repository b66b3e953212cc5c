#include "GuiTestSupport.h"
#include "LauncherError.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <stdexcept>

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
    void playWithUnwritableFileStaysOpen();
    void playRefusesNameThatWouldBreakTheFile();
    void playStopsAtTheFailingWrite();
    void endingsWriteNothing_data();
    void endingsWriteNothing();
    void enterPressesFocusedButtonElsePlay_data();
    void enterPressesFocusedButtonElsePlay();
    void escapeInOpenListOnlyClosesIt();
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
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);

    QCOMPARE(game.Ini(), QByteArray("; written by the game\r\n[Net]\r\nPort=4000\r\n[General]\r\nProfile=Bob\r\n"
                                    "Language=en\r\n[Video]\r\nWidth=1024\r\nHeight=768\r\nDepth=16\r\n"));
    QCOMPARE(launcher.exitStatus, std::optional(0));
    QTRY_COMPARE(ReadBytes(game.Path("started.mark")), "0:" + QFile::encodeName(QDir::currentPath()) + "\n");
}

void TestMainWindow::gameLookup_data()
{
    QTest::addColumn<bool>("besideLauncher");
    QTest::addColumn<bool>("inCurrentFolder");
    QTest::newRow("beside the launcher") << true << false;
    QTest::newRow("in the current folder") << false << true;
    QTest::newRow("both: the launcher's folder first") << true << true;
    QTest::newRow("nowhere") << false << false;
}

void TestMainWindow::gameLookup()
{
    QFETCH(bool, besideLauncher);
    QFETCH(bool, inCurrentFolder);
    GameFolder game;  // the current folder; the launcher lies in bin/
    const QString bin = game.Path("bin");
    QVERIFY(QDir().mkpath(bin));
    if (besideLauncher)
        game.AddGame(bin);
    if (inCurrentFolder)
        game.AddGame(game.Path("."));
    Launcher launcher(QDir(bin).filePath("launcher"));
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);

    QCOMPARE(launcher.exitStatus, std::optional(0));
    QVERIFY(ReadBytes(QDir(bin).filePath("launcher.ini")).contains("Profile=TORVA"));
    const QString startedMark = (besideLauncher ? bin : game.Path(".")) + "/started.mark";
    if (besideLauncher || inCurrentFolder)
        QTRY_VERIFY(QFile::exists(startedMark));
    QTest::qWait(300);
    QCOMPARE(QFile::exists(game.Path("started.mark")), inCurrentFolder && !besideLauncher);
    QCOMPARE(QFile::exists(QDir(bin).filePath("started.mark")), besideLauncher);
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

void TestMainWindow::playRefusesNameThatWouldBreakTheFile()
{
    // On this system a file name may hold a line break; written as it is,
    // it would add keys of its own to the configuration file.
    GameFolder game;
    game.AddGame(game.Path("."));
    WriteBytes(game.Path("data/profiles/Bob\n[Video]\nWidth=1.st"), "x");
    QVERIFY(QFile::remove(game.Path("data/profiles/_Default.st")));
    Launcher launcher(game.ExePath());
    QCOMPARE(launcher.control<QComboBox>("ProfileBox")->count(), 1);

    QList<BoxSeen> seen;
    AnswerBox(QMessageBox::Ok, &seen);
    QTest::mouseClick(launcher.control<QPushButton>("PlayBtn"), Qt::LeftButton);

    QCOMPARE(seen.size(), 1);
    QVERIFY2(seen[0].text.startsWith("Unable to write to " + game.IniPath() + ": "), qPrintable(seen[0].text));
    QCOMPARE(seen[0].icon, QMessageBox::Critical);
    // The writes before the refused one stay; the game is not started.
    QCOMPARE(game.Ini(), QByteArray("[Video]\nWidth=640\nHeight=480\nDepth=16\n"));
    QVERIFY(!launcher.exitStatus);
    QTest::qWait(200);
    QVERIFY(!QFile::exists(game.Path("started.mark")));
}

void TestMainWindow::playStopsAtTheFailingWrite()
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
    // The writes before the failed one stay; the failed one left the file whole.
    QCOMPARE(game.Ini(), QByteArray("[Video]\nWidth=800\nHeight=600\nDepth=16\n[General]\nProfile=TORVA\n"));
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
    Opener opener;
    Launcher launcher(game.ExePath());
    QWidget* focused = launcher.control(focus.toLatin1());
    Focus(focused);
    QCOMPARE(QApplication::focusWidget()->objectName(), focus);

    PressKey(focused, Qt::Key_Enter);

    QCOMPARE(game.Ini().contains("Profile=TORVA"), plays);
    QCOMPARE(launcher.exitStatus.has_value(), plays);
    QCOMPARE(opener.opened.size(), urlsOpened);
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

void TestMainWindow::manualAndWebsite()
{
    GameFolder game;
    Opener opener;
    Launcher launcher(game.ExePath());
    QTest::mouseClick(launcher.control<QPushButton>("ManualBtn"), Qt::LeftButton);
    QTest::mouseClick(launcher.control<QPushButton>("WebsiteBtn"), Qt::LeftButton);

    QCOMPARE(opener.opened.size(), 2);
    QCOMPARE(opener.opened[0], QUrl::fromLocalFile(QDir::current().absoluteFilePath("manual.html")));
    QCOMPARE(opener.opened[1], QUrl(TMainForm::WebsiteAddress));
    QVERIFY(!launcher.exitStatus);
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
