/*
 * Checks the INI reader and writer against real files: each test lays down exact bytes, runs
 * TIniFile on them and compares the result, the error text or the bytes left on disk. Many tests
 * come as a pair, with the _data method filling a table and its partner running once per row.
 * Saves that need other rights, a size limit, mounts or a sudden end run in a child process, which
 * hands its outcome back as bytes. Shared helpers give two routes to the same result, so that
 * saving many keys at once can be held against writing them one by one.
 */
#include "ChildProcess.h"
#include "FaultShim.h"
#include "IniFile.h"
#include "SafeFiles.h"
#include "SystemText.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <future>

#include <climits>
#include <functional>
#include <optional>

#ifdef Q_OS_WIN
#include <thread>

#include <windows.h>
#else
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace TestFiles;

namespace {

#ifndef Q_OS_WIN
using ChildProcess::Nobody;

// One write in a child process: "written", or the error's message.
QByteArray WriteInChild(const QString& path, const QByteArray& section, const QByteArray& key,
                        const QByteArray& value, ChildProcess::Conditions conditions)
{
    // The lambda runs in the child and turns its outcome into bytes, because an exception raised
    // there cannot be caught by the test in the parent process. Callers compare those bytes with
    // "written" or with what RefusalOf builds.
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

#endif

// Builds the complete message a refused write must carry, as UTF-8 bytes so that it compares
// directly with what a child process sends back. The path is shown with the platform's separators,
// so on Windows "C:/x/launcher.ini" appears in it as "C:\x\launcher.ini".
QByteArray RefusalOf(const QString& path, const QString& reason)
{
    return ("Unable to write to " + QDir::toNativeSeparators(path) + ": " + reason).toUtf8();
}

// What fn gives, in a child process as nobody where asked (POSIX only).
QByteArray ChildProcessOrHere(bool asNobody, const std::function<QByteArray()>& fn)
{
#ifndef Q_OS_WIN
    // With asNobody false, or on Windows, fn runs in the test's own process, so anything it throws
    // reaches the caller directly.
    if (asNobody)
        return ChildProcess::Run(fn, {.asNobody = true});
#else
    Q_UNUSED(asNobody);
#endif
    return fn();
}

// Everything in the folder, hidden entries included.
QStringList Entries(const QString& folder)
{
    // Sorted by name, so the result can be compared with a literal list. Hidden and system entries
    // are asked for because a temporary file left by a save would otherwise escape the checks that
    // launcher.ini stands alone.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The text as UTF-16 with its byte-order mark, unit by unit (unpaired
// surrogates included), then the raw tail.
QByteArray Utf16(const QString& text, bool littleEndian, const QByteArray& tail = {})
{
    // The bytes are put together by hand because a text codec would replace an unpaired surrogate,
    // and some rows need one to survive. For example U+00F6 becomes F6 00 in little-endian order
    // and 00 F6 in big-endian order, and a lone D800 becomes 00 D8 or D8 00.
    QByteArray out = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    for (const QChar c : text) {
        const char low = char(c.unicode() & 0xFF);
        const char high = char(c.unicode() >> 8);
        out += littleEndian ? low : high;
        out += littleEndian ? high : low;
    }
    return out + tail;
}

#ifndef Q_OS_WIN
// Gives the file's owner, rights and inode for the checks after a write. The result of stat is
// dropped and the struct starts zeroed, so a missing file shows as owner 0 and mode 0; it is the
// comparison of the mode that tells such a case from a file of root's.
struct stat StatOf(const QString& path)
{
    struct stat info {};
    (void)stat(QFile::encodeName(path).constData(), &info);
    return info;
}

// Mounts of the calling process's own, gone with it; false where the system
// allows none (not root, or a container without the right).
bool PrivateMounts()
{
    // Two steps, in this order: the process first gets a mount namespace of its own, then marks
    // every mount in it private. Without the second step a system that shares its root mount would
    // pass later mounts on to the rest of the machine. Call it in a child process, since the
    // caller itself leaves the common namespace.
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}
#endif

// Keys to set: section, key and value each.
using KeyChanges = QList<QByteArrayList>;

// Collects the changes in the order given, which matters twice: new keys and sections are laid out
// in that order, and a key named twice ends with its later value. Each entry must hold three
// items, as they are taken by index without a check.
TIniFile::Changes ChangesOf(const KeyChanges& changes)
{
    TIniFile::Changes all;
    for (const QByteArrayList& c : changes)
        all.WriteString(c[0], c[1], c[2]);
    return all;
}

// The file after the changes saved at once.
QByteArray SavedAtOnce(const QString& path, const QByteArray& before, const KeyChanges& changes)
{
    // Starts by laying the file down anew, so what an earlier step left in it does not count. That
    // lets a test call this and WrittenKeyByKey on one path, in either order, and compare what
    // they return.
    WriteBytes(path, before);
    TIniFile(path).Save(ChangesOf(changes));
    return ReadBytes(path);
}

// The file after the same changes written one by one, each a save of its own.
QByteArray WrittenKeyByKey(const QString& path, const QByteArray& before, const KeyChanges& changes)
{
    WriteBytes(path, before);
    // A new TIniFile for each key makes every change a full cycle of its own: read the file, edit
    // it, save it. This is the slow but plain result that a single Save of all the changes has to
    // match byte for byte.
    for (const QByteArrayList& c : changes)
        TIniFile(path).WriteString(c[0], c[1], c[2]);
    return ReadBytes(path);
}

} // namespace

// All tests share one temporary folder and one path in it. Qt calls init before each test and each
// row of a table, so a row starts without the file, whatever the row before it left. Tests that
// change a folder's rights or list its entries mostly make a QTemporaryDir of their own instead.
class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath("launcher.ini");
        // Besides the file itself, the two names a save uses on the way are cleared, since
        // leftovers there would steer the recovery of the next row. Other names in the folder,
        // such as other.ini, are not touched here; the tests that make them remove them.
        for (const QString& path : {m_path, SafeFiles::SavingName(m_path), SafeFiles::SavedOldName(m_path)}) {
            // Two attempts for each path, because a row may have put a folder in the file's place:
            // QFile::remove takes files, links and pipes but not folders, and removeRecursively
            // then takes a folder with its content. Where nothing exists both do nothing.
            QFile::remove(path);
            QDir(path).removeRecursively();
        }
    }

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
    void killedBeforeTheCutReadsAsNew_data();
    void killedBeforeTheCutReadsAsNew();
    void failedSaveWritesNoKey_data();
    void failedSaveWritesNoKey();
    void faultsSaidAsTheyAre_data();
    void faultsSaidAsTheyAre();
    void linksStayLinks_data();
    void linksStayLinks();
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
    void cutShortSaveComesBack_data();
    void cutShortSaveComesBack();
    void unreadableFileIsSaid_data();
    void unreadableFileIsSaid();
    void heldFileIsWaitedFor_data();
    void heldFileIsWaitedFor();
    void lockNamedAfterTheFinalPath();
    void lockHeldInEverySession();
    void inPlaceAfterReplaceRefused_data();
    void inPlaceAfterReplaceRefused();
    void iniFileName_data();
    void iniFileName();

private:
    // Made once with the test object and removed with it, so its rights must be put back by a test
    // that changes them.
    QTemporaryDir m_dir;
    // Set by init to launcher.ini in m_dir before every row.
    QString m_path;
};

