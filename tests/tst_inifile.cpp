#include "IniFile.h"
#include "TestFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>

using namespace TestFiles;

namespace {

// Runs fn in a child process as the unprivileged user "nobody": root may
// write any file, so refusals by permission can only be shown so.
// The child's exit status is fn's result.
int RunAsNobody(const std::function<int()>& fn)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(99);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

} // namespace

class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); m_path = m_dir.filePath("launcher.ini"); QFile::remove(m_path); }

    void readString_data();
    void readString();
    void readsNeverCreateTheFile();
    void parseInteger_data();
    void parseInteger();
    void readIntegerFromFile();
    void writeEdits_data();
    void writeEdits();
    void firstWritesSetTheOrder();
    void valueReadBackAsWritten_data();
    void valueReadBackAsWritten();
    void structureChangingWritesAreRefused_data();
    void structureChangingWritesAreRefused();
    void refusedByTheFileSystem_data();
    void refusedByTheFileSystem();
    void readOnlyFileStaysUnchanged();
    void unwritableFolderWritesInPlace();
    void permissionsAndLinksKept();
    void iniFileName_data();
    void iniFileName();

private:
    QTemporaryDir m_dir;
    QString m_path;
};

void TestIniFile::readString_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray longValue(3000, 'a');
    QTest::newRow("plain") << QByteArray("[Video]\nWidth=800\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
    QTest::newRow("names in other case") << QByteArray("[video]\nwidth=800\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
    QTest::newRow("blanks and tabs around") << QByteArray("[Video]\n  Width \t=  800 \t\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
    QTest::newRow("inner blanks kept") << QByteArray("[General]\nProfile= Big Bob \n") << QByteArray("General") << QByteArray("Profile") << QByteArray("Big Bob");
    QTest::newRow("after the first equals sign") << QByteArray("[A]\nk=b=c\n") << QByteArray("A") << QByteArray("k") << QByteArray("b=c");
    QTest::newRow("empty value is not the default") << QByteArray("[General]\nProfile=\n") << QByteArray("General") << QByteArray("Profile") << QByteArray("");
    QTest::newRow("missing key") << QByteArray("[General]\nOther=1\n") << QByteArray("General") << QByteArray("Profile") << QByteArray("<default>");
    QTest::newRow("missing section") << QByteArray("[Video]\nProfile=x\n") << QByteArray("General") << QByteArray("Profile") << QByteArray("<default>");
    QTest::newRow("key of another section") << QByteArray("[Audio]\nWidth=1\n[Video]\nHeight=2\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("<default>");
    QTest::newRow("key before any section") << QByteArray("Width=1\n[Video]\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("<default>");
    QTest::newRow("first of two sections") << QByteArray("[Video]\nWidth=1\n[VIDEO]\nWidth=2\nHeight=3\n") << QByteArray("Video") << QByteArray("Height") << QByteArray("<default>");
    QTest::newRow("first of two keys") << QByteArray("[Video]\nWidth=1\nWIDTH=2\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("1");
    QTest::newRow("cut to 2047 bytes") << QByteArray("[A]\nk=" + longValue + "\n") << QByteArray("A") << QByteArray("k") << longValue.left(2047);
    QTest::newRow("CRLF lines") << QByteArray("[Video]\r\nWidth=800\r\nHeight=600\r\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
    QTest::newRow("no final line break") << QByteArray("[Video]\nWidth=800") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
    QTest::newRow("byte-order mark before first section") << QByteArray("\xEF\xBB\xBF[Video]\nWidth=800\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
    QTest::newRow("comment is no key") << QByteArray("[Video]\n;Width=1\nWidth=2\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("2");
    QTest::newRow("blanks around section name") << QByteArray("  [ Video ]  \nWidth=5\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("5");
    QTest::newRow("UTF-8 bytes unchanged") << QByteArray("[General]\nProfile=J\xC3\xB6rg\n") << QByteArray("General") << QByteArray("Profile") << QByteArray("J\xC3\xB6rg");
}

void TestIniFile::readString()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    WriteBytes(m_path, file);
    QCOMPARE(TIniFile(m_path).ReadString(section, key, "<default>"), expected);
}

void TestIniFile::readsNeverCreateTheFile()
{
    const TIniFile ini(m_path);
    QCOMPARE(ini.ReadString("General", "Profile", "TORVA"), QByteArray("TORVA"));
    QCOMPARE(ini.ReadInteger("Video", "Width", 640), 640);
    QVERIFY(!QFile::exists(m_path));
}

void TestIniFile::parseInteger_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::optional<int>>("expected");
    const std::optional<int> none;
    QTest::newRow("decimal") << QByteArray("800") << std::optional(800);
    QTest::newRow("plus sign") << QByteArray("+800") << std::optional(800);
    QTest::newRow("minus sign") << QByteArray("-5") << std::optional(-5);
    QTest::newRow("leading zeros") << QByteArray("000800") << std::optional(800);
    QTest::newRow("leading spaces") << QByteArray("   800") << std::optional(800);
    QTest::newRow("dollar hex") << QByteArray("$320") << std::optional(800);
    QTest::newRow("0x hex") << QByteArray("0x320") << std::optional(800);
    QTest::newRow("0X hex") << QByteArray("0X320") << std::optional(800);
    QTest::newRow("x hex") << QByteArray("x320") << std::optional(800);
    QTest::newRow("X hex lower digits") << QByteArray("Xff") << std::optional(255);
    QTest::newRow("largest") << QByteArray("2147483647") << std::optional(INT_MAX);
    QTest::newRow("smallest") << QByteArray("-2147483648") << std::optional(INT_MIN);
    QTest::newRow("hex all ones is -1") << QByteArray("$FFFFFFFF") << std::optional(-1);
    QTest::newRow("hex high bit negative") << QByteArray("$80000000") << std::optional(INT_MIN);
    QTest::newRow("hex leading zeros fit") << QByteArray("$0000000001") << std::optional(1);
    QTest::newRow("hex over 32 bits") << QByteArray("$100000000") << none;
    QTest::newRow("decimal overflow") << QByteArray("2147483648") << none;
    QTest::newRow("negative overflow") << QByteArray("-2147483649") << none;
    QTest::newRow("unit after number") << QByteArray("800px") << none;
    QTest::newRow("inner blank") << QByteArray("8 00") << none;
    QTest::newRow("trailing blank") << QByteArray("800 ") << none;
    QTest::newRow("empty") << QByteArray("") << none;
    QTest::newRow("only spaces") << QByteArray("   ") << none;
    QTest::newRow("lone 0x") << QByteArray("0x") << none;
    QTest::newRow("lone dollar") << QByteArray("$") << none;
    QTest::newRow("lone sign") << QByteArray("-") << none;
    QTest::newRow("sign before hex") << QByteArray("-$10") << none;
    QTest::newRow("plus before 0x") << QByteArray("+0x10") << none;
    QTest::newRow("bad hex digit") << QByteArray("0x1G") << none;
    QTest::newRow("word") << QByteArray("abc") << none;
    QTest::newRow("yes") << QByteArray("yes") << none;
}

void TestIniFile::parseInteger()
{
    QFETCH(QByteArray, text);
    QFETCH(std::optional<int>, expected);
    QCOMPARE(ParseIniInteger(text), expected);
}

void TestIniFile::readIntegerFromFile()
{
    WriteBytes(m_path, "[Video]\nWidth = 0x320  \nHeight=abc\nDepth=\n");
    const TIniFile ini(m_path);
    QCOMPARE(ini.ReadInteger("video", "WIDTH", 640), 800);
    QCOMPARE(ini.ReadInteger("Video", "Height", 480), 480);
    QCOMPARE(ini.ReadInteger("Video", "Depth", 16), 16);
    QCOMPARE(ini.ReadInteger("Video", "Missing", -7), -7);
}

void TestIniFile::writeEdits_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("replace where it stands")
        << QByteArray("[Video]\nWidth=640\nHeight=480\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800")
        << QByteArray("[Video]\nWidth=800\nHeight=480\n");
    QTest::newRow("spelling and blanks of the key kept")
        << QByteArray("[video]\n  width = 640  \n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800")
        << QByteArray("[video]\n  width = 800\n");
    QTest::newRow("new key after the section's last key")
        << QByteArray("[Video]\nWidth=1\n\n; note\n[Audio]\nX=1\n") << QByteArray("Video") << QByteArray("Height") << QByteArray("2")
        << QByteArray("[Video]\nWidth=1\nHeight=2\n\n; note\n[Audio]\nX=1\n");
    QTest::newRow("new key in a section without keys")
        << QByteArray("[Video]\n[Audio]\nX=1\n") << QByteArray("Video") << QByteArray("Height") << QByteArray("2")
        << QByteArray("[Video]\nHeight=2\n[Audio]\nX=1\n");
    QTest::newRow("new key after a last line without break")
        << QByteArray("[Video]\nWidth=1") << QByteArray("Video") << QByteArray("Height") << QByteArray("2")
        << QByteArray("[Video]\nWidth=1\nHeight=2\n");
    QTest::newRow("new section at the end")
        << QByteArray("; mine\nOrphan=1\n[A]\nx=1\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("2")
        << QByteArray("; mine\nOrphan=1\n[A]\nx=1\n[Video]\nWidth=2\n");
    QTest::newRow("new section after a last line without break")
        << QByteArray("[A]\nx=1") << QByteArray("Video") << QByteArray("Width") << QByteArray("2")
        << QByteArray("[A]\nx=1\n[Video]\nWidth=2\n");
    QTest::newRow("CRLF kept on replace")
        << QByteArray("[Video]\r\nWidth=640\r\nHeight=480\r\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800")
        << QByteArray("[Video]\r\nWidth=800\r\nHeight=480\r\n");
    QTest::newRow("CRLF used for new lines")
        << QByteArray("[A]\r\nx=1\r\n") << QByteArray("A") << QByteArray("y") << QByteArray("2")
        << QByteArray("[A]\r\nx=1\r\ny=2\r\n");
    QTest::newRow("CRLF used for new sections")
        << QByteArray("[A]\r\nx=1") << QByteArray("B") << QByteArray("y") << QByteArray("2")
        << QByteArray("[A]\r\nx=1\r\n[B]\r\ny=2\r\n");
    QTest::newRow("byte-order mark dropped")
        << QByteArray("\xEF\xBB\xBF[Video]\nWidth=640\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800")
        << QByteArray("[Video]\nWidth=800\n");
    QTest::newRow("first of two sections written")
        << QByteArray("[Video]\nW=1\n[Video]\nW=2\n") << QByteArray("Video") << QByteArray("W") << QByteArray("3")
        << QByteArray("[Video]\nW=3\n[Video]\nW=2\n");
    QTest::newRow("first of two keys written")
        << QByteArray("[Video]\nW=1\nw=2\n") << QByteArray("Video") << QByteArray("W") << QByteArray("3")
        << QByteArray("[Video]\nW=3\nw=2\n");
    QTest::newRow("unknown sections and comments kept")
        << QByteArray("# game's own\n[Net]\nPort=1\n\n[General]\n;x\nProfile=Old\nExtra=1\n") << QByteArray("General") << QByteArray("Profile") << QByteArray("New")
        << QByteArray("# game's own\n[Net]\nPort=1\n\n[General]\n;x\nProfile=New\nExtra=1\n");
    QTest::newRow("empty value")
        << QByteArray("[General]\nProfile=Bob\n") << QByteArray("General") << QByteArray("Profile") << QByteArray("")
        << QByteArray("[General]\nProfile=\n");
    QTest::newRow("empty file")
        << QByteArray("") << QByteArray("General") << QByteArray("Profile") << QByteArray("Bob")
        << QByteArray("[General]\nProfile=Bob\n");
}

void TestIniFile::writeEdits()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);
    WriteBytes(m_path, before);
    TIniFile(m_path).WriteString(section, key, value);
    QCOMPARE(ReadBytes(m_path), after);
}

void TestIniFile::firstWritesSetTheOrder()
{
    // A settings dialog's OK on a new file, then PLAY.
    TIniFile ini(m_path);
    ini.WriteInteger("Audio", "SoundVolume", 500);
    ini.WriteInteger("Video", "Effects", 0);
    ini.WriteInteger("Video", "DamageCars", 1);
    ini.WriteString("Player1", "InputType", "Keyboard");
    ini.WriteString("Player2", "InputType", "Joystick");
    ini.WriteInteger("Video", "Width", 1024);
    ini.WriteInteger("Video", "Height", 768);
    ini.WriteInteger("Video", "Depth", -16);
    ini.WriteString("General", "Profile", "Bob");
    QCOMPARE(ReadBytes(m_path),
             QByteArray("[Audio]\nSoundVolume=500\n"
                        "[Video]\nEffects=0\nDamageCars=1\nWidth=1024\nHeight=768\nDepth=-16\n"
                        "[Player1]\nInputType=Keyboard\n"
                        "[Player2]\nInputType=Joystick\n"
                        "[General]\nProfile=Bob\n"));
}

void TestIniFile::valueReadBackAsWritten_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("readBack");
    QTest::newRow("UTF-8 name") << QByteArray("J\xC3\xB6rg \xE2\x9C\x93") << QByteArray("J\xC3\xB6rg \xE2\x9C\x93");
    QTest::newRow("not UTF-8 at all") << QByteArray("\xFF\xFE-x") << QByteArray("\xFF\xFE-x");
    QTest::newRow("quotes stay") << QByteArray("\"Bob\"") << QByteArray("\"Bob\"");
    QTest::newRow("semicolon and brackets") << QByteArray("a;[b]=c") << QByteArray("a;[b]=c");
    QTest::newRow("blanks around are lost on reading") << QByteArray("  Bob  ") << QByteArray("Bob");
}

void TestIniFile::valueReadBackAsWritten()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, readBack);
    TIniFile ini(m_path);
    ini.WriteString("General", "Profile", value);
    ini.WriteString("General", "After", "1");
    QCOMPARE(ini.ReadString("General", "Profile", "<default>"), readBack);
    QCOMPARE(ini.ReadString("General", "After", "<default>"), QByteArray("1"));
}

void TestIniFile::structureChangingWritesAreRefused_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("line feed in value") << QByteArray("General") << QByteArray("Profile") << QByteArray("Bob\n[Video]\nWidth=1");
    QTest::newRow("carriage return in value") << QByteArray("General") << QByteArray("Profile") << QByteArray("Bob\rX=1");
    QTest::newRow("NUL in value") << QByteArray("General") << QByteArray("Profile") << QByteArray("Bob\0tail", 8);
    QTest::newRow("line feed in key") << QByteArray("General") << QByteArray("Pro\nfile") << QByteArray("x");
    QTest::newRow("equals sign in key") << QByteArray("General") << QByteArray("Pro=file") << QByteArray("x");
    QTest::newRow("line feed in section") << QByteArray("Gen\neral") << QByteArray("Profile") << QByteArray("x");
}

void TestIniFile::structureChangingWritesAreRefused()
{
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    TIniFile ini(m_path);
    ini.WriteInteger("Video", "Width", 800);
    const QByteArray before = ReadBytes(m_path);
    try {
        ini.WriteString(section, key, value);
        QFAIL("the write was not refused");
    } catch (const EIniFileException& e) {
        QVERIFY2(e.Message().startsWith("Unable to write to " + m_path + ": "), qPrintable(e.Message()));
    }
    QCOMPARE(ReadBytes(m_path), before);
}

void TestIniFile::refusedByTheFileSystem_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<bool>("makeFolderThere");
    QTest::newRow("missing folder") << QString("missing/launcher.ini") << false;
    QTest::newRow("folder in the file's place") << QString("launcher.ini") << true;
}

