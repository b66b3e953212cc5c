#include "TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// scripts/install-desktop.sh: the launcher put into a game folder and into
// the desktop's menu of a user whose home is a temporary folder, checked by
// desktop-file-validate and started the way a GLib desktop starts it.

using TestFiles::ReadBytes;
using TestFiles::WriteBytes;

namespace {

const int IconSizes[] = {16, 32, 48, 64, 128, 256};

// A user's home and everything the script is given, in one temporary folder.
class Desk {
public:
    explicit Desk(bool xdgDataHome)
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(Home()));
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("HOME", Home());
        if (xdgDataHome)
            m_env.insert("XDG_DATA_HOME", m_dir.filePath("share"));
        else
            m_env.remove("XDG_DATA_HOME");
        // A stand-in launcher that notes where and how it was started.
        QVERIFY(QDir().mkpath(m_dir.filePath("dist")));
        WriteBytes(Launcher(), "#!/bin/sh\nprintf '%s|%s' \"$(pwd)\" \"$#\" > \"$HOME/started\"\n");
        QVERIFY(QFile::setPermissions(Launcher(), QFileDevice::Permissions(0x7755)));
        WriteBytes(m_dir.filePath("dist/TorvaSans-OFL.txt"), "the font's licence");
    }

    QString Home() const { return m_dir.filePath("home"); }
    void Set(const QString& name, const QString& value) { m_env.insert(name, value); }
    void Unset(const QString& name) { m_env.remove(name); }
    QString Data() const { return m_env.value("XDG_DATA_HOME", Home() + "/.local/share"); }
    QString Launcher() const { return m_dir.filePath("dist/launcher"); }
    QString Path(const QString& relative) const { return m_dir.filePath(relative); }

    // A game folder below the temporary folder, with its main.exe.
    QString MakeGame(const QString& relative) const
    {
        const QString game = Path(relative);
        if (!QDir().mkpath(game))
            return {};
        WriteBytes(game + "/main.exe", "the game");
        return QFileInfo(game).canonicalFilePath();
    }

    // Runs a program as the user; returns its exit code, -1 if it did not end.
    int Run(const QString& program, const QStringList& args)
    {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(program, args);
        if (!process.waitForFinished(120000))
            return -1;
        output = process.readAllStandardOutput();
        errors = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    int Install(const QStringList& args) { return Run("bash", QStringList{INSTALL_DESKTOP_SCRIPT} + args); }

    QStringList Entries() const
    {
        return QDir(Data() + "/applications").entryList({"*.desktop"}, QDir::Files);
    }
    QString Icon(const QString& id, int size) const
    {
        return QString("%1/icons/hicolor/%2x%2/apps/%3.png").arg(Data()).arg(size).arg(id);
    }

    QByteArray output, errors;

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
};

} // namespace

class TestDesktopEntry : public QObject {
    Q_OBJECT

private slots:
    void installStartRemove_data();
    void installStartRemove();
    void oneEntryPerGameFolder();
    void refusals_data();
    void refusals();
    void helpIsTheDescription();
    void launcherCopiedStripped();
    void menuOfTheUserWhoCalledSudo();
    void rootSaysTheMenuIsItsOwn();
};

void TestDesktopEntry::installStartRemove_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("xdgDataHome");
    QTest::newRow("plain") << "Game" << true;
    QTest::newRow("spaces") << "My Games/TORVA 2" << true;
    QTest::newRow("percent") << "100% speed/50%%" << true;
    QTest::newRow("shell characters") << "q\"uote $HOME `tick` back\\slash 'apos' ;=#&|" << true;
    QTest::newRow("not ASCII") << "Überholspur" << true;
    QTest::newRow("space at the end") << "trail " << true;
    QTest::newRow("no XDG_DATA_HOME") << "Game" << false;
}