// Fixes the reading rules of 8-bit files, one rule per row. The text "<default>" stands for "not
// found", which sets a missing key apart from one whose value is empty.
void TestIniFile::readString_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");

    // Longer than the 2047 bytes a read gives back, so the row that uses it shows the cut: of 3000
    // letters the first 2047 come back.
    const QByteArray longValue(3000, 'a');
    QTest::newRow("plain") << QByteArray("[Video]\nWidth=800\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
    QTest::newRow("names in other case") << QByteArray("[video]\nwidth=800\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
    QTest::newRow("blanks and tabs around") << QByteArray("[Video]\n  Width \t=  800 \t\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
    QTest::newRow("inner blanks kept") << QByteArray("[General]\nProfile= Big Bob \n") << QByteArray("General") << QByteArray("Profile") << QByteArray("Big Bob");
    QTest::newRow("after the first equals sign") << QByteArray("[A]\nk=b=c\n") << QByteArray("A") << QByteArray("k") << QByteArray("b=c");
    // A key that exists with nothing after its equals sign counts as found. ReadInteger differs
    // here: an empty value is no number, so it gives the default.
    QTest::newRow("empty value is not the default") << QByteArray("[General]\nProfile=\n") << QByteArray("General") << QByteArray("Profile") << QByteArray("");
    QTest::newRow("missing key") << QByteArray("[General]\nOther=1\n") << QByteArray("General") << QByteArray("Profile") << QByteArray("<default>");
    QTest::newRow("missing section") << QByteArray("[Video]\nProfile=x\n") << QByteArray("General") << QByteArray("Profile") << QByteArray("<default>");
    QTest::newRow("key of another section") << QByteArray("[Audio]\nWidth=1\n[Video]\nHeight=2\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("<default>");
    QTest::newRow("key before any section") << QByteArray("Width=1\n[Video]\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("<default>");
    // The search ends with the first section of the name. Height stands in the second one, so it
    // is not found although the file holds it.
    QTest::newRow("first of two sections") << QByteArray("[Video]\nWidth=1\n[VIDEO]\nWidth=2\nHeight=3\n") << QByteArray("Video") << QByteArray("Height") << QByteArray("<default>");
    QTest::newRow("first of two keys") << QByteArray("[Video]\nWidth=1\nWIDTH=2\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("1");
    QTest::newRow("cut to 2047 bytes") << QByteArray("[A]\nk=" + longValue + "\n") << QByteArray("A") << QByteArray("k") << longValue.left(2047);
    QTest::newRow("CRLF lines") << QByteArray("[Video]\r\nWidth=800\r\nHeight=600\r\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
    QTest::newRow("no final line break") << QByteArray("[Video]\nWidth=800") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
    QTest::newRow("byte-order mark before first section") << QByteArray("\xEF\xBB\xBF[Video]\nWidth=800\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
    QTest::newRow("comment is no key") << QByteArray("[Video]\n;Width=1\nWidth=2\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("2");
    QTest::newRow("blanks around section name") << QByteArray("  [ Video ]  \nWidth=5\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("5");
    QTest::newRow("UTF-8 bytes unchanged") << QByteArray("[General]\nProfile=J\xC3\xB6rg\n") << QByteArray("General") << QByteArray("Profile") << QByteArray("J\xC3\xB6rg");
    // CR CR LF is one line end, not a blank line followed by another. With one CR more, as in the
    // last row of this table, the first CR ends the line by itself and CR CR LF ends an empty line
    // after it.
    QTest::newRow("CR CR LF lines") << QByteArray("[Video]\r\r\nWidth=800\r\r\nHeight=600\r\r\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
    QTest::newRow("lone CR lines") << QByteArray("[Video]\rWidth=800\rHeight=600\r") << QByteArray("Video") << QByteArray("Height") << QByteArray("600");
    // A CR without LF ends the line too, so the value is 800 and "junk" becomes a line of its own
    // that has no equals sign.
    QTest::newRow("lone CR ends a value") << QByteArray("[Video]\nWidth=800\rjunk\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
    QTest::newRow("mixed line ends") << QByteArray("[A]\nx=1\r\n[Video]\rDepth=1\r\r\nWidth=800\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
    QTest::newRow("CR CR CR LF: a blank line between") << QByteArray("[Video]\r\r\r\nWidth=800\r\r\r\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800");
}

// Each row goes through a new object, so the answer comes from the bytes just written and from no
// earlier read.
void TestIniFile::readString()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    WriteBytes(m_path, file);
    QCOMPARE(TIniFile(m_path).ReadString(section, key, "<default>"), expected);
}

// Reading a missing file gives the caller's defaults and must leave no file behind. The object is
// const, which also holds the two read methods to being callable on a const TIniFile.
void TestIniFile::readsNeverCreateTheFile()
{
    const TIniFile ini(m_path);
    QCOMPARE(ini.ReadString("General", "Profile", "TORVA"), QByteArray("TORVA"));
    QCOMPARE(ini.ReadInteger("Video", "Width", 640), 640);
    QVERIFY(!QFile::exists(m_path));
}

// Lists which texts count as an integer. An empty optional means "not a number", which is kept
// apart from every real result, zero and negative numbers included.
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
    // Four spellings of hexadecimal are accepted: $, 0x, 0X and x or X alone. 320 in hex is 3*256
    // + 2*16 = 800, the same value as the decimal rows above.
    QTest::newRow("dollar hex") << QByteArray("$320") << std::optional(800);
    QTest::newRow("0x hex") << QByteArray("0x320") << std::optional(800);
    QTest::newRow("0X hex") << QByteArray("0X320") << std::optional(800);
    QTest::newRow("x hex") << QByteArray("x320") << std::optional(800);
    QTest::newRow("X hex lower digits") << QByteArray("Xff") << std::optional(255);
    QTest::newRow("largest") << QByteArray("2147483647") << std::optional(INT_MAX);
    QTest::newRow("smallest") << QByteArray("-2147483648") << std::optional(INT_MIN);
    // Hex digits give the 32 bits of the number, sign bit included: FFFFFFFF is -1 and 80000000 is
    // the smallest int. Decimal text does not wrap in this way; 2147483648, one past the largest
    // int, is refused.
    QTest::newRow("hex all ones is -1") << QByteArray("$FFFFFFFF") << std::optional(-1);
    QTest::newRow("hex high bit negative") << QByteArray("$80000000") << std::optional(INT_MIN);
    // The limit is on the value, not on the number of digits: ten digits are fine when the value
    // is 1. $100000000 in the next row has nine digits but needs 33 bits, so it is refused.
    QTest::newRow("hex leading zeros fit") << QByteArray("$0000000001") << std::optional(1);
    QTest::newRow("hex over 32 bits") << QByteArray("$100000000") << none;
    QTest::newRow("decimal overflow") << QByteArray("2147483648") << none;
    QTest::newRow("negative overflow") << QByteArray("-2147483649") << none;
    QTest::newRow("unit after number") << QByteArray("800px") << none;
    QTest::newRow("inner blank") << QByteArray("8 00") << none;
    // The parser accepts blanks before a number but not after it. A value read from a file does
    // not meet this rule, since reading strips the blanks around it first.
    QTest::newRow("trailing blank") << QByteArray("800 ") << none;
    QTest::newRow("empty") << QByteArray("") << none;
    QTest::newRow("only spaces") << QByteArray("   ") << none;
    QTest::newRow("lone 0x") << QByteArray("0x") << none;
    QTest::newRow("lone dollar") << QByteArray("$") << none;
    QTest::newRow("lone sign") << QByteArray("-") << none;
    // A sign goes with decimal digits only. Hex numbers become negative through their high bit, so
    // "-$10" and "+0x10" are both refused.
    QTest::newRow("sign before hex") << QByteArray("-$10") << none;
    QTest::newRow("plus before 0x") << QByteArray("+0x10") << none;
    QTest::newRow("bad hex digit") << QByteArray("0x1G") << none;
    QTest::newRow("word") << QByteArray("abc") << none;
    QTest::newRow("yes") << QByteArray("yes") << none;
}

// Tests the parser by itself, without a file. readIntegerFromFile covers the step before it, where
// the value is found and stripped, and the step after it, where a failed parse becomes the
// default.
void TestIniFile::parseInteger()
{
    QFETCH(QByteArray, text);
    QFETCH(std::optional<int>, expected);
    QCOMPARE(ParseIniInteger(text), expected);
}

// Four outcomes from one file: a hex value with blanks around it and names in another case gives
// 800; the word "abc", the empty value and the missing key each give the default passed in.
void TestIniFile::readIntegerFromFile()
{
    WriteBytes(m_path, "[Video]\nWidth = 0x320  \nHeight=abc\nDepth=\n");
    const TIniFile ini(m_path);
    QCOMPARE(ini.ReadInteger("video", "WIDTH", 640), 800);
    QCOMPARE(ini.ReadInteger("Video", "Height", 480), 480);
    QCOMPARE(ini.ReadInteger("Video", "Depth", 16), 16);
    QCOMPARE(ini.ReadInteger("Video", "Missing", -7), -7);
}

// Each row holds a file, one key to write and the exact bytes expected afterwards. Together they
// fix the editor's rule of changing as little as it can: comments, unknown sections, the spelling
// of names and the line ends in use stay as they were.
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
    // The line is kept up to where the value starts, so the indent, the lower-case name and the
    // blanks around the equals sign remain. The blanks after the old value go with it: "  width =
    // 640  " becomes "  width = 800".
    QTest::newRow("spelling and blanks of the key kept")
        << QByteArray("[video]\n  width = 640  \n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800")
        << QByteArray("[video]\n  width = 800\n");
    // The new line goes right after the last key, ahead of the blank line and the comment. Put at
    // the section's very end, it would stand under a note that introduces [Audio].
    QTest::newRow("new key after the section's last key")
        << QByteArray("[Video]\nWidth=1\n\n; note\n[Audio]\nX=1\n") << QByteArray("Video") << QByteArray("Height") << QByteArray("2")
        << QByteArray("[Video]\nWidth=1\nHeight=2\n\n; note\n[Audio]\nX=1\n");
    QTest::newRow("new key in a section without keys")
        << QByteArray("[Video]\n[Audio]\nX=1\n") << QByteArray("Video") << QByteArray("Height") << QByteArray("2")
        << QByteArray("[Video]\nHeight=2\n[Audio]\nX=1\n");
    // The last line is given its missing line break before the key is added; otherwise the result
    // would be "Width=1Height=2", one key with a wrong value.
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
    // The three mark bytes go once the file is written, while a plain read leaves them alone. A
    // UTF-16 file is different: its mark says how to read the rest, and utf16Writes expects it to
    // stay.
    QTest::newRow("byte-order mark dropped")
        << QByteArray("\xEF\xBB\xBF[Video]\nWidth=640\n") << QByteArray("Video") << QByteArray("Width") << QByteArray("800")
        << QByteArray("[Video]\nWidth=800\n");
    // Writing picks the same section and, in the next row, the same key as reading does. Were they
    // to differ, a value just written would not be the one read back.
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
    // With no line in the file to copy a line end from, the system's own is used. Begun turns the
    // literal's line feeds into that form for the comparison.
    QTest::newRow("empty file: the system's line ends")
        << QByteArray("") << QByteArray("General") << QByteArray("Profile") << QByteArray("Bob")
        << Begun("[General]\nProfile=Bob\n");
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
    // The file's first line end is CR LF, so both new lines get CR LF although the last line ends
    // in LF alone. The existing lines keep their own ends.
    QTest::newRow("the first line end is the file's")
        << QByteArray("[A]\r\nx=1\n") << QByteArray("B") << QByteArray("y") << QByteArray("2")
        << QByteArray("[A]\r\nx=1\n[B]\r\ny=2\r\n");
}

// Checks the single write against the table, then uses the same row again to compare the two ways
// of saving several keys.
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

    // The key among others, saved at once, gives the bytes of the same keys
    // written one by one.
    const KeyChanges changes{{"Video", "Height", "600"}, {section, key, value}, {section, "Added", "1"},
                             {"General", "Profile", "Bob"}, {section, key, value + "2"}};
    // The changes name the row's key twice and add keys and sections. For the row "new section at
    // the end" both ways must give the old text, then [Video] with Height=600, Width=22 and
    // Added=1, then [General] with Profile=Bob. Width ends as 22 because the later change, "2"
    // with another "2" behind it, wins, but it stays where the first change put it.
    QCOMPARE(SavedAtOnce(m_path, before, changes), WrittenKeyByKey(m_path, before, changes));
}

// Layout of a file that grows from nothing: sections stand in the order of their first write, and
// keys in their order within the section.
void TestIniFile::firstWritesSetTheOrder()
{
    // A settings dialog's OK on a new file, then PLAY.
    TIniFile ini(m_path);
    ini.WriteInteger("Audio", "SoundVolume", 500);
    ini.WriteInteger("Video", "Effects", 0);
    ini.WriteInteger("Video", "DamageCars", 1);
    ini.WriteString("Player1", "InputType", "Keyboard");
    ini.WriteString("Player2", "InputType", "Joystick");
    // [Video] already exists and two other sections follow it, so these keys must go back into the
    // middle of the file, after DamageCars, and not into a second [Video] at the end.
    ini.WriteInteger("Video", "Width", 1024);
    ini.WriteInteger("Video", "Height", 768);
    ini.WriteInteger("Video", "Depth", -16);
    ini.WriteString("General", "Profile", "Bob");
    QCOMPARE(ReadBytes(m_path),
             Begun("[Audio]\nSoundVolume=500\n"
                   "[Video]\nEffects=0\nDamageCars=1\nWidth=1024\nHeight=768\nDepth=-16\n"
                   "[Player1]\nInputType=Keyboard\n"
                   "[Player2]\nInputType=Joystick\n"
                   "[General]\nProfile=Bob\n"));
    // The same as the two commands save it: OK's keys at once, then PLAY's.
    const QByteArray keyByKey = ReadBytes(m_path);
    // This run starts from an empty file, while the writes above started from none; both have to
    // end in the same bytes. The result is kept in a variable because the next call needs it as
    // its starting text.
    const QByteArray afterOk = SavedAtOnce(m_path, "", {{"Audio", "SoundVolume", "500"}, {"Video", "Effects", "0"},
                                                        {"Video", "DamageCars", "1"}, {"Player1", "InputType", "Keyboard"},
                                                        {"Player2", "InputType", "Joystick"}});
    QCOMPARE(SavedAtOnce(m_path, afterOk, {{"Video", "Width", "1024"}, {"Video", "Height", "768"},
                                           {"Video", "Depth", "-16"}, {"General", "Profile", "Bob"}}),
             keyByKey);
}

// Pairs a value with what a later read gives. The first four rows come back unchanged; blanks at
// the edges are stored but stripped on reading.
void TestIniFile::valueReadBackAsWritten_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("readBack");
    QTest::newRow("UTF-8 name") << QByteArray("J\xC3\xB6rg \xE2\x9C\x93") << QByteArray("J\xC3\xB6rg \xE2\x9C\x93");
    // In an 8-bit file the bytes of a value are passed through without decoding. FF FE means
    // UTF-16 at the very start of a file, and here it stands behind "[General]" and "Profile=".
    QTest::newRow("not UTF-8 at all") << QByteArray("\xFF\xFE-x") << QByteArray("\xFF\xFE-x");
    QTest::newRow("quotes stay") << QByteArray("\"Bob\"") << QByteArray("\"Bob\"");
    // Semicolon, brackets and further equals signs have a meaning at the start of a line or in a
    // key, not inside a value.
    QTest::newRow("semicolon and brackets") << QByteArray("a;[b]=c") << QByteArray("a;[b]=c");
    QTest::newRow("blanks around are lost on reading") << QByteArray("  Bob  ") << QByteArray("Bob");
}

void TestIniFile::valueReadBackAsWritten()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, readBack);
    TIniFile ini(m_path);
    ini.WriteString("General", "Profile", value);
    // A second key behind the first proves that the value ended where it should. A value that ran
    // over its line, or a second write that damaged the first, would show in one of the two reads
    // below.
    ini.WriteString("General", "After", "1");
    QCOMPARE(ini.ReadString("General", "Profile", "<default>"), readBack);
    QCOMPARE(ini.ReadString("General", "After", "<default>"), QByteArray("1"));
}

// Names and values that would change the structure of the file if they were stored as given. They
// have to be refused, not escaped or shortened.
void TestIniFile::structureChangingWritesAreRefused_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    // Written as it stands, this would end the Profile line and open a second [Video] section with
    // a key of its own.
    QTest::newRow("line feed in value") << QByteArray("General") << QByteArray("Profile") << QByteArray("Bob\n[Video]\nWidth=1");
    QTest::newRow("carriage return in value") << QByteArray("General") << QByteArray("Profile") << QByteArray("Bob\rX=1");
    // The length is given because a byte array made from the literal alone would end at the NUL
    // and hold just "Bob". The eight bytes are three letters, the NUL and four letters.
    QTest::newRow("NUL in value") << QByteArray("General") << QByteArray("Profile") << QByteArray("Bob\0tail", 8);
    QTest::newRow("line feed in key") << QByteArray("General") << QByteArray("Pro\nfile") << QByteArray("x");
    // Stored, the line would be "Pro=file=x" and read back as key "Pro" with the value "file=x",
    // so the name asked for could not be found again.
    QTest::newRow("equals sign in key") << QByteArray("General") << QByteArray("Pro=file") << QByteArray("x");
    QTest::newRow("line feed in section") << QByteArray("Gen\neral") << QByteArray("Profile") << QByteArray("x");
}

void TestIniFile::structureChangingWritesAreRefused()
{
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    TIniFile ini(m_path);
    // A successful write comes first, so that there is a file whose bytes can be compared after
    // the refusal.
    ini.WriteInteger("Video", "Width", 800);
    const QByteArray before = ReadBytes(m_path);
    try {
        ini.WriteString(section, key, value);
        QFAIL("the write was not refused");
    } catch (const EIniFileException& e) {
        // Only the start of the message is compared, as the reason behind it depends on which
        // character was refused and where. failedSaveWritesNoKey checks one of these reasons in
        // full.
        QVERIFY2(e.Message().startsWith("Unable to write to " + QDir::toNativeSeparators(m_path) + ": "), qPrintable(e.Message()));
    }
    QCOMPARE(ReadBytes(m_path), before);
}

// Two paths at which no file can be written. The reason is taken from SystemSays, so the rows hold
// on each platform with that system's own wording.
void TestIniFile::refusedByTheFileSystem_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<bool>("makeFolderThere");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder") << QString("missing/launcher.ini") << false << SystemSays(Error::PathNotFound);
    QTest::newRow("folder in the file's place") << QString("launcher.ini") << true << SystemSays(Error::IsFolder);
}

// Making the object does not report the problem; the write does. The message names the path and
// ends with the system's reason.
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
        QCOMPARE(e.Message(), "Unable to write to " + QDir::toNativeSeparators(path) + ": " + reason);
    }
    // Nothing was put in place of what was there: the folder is still a folder, and the path in
    // the missing folder still does not exist.
    QCOMPARE(QFileInfo(path).isDir(), makeFolderThere);
    QVERIFY(!QFileInfo(path).isFile());
    // rmdir takes empty folders only, so this also shows that the failed write left nothing
    // inside.
    if (makeFolderThere)
        QVERIFY(QDir().rmdir(path));
}

// A read-only file must be refused even where the folder would let a new file be renamed over it.
// Replacing it would succeed without the file's own permission ever being asked.
void TestIniFile::readOnlyFileStaysUnchanged()
{
#ifdef Q_OS_WIN
    // The file's read-only attribute: Windows refuses to write it, replace it
    // or delete it, for every user.
    const QByteArray before("[Video]\nWidth=640\n");
    WriteBytes(m_path, before);
    QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // The outcome is kept and compared later. The attribute has to be lifted first, or a failed
    // comparison would end the test with a file that cannot be deleted.
    QByteArray result("written");
    try {
        TIniFile(m_path).WriteString("Video", "Width", "800");
    } catch (const EIniFileException& e) {
        result = e.Message().toUtf8();
    }
    QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(result, RefusalOf(m_path, SystemSays(Error::AccessDenied)));
    QCOMPARE(ReadBytes(m_path), before);
    QCOMPARE(Entries(m_dir.path()), QStringList{"launcher.ini"});
#else
    // The folder lets anyone create files, so only the file's own
    // permission stands between the write and a rename over it.
    QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7777)));
    const QByteArray before("[Video]\nWidth=640\n");
    WriteBytes(m_path, before);
    // Qt's permission flags use one hex digit each for owner, current user, group and others, with
    // read 4, write 2 and execute 1. The folder's 0x7777 above is thus open to all, while this
    // file may be read by all and written by none.
    QVERIFY(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // The write runs as nobody because root passes over permission bits and would not be refused.
    QCOMPARE(WriteInChild(m_path, "Video", "Width", "800", {.asNobody = true}), RefusalOf(m_path, "Permission denied"));
    QCOMPARE(ReadBytes(m_path), before);
    QCOMPARE(Entries(m_dir.path()), QStringList{"launcher.ini"});
    // m_dir serves all the tests, so the folder goes back to its owner's rights alone before the
    // next one uses it.
    QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
#endif
}