void TestIniFile::refusedByTheFileSystem()
{
    QFETCH(QString, relativePath);
    QFETCH(bool, makeFolderThere);
    const QString path = m_dir.filePath(relativePath);
    if (makeFolderThere)
        QVERIFY(QDir().mkpath(path));
    TIniFile ini(path);
    try {
        ini.WriteInteger("Video", "Width", 800);
        QFAIL("the write did not fail");
    } catch (const EIniFileException& e) {
        QCOMPARE(e.Message(), "Unable to write to " + path);
    }
    QCOMPARE(QFileInfo(path).isDir(), makeFolderThere);
    QVERIFY(!QFileInfo(path).isFile());
    if (makeFolderThere)
        QVERIFY(QDir().rmdir(path));
}

void TestIniFile::readOnlyFileStaysUnchanged()
{
    // The folder lets anyone create files, so only the file's own
    // permission stands between the write and a rename over it.
    QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7777)));
    const QByteArray before("[Video]\nWidth=640\n");
    WriteBytes(m_path, before);
    QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const int result = RunAsNobody([&] {
        try {
            TIniFile(m_path).WriteInteger("Video", "Width", 800);
            return 1;
        } catch (const EIniFileException& e) {
            return e.Message() == "Unable to write to " + m_path ? 0 : 2;
        }
    });
    QCOMPARE(result, 0);
    QCOMPARE(ReadBytes(m_path), before);
    QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

