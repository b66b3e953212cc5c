#include "ChildProcess.h"
#include "IniFile.h"
#include "SafeFiles.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestFiles;
using ChildProcess::Nobody;

namespace {

// One write in a child process: "written", or the error's message.
QByteArray WriteInChild(const QString& path, const QByteArray& section, const QByteArray& key,
                        const QByteArray& value, ChildProcess::Conditions conditions)
{
    return ChildProcess::Run(
        [&] {
            try {
                TIniFile(path).WriteString(section, key, value);
                return QByteArray("written");
            } catch (const EIniFileException& e) {
                return e.Message().toUtf8();
            }
        },
        conditions);
}

QByteArray RefusalOf(const QString& path, const char* reason)
{
    return ("Unable to write to " + path + ": " + reason).toUtf8();
}

// Everything in the folder, hidden entries included.
QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The text as UTF-16 with its byte-order mark, unit by unit (unpaired
// surrogates included), then the raw tail.
QByteArray Utf16(const QString& text, bool littleEndian, const QByteArray& tail = {})
{
    QByteArray out = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    for (const QChar c : text) {
        const char low = char(c.unicode() & 0xFF);
        const char high = char(c.unicode() >> 8);
        out += littleEndian ? low : high;
        out += littleEndian ? high : low;
    }
    return out + tail;
}

struct stat StatOf(const QString& path)
{
    struct stat info {};
    (void)stat(QFile::encodeName(path).constData(), &info);
    return info;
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
    void failedWriteLeavesFileWhole_data();
    void failedWriteLeavesFileWhole();
    void writtenInPlace_data();
    void writtenInPlace();
    void permissionsAndLinksKept();
    void rootKeepsTheOwner();
    void leftoverOfOursRemovedNothingElse();
    void twoWritersLoseNothing_data();
    void twoWritersLoseNothing();
    void readsUseTheObjectsCopy();
    void writeReadsTheFileAgain();
    void repeatedWritesGiveSameBytes_data();
    void repeatedWritesGiveSameBytes();
    void utf16Reads_data();
    void utf16Reads();
    void utf16Writes_data();
    void utf16Writes();
    void utf16RefusesTextThatIsNotUtf8();
    void namedPipeReadsAsMissing();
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
    QTest::newRow("CR CR LF lines") << QByteArray("[Video]\r\r\nWidth=800\r\r\nHeight=600\r\r\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
    QTest::newRow("lone CR lines") << QByteArray("[Video]\rWidth=800\rHeight=600\r") << QByteArray("Video") << QByteArray("Height") << QByteArray("600");
    QTest::newRow("lone CR ends a value") << QByteArray("[Video]\nWidth=800\rjunk\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
    QTest::newRow("mixed line ends") << QByteArray("[A]\nx=1\r\n[Video]\rDepth=1\r\r\nWidth=800\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
    QTest::newRow("CR CR CR LF: a blank line between") << QByteArray("[Video]\r\r\r\nWidth=800\r\r\r\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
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
    QTest::newRow("lone CR: replace")
        << QByteArray("[Video]\rWidth=640\rHeight=480\r") << QByteArray("Video") << QByteArray("Width") << QByteArray("800")
        << QByteArray("[Video]\rWidth=800\rHeight=480\r");
    QTest::newRow("lone CR: new key ends in CR")
        << QByteArray("[Video]\rWidth=640\r[A]\r") << QByteArray("Video") << QByteArray("Height") << QByteArray("2")
        << QByteArray("[Video]\rWidth=640\rHeight=2\r[A]\r");
    QTest::newRow("lone CR at the end kept for a new section")
        << QByteArray("[A]\rx=1\r") << QByteArray("General") << QByteArray("Profile") << QByteArray("Bob")
        << QByteArray("[A]\rx=1\r[General]\rProfile=Bob\r");
    QTest::newRow("CR CR LF: replace")
        << QByteArray("[Video]\r\r\nWidth=640\r\r\nHeight=480\r\r\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800")
        << QByteArray("[Video]\r\r\nWidth=800\r\r\nHeight=480\r\r\n");
    QTest::newRow("CR CR LF: new key after the last key")
        << QByteArray("[A]\r\r\nx=1\r\r\n[B]\r\r\n") << QByteArray("A") << QByteArray("y") << QByteArray("2")
        << QByteArray("[A]\r\r\nx=1\r\r\ny=2\r\r\n[B]\r\r\n");
    QTest::newRow("the first line end is the file's")
        << QByteArray("[A]\r\nx=1\n") << QByteArray("B") << QByteArray("y") << QByteArray("2")
        << QByteArray("[A]\r\nx=1\n[B]\r\ny=2\r\n");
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
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder") << QString("missing/launcher.ini") << false << "No such file or directory";
    QTest::newRow("folder in the file's place") << QString("launcher.ini") << true << "Is a directory";
}

void TestIniFile::refusedByTheFileSystem()
{
    QFETCH(QString, relativePath);
    QFETCH(bool, makeFolderThere);
    QFETCH(QString, reason);
    const QString path = m_dir.filePath(relativePath);
    if (makeFolderThere)
        QVERIFY(QDir().mkpath(path));
    TIniFile ini(path);
    try {
        ini.WriteInteger("Video", "Width", 800);
        QFAIL("the write did not fail");
    } catch (const EIniFileException& e) {
        QCOMPARE(e.Message(), "Unable to write to " + path + ": " + reason);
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
    QCOMPARE(WriteInChild(m_path, "Video", "Width", "800", {.asNobody = true}), RefusalOf(m_path, "Permission denied"));
    QCOMPARE(ReadBytes(m_path), before);
    QCOMPARE(Entries(m_dir.path()), QStringList{"launcher.ini"});
    QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

void TestIniFile::failedWriteLeavesFileWhole_data()
{
    QTest::addColumn<QByteArray>("before");  // empty: no file
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("sizeLimit");
    QTest::addColumn<bool>("inPlace");       // as nobody in a read-only folder

    const QByteArray small("[Video]\nWidth=640\n[General]\nProfile=Bob\n");
    const QByteArray large("; " + QByteArray(250, 'c') + "\n[Video]\nWidth=640\n[General]\nProfile=Bob\n");
    QTest::newRow("new file past the limit") << QByteArray() << QByteArray("Amy") << 10 << false;
    QTest::newRow("growing past the limit") << small << QByteArray(100, 'x') << 60 << false;
    QTest::newRow("shorter, still past the limit") << large << QByteArray("A") << 100 << false;
    QTest::newRow("in place, growing past the limit") << small << QByteArray(100, 'x') << 60 << true;
}

void TestIniFile::failedWriteLeavesFileWhole()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, value);
    QFETCH(int, sizeLimit);
    QFETCH(bool, inPlace);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("launcher.ini");
    if (!before.isEmpty())
        WriteBytes(path, before);
    if (inPlace) {
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x6666)));
        QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7555)));
    }