// Each row sets a size limit that the new text passes, and expects the old file unchanged or,
// where there was none, no file at all.
void TestIniFile::failedWriteLeavesFileWhole_data()
{
    QTest::addColumn<QByteArray>("before");  // empty: no file
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("sizeLimit");
    QTest::addColumn<bool>("inPlace");       // as nobody in a read-only folder

    // This text is 40 bytes long. With 100 letters in place of "Bob" it would be 40 - 3 + 100 =
    // 137 bytes, past the limit of 60, while the old 40 bytes fit under it.
    const QByteArray small("[Video]\nWidth=640\n[General]\nProfile=Bob\n");
    // At 293 bytes this file already exceeds the limit of 100 when it is laid down, which works
    // because the limit holds in the child alone. Writing "A" for "Bob" makes it 291 bytes,
    // shorter than before and still too long for a new file.
    const QByteArray large("; " + QByteArray(250, 'c') + "\n[Video]\nWidth=640\n[General]\nProfile=Bob\n");
    // "[General]" with its line feed fills the ten bytes allowed, so the write stops before the
    // key. An unfinished launcher.ini must not remain.
    QTest::newRow("new file past the limit") << QByteArray() << QByteArray("Amy") << 10 << false;
    QTest::newRow("growing past the limit") << small << QByteArray(100, 'x') << 60 << false;
    QTest::newRow("shorter, still past the limit") << large << QByteArray("A") << 100 << false;
    // Here the file itself is overwritten, so the failure comes after part of the new text is in
    // it. The old bytes have to be put back, and at 40 bytes they fit under the limit of 60.
    QTest::newRow("in place, growing past the limit") << small << QByteArray(100, 'x') << 60 << true;
}

void TestIniFile::failedWriteLeavesFileWhole()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no file size limit to make a write fail");
#else
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, value);
    QFETCH(int, sizeLimit);
    QFETCH(bool, inPlace);
    // A folder of the row's own, since its rights are changed and its entries are listed at the
    // end.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("launcher.ini");
    if (!before.isEmpty())
        WriteBytes(path, before);
    // The file may be written by anyone, but the folder takes no new entries. Nobody can then
    // neither make a temporary file nor rename one, which leaves rewriting in place as the one way
    // to save.
    if (inPlace) {
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x6666)));
        QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7555)));
    }

    const QByteArray result = WriteInChild(path, "General", "Profile", value,
                                           {.asNobody = inPlace, .fileSizeLimit = rlim_t(sizeLimit)});

    // The rights come back before the first comparison. A failed check returns at once, and the
    // temporary folder could then not be emptied by an ordinary user.
    QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7700)));
    QCOMPARE(result, RefusalOf(path, "File too large"));
    // ReadBytes gives "<missing>" for a file that does not exist, which sets it apart from an
    // empty one.
    QCOMPARE(ReadBytes(path), before.isEmpty() ? QByteArray("<missing>") : before);
    // The temporary file of the failed save must be gone too.
    QCOMPARE(Entries(folder.path()), before.isEmpty() ? QStringList() : QStringList{"launcher.ini"});
#endif
}

// Each row names a condition under which a new file cannot, or should not, take the old one's
// place, and the save has to succeed all the same by writing into the file. The condition's
// wording is used as a switch in the test: it looks for the ending "folder" and the beginning "no
// ".
void TestIniFile::writtenInPlace_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");
    // What keeps a new file from taking the old one's place.
    QTest::addColumn<QString>("condition");

#ifdef Q_OS_WIN
    // A new file would leave the other name with the old text.
    QTest::newRow("a file with a second name") << QByteArray("[Video]\r\nWidth=640\r\nHeight=480\r\n") << QByteArray("8")
                                               << QByteArray("[Video]\r\nWidth=8\r\nHeight=480\r\n") << "hard link";
    // The game, an editor or a virus scanner holds the file open and lets
    // nobody remove or rename it, only read and write it.
    QTest::newRow("held open by another program") << QByteArray("[Video]\r\nWidth=640\r\n") << QByteArray("1024")
                                                  << QByteArray("[Video]\r\nWidth=1024\r\n") << "held open";