void TestIniFile::unwritableFolderWritesInPlace()
{
    // An administrator's game folder where the player may write only the
    // configuration file itself.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("launcher.ini");
    WriteBytes(path, "[Video]\nWidth=640\n");
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x6666)));
    QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7555)));
    const int result = RunAsNobody([&] {
        try {
            TIniFile(path).WriteInteger("Video", "Width", 800);
            return 0;
        } catch (const EIniFileException&) {
            return 1;
        }
    });
    QCOMPARE(result, 0);
    QCOMPARE(ReadBytes(path), QByteArray("[Video]\nWidth=800\n"));
    QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7700)));
}

void TestIniFile::permissionsAndLinksKept()
{
    const QString target = m_dir.filePath("real.ini");
    WriteBytes(target, "[Video]\nWidth=640\n");
    const auto permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                             | QFileDevice::WriteUser | QFileDevice::ReadGroup;
    QVERIFY(QFile::setPermissions(target, permissions));
    QVERIFY(QFile::link(target, m_path));

    TIniFile(m_path).WriteInteger("Video", "Width", 800);

    QVERIFY(QFileInfo(m_path).isSymLink());
    QCOMPARE(ReadBytes(target), QByteArray("[Video]\nWidth=800\n"));
    QCOMPARE(int(QFile::permissions(target) & 0x0777), 0x640);
    QFile::remove(target);
}

void TestIniFile::iniFileName_data()
{
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QString>("ini");
    QTest::newRow("no extension") << "/games/torva/launcher" << "/games/torva/launcher.ini";
    QTest::newRow("exe extension") << "/games/torva/Launcher.exe" << "/games/torva/Launcher.ini";
    QTest::newRow("dot in a folder name") << "/games/torva.v2/launcher" << "/games/torva.v2/launcher.ini";
    QTest::newRow("only the final extension") << "/games/launcher.v2.bin" << "/games/launcher.v2.ini";
    QTest::newRow("name starting with a dot") << "/games/.launcher" << "/games/.ini";
}

void TestIniFile::iniFileName()
{
    QFETCH(QString, exe);
    QFETCH(QString, ini);
    QCOMPARE(IniFileNameFor(exe), ini);
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