    const QByteArray result = WriteInChild(path, "General", "Profile", value,
                                           {.asNobody = inPlace, .fileSizeLimit = rlim_t(sizeLimit)});

    QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7700)));
    QCOMPARE(result, RefusalOf(path, "File too large"));
    QCOMPARE(ReadBytes(path), before.isEmpty() ? QByteArray("<missing>") : before);
    QCOMPARE(Entries(folder.path()), before.isEmpty() ? QStringList() : QStringList{"launcher.ini"});
}

void TestIniFile::writtenInPlace_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("folderMode");

    // An administrator's game folder where the player may write only the
    // configuration file itself.
    QTest::newRow("same length") << QByteArray("[Video]\nWidth=640\n") << QByteArray("800")
                                 << QByteArray("[Video]\nWidth=800\n") << 0x7555;
    QTest::newRow("shorter: cut to its length") << QByteArray("[Video]\nWidth=64000\nHeight=480\n") << QByteArray("8")
                                               << QByteArray("[Video]\nWidth=8\nHeight=480\n") << 0x7555;
    QTest::newRow("longer") << QByteArray("[Video]\nWidth=640\nHeight=480") << QByteArray("1024000")
                            << QByteArray("[Video]\nWidth=1024000\nHeight=480") << 0x7555;
    // The folder takes new files, but a new file would not be root's.
    QTest::newRow("another user's file in a shared folder") << QByteArray("[Video]\nWidth=640\n") << QByteArray("1024")
                                                          << QByteArray("[Video]\nWidth=1024\n") << 0x7777;
}