#else
    // An administrator's game folder where the player may write only the
    // configuration file itself.
    QTest::newRow("same length") << QByteArray("[Video]\nWidth=640\n") << QByteArray("800")
                                 << QByteArray("[Video]\nWidth=800\n") << "read-only folder";
    // The old text has 31 bytes and the new one 27. Without the cut the last four bytes of the old
    // text would stay behind the new one.
    QTest::newRow("shorter: cut to its length") << QByteArray("[Video]\nWidth=64000\nHeight=480\n") << QByteArray("8")
                                               << QByteArray("[Video]\nWidth=8\nHeight=480\n") << "read-only folder";
    // The file also lacks a final line break, which a replaced value in another line must not add.
    QTest::newRow("longer") << QByteArray("[Video]\nWidth=640\nHeight=480") << QByteArray("1024000")
                            << QByteArray("[Video]\nWidth=1024000\nHeight=480") << "read-only folder";
    // The folder takes new files, but a new file would not be root's.
    QTest::newRow("another user's file in a shared folder") << QByteArray("[Video]\nWidth=640\n") << QByteArray("1024")
                                                          << QByteArray("[Video]\nWidth=1024\n") << "shared folder";
    // A new file would leave the other name with the old text.
    QTest::newRow("a file with a second name") << QByteArray("[Video]\nWidth=640\nHeight=480\n") << QByteArray("8")
                                               << QByteArray("[Video]\nWidth=8\nHeight=480\n") << "hard link";
    // A file mounted on its own (containers, sandboxes) cannot be moved over.
    QTest::newRow("a bind-mounted file") << QByteArray("[Video]\nWidth=640\n") << QByteArray("1024")
                                         << QByteArray("[Video]\nWidth=1024\n") << "bind mount";
    // No inode, or no room, for a second copy; the file's own room will do.
    const QByteArray padding("; " + QByteArray(7000, 'p') + "\n");
    // The small file system gets two inodes, one for its root folder and one for launcher.ini, so
    // making a temporary file fails at once.
    QTest::newRow("no inode for a new file") << QByteArray("[Video]\nWidth=640\n") << QByteArray("800")
                                             << QByteArray("[Video]\nWidth=800\n") << "no inode";
    // The padding makes the file 7021 bytes. With memory pages of 4 KB that takes two pages, all
    // of the 8 KB the file system is given, so a temporary file could be made but not filled.
    QTest::newRow("no room for a new file") << padding + "[Video]\nWidth=640\n" << QByteArray("800")
                                            << padding + "[Video]\nWidth=800\n" << "no room";
#endif
}

// Sets up the row's condition, saves once, and checks three things: the text is right, nothing was
// left beside the file, and it is still the same file with its owner and other names.
void TestIniFile::writtenInPlace()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);
    QFETCH(QString, condition);
#ifdef Q_OS_WIN
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("launcher.ini");
    const QString other = folder.filePath("other.ini");
    WriteBytes(path, before);
    // Stays at this value in the hard link row, where no handle is opened, and so tells the
    // cleanup below whether there is one to close.
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (condition == "hard link")
        QVERIFY(MakeHardLink(path, other));
    else
        holder = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QByteArray result("written");
    try {
        TIniFile(path).WriteString("Video", "Width", value);
    } catch (const EIniFileException& e) {
        result = e.Message().toUtf8();
    }
    // Closed before the first comparison, because a failed one returns and the open handle would
    // keep the temporary folder from being removed.
    if (holder != INVALID_HANDLE_VALUE)
        CloseHandle(holder);
    QCOMPARE(result, QByteArray("written"));
    QCOMPARE(ReadBytes(path), after);
    if (condition == "hard link") {
        // Both names lead to one file, so the other name must show the new text. After a
        // replacement it would still show the old one.
        QCOMPARE(ReadBytes(other), after);
        QCOMPARE(Entries(folder.path()), QStringList({"launcher.ini", "other.ini"}));
    } else {
        QCOMPARE(Entries(folder.path()), QStringList{"launcher.ini"});
    }
#else
    // "read-only folder" and "shared folder" are the conditions that end this way. In both the
    // test process lays the file down as root and the child writes as nobody.
    const bool asNobody = condition.endsWith("folder");
    const bool mounts = condition == "bind mount" || condition.startsWith("no ");
    // The hard link row needs no special rights and still runs for an ordinary user.
    if (geteuid() != 0 && (asNobody || mounts))
        QSKIP("needs root to write as another user or to mount");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // A file system of its own is mounted on a folder in the child.
    const QString home = condition.startsWith("no ") ? folder.filePath("small") : folder.path();
    const QString path = home + "/launcher.ini";
    const QString other = folder.filePath("other.ini");
    // For the two "no ..." rows just the folder is made here. The child mounts a file system over
    // it, which would hide a file laid down now, so the child writes the starting text itself.
    if (condition.startsWith("no "))
        QVERIFY(QDir().mkpath(home));
    else
        WriteBytes(path, before);
    if (asNobody) {
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x6666)));
        // In the read-only folder (0555) nobody can add entries. In the shared one (0777) a new
        // file could be made and renamed, but it would belong to nobody and not to root, so the
        // save should still write into the old file.
        QVERIFY(QFile::setPermissions(folder.path(),
                                      QFileDevice::Permissions(condition == "read-only folder" ? 0x7555 : 0x7777)));
    }
    if (condition == "hard link")
        QVERIFY(MakeHardLink(path, other));
    // The file that is going to be mounted over launcher.ini needs the starting text as well,
    // because the save reads and writes this one through the other's name.
    if (condition == "bind mount")
        WriteBytes(other, before);

    // The file as the child left it, and what lay beside it.
    const QByteArray result = ChildProcess::Run(
        [&] {
            // The mounts are made inside the child, so they vanish with it and the test needs no
            // unmounting, even when the save fails.
            if (mounts && !PrivateMounts())
                return QByteArray("<no mounts>");
            if (condition == "bind mount"
                && mount(QFile::encodeName(other).constData(), QFile::encodeName(path).constData(), nullptr, MS_BIND,
                         nullptr) != 0)
                return QByteArray("<no mounts>");
            if (condition.startsWith("no ")) {
                const char* options = condition == "no inode" ? "nr_inodes=2" : "size=8k";
                if (mount("tmpfs", QFile::encodeName(home).constData(), "tmpfs", 0, options) != 0)
                    return QByteArray("<no mounts>");
                // The file object ends with this block, which closes it and brings its buffered
                // bytes into the file system before TIniFile opens the path.
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly) || file.write(before) != before.size())
                    return QByteArray("<not laid out>");
            }
            try {
                TIniFile(path).WriteString("Video", "Width", value);
            } catch (const EIniFileException& e) {
                return e.Message().toUtf8();
            }
            // Text and folder listing are read while the child still runs, because its mounts
            // cannot be seen from the parent. The two are joined by a bar, for example the new
            // text, "|" and "launcher.ini".
            return ReadBytes(path) + "|" + Entries(home).join(',').toUtf8();
        },
        {.asNobody = asNobody});

    QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7700)));
    // Some systems refuse mounts even to root. That is a missing condition and not a failed save,
    // so the row is skipped.
    if (result == "<no mounts>")
        QSKIP("this system lets no process mount a file system of its own");
    const bool twoNames = condition == "hard link" || condition == "bind mount";
    const QByteArray beside = twoNames ? "launcher.ini,other.ini" : "launcher.ini";
    QCOMPARE(result, after + "|" + beside);
    // The child wrote as nobody, so a file made anew would be nobody's. Owner and group 0 and the
    // mode 0666 show that root's file was written into.
    if (asNobody) {
        const struct stat info = StatOf(path);
        QCOMPARE(info.st_uid, uid_t(0));
        QCOMPARE(info.st_gid, gid_t(0));
        QCOMPARE(info.st_mode & 07777, mode_t(0666));
    }
    // The other name holds the new text too; the mounted file took it for
    // the name it was mounted on.
    if (twoNames)
        QCOMPARE(ReadBytes(other), after);
    // Equal inode numbers show that the two names still lead to one file, not to two files with
    // the same text.
    if (condition == "hard link")
        QCOMPARE(StatOf(other).st_ino, StatOf(path).st_ino);
#endif
}

// A write in place that makes the file shorter first fills the rest of the old length with blank
// lines and then cuts the file. The middle column is the state between the two steps, which has to
// read as the new text already.
void TestIniFile::killedBeforeTheCutReadsAsNew_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("killed");  // the new text, blank lines up to the old length
    QTest::addColumn<QByteArray>("after");   // after the whole write
    // One byte behind the 16-bit units gives the file an odd length. It belongs to no character
    // and has to be kept.
    const QByteArray tail("\x41");
    // The old text has 34 bytes and the new one 32, so two line feeds fill the gap. In the UTF-16
    // rows two characters fewer are four bytes, which two line feeds of two bytes each fill
    // without shifting the units.
    QTest::newRow("8-bit") << QByteArray("[Video]\r\nWidth=64000\r\nHeight=480\r\n")
                           << QByteArray("[Video]\r\nWidth=800\r\nHeight=480\r\n\n\n")
                           << QByteArray("[Video]\r\nWidth=800\r\nHeight=480\r\n");
    // The blank lines keep to the 16-bit units; the odd byte stays last.
    QTest::newRow("UTF-16, an odd last byte") << Utf16("[Video]\r\nWidth=64000", true, tail)
                                              << Utf16("[Video]\r\nWidth=800\n\n", true, tail)
                                              << Utf16("[Video]\r\nWidth=800", true, tail);
    // The same filling with the bytes of each unit swapped: a line feed has to be written as 00 0A
    // here, or a reader would take it for another character.
    QTest::newRow("UTF-16 big-endian, an odd last byte") << Utf16("[Video]\r\nWidth=64000\r\n", false, tail)
                                                         << Utf16("[Video]\r\nWidth=800\r\n\n\n", false, tail)
                                                         << Utf16("[Video]\r\nWidth=800\r\n", false, tail);
}

void TestIniFile::killedBeforeTheCutReadsAsNew()
{
#ifdef Q_OS_WIN
    QSKIP("the writer is killed at a chosen call by the fault shim, which takes over POSIX calls only");
#else
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, killed);
    QFETCH(QByteArray, after);
    // A second name makes the write one in place; the writer is killed
    // between its write and the file's truncation.
    WriteBytes(m_path, before);
    const QString other = m_dir.filePath("other.ini");
    QFile::remove(other);
    QVERIFY(MakeHardLink(m_path, other));
    // One closure serves both runs, with and without the kill. Each run is a child process, so the
    // signal ends the child and leaves the test alive.
    auto write = [&](bool kill) {
        return ChildProcess::Run([&] {
            // Held in an optional so that the fault exists just when a kill is wanted, and
            // declared outside the if so that it is still armed when the write below reaches its
            // truncation.
            std::optional<FaultShim::Armed> fault;
            if (kill)
                fault.emplace(FaultShim::Fault{.call = FaultShim::Call::Ftruncate, .error = 0});
            TIniFile(m_path).WriteString("Video", "Width", "800");
            return QByteArray("written");
        });
    };
    // The child has no chance to return "written"; Run reports the signal that ended it. Any other
    // result would mean that the truncation was not reached.
    QCOMPARE(write(true), QByteArray("<signal 9>"));
    QCOMPARE(ReadBytes(m_path), killed);
    // The blank lines at the end are harmless to a reader, so the new value is found although the
    // save was not finished.
    QCOMPARE(TIniFile(m_path).ReadString("Video", "Width", "<default>"), QByteArray("800"));

    // Not killed, the write cuts the file and puts the odd byte back last.
    WriteBytes(m_path, before);
    QCOMPARE(write(false), QByteArray("written"));
    QCOMPARE(ReadBytes(m_path), after);
    QCOMPARE(ReadBytes(other), after);
    // init does not clear this name, so it is removed here; the removal at the start of the test
    // covers a row that failed before this line.
    QVERIFY(QFile::remove(other));
#endif
}