void TestDesktopEntry::installStartRemove()
{
    QFETCH(QString, folder);
    QFETCH(bool, xdgDataHome);
    Desk desk(xdgDataHome);
    const QString game = desk.MakeGame(folder);
    QVERIFY(!game.isEmpty());

    // Installing twice leaves one entry.
    for (int run = 0; run < 2; ++run)
        QVERIFY2(desk.Install({"--launcher", desk.Launcher(), game}) == 0, desk.errors.constData());
    const QStringList entries = desk.Entries();
    QCOMPARE(entries.size(), 1);
    const QString entry = desk.Data() + "/applications/" + entries.front();
    const QString id = QFileInfo(entry).completeBaseName();

    QCOMPARE(desk.Run("desktop-file-validate", {entry}), 0);
    QCOMPARE(desk.output + desk.errors, QByteArray());

    QCOMPARE(ReadBytes(game + "/launcher"), ReadBytes(desk.Launcher()));
    QVERIFY(QFileInfo(game + "/launcher").isExecutable());
    QCOMPARE(ReadBytes(game + "/TorvaSans-OFL.txt"), QByteArray("the font's licence"));
    for (int size : IconSizes)
        QCOMPARE(QImage(desk.Icon(id, size)).size(), QSize(size, size));

    // Started from the menu, the launcher runs in the game folder.
    QVERIFY2(desk.Run("gio", {"launch", entry}) == 0, desk.errors.constData());
    QTRY_COMPARE_WITH_TIMEOUT(ReadBytes(desk.Home() + "/started"), (game + "|0").toUtf8(), 30000);

    QVERIFY2(desk.Install({"--remove", game}) == 0, desk.errors.constData());
    QCOMPARE(desk.Entries(), QStringList());
    for (int size : IconSizes)
        QVERIFY(!QFile::exists(desk.Icon(id, size)));
    QVERIFY(QFileInfo(game + "/launcher").isFile());
}

// Two game folders have an entry each; removing one leaves the other.
void TestDesktopEntry::oneEntryPerGameFolder()
{
    Desk desk(true);
    const QString first = desk.MakeGame("first");
    const QString second = desk.MakeGame("second");
    QCOMPARE(desk.Install({"--launcher", desk.Launcher(), first}), 0);
    QCOMPARE(desk.Install({"--launcher", desk.Launcher(), second}), 0);
    const QStringList both = desk.Entries();
    QCOMPARE(both.size(), 2);

    QCOMPARE(desk.Install({"--remove", first}), 0);
    const QStringList left = desk.Entries();
    QCOMPARE(left.size(), 1);
    QVERIFY(both.contains(left.front()));
    QVERIFY(ReadBytes(desk.Data() + "/applications/" + left.front()).contains(("\nPath=" + second + "\n").toUtf8()));
}

void TestDesktopEntry::refusals_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("what");
    QTest::newRow("no main.exe in the folder") << "Game" << "no main.exe";
    QTest::newRow("no such folder") << "Game" << "no folder";
    QTest::newRow("line break in the path") << "Two\nLines" << "";
    QTest::newRow("no launcher built") << "Game" << "no launcher";
    QTest::newRow("no licence beside the launcher") << "Game" << "no licence";
}

// A refused install says why and writes nothing, in the menu or the folder.
void TestDesktopEntry::refusals()
{
    QFETCH(QString, folder);
    QFETCH(QString, what);
    Desk desk(true);
    QString game = desk.MakeGame(folder);
    QVERIFY(!game.isEmpty());
    QString launcher = desk.Launcher();
    if (what == "no main.exe")
        QVERIFY(QFile::remove(game + "/main.exe"));
    else if (what == "no folder")
        game += "/missing";
    else if (what == "no launcher")
        launcher += ".missing";
    else if (what == "no licence")
        QVERIFY(QFile::remove(desk.Path("dist/TorvaSans-OFL.txt")));

    QCOMPARE(desk.Install({"--launcher", launcher, game}), 1);
    QVERIFY(desk.errors.startsWith("install-desktop.sh: "));
    QCOMPARE(desk.Entries(), QStringList());
    QVERIFY(!QFile::exists(desk.Data() + "/icons"));
    QVERIFY(!QFile::exists(game + "/launcher"));
}

// --help prints the description at the script's top, to its end and no
// further, and installs nothing.
void TestDesktopEntry::helpIsTheDescription()
{
    Desk desk(true);
    QCOMPARE(desk.Install({"--help"}), 0);
    QCOMPARE(desk.errors, QByteArray());
    const QList<QByteArray> lines = desk.output.split('\n');
    QVERIFY2(lines.first().startsWith("Puts the launcher into a game folder"), desk.output.constData());
    QVERIFY2(desk.output.contains("\n  bash scripts/install-desktop.sh --remove GAME_FOLDER\n"), desk.output.constData());
    QCOMPARE(lines.at(lines.size() - 2), QByteArray("the game folder keeps the launcher and its settings."));
    QCOMPARE(lines.last(), QByteArray());
    QVERIFY(!QFile::exists(desk.Data()));
}