void TestIniFile::writtenInPlace()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);
    QFETCH(int, folderMode);
    if (geteuid() != 0)
        QSKIP("needs root to write as another user");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("launcher.ini");
    WriteBytes(path, before);
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x6666)));
    QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::Permissions(folderMode)));

    const QByteArray result = WriteInChild(path, "Video", "Width", value, {.asNobody = true});

    QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7700)));
    QCOMPARE(result, QByteArray("written"));
    QCOMPARE(ReadBytes(path), after);
    const struct stat info = StatOf(path);
    QCOMPARE(info.st_uid, uid_t(0));
    QCOMPARE(info.st_gid, gid_t(0));
    QCOMPARE(info.st_mode & 07777, mode_t(0666));
    QCOMPARE(Entries(folder.path()), QStringList{"launcher.ini"});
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

void TestIniFile::rootKeepsTheOwner()
{
    if (geteuid() != 0)
        QSKIP("needs root");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("launcher.ini");
    WriteBytes(path, "[Video]\nWidth=640\n");
    QCOMPARE(chown(QFile::encodeName(path).constData(), Nobody, Nobody), 0);
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x6640)));
    QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7755)));

    TIniFile(path).WriteInteger("Video", "Width", 800);

    QCOMPARE(ReadBytes(path), QByteArray("[Video]\nWidth=800\n"));
    const struct stat info = StatOf(path);
    QCOMPARE(info.st_uid, Nobody);
    QCOMPARE(info.st_gid, gid_t(Nobody));
    QCOMPARE(info.st_mode & 07777, mode_t(0640));
    // And the player's next launcher can still save.
    QCOMPARE(WriteInChild(path, "Video", "Width", "1024", {.asNobody = true}), QByteArray("written"));
    QCOMPARE(ReadBytes(path), QByteArray("[Video]\nWidth=1024\n"));
}

void TestIniFile::leftoverOfOursRemovedNothingElse()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("launcher.ini");
    WriteBytes(path, "[Video]\nWidth=640\n");
    // A write cut short left its temporary file; the others are not ours.
    const QStringList others{".launcher.ini.saving", "launcher.ini.aB3xYz", "launcher.ini.saving.1",
                             "launcher.ini~", "other.ini.saving"};
    WriteBytes(SafeFiles::SavingName(path), "[Video]\nWidth=1");
    for (const QString& other : others)
        WriteBytes(folder.filePath(other), other.toUtf8());

    TIniFile(path).WriteInteger("Video", "Width", 800);

    QCOMPARE(ReadBytes(path), QByteArray("[Video]\nWidth=800\n"));
    QStringList expected = others;
    expected << "launcher.ini";
    expected.sort();
    QCOMPARE(Entries(folder.path()), expected);
    for (const QString& other : others)
        QCOMPARE(ReadBytes(folder.filePath(other)), other.toUtf8());
}

void TestIniFile::twoWritersLoseNothing_data()
{
    QTest::addColumn<bool>("inPlace");  // as nobody in a read-only folder
    QTest::newRow("replacing the file") << false;
    QTest::newRow("rewriting it in place") << true;
}