// One change among three cannot be stored, and the other two would be fine on their own. The save
// is all or nothing, so the file must not show the good ones either.
void TestIniFile::failedSaveWritesNoKey_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<KeyChanges>("changes");
    QTest::addColumn<int>("sizeLimit");  // 0: none
    QTest::addColumn<QString>("reason");

    const QByteArray file("[Video]\nWidth=640\nHeight=480\n[General]\nProfile=Bob\n");
    QTest::newRow("the first key refused")
        << file << KeyChanges{{"Video", "Wid\nth", "800"}, {"Video", "Height", "600"}, {"General", "Profile", "Amy"}}
        << 0 << "line breaks and NUL characters cannot be stored";
    // The refused key comes last, so a save that wrote keys as it went would already have changed
    // Width and Height.
    QTest::newRow("the last key refused")
        << file << KeyChanges{{"Video", "Width", "800"}, {"Video", "Height", "600"}, {"General", "Profile", "Amy\n[X]"}}
        << 0 << "line breaks and NUL characters cannot be stored";
#ifndef Q_OS_WIN
    // On Windows every byte is a letter of code page 1252.
    QTest::newRow("the third key not UTF-8 in a UTF-16 file")
        << Utf16("[Video]\r\nWidth=640\r\n", true)
        << KeyChanges{{"Video", "Width", "800"}, {"Video", "Height", "600"}, {"General", "Profile", "J\xF6rg"}} << 0
        << "only UTF-8 text can be stored in a UTF-16 file";
#endif
#ifndef Q_OS_WIN
    // Room for the first keys, not for the last one.
    QTest::newRow("no room for the last key")
        << file
        << KeyChanges{{"Video", "Width", "800"}, {"Video", "Height", "600"}, {"General", "Profile", QByteArray(40, 'z')}}
        << int(file.size() + 10) << "File too large";
#endif
}

void TestIniFile::failedSaveWritesNoKey()
{
    QFETCH(QByteArray, before);
    QFETCH(KeyChanges, changes);
    QFETCH(int, sizeLimit);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("launcher.ini");
    WriteBytes(path, before);
    // Collecting the changes and saving them both happen inside the try, so a refusal from either
    // step ends as text that can be compared.
    auto save = [&] {
        try {
            TIniFile(path).Save(ChangesOf(changes));
        } catch (const EIniFileException& e) {
            return e.Message().toUtf8();
        }
        return QByteArray("saved");
    };
#ifdef Q_OS_WIN
    Q_UNUSED(sizeLimit);
    const QByteArray result = save();
#else
    // Zero in the table means no limit. Where one is set it has to hold for the child alone, since
    // it would hit the test's own writes as well. For the last row it is 51 + 10 = 61 bytes,
    // enough for the two equally long numbers but not for the 88 bytes with the new profile.
    const QByteArray result = ChildProcess::Run(save, {.fileSizeLimit = sizeLimit > 0 ? rlim_t(sizeLimit) : RLIM_INFINITY});
#endif
    QCOMPARE(result, RefusalOf(path, reason));
    QCOMPARE(ReadBytes(path), before);
    QCOMPARE(Entries(folder.path()), QStringList{"launcher.ini"});
}

// Faults that arise after the file has already been touched. The message must then tell the real
// state: a damaged file may not pass for a whole one, and a save that took place may not be
// reported as failed.
void TestIniFile::faultsSaidAsTheyAre_data()
{
    QTest::addColumn<int>("call");         // FaultShim::Call
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");  // the error's text after the path; empty: saved
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("warning");  // on standard error; %P the path

    // In place (the file has a second name), the disk fills up after 16
    // bytes: the write fails half way, and so does putting the old bytes back.
    QTest::newRow("the restore fails too")
        << int(FaultShim::Call::Pwrite) << ENOSPC
        << "No space left on device; the file could not be restored and may be damaged"
        << QByteArray("[Video]\nWidth=100\nHeight=480\n") << "";
    // The new file is in place when the folder's sync fails: saved, and said
    // on standard error.
    QTest::newRow("the folder's sync fails after the rename")
        << int(FaultShim::Call::FsyncFolder) << EIO << "" << QByteArray("[Video]\nWidth=1024\nHeight=480\n")
        << "%P was written, but its folder could not be synced: Input/output error";
}

void TestIniFile::faultsSaidAsTheyAre()
{
#ifdef Q_OS_WIN
    QSKIP("the failing calls come from the fault shim, which takes over POSIX calls only");
#else
    QFETCH(int, call);
    QFETCH(int, error);
    QFETCH(QString, message);
    QFETCH(QByteArray, after);
    QFETCH(QString, warning);
    WriteBytes(m_path, "[Video]\nWidth=640\nHeight=480\n");
    const QString other = m_dir.filePath("other.ini");
    QFile::remove(other);
    // The second name forces the row into writing in place, where Pwrite is used. The other row
    // has to go through the rename, so it gets none.
    if (call == int(FaultShim::Call::Pwrite))
        QVERIFY(MakeHardLink(m_path, other));
    // Announces the warning with the real path filled in. Qt then keeps it out of the log and also
    // fails the test if it does not come.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning.replace("%P", m_path)));

    TIniFile ini(m_path);
    // Reading first makes the object hold a copy with 640. The last read of the test can then show
    // that a save renewed this copy.
    QCOMPARE(ini.ReadInteger("Video", "Width", 0), 640);
    QString raised;
    {
        // Armed for this block alone, so the reads after it meet a normal system. In the Pwrite
        // row 16 bytes get through, "[Video]", its line feed and "Width=10". They lie over the old
        // text, whose next byte is the last digit of 640, so the file says Width=100, a number
        // nobody wrote.
        const FaultShim::Armed fault({.call = FaultShim::Call(call), .error = error, .firstBytes = 16});
        try {
            ini.WriteInteger("Video", "Width", 1024);
        } catch (const EIniFileException& e) {
            raised = e.Message();
        }
    }

    // An empty message in the table means that no exception may come: a folder that could not be
    // synced does not undo a save.
    QCOMPARE(raised, message.isEmpty() ? QString() : "Unable to write to " + QDir::toNativeSeparators(m_path) + ": " + message);
    QCOMPARE(ReadBytes(m_path), after);
    // A save that happened is what the object reads from then on.
    if (message.isEmpty())
        QCOMPARE(ini.ReadInteger("Video", "Width", 0), 1024);
    QFile::remove(other);
#endif
}

// launcher.ini is a link in each row, and the save must follow it to the end and write there.
// Writing over the link would cut the player's file off from the place it is kept in.
void TestIniFile::linksStayLinks_data()
{
    QTest::addColumn<QString>("link");     // where launcher.ini leads, from its folder
    QTest::addColumn<QString>("chained");  // where that leads in turn, from its own folder; empty: no link
    QTest::addColumn<bool>("fileThere");
    QTest::newRow("to a file") << "real.ini" << "" << true;
    QTest::newRow("leading nowhere yet: the file is made") << "real.ini" << "" << false;
    // The second link's target is relative to its own folder: sub/next.ini leads to ../real.ini,
    // which is real.ini beside launcher.ini. Resolved from the first link's folder it would point
    // outside the temporary folder.
    QTest::newRow("through a link in another folder") << "sub/next.ini" << "../real.ini" << true;
    QTest::newRow("through a link in another folder, nowhere yet") << "sub/next.ini" << "../real.ini" << false;
}

void TestIniFile::linksStayLinks()
{
#ifdef Q_OS_WIN
    QSKIP("Windows makes no symbolic link without a privilege");
#else
    QFETCH(QString, link);
    QFETCH(QString, chained);
    QFETCH(bool, fileThere);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("launcher.ini");
    const QString target = folder.filePath("real.ini");
    // Made in every row, used or not, so that the list of entries at the end is the same for all
    // of them.
    QVERIFY(QDir().mkpath(folder.filePath("sub")));
    if (fileThere) {
        WriteBytes(target, "[Video]\nWidth=640\n");
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                                  | QFileDevice::WriteUser | QFileDevice::ReadGroup));
    }
    // The link text is passed on as it stands and may lead to something that does not exist yet,
    // so the order in which the links and the file are made does not matter.
    QCOMPARE(symlink(QFile::encodeName(link).constData(), QFile::encodeName(path).constData()), 0);
    if (!chained.isEmpty())
        QCOMPARE(symlink(QFile::encodeName(chained).constData(), QFile::encodeName(folder.filePath(link)).constData()), 0);

    TIniFile(path).WriteInteger("Video", "Width", 800);

    // The names that were links must still be links; the new text has to be found in the file
    // behind them.
    QVERIFY(QFileInfo(path).isSymLink());
    if (!chained.isEmpty())
        QVERIFY(QFileInfo(folder.filePath(link)).isSymLink());
    QCOMPARE(ReadBytes(target), QByteArray("[Video]\nWidth=800\n"));
    // The mask drops the owner's digit and keeps user, group and others, which gives 0x640 for the
    // rights set above. Where the save made the file there are no earlier rights to compare with.
    if (fileThere)
        QCOMPARE(int(QFile::permissions(target) & 0x0777), 0x640);
    QCOMPARE(Entries(folder.path()), QStringList({"launcher.ini", "real.ini", "sub"}));
#endif
}

// A launcher started once as root must not take the player's file away. A replacement made by root
// would be root's, so owner, group and rights have to be handed over to it.
void TestIniFile::rootKeepsTheOwner()
{
#ifdef Q_OS_WIN
    QSKIP("Windows keeps a file's owner and its security with the replacement itself");
#else
    if (geteuid() != 0)
        QSKIP("needs root");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("launcher.ini");
    WriteBytes(path, "[Video]\nWidth=640\n");
    // Owner and group both become nobody, who stands for the player here. With the mode 0640 set
    // next, the file could no longer be opened by nobody if either were lost.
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
#endif
}

// A save clears away the temporary file of an earlier one that was cut short, going by its exact
// name. Names that merely look alike belong to somebody else and must survive.
void TestIniFile::leftoverOfOursRemovedNothingElse()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("launcher.ini");
    WriteBytes(path, "[Video]\nWidth=640\n");
    // A write cut short left its temporary file; the others are not ours.
    const QStringList others{".launcher.ini.saving", "launcher.ini.aB3xYz", "launcher.ini.saving.1",
                             "launcher.ini~", "other.ini.saving"};
    // The content is cut in the middle of the file and has another width, so it would show in the
    // result if the save took it for the real file.
    WriteBytes(SafeFiles::SavingName(path), "[Video]\nWidth=1");
    for (const QString& other : others)
        WriteBytes(folder.filePath(other), other.toUtf8());

    TIniFile(path).WriteInteger("Video", "Width", 800);

    QCOMPARE(ReadBytes(path), QByteArray("[Video]\nWidth=800\n"));
    // launcher.ini is added and the list sorted, because Entries gives its names in sorted order.
    // The .saving name is left out on purpose: it should be gone.
    QStringList expected = others;
    expected << "launcher.ini";
    expected.sort();
    QCOMPARE(Entries(folder.path()), expected);
    // Each of these files holds its own name, so one that was overwritten or swapped with another
    // would be noticed, not just one that was deleted.
    for (const QString& other : others)
        QCOMPARE(ReadBytes(folder.filePath(other)), other.toUtf8());
}

// The same race for both ways of saving, since a lock that covers the rename would not by itself
// prove that rewriting in place is covered.
void TestIniFile::twoWritersLoseNothing_data()
{
    QTest::addColumn<bool>("inPlace");  // as nobody in a read-only folder
    QTest::newRow("replacing the file") << false;
    QTest::newRow("rewriting it in place") << true;
}