// The launcher beside main.exe is the program without its symbols and
// debugging data: this test program stands in for a launcher built with
// them, and still runs.
void TestDesktopEntry::launcherCopiedStripped()
{
    Desk desk(true);
    QVERIFY(QFile::remove(desk.Launcher()));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), desk.Launcher()));
    const QString game = desk.MakeGame("Game");
    QVERIFY2(desk.Install({"--launcher", desk.Launcher(), game}) == 0, desk.errors.constData());

    auto sections = [&](const QString& file) {
        return desk.Run("readelf", {"--section-headers", "--wide", file}) == 0 ? desk.output : QByteArray();
    };
    const QByteArray built = sections(desk.Launcher());
    QVERIFY2(built.contains(".symtab") && built.contains(".debug_info"), "the stand-in has no symbols to strip");
    const QByteArray copied = sections(game + "/launcher");
    QVERIFY(copied.contains(".text"));
    QVERIFY2(!copied.contains(".symtab") && !copied.contains(".debug_"), copied.constData());
    QVERIFY(QFileInfo(game + "/launcher").size() < QFileInfo(desk.Launcher()).size());
    QCOMPARE(desk.Run(game + "/launcher", {"-functions"}), 0);
    QVERIFY(desk.output.contains("launcherCopiedStripped()"));
}

// Through sudo, the menu entry and its icons go below the home of the user
// who called sudo, as theirs; root's own menu is left alone. The account is
// a stand-in's (getent on a PATH of its own) for the user nobody.
void TestDesktopEntry::menuOfTheUserWhoCalledSudo()
{
#ifndef Q_OS_WIN
    if (geteuid() != 0)
        QSKIP("needs root, as sudo gives");
    Desk desk(true);
    QTemporaryDir player;
    QVERIFY(player.isValid());
    const QString playerHome = player.filePath("home");
    QVERIFY(QDir().mkpath(playerHome));
    const QString bin = player.filePath("bin");
    QVERIFY(QDir().mkpath(bin));
    WriteBytes(bin + "/getent",
               QString("#!/bin/sh\n[ \"$1 $2\" = \"passwd player\" ] || exit 2\n"
                       "echo 'player:x:65534:65534:A player:%1:/bin/bash'\n").arg(playerHome).toUtf8());
    QVERIFY(QFile::setPermissions(bin + "/getent", QFileDevice::Permissions(0x7755)));
    desk.Set("PATH", bin + ":" + qEnvironmentVariable("PATH"));
    desk.Set("SUDO_USER", "player");
    const QString game = desk.MakeGame("Game");

    QVERIFY2(desk.Install({"--launcher", desk.Launcher(), game}) == 0, desk.errors.constData());
    const QString applications = playerHome + "/.local/share/applications";
    const QStringList entries = QDir(applications).entryList({"*.desktop"}, QDir::Files);
    QCOMPARE(entries.size(), 1);
    QVERIFY2(desk.output.contains(applications.toUtf8()), desk.output.constData());
    QVERIFY(!desk.output.contains("root's own"));
    QVERIFY(!QFile::exists(desk.Data()));
    const QString id = QFileInfo(entries.front()).completeBaseName();
    for (const QString& path : {playerHome + "/.local", playerHome + "/.local/share", applications,
                                applications + "/" + entries.front(),
                                playerHome + "/.local/share/icons/hicolor/48x48/apps/" + id + ".png"}) {
        const QFileInfo info(path);
        QVERIFY2(info.exists(), qPrintable(path));
        QCOMPARE(info.ownerId(), 65534u);
        QCOMPARE(info.groupId(), 65534u);
    }
    QVERIFY2(desk.Install({"--remove", game}) == 0, desk.errors.constData());
    QCOMPARE(QDir(applications).entryList({"*.desktop"}, QDir::Files), QStringList());
#endif
}

// As root without sudo, the entry is root's own, and the script says so.
void TestDesktopEntry::rootSaysTheMenuIsItsOwn()
{
#ifndef Q_OS_WIN
    if (geteuid() != 0)
        QSKIP("needs root");
    Desk desk(true);
    desk.Unset("SUDO_USER");
    const QString game = desk.MakeGame("Game");
    QVERIFY2(desk.Install({"--launcher", desk.Launcher(), game}) == 0, desk.errors.constData());
    QCOMPARE(desk.Entries().size(), 1);
    QVERIFY2(desk.output.contains("As root, the menu entry is root's own: a player's desktop does not show it."),
             desk.output.constData());
#endif
}

QTEST_GUILESS_MAIN(TestDesktopEntry)
#include "tst_desktopentry.moc"