void TestIniFile::twoWritersLoseNothing()
{
    QFETCH(bool, inPlace);
    if (inPlace && geteuid() != 0)
        QSKIP("needs root to write as another user");
    // Two launchers saving at the same time, each write a new object as
    // the launcher's operations make them.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("launcher.ini");
    WriteBytes(path, "[General]\nProfile=TORVA\n");
    if (inPlace) {
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x6666)));
        QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7555)));
    }
    auto writer = [&](char who) {
        return [&path, who] {
            for (int i = 0; i < 60; ++i)
                TIniFile(path).WriteInteger("Race", who + QByteArray::number(i), i);
            return QByteArray("done");
        };
    };
    const ChildProcess::Child first = ChildProcess::Start(writer('a'), {.asNobody = inPlace});
    const ChildProcess::Child second = ChildProcess::Start(writer('b'), {.asNobody = inPlace});
    const QByteArray firstResult = ChildProcess::Finish(first);
    const QByteArray secondResult = ChildProcess::Finish(second);
    QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7700)));

    QCOMPARE(firstResult, QByteArray("done"));
    QCOMPARE(secondResult, QByteArray("done"));
    const TIniFile ini(path);
    QStringList missing;
    for (const char who : {'a', 'b'})
        for (int i = 0; i < 60; ++i)
            if (ini.ReadInteger("Race", who + QByteArray::number(i), -1) != i)
                missing << QChar(who) + QString::number(i);
    QVERIFY2(missing.isEmpty(), qPrintable("lost: " + missing.join(' ')));
    QCOMPARE(ini.ReadString("General", "Profile", ""), QByteArray("TORVA"));
    QCOMPARE(Entries(folder.path()), QStringList{"launcher.ini"});
}

void TestIniFile::readsUseTheObjectsCopy()
{
    WriteBytes(m_path, "[Video]\nWidth=800\nHeight=600\n");
    const TIniFile ini(m_path);
    QCOMPARE(ini.ReadInteger("Video", "Width", 640), 800);
    WriteBytes(m_path, "[Video]\nWidth=1024\nHeight=768\n");
    // The operation that began reading goes on with what it read...
    QCOMPARE(ini.ReadInteger("Video", "Width", 640), 800);
    QCOMPARE(ini.ReadInteger("Video", "Height", 480), 600);
    // ...and the next operation sees the change.
    QCOMPARE(TIniFile(m_path).ReadInteger("Video", "Height", 480), 768);
}

void TestIniFile::writeReadsTheFileAgain()
{
    WriteBytes(m_path, "[Video]\nWidth=800\n");
    TIniFile ini(m_path);
    QCOMPARE(ini.ReadInteger("Video", "Width", 640), 800);
    WriteBytes(m_path, "[Video]\nWidth=800\n[Net]\nPort=4000\n");

    ini.WriteInteger("Video", "Width", 1024);

    QCOMPARE(ReadBytes(m_path), QByteArray("[Video]\nWidth=1024\n[Net]\nPort=4000\n"));
    // Reads after a write see the file as written.
    QCOMPARE(ini.ReadInteger("Video", "Width", 640), 1024);
    QCOMPARE(ini.ReadInteger("Net", "Port", 0), 4000);
}