// Two writers add 60 keys each to one file. A save reads the file, adds its key and stores the
// whole text, so without a lock around all of that one writer would store a text read before the
// other's last key and so drop it.
void TestIniFile::twoWritersLoseNothing()
{
    QFETCH(bool, inPlace);
#ifndef Q_OS_WIN
    if (inPlace && geteuid() != 0)
        QSKIP("needs root to write as another user");
#endif
    // Two launchers saving at the same time, each write a new object as
    // the launcher's operations make them.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("launcher.ini");
    WriteBytes(path, "[General]\nProfile=TORVA\n");
#ifdef Q_OS_WIN
    // A second name keeps every write in place.
    const QString other = folder.filePath("other.ini");
    if (inPlace)
        QVERIFY(MakeHardLink(path, other));
#else
    if (inPlace) {
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x6666)));
        QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7555)));
    }
#endif
    auto writer = [&](char who) {
        // The path is captured by reference, as it outlives both writers. The letter is copied,
        // because it is a parameter that is gone by the time the returned closure runs.
        return [&path, who] {
            // The letter keeps the writers' keys apart, a0 to a59 and b0 to b59, so neither
            // overwrites a key of the other and each missing one is a lost save.
            for (int i = 0; i < 60; ++i)
                TIniFile(path).WriteInteger("Race", who + QByteArray::number(i), i);
            return QByteArray("done");
        };
    };
#ifdef Q_OS_WIN
    // Two threads: the lock is the system's, shared by every process and
    // thread that names the file.
    QByteArray firstResult;
    QByteArray secondResult;
    // An exception that left a thread's function would end the whole test program. It is turned
    // into text here and shows up in the comparison with "done".
    auto guarded = [](auto fn, QByteArray* result) {
        try {
            *result = fn();
        } catch (const EIniFileException& e) {
            *result = e.Message().toUtf8();
        }
    };
    std::thread a(guarded, writer('a'), &firstResult);
    std::thread b(guarded, writer('b'), &secondResult);
    // Both threads write to local variables of this function, so both have to end before the
    // results are read or the function returns.
    a.join();
    b.join();
#else
    // Both children are started before either is waited for; finishing the first one before
    // starting the second would leave nothing to race.
    const ChildProcess::Child first = ChildProcess::Start(writer('a'), {.asNobody = inPlace});
    const ChildProcess::Child second = ChildProcess::Start(writer('b'), {.asNobody = inPlace});
    const QByteArray firstResult = ChildProcess::Finish(first);
    const QByteArray secondResult = ChildProcess::Finish(second);
    QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7700)));
#endif

    QCOMPARE(firstResult, QByteArray("done"));
    QCOMPARE(secondResult, QByteArray("done"));
    const TIniFile ini(path);
    // Gathers all the lost keys instead of stopping at the first, so that a failure shows whether
    // single keys or whole stretches are gone. The default of -1 cannot be mistaken for a stored
    // number, as those run from 0 to 59.
    QStringList missing;
    for (const char who : {'a', 'b'})
        for (int i = 0; i < 60; ++i)
            if (ini.ReadInteger("Race", who + QByteArray::number(i), -1) != i)
                missing << QChar(who) + QString::number(i);
    QVERIFY2(missing.isEmpty(), qPrintable("lost: " + missing.join(' ')));
    QCOMPARE(ini.ReadString("General", "Profile", ""), QByteArray("TORVA"));
#ifdef Q_OS_WIN
    if (inPlace) {
        QCOMPARE(ReadBytes(other), ReadBytes(path));
        QVERIFY(QFile::remove(other));
    }
#endif
    QCOMPARE(Entries(folder.path()), QStringList{"launcher.ini"});
}

// An object reads the file once and answers from that copy, so the values one operation sees
// belong together even if another program saves in between.
void TestIniFile::readsUseTheObjectsCopy()
{
    WriteBytes(m_path, "[Video]\nWidth=800\nHeight=600\n");
    const TIniFile ini(m_path);
    QCOMPARE(ini.ReadInteger("Video", "Width", 640), 800);
    WriteBytes(m_path, "[Video]\nWidth=1024\nHeight=768\n");
    // The operation that began reading goes on with what it read...
    QCOMPARE(ini.ReadInteger("Video", "Width", 640), 800);
    // Height was not asked for before the file changed and still has its old value. The copy
    // therefore holds the whole file, not just the values already read.
    QCOMPARE(ini.ReadInteger("Video", "Height", 480), 600);
    // ...and the next operation sees the change.
    QCOMPARE(TIniFile(m_path).ReadInteger("Video", "Height", 480), 768);
}

// Writing is the opposite of reading here: it has to start from the file as it is now, not from
// the object's copy, or it would undo what others saved since.
void TestIniFile::writeReadsTheFileAgain()
{
    WriteBytes(m_path, "[Video]\nWidth=800\n");
    TIniFile ini(m_path);
    QCOMPARE(ini.ReadInteger("Video", "Width", 640), 800);
    // Stands for another program that adds a section after ini has read the file. The object's
    // copy knows nothing of [Net].
    WriteBytes(m_path, "[Video]\nWidth=800\n[Net]\nPort=4000\n");

    ini.WriteInteger("Video", "Width", 1024);

    QCOMPARE(ReadBytes(m_path), QByteArray("[Video]\nWidth=1024\n[Net]\nPort=4000\n"));
    // Reads after a write see the file as written.
    QCOMPARE(ini.ReadInteger("Video", "Width", 640), 1024);
    // This key came from outside and was not in the first copy, so finding it shows that the write
    // also renewed what the object reads from.
    QCOMPARE(ini.ReadInteger("Net", "Port", 0), 4000);
}

// Saving the same value again must not change the file. Blanks at the start of a value are the
// difficult part, because they look the same as the blanks that may stand after the equals sign.
void TestIniFile::repeatedWritesGiveSameBytes_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("value starting with blanks") << QByteArray("[General]\nProfile=Old\n") << QByteArray("  Bob")
                                                << QByteArray("[General]\nProfile=  Bob\n");
    // The new value has no blanks of its own, so the two that stood after the equals sign are kept
    // as the file's layout.
    QTest::newRow("old value after blanks") << QByteArray("[General]\nProfile=  Old\n") << QByteArray("Bob")
                                            << QByteArray("[General]\nProfile=  Bob\n");
    // The new value brings its own blank, which replaces the blank and the tab in the file. If
    // those were kept as well, each save would add one more blank to the line.
    QTest::newRow("both start with blanks") << QByteArray("[General]\nProfile = \tOld \n") << QByteArray(" Bob")
                                            << QByteArray("[General]\nProfile = Bob\n");
    QTest::newRow("value starting with a tab") << QByteArray("[General]\nProfile=Old\n") << QByteArray("\tBob")
                                               << QByteArray("[General]\nProfile=\tBob\n");
    QTest::newRow("value ending in blanks") << QByteArray("[General]\nProfile=Old\n") << QByteArray("Bob  ")
                                            << QByteArray("[General]\nProfile=Bob  \n");
    // A value of blanks alone is stored as it is and reads back as empty. On the second write
    // those blanks must not be kept as layout with two more added behind them.
    QTest::newRow("only blanks") << QByteArray("[General]\nProfile=Old\n") << QByteArray("  ")
                                 << QByteArray("[General]\nProfile=  \n");
    QTest::newRow("new key") << QByteArray("[General]\n") << QByteArray(" Bob ")
                             << QByteArray("[General]\nProfile= Bob \n");
}

// Writes the value twice, each time through a new object that has to read the line back from the
// file, and expects the same bytes after both.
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
    // Blanks at the edges are in the file but not in the answer, as reading strips them on both
    // sides.
    QCOMPARE(TIniFile(m_path).ReadString("General", "Profile", "<default>"), value.trimmed());
}

// A UTF-16 file has to answer like an 8-bit one, with names compared regardless of case, blanks
// stripped and line ends recognised. The value is handed out in the system's 8-bit encoding.
void TestIniFile::utf16Reads_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");
    // One character that takes two UTF-16 units and four UTF-8 bytes, so a limit counted in units
    // or in bytes gives another result than one counted in characters.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::newRow("little-endian, CR LF") << Utf16("[Video]\r\nWidth=800\r\nHeight=600\r\n", true)
                                          << QByteArray("Width") << QByteArray("800");
    QTest::newRow("big-endian") << Utf16("[Video]\r\nWidth=800\r\n", false) << QByteArray("Width") << QByteArray("800");
    QTest::newRow("names in other case, blanks") << Utf16("[ video ]\r\n width = 800 \r\n", true)
                                                 << QByteArray("Width") << QByteArray("800");
    QTest::newRow("lone CR lines") << Utf16("[Video]\rDepth=16\rWidth=800\r", true) << QByteArray("Width")
                                   << QByteArray("800");
#ifdef Q_OS_WIN
    // The game's ANSI functions give the value in the ANSI code page (1252
    // here).
    QTest::newRow("value in the code page") << Utf16(QString::fromUtf8("[Video]\nName=J\xC3\xB6rg\n"), true)
                                            << QByteArray("Name") << QByteArray("J\xF6rg");
    QTest::newRow("cut to 2047 characters")
        << Utf16("[Video]\nName=" + QString(3000, QChar(0xF6)) + "\n", true) << QByteArray("Name")
        << QByteArray("\xF6").repeated(2047);
    QTest::newRow("a surrogate pair is one character")
        << Utf16("[Video]\nName=" + emoji.repeated(3000) + "\n", true) << QByteArray("Name")
        << SystemText::Encode(emoji.repeated(2047));
#else
    QTest::newRow("value as UTF-8") << Utf16(QString::fromUtf8("[Video]\nName=J\xC3\xB6rg \xE2\x9C\x93\n"), true)
                                    << QByteArray("Name") << QByteArray("J\xC3\xB6rg \xE2\x9C\x93");
    // The limit applies before the conversion: 2047 characters of two bytes each give 4094 bytes.
    // A cut at 2047 bytes would end in the middle of a character.
    QTest::newRow("cut to 2047 characters, not bytes")
        << Utf16("[Video]\nName=" + QString(3000, QChar(0xF6)) + "\n", true) << QByteArray("Name")
        << QByteArray("\xC3\xB6").repeated(2047);
    // 2047 pairs are 4094 units in the file and 8188 bytes in the answer. Counting units would
    // stop after 1023 pairs and a half.
    QTest::newRow("a surrogate pair is one character")
        << Utf16("[Video]\nName=" + emoji.repeated(3000) + "\n", true) << QByteArray("Name")
        << QByteArray("\xF0\x9F\x98\x80").repeated(2047);
#endif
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

// The file keeps its encoding: byte order, mark and even bytes that are not valid text must come
// back unchanged, with nothing but the edited line different.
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
#ifdef Q_OS_WIN
    // Values are the ANSI code page's text (1252 here), as the game's ANSI
    // functions take them: bytes C3 A9 are two letters of it, not one.
    QTest::newRow("new section, value from the code page")
        << true << "[A]\r\nx=1" << QByteArray() << QByteArray("General") << QByteArray("Profile")
        << QByteArray("Jos\xE9 \xC3\xA9") << QString::fromUtf8("[A]\r\nx=1\r\n[General]\r\nProfile=Jos\xC3\xA9 \xC3\x83\xC2\xA9\r\n");