void TestIniFile::repeatedWritesGiveSameBytes_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("value starting with blanks") << QByteArray("[General]\nProfile=Old\n") << QByteArray("  Bob")
                                                << QByteArray("[General]\nProfile=  Bob\n");
    QTest::newRow("old value after blanks") << QByteArray("[General]\nProfile=  Old\n") << QByteArray("Bob")
                                            << QByteArray("[General]\nProfile=  Bob\n");
    QTest::newRow("both start with blanks") << QByteArray("[General]\nProfile = \tOld \n") << QByteArray(" Bob")
                                            << QByteArray("[General]\nProfile = Bob\n");
    QTest::newRow("value starting with a tab") << QByteArray("[General]\nProfile=Old\n") << QByteArray("\tBob")
                                               << QByteArray("[General]\nProfile=\tBob\n");
    QTest::newRow("value ending in blanks") << QByteArray("[General]\nProfile=Old\n") << QByteArray("Bob  ")
                                            << QByteArray("[General]\nProfile=Bob  \n");
    QTest::newRow("only blanks") << QByteArray("[General]\nProfile=Old\n") << QByteArray("  ")
                                 << QByteArray("[General]\nProfile=  \n");
    QTest::newRow("new key") << QByteArray("[General]\n") << QByteArray(" Bob ")
                             << QByteArray("[General]\nProfile= Bob \n");
}

void TestIniFile::repeatedWritesGiveSameBytes()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);
    WriteBytes(m_path, before);
    TIniFile(m_path).WriteString("General", "Profile", value);
    QCOMPARE(ReadBytes(m_path), after);
    TIniFile(m_path).WriteString("General", "Profile", value);
    QCOMPARE(ReadBytes(m_path), after);
    QCOMPARE(TIniFile(m_path).ReadString("General", "Profile", "<default>"), value.trimmed());
}

void TestIniFile::utf16Reads_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::newRow("little-endian, CR LF") << Utf16("[Video]\r\nWidth=800\r\nHeight=600\r\n", true)
                                          << QByteArray("Width") << QByteArray("800");
    QTest::newRow("big-endian") << Utf16("[Video]\r\nWidth=800\r\n", false) << QByteArray("Width") << QByteArray("800");
    QTest::newRow("names in other case, blanks") << Utf16("[ video ]\r\n width = 800 \r\n", true)
                                                 << QByteArray("Width") << QByteArray("800");
    QTest::newRow("lone CR lines") << Utf16("[Video]\rDepth=16\rWidth=800\r", true) << QByteArray("Width")
                                   << QByteArray("800");
    QTest::newRow("value as UTF-8") << Utf16(QString::fromUtf8("[Video]\nName=J\xC3\xB6rg \xE2\x9C\x93\n"), true)
                                    << QByteArray("Name") << QByteArray("J\xC3\xB6rg \xE2\x9C\x93");
    QTest::newRow("cut to 2047 characters, not bytes")
        << Utf16("[Video]\nName=" + QString(3000, QChar(0xF6)) + "\n", true) << QByteArray("Name")
        << QByteArray("\xC3\xB6").repeated(2047);
    QTest::newRow("a surrogate pair is one character")
        << Utf16("[Video]\nName=" + emoji.repeated(3000) + "\n", true) << QByteArray("Name")
        << QByteArray("\xF0\x9F\x98\x80").repeated(2047);
    QTest::newRow("missing key") << Utf16("[Video]\nWidth=800\n", true) << QByteArray("Height") << QByteArray("<default>");
}

void TestIniFile::utf16Reads()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    WriteBytes(m_path, file);
    QCOMPARE(TIniFile(m_path).ReadString("Video", key, "<default>"), expected);
}

void TestIniFile::utf16Writes_data()
{
    QTest::addColumn<bool>("littleEndian");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QByteArray>("beforeTail");  // raw bytes after the units
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("after");

    QTest::newRow("replace") << true << "[Video]\r\nWidth=640\r\nHeight=480\r\n" << QByteArray() << QByteArray("Video")
                             << QByteArray("Width") << QByteArray("800") << "[Video]\r\nWidth=800\r\nHeight=480\r\n";
    QTest::newRow("new key after the last key") << true << "[Video]\r\nWidth=640\r\n\r\n[A]\r\n" << QByteArray()
                                                << QByteArray("Video") << QByteArray("Height") << QByteArray("480")
                                                << "[Video]\r\nWidth=640\r\nHeight=480\r\n\r\n[A]\r\n";
    QTest::newRow("new section, value from UTF-8")
        << true << "[A]\r\nx=1" << QByteArray() << QByteArray("General") << QByteArray("Profile")
        << QByteArray("J\xC3\xB6rg \xF0\x9F\x98\x80") << QString::fromUtf8("[A]\r\nx=1\r\n[General]\r\nProfile=J\xC3\xB6rg \xF0\x9F\x98\x80\r\n");
    QTest::newRow("big-endian") << false << "[Video]\r\nWidth=640\r\n" << QByteArray() << QByteArray("Video")
                                << QByteArray("Width") << QByteArray("1024") << "[Video]\r\nWidth=1024\r\n";
    QTest::newRow("lone CR") << true << "[Video]\rWidth=640\r" << QByteArray() << QByteArray("Video")
                             << QByteArray("Depth") << QByteArray("16") << "[Video]\rWidth=640\rDepth=16\r";
    const QString lone = QString("; ") + QChar(0xD800) + " and " + QChar(0xDC00) + "\r\n";
    QTest::newRow("unpaired surrogates and an odd last byte kept")
        << true << lone + "[General]\r\nProfile=Bob\r\n" << QByteArray("\x41") << QByteArray("General")
        << QByteArray("Profile") << QByteArray("Amy") << lone + "[General]\r\nProfile=Amy\r\n";
    QTest::newRow("odd last byte stays last") << true << "[A]\r\n" << QByteArray("\x41") << QByteArray("B")
                                              << QByteArray("k") << QByteArray("v") << "[A]\r\n[B]\r\nk=v\r\n";
    QTest::newRow("only the mark") << true << "" << QByteArray() << QByteArray("General") << QByteArray("Profile")
                                   << QByteArray("Bob") << "[General]\nProfile=Bob\n";
}

void TestIniFile::utf16Writes()
{
    QFETCH(bool, littleEndian);
    QFETCH(QString, before);
    QFETCH(QByteArray, beforeTail);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QString, after);
    WriteBytes(m_path, Utf16(before, littleEndian, beforeTail));
    TIniFile(m_path).WriteString(section, key, value);
    QCOMPARE(ReadBytes(m_path), Utf16(after, littleEndian, beforeTail));
    TIniFile(m_path).WriteString(section, key, value);
    QCOMPARE(ReadBytes(m_path), Utf16(after, littleEndian, beforeTail));
    QCOMPARE(TIniFile(m_path).ReadString(section, key, "<default>"), value);
}

void TestIniFile::utf16RefusesTextThatIsNotUtf8()
{
    const QByteArray before = Utf16("[General]\r\nProfile=Bob\r\n", true);
    WriteBytes(m_path, before);
    for (const QByteArray& value : {QByteArray("\xFF\xFE-x"), QByteArray("J\xF6rg"), QByteArray("\xED\xA0\x80")}) {
        try {
            TIniFile(m_path).WriteString("General", "Profile", value);
            QFAIL(qPrintable("not refused: " + value.toHex()));
        } catch (const EIniFileException& e) {
            QVERIFY2(e.Message().startsWith("Unable to write to " + m_path + ": "), qPrintable(e.Message()));
        }
        QCOMPARE(ReadBytes(m_path), before);
    }
}

void TestIniFile::namedPipeReadsAsMissing()
{
    // Opening a named pipe for reading waits for a writer; the launcher
    // must start all the same.
    QCOMPARE(mkfifo(QFile::encodeName(m_path).constData(), 0666), 0);
    const QByteArray result = ChildProcess::Run([&] {
        return TIniFile(m_path).ReadString("General", "Profile", "TORVA");
    }, {.timeoutSeconds = 10});
    QCOMPARE(result, QByteArray("TORVA"));
    QCOMPARE(WriteInChild(m_path, "General", "Profile", "Bob", {.timeoutSeconds = 10}),
             RefusalOf(m_path, "Not a regular file"));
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