#else
    QTest::newRow("new section, value from UTF-8")
        << true << "[A]\r\nx=1" << QByteArray() << QByteArray("General") << QByteArray("Profile")
        << QByteArray("J\xC3\xB6rg \xF0\x9F\x98\x80") << QString::fromUtf8("[A]\r\nx=1\r\n[General]\r\nProfile=J\xC3\xB6rg \xF0\x9F\x98\x80\r\n");
#endif
    QTest::newRow("big-endian") << false << "[Video]\r\nWidth=640\r\n" << QByteArray() << QByteArray("Video")
                                << QByteArray("Width") << QByteArray("1024") << "[Video]\r\nWidth=1024\r\n";
    QTest::newRow("lone CR") << true << "[Video]\rWidth=640\r" << QByteArray() << QByteArray("Video")
                             << QByteArray("Depth") << QByteArray("16") << "[Video]\rWidth=640\rDepth=16\r";
    // A high surrogate and a low one with text between them, so neither has its partner. Passing
    // the text through UTF-8 and back would replace both, so this row holds the editor to leaving
    // untouched units alone.
    const QString lone = QString("; ") + QChar(0xD800) + " and " + QChar(0xDC00) + "\r\n";
    QTest::newRow("unpaired surrogates and an odd last byte kept")
        << true << lone + "[General]\r\nProfile=Bob\r\n" << QByteArray("\x41") << QByteArray("General")
        << QByteArray("Profile") << QByteArray("Amy") << lone + "[General]\r\nProfile=Amy\r\n";
    // The new section has to go in front of the stray byte. Added behind it, all the new units
    // would be shifted by one byte and unreadable.
    QTest::newRow("odd last byte stays last") << true << "[A]\r\n" << QByteArray("\x41") << QByteArray("B")
                                              << QByteArray("k") << QByteArray("v") << "[A]\r\n[B]\r\nk=v\r\n";
    // A file of two bytes has its encoding settled but holds no line end to copy, so the system's
    // own is used, as for an empty 8-bit file.
    QTest::newRow("only the mark: the system's line ends")
        << true << "" << QByteArray() << QByteArray("General") << QByteArray("Profile") << QByteArray("Bob")
        << QString::fromLatin1(Begun("[General]\nProfile=Bob\n"));
}

// Writes, writes again to show that the bytes settle, reads the value back, and then compares
// saving at once with writing key by key, all in the row's byte order.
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
    // Covers a repeated key, a key in a section that some rows lack, and a new section whose value
    // has to be converted to UTF-16.
    const KeyChanges changes{{section, key, value}, {"Video", "Width", "1024"}, {"New", "k", "J\xC3\xB6rg"},
                             {section, key, "v2"}};
    const QByteArray file = Utf16(before, littleEndian, beforeTail);
    QCOMPARE(SavedAtOnce(m_path, file, changes), WrittenKeyByKey(m_path, file, changes));
}

// The value must be converted for a UTF-16 file, and bytes that are not UTF-8 have no meaning to
// convert. Refusing them is better than storing replacement characters; in an 8-bit file such
// bytes are stored as they are.
void TestIniFile::utf16RefusesTextThatIsNotUtf8()
{
#ifdef Q_OS_WIN
    QSKIP("Every byte is a letter of the ANSI code page 1252: there is nothing to refuse");
#endif
    const QByteArray before = Utf16("[General]\r\nProfile=Bob\r\n", true);
    WriteBytes(m_path, before);
    // Three ways of not being UTF-8: bytes that cannot occur in it, a Latin-1 letter followed by
    // plain ones, and ED A0 80, which follows the three-byte pattern but stands for the surrogate
    // D800, which UTF-8 does not allow.
    for (const QByteArray& value : {QByteArray("\xFF\xFE-x"), QByteArray("J\xF6rg"), QByteArray("\xED\xA0\x80")}) {
        try {
            TIniFile(m_path).WriteString("General", "Profile", value);
            QFAIL(qPrintable("not refused: " + value.toHex()));
        } catch (const EIniFileException& e) {
            QVERIFY2(e.Message().startsWith("Unable to write to " + QDir::toNativeSeparators(m_path) + ": "), qPrintable(e.Message()));
        }
        QCOMPARE(ReadBytes(m_path), before);
    }
}

void TestIniFile::namedPipeReadsAsMissing()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no named pipe in a folder");
#else
    // Opening a named pipe for reading waits for a writer; the launcher
    // must start all the same.
    QCOMPARE(mkfifo(QFile::encodeName(m_path).constData(), 0666), 0);
    // Run in a child with a time limit, so that a read that waits for a writer ends as a failed
    // comparison and does not hang the whole test run.
    const QByteArray result = ChildProcess::Run([&] {
        return TIniFile(m_path).ReadString("General", "Profile", "TORVA");
    }, {.timeoutSeconds = 10});
    QCOMPARE(result, QByteArray("TORVA"));
    // Reading falls back to the default without an exception, but a write has to say why it cannot
    // be done. It gets the same time limit, as it must look at the path too.
    QCOMPARE(WriteInChild(m_path, "General", "Profile", "Bob", {.timeoutSeconds = 10}),
             RefusalOf(m_path, "Not a regular file"));
#endif
}

void TestIniFile::cutShortSaveComesBack_data()
{
    // The files beside launcher.ini as a save cut short may leave them:
    // "<missing>" for none. A replace moves the old file to .saving-old,
    // then the new one from .saving into place, then removes .saving-old;
    // ReplaceFileW's failures leave both under their own names, or the old
    // one under the backup name and the new one under .saving.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("savedOld");
    QTest::addColumn<QByteArray>("saving");
    QTest::addColumn<bool>("save");  // else read
    QTest::addColumn<QByteArray>("soundVolume");  // as read, or as the file holds after the save

    // The volume differs in each text, 123 in the old file, 9 in the finished new one and 7 in the
    // file in place, so the number read tells which of them was used.
    const QByteArray old("[Audio]\nSoundVolume=123\nMusicVolume=456\n");
    const QByteArray cut("[Audio]\nSoundVol");
    const QByteArray whole("[Audio]\nSoundVolume=9\nMusicVolume=456\n");
    const QByteArray inPlace("[Audio]\nSoundVolume=7\n");
    const QByteArray missing("<missing>");
    // Every state is tried with a read and with a save, since whichever comes first after the
    // interruption has to tidy up and both must reach the same result.
    for (const bool save : {false, true}) {
        // Puts "read" or "save" in front of the row's name, as Qt tells rows apart by their names.
        // The return type is written out because the caller streams the columns into Qt's own
        // object, not into a copy.
        auto row = [&](const char* name) -> QTestData& {
            return QTest::addRow("%s: %s", save ? "save" : "read", name);
        };
        row("cut inside the replace, the new file cut: the old one back") << missing << old << cut << save
                                                                           << QByteArray("123");
        row("cut inside the replace, the new file whole: the old one back") << missing << old << whole << save
                                                                             << QByteArray("123");
        // The backup alone, without a new file beside it, means that the replacement was finished
        // and launcher.ini went away later. Bringing it back would undo what the player did.
        row("a completed replace's backup, the file deleted by the player: not back")
            << missing << old << missing << save << QByteArray("<default>");
        row("a completed replace's backup beside the file: removed") << inPlace << old << missing << save
                                                                      << QByteArray("7");
        row("cut before the replace: the new file removed") << inPlace << missing << cut << save
                                                             << QByteArray("7");
        row("both leftovers beside the file: removed") << inPlace << old << whole << save << QByteArray("7");
        // There was no file before that save, so there is nothing to go back to. The unfinished
        // save is dropped although its text happens to be complete.
        row("a first save cut before its move: nothing there yet") << missing << missing << whole << save
                                                                    << QByteArray("<default>");
    }
}

// Lays the three files down, lets one read or one save meet them, and checks the values, the file
// itself and that both helper names are gone.
void TestIniFile::cutShortSaveComesBack()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, savedOld);
    QFETCH(QByteArray, saving);
    QFETCH(bool, save);
    QFETCH(QByteArray, soundVolume);
    // "<missing>" is a marker and not content: no file is made for it.
    auto lay = [](const QString& path, const QByteArray& bytes) {
        if (bytes != "<missing>")
            WriteBytes(path, bytes);
    };
    lay(m_path, file);
    lay(SafeFiles::SavedOldName(m_path), savedOld);
    lay(SafeFiles::SavingName(m_path), saving);
    // The old file comes back in just one situation: launcher.ini is gone while both the backup
    // and the new file are there. With any of the three different, the replacement was either not
    // begun or already complete.
    const bool restored = file == "<missing>" && savedOld != "<missing>" && saving != "<missing>";

    if (save) {
        TIniFile(m_path).WriteInteger("Video", "Width", 800);
        const TIniFile after(m_path);
        QCOMPARE(after.ReadString("Audio", "SoundVolume", "<default>"), soundVolume);
        QCOMPARE(after.ReadString("Video", "Width", "<default>"), QByteArray("800"));
        // MusicVolume is in the old file and was not part of this save, so finding 456 shows that
        // the recovery came before the edit. Had the save begun with an empty text, the key would
        // be lost.
        if (restored)
            QCOMPARE(after.ReadString("Audio", "MusicVolume", "<default>"), QByteArray("456"));
    } else {
        const TIniFile ini(m_path);
        QCOMPARE(ini.ReadString("Audio", "SoundVolume", "<default>"), soundVolume);
        // A recovered or a missing file is no reading problem, so there must be nothing to tell
        // the player.
        QVERIFY(ini.ReadError().isEmpty());
        // Put back, not only read; a file never made stays unmade.
        QCOMPARE(ReadBytes(m_path), restored ? savedOld : file);
    }
    // Checked for reads as well as saves: leftovers do not wait for the next save to be removed.
    QVERIFY(!QFile::exists(SafeFiles::SavingName(m_path)));
    QVERIFY(!QFile::exists(SafeFiles::SavedOldName(m_path)));
}

// Separates a file that is not there, which is normal on a first start and not worth a word, from
// one that exists but cannot be read, which the player should hear about.
void TestIniFile::unreadableFileIsSaid_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");  // empty: nothing to say
    QTest::newRow("missing file") << "missing" << QString();
    QTest::newRow("missing folder") << "missing folder" << QString();
    QTest::newRow("readable file") << "file" << QString();
    QTest::newRow("folder in the file's place") << "folder" << SystemSays(Error::IsFolder);
#ifndef Q_OS_WIN
    QTest::newRow("file the player may not read") << "not readable" << SystemSays(Error::AccessDenied);
    QTest::newRow("named pipe") << "pipe" << SafeFiles::NotRegularFile();
#endif
}

// Reading does not throw in any of these rows. The caller gets its default and can ask ReadError
// for the reason, and both are checked together here.
void TestIniFile::unreadableFileIsSaid()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QString path = m_path;
    if (kind == "missing folder")
        path = m_dir.filePath("gone/launcher.ini");
    if (kind == "file" || kind == "not readable")
        WriteBytes(path, "[Audio]\nSoundVolume=123\n");
    if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    // Value and error are joined by a bar, because a child process can return just one piece of
    // text. A readable file gives "123|" with nothing behind the bar.
    auto readInChild = [&](bool asNobody) {
        return ChildProcessOrHere(asNobody, [&] {
            const TIniFile ini(path);
            return ini.ReadString("Audio", "SoundVolume", "500") + "|" + ini.ReadError().toUtf8();
        });
    };
#ifndef Q_OS_WIN
    if (kind == "not readable") {
        // Root can read a file whatever its rights say, so the refusal needs a reader that is not
        // root, and starting one needs root.
        if (geteuid() != 0)
            QSKIP("needs root to read as another user");
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner | QFileDevice::ReadOwner));
    }
    if (kind == "pipe")
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0666), 0);
#endif
    const QByteArray got = readInChild(kind == "not readable");
    const QByteArray value = kind == "file" ? "123" : "500";
    // The full sentence is compared, since it promises the player that a save will keep the values
    // that could not be shown.
    const QByteArray said = reason.isEmpty() ? QByteArray()
                                             : ("Unable to read " + QDir::toNativeSeparators(path) + ": " + reason
                                                + ". Its values are shown as their defaults, and a save keeps the "
                                                  "file's own values of everything you leave unchanged.")
                                                   .toUtf8();
    QCOMPARE(got, value + "|" + said);
}

// Another program has the file open in a way that blocks it, once briefly and once for longer than
// the launcher is willing to wait.
void TestIniFile::heldFileIsWaitedFor_data()
{
    QTest::addColumn<bool>("letGo");  // within the wait, else only when told
    QTest::newRow("held for a moment") << true;
    QTest::newRow("held past the wait") << false;
}

void TestIniFile::heldFileIsWaitedFor()
{
    QFETCH(bool, letGo);
    const QByteArray bytes("[Audio]\nSoundVolume=123\n");
    WriteBytes(m_path, bytes);
    // With a time given the holder lets go by itself after 300 milliseconds. Without one it holds
    // on until Release, so the wait is sure to run out.
    FileHolder holder(m_path, letGo ? std::optional(std::chrono::milliseconds(300)) : std::nullopt);
    if (!holder.Holds())
        QSKIP("no other program can hold the file here (Linux: leases are off or not allowed)");

    // The read comes first, so it is the one that meets the held file in the short row; the save
    // follows after it. In the long row both run into the holder.
    const TIniFile ini(m_path);
    const QByteArray read = ini.ReadString("Audio", "SoundVolume", "500");
    QString saved = "saved";
    try {
        TIniFile(m_path).WriteInteger("Audio", "MusicVolume", 456);
    } catch (const EIniFileException& e) {
        saved = e.Message();
    }
    // Released before any check, as the comparisons below read the file themselves and a failed
    // one would return with the file still held.
    holder.Release();
    if (letGo) {
        QCOMPARE(read, QByteArray("123"));
        QCOMPARE(ini.ReadError(), QString());
        QCOMPARE(saved, QString("saved"));
        QCOMPARE(TIniFile(m_path).ReadString("Audio", "MusicVolume", "800"), QByteArray("456"));
    } else {
        QCOMPARE(read, QByteArray("500"));
        QVERIFY2(ini.ReadError().startsWith("Unable to read " + QDir::toNativeSeparators(m_path) + ": "
                                            + FileHolder::Reason() + ". "),
                 qPrintable(ini.ReadError()));
        QCOMPARE(saved, QString(RefusalOf(m_path, FileHolder::Reason())));
        // A save that gave up waiting must not have touched a byte.
        QCOMPARE(ReadBytes(m_path), bytes);
    }
}

// The lock's name is made from the path, so different spellings of one file have to lead to one
// name. Otherwise two launchers would each take a lock of their own and save over each other.
void TestIniFile::lockNamedAfterTheFinalPath()
{
#ifndef Q_OS_WIN
    QSKIP("the lock is the folder itself outside Windows");
#else
    // Two launchers that reach one file by different paths take one lock.
    const QString folder = m_dir.filePath("Long Folder Name");
    QVERIFY(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath("launcher settings.ini");
    WriteBytes(path, "[Video]\nWidth=800\n");
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    // Windows can give a long name a short second form with a tilde, such as LONGFO~1. The folder
    // and file names contain blanks and are long so that they get one.
    wchar_t shortPath[MAX_PATH];
    const DWORD n = GetShortPathNameW(native.c_str(), shortPath, MAX_PATH);
    // The call returns 0 on failure and the size it needs when the buffer is too small, so both
    // ends of the range have to be ruled out before the text is used.
    QVERIFY(n > 0 && n < MAX_PATH);
    const QString shortName = QString::fromWCharArray(shortPath, int(n));
    // If the short form were the same as the long one, the comparison below would prove nothing.
    QVERIFY2(shortName.compare(QDir::toNativeSeparators(path), Qt::CaseInsensitive) != 0, qPrintable(shortName));
    QCOMPARE(SafeFiles::LockName(shortName), SafeFiles::LockName(path));
    QCOMPARE(SafeFiles::LockName(path.toUpper()), SafeFiles::LockName(path));
    // The opposite check: one constant name for all files would pass the comparisons above, but it
    // would make unrelated files wait for each other.
    QVERIFY(SafeFiles::LockName(m_dir.filePath("other.ini")) != SafeFiles::LockName(path));
    // Through a junction or a link to the folder, where the system makes one.
    const QString link = m_dir.filePath("linked");
    // Making a folder link may need a right the user does not have. The case is then reported and
    // left out, and the test still counts the others.
    if (CreateSymbolicLinkW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(link).utf16()),
                            reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(folder).utf16()),
                            SYMBOLIC_LINK_FLAG_DIRECTORY)
        && QFile::exists(link + "/launcher settings.ini"))
        QCOMPARE(SafeFiles::LockName(link + "/launcher settings.ini"), SafeFiles::LockName(path));
    else
        qInfo("no folder link here: the junction's case was not tried");
#endif
}

void TestIniFile::lockHeldInEverySession()
{
#ifndef Q_OS_WIN
    QSKIP("the lock is the folder itself outside Windows");
#else
    // Another launcher, in another session or of another player, holds the
    // lock by its global name and changes the file meanwhile: a save waits
    // for it and keeps its change.
    WriteBytes(m_path, "[Video]\nWidth=800\n");
    const std::wstring name = SafeFiles::LockMutexName(m_path);
    // Names with this prefix are shared by all sessions of the machine. Without it each session
    // would have a lock of its own, and two players logged in at once would not see each other's.
    QVERIFY(name.rfind(L"Global\\", 0) == 0);
    // Two signals between the threads: held says that the other launcher owns the lock, release
    // tells it to go on. With them the order of events does not depend on timing.
    std::promise<void> held;
    std::promise<void> release;
    // A mutex belongs to the thread that took it and can be released by that thread alone, so
    // taking it, changing the file and letting go all happen in here.
    std::thread holder([&] {
        const HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
        held.set_value();
        release.get_future().wait();
        // Written while the lock is still held. If the waiting save had read the file before it
        // got the lock, its own text would not contain [Net] and would overwrite it.
        QFile file(m_path);
        if (file.open(QIODevice::WriteOnly))
            file.write("[Video]\nWidth=800\n[Net]\nPort=4000\n");
        file.close();
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    held.get_future().wait();
    // launch::async makes the save run on another thread at once. A deferred start would do
    // nothing until get, and the wait below would then not see a save that is held up.
    auto save = std::async(std::launch::async, [&] { TIniFile(m_path).WriteInteger("Video", "Height", 600); });
    // The save has had every chance to go ahead; it must still wait.
    const bool waited = save.wait_for(std::chrono::milliseconds(500)) == std::future_status::timeout;
    // The result of the wait is checked further down and not here: a failed check returns, and
    // leaving while the thread still waits for its signal would end the test program.
    release.set_value();
    holder.join();
    save.get();
    QVERIFY(waited);
    // Both changes are in the file: Height from the save and [Net] from the holder, which shows
    // that the save read the file after it had the lock.
    QCOMPARE(ReadBytes(m_path), QByteArray("[Video]\nWidth=800\nHeight=600\n[Net]\nPort=4000\n"));
#endif
}

// Decides, for an error of ReplaceFileW and the file's attributes, whether writing into the old
// file is still worth trying. It is where that file is in place and may be written.
void TestIniFile::inPlaceAfterReplaceRefused_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("attributes");  // the file's
    QTest::addColumn<bool>("inPlace");
#ifdef Q_OS_WIN
    const int plain = FILE_ATTRIBUTE_ARCHIVE;
    // A file that may be written but not removed: its own security or its
    // folder's denies the removal that the replacement needs.
    QTest::newRow("access denied") << int(ERROR_ACCESS_DENIED) << plain << true;
    // The same error as in the row above, but the attribute explains it: the player has protected
    // the file, and writing into it must not be tried as a way round.
    QTest::newRow("access denied: a read-only file") << int(ERROR_ACCESS_DENIED)
                                                     << int(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE) << false;
    // INVALID_FILE_ATTRIBUTES is what Windows gives when it cannot find the file's attributes.
    // With no file there, nothing can be written into.
    QTest::newRow("access denied: the file is gone") << int(ERROR_ACCESS_DENIED) << int(INVALID_FILE_ATTRIBUTES)
                                                     << false;
    // A program may forbid others to rename or delete the file and still let them write it, the
    // case that writtenInPlace tries with a real handle.
    QTest::newRow("held open by another program") << int(ERROR_SHARING_VIOLATION) << plain << true;
    QTest::newRow("disk full") << int(ERROR_DISK_FULL) << plain << true;
    QTest::newRow("old file could not be moved away") << int(ERROR_UNABLE_TO_REMOVE_REPLACED) << plain << true;
    QTest::newRow("file gone meanwhile") << int(ERROR_FILE_NOT_FOUND) << plain << false;
    QTest::newRow("new file could not be moved in") << int(ERROR_UNABLE_TO_MOVE_REPLACEMENT) << plain << false;
#endif
}

void TestIniFile::inPlaceAfterReplaceRefused()
{
#ifndef Q_OS_WIN
    QSKIP("ReplaceFileW is Windows' own");
#else
    QFETCH(int, error);
    QFETCH(int, attributes);
    QFETCH(bool, inPlace);
    // Tests the decision alone with numbers passed in, since most of these errors are hard to
    // bring about on a real disk.
    QCOMPARE(SafeFiles::InPlaceAfterReplaceFailed(DWORD(error), DWORD(attributes)), inPlace);
#endif
}

// The INI file lies beside the program and has its name, with the last extension exchanged for
// .ini or .ini added where there is none.
void TestIniFile::iniFileName_data()
{
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QString>("ini");
    QTest::newRow("no extension") << "/games/torva/launcher" << "/games/torva/launcher.ini";
    QTest::newRow("exe extension") << "/games/torva/Launcher.exe" << "/games/torva/Launcher.ini";
    // The dot belongs to a folder, so it does not start an extension. A search through the whole
    // path would give "/games/torva.ini".
    QTest::newRow("dot in a folder name") << "/games/torva.v2/launcher" << "/games/torva.v2/launcher.ini";
    QTest::newRow("only the final extension") << "/games/launcher.v2.bin" << "/games/launcher.v2.ini";
    // The leading dot counts as the start of the extension, so all of ".launcher" is exchanged and
    // the name left is ".ini".
    QTest::newRow("name starting with a dot") << "/games/.launcher" << "/games/.ini";
}

void TestIniFile::iniFileName()
{
    QFETCH(QString, exe);
    QFETCH(QString, ini);
    QCOMPARE(IniFileNameFor(exe), ini);
}

// Runs the tests with a core application and no graphical one, so they need no display. The
// generated file is included after it because the class with Q_OBJECT is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
