/*
 * Tests the profile store against real files: listing and ordering names, finding the current one,
 * making a profile from the template, deleting, and failures part way through a copy. Before each
 * data row init makes a fresh temporary game folder and moves into it, so the relative
 * data/profiles paths in the tests and in ProfileStore mean that folder; cleanup moves out again.
 * Most tests fill the folder, make a ProfileStore call, then compare both its result and what is
 * left on disk. Cases that could hang or need a process limit run in a child process and send
 * their result back as text.
 */
#include "ChildProcess.h"
#include "FaultShim.h"
#include "ProfileStore.h"
#include "SafeFiles.h"
#include "SystemText.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

using ProfileStore::Listing;
using namespace TestFiles;
using namespace Qt::StringLiterals;

namespace {

// What init writes into _Default.st. A new profile that reads back as these bytes must have been
// copied whole from the template.
const QByteArray TemplateBytes("template v1\n");

// The listed names' own bytes, in their order.
QList<QByteArray> Names(const Listing& listing)
{
    // Bytes are compared here rather than the shown text, because the byte name is what
    // ListProfiles matches against the configured current profile.
    QList<QByteArray> names;
    for (const ProfileStore::Profile& profile : listing.profiles)
        names << profile.name;
    return names;
}

// Everything in the profile folder, hidden entries included.
QStringList Entries()
{
    // The System filter is needed besides Hidden: without it Qt leaves out named pipes and links
    // that lead nowhere, and onlyARegularTemplateIsCopied puts both in place of the template.
    // Sorting by plain name gives the same order as QStringList::sort, which the tests use on
    // their expected lists.
    return QDir("data/profiles").entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                           QDir::Name);
}

// An outcome as one text, to come back from a child process.
QByteArray Described(const ProfileStore::Outcome& outcome)
{
    // The status is used as an index, so these words must stand in the order of the enumerators:
    // status 2 with the error "Is a directory" becomes "Failed: Is a directory". A status added to
    // the enum needs a word here too, or the index runs past the array.
    static const char* const names[] = {"Done", "Exists", "Failed"};
    return QByteArray(names[outcome.status]) + (outcome.error.isEmpty() ? "" : ": " + outcome.error.toUtf8());
}

} // namespace

// The slots share nothing but the current folder and m_game, and both are renewed for each data
// row, so the tests can run alone or in any order. A private slot with the _data ending supplies
// the rows for the slot of the same name.
class TestProfileStore : public QObject {
    Q_OBJECT

private slots:
    void init();
    // Moves out of the temporary folder before the next init deletes it; Windows refuses to remove
    // a folder that is some process's current one.
    void cleanup() { QVERIFY(QDir::setCurrent(m_home)); }

    void listing_data();
    void listing();
    void order_data();
    void order();
    void ntfsAgrees();
    void currentProfile_data();
    void currentProfile();
    void missingFolderListsNothing();
    void defaultProfile_data();
    void defaultProfile();
    void createProfile_data();
    void createProfile();
    void gameCanUse_data();
    void gameCanUse();
    void deleteProfile();
    void namesAsTheFileSystemSpellsThem();
    void copyCutShortLeavesNothing_data();
    void copyCutShortLeavesNothing();
    void onlyARegularTemplateIsCopied_data();
    void onlyARegularTemplateIsCopied();
    void leftoverCopyRemovedNothingElse();
    void heldTemplateIsWaitedFor_data();
    void heldTemplateIsWaitedFor();

private:
    // Read while the test object is built, before init first changes the current folder, so it
    // keeps the folder the program was started in.
    QString m_home = QDir::currentPath();
    // Owns the game folder on disk. Assigning a new one in init removes the previous folder with
    // its contents, and the last goes with the test object.
    std::unique_ptr<QTemporaryDir> m_game;
};

void TestProfileStore::init()
{
    m_game = std::make_unique<QTemporaryDir>();
    QVERIFY(m_game->isValid());
    QVERIFY(QDir::setCurrent(m_game->path()));
    QVERIFY(QDir().mkpath("data/profiles"));
    // Tests therefore start with the template in place and no other profile file. Those that need
    // it absent or of another kind remove or overwrite it themselves.
    WriteBytes("data/profiles/_Default.st", TemplateBytes);
}

void TestProfileStore::listing_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("template, hidden and other files left out")
        << QStringList{"TORVA.st", "Bob.st", ".hidden.st", "notes.txt", "st", "Bob.st.bak"} << QStringList{}
        << QStringList{"Bob", "TORVA"};
#ifdef Q_OS_WIN
    // As the system's own search matches "*.st".
    QTest::newRow("extension matched in any letter case")
        << QStringList{"Bob.ST", "Amy.St", "Cid.st"} << QStringList{} << QStringList{"Amy", "Bob", "Cid"};
#else
    // Linux file names differ by letter case, so Bob.ST and Amy.St are other files altogether and
    // just Cid.st counts as a profile.
    QTest::newRow("extension matched with its letter case")
        << QStringList{"Bob.ST", "Amy.St", "Cid.st"} << QStringList{} << QStringList{"Cid"};
#endif
#ifdef Q_OS_WIN
    // "_default.st" would be the template itself, names being case-blind.
    QTest::newRow("only the exact template name is left out")
        << QStringList{"_Default.st.st"} << QStringList{} << QStringList{"_Default.st"};
#else
    QTest::newRow("only the exact template name is left out")
        << QStringList{"_default.st", "_Default.st.st"} << QStringList{} << QStringList{"_default", "_Default.st"};
#endif
    // One ".st" is cut from the end and nothing else: "a.b.st" gives "a.b", and the blanks in "
    // spaced .st" stay part of the name. The blank, 0x20, also puts that name first.
    QTest::newRow("final extension only")
        << QStringList{"a.b.st", " spaced .st"} << QStringList{} << QStringList{" spaced ", "a.b"};
    // A folder whose name ends in .st is listed like a file, though DeleteProfileFile refuses it
    // (see deleteProfile). The leading dot hides .git.st just as it hides a file.
    QTest::newRow("folders are entries too")
        << QStringList{"Bob.st"} << QStringList{"Dir.st", ".git.st"} << QStringList{"Bob", "Dir"};
    QTest::newRow("only the template")
        << QStringList{} << QStringList{} << QStringList{};
    // Names the game cannot use are listed all the same, to be deleted.
#ifdef Q_OS_WIN
    // Windows makes no file of a device's name: only the quoted one exists.
    QTest::newRow("quoted names") << QStringList{"'Bob'.st"} << QStringList{} << QStringList{"'Bob'"};
#else
    // The expected order follows the first code unit: the quote is 0x27, C is 0x43 and N is 0x4E,
    // with com1.x compared as if in capitals.
    QTest::newRow("device names and quoted names")
        << QStringList{"NUL.st", "com1.x.st", "'Bob'.st"} << QStringList{} << QStringList{"'Bob'", "com1.x", "NUL"};
#endif
}

void TestProfileStore::listing()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, expected);
    for (const QString& f : files)
        WriteBytes("data/profiles/" + f, "x");
    for (const QString& d : folders)
        QVERIFY(QDir().mkpath("data/profiles/" + d));

    // No row makes a file called nobody, so the current index must be -1 in each of them.
    const Listing listing = ProfileStore::ListProfiles("nobody");
    QList<QByteArray> expectedBytes;
    for (const QString& e : expected)
        expectedBytes << QFile::encodeName(e);
    QCOMPARE(Names(listing), expectedBytes);
    QCOMPARE(listing.current, -1);
}

// NTFS's order, whatever order this file system keeps: the whole file
// names' UTF-16 code units, each upper-cased on its own, as numbers. The
// orders are the ones an NTFS volume lists (ntfsAgrees checks them there).
struct OrderCase {
    // Becomes the name of the data row in order.
    const char* row;
    QStringList names;  // made in this order
    QStringList expected;
    // Rows that leave this value out get true. False marks names that NTFS would take for one and
    // the same, which order skips on Windows and ntfsAgrees skips on the volume.
    bool oneNtfsFolder = true;  // NTFS holds them all in one folder
};

QList<OrderCase> OrderCases()
{
    // Two rows worked through. For "a b", "a-c" and "a" the second unit decides, and for the last
    // it is the dot of ".st": 0x20, 0x2D, 0x2E, so the shortest name comes last. For the signs,
    // zed counts as Z, 0x5A, which comes before [ (0x5B), _ (0x5F) and ~ (0x7E). In the last row
    // the names are equal once in capitals, and the expected order is then that of their plain
    // code units: BOB, Bob, bob.
    return {
        {"letter case ignored", {"TORVA", "Bob", "alice"}, {"alice", "Bob", "TORVA"}},
        {"signs between capitals and small letters", {"~t", "_x", "[a", "zed"}, {"zed", "[a", "_x", "~t"}},
        {"the extension counts", {"a", "a-c", "a b"}, {"a b", "a-c", "a"}},
        {"accented letters by their capital's code",
         {u"\u00DF"_s, u"\u00E9mile"_s, u"\u00C4rger"_s, u"Zo\u00EB"_s, u"Emma"_s},
         {u"Emma"_s, u"Zo\u00EB"_s, u"\u00C4rger"_s, u"\u00E9mile"_s, u"\u00DF"_s}},
        // Dotless i and long s have capitals whose small letters are others.
        {"letters NTFS does not upper-case",
         {u"\u017Fa"_s, u"\u0131x"_s, u"Sb"_s, u"Iy"_s},
         {u"Iy"_s, u"Sb"_s, u"\u0131x"_s, u"\u017Fa"_s}},
        {"Greek and Cyrillic",
         {u"\u0416\u0443\u043A"_s, u"\u0436\u0430"_s, u"\u0394elta"_s, u"\u03B42"_s},
         {u"\u03B42"_s, u"\u0394elta"_s, u"\u0436\u0430"_s, u"\u0416\u0443\u043A"_s}},
        // A character beyond 16 bits is two surrogate code units, which
        // come before U+E000 to U+FFFF.
        {"UTF-16 code units, not code points", {u"\uFF21z"_s, u"\U0001D49Cx"_s}, {u"\U0001D49Cx"_s, u"\uFF21z"_s}},
        // One Linux folder may hold them all; NTFS would refuse the second.
        {"names equal but for letter case", {"bob", "Bob", "BOB", "Al"}, {"Al", "BOB", "Bob", "bob"}, false},
    };
}

void TestProfileStore::order_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("expected");
    for (const OrderCase& c : OrderCases()) {
#ifdef Q_OS_WIN
        // The files could not all exist side by side here: writing Bob.st would reopen bob.st, and
        // the list would come out shorter than expected.
        if (!c.oneNtfsFolder)
            continue;
#endif
        QTest::newRow(c.row) << c.names << c.expected;
    }
}

void TestProfileStore::order()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, expected);
    for (const QString& name : names)
        WriteBytes("data/profiles/" + name + ".st", "x");
    // The configuration names the current profile in the system's code
    // page (UTF-8 outside Windows): a name that page cannot spell is one
    // the game cannot open, and never the current one.
    const std::optional<QByteArray> current = SystemText::EncodeExactly(expected.last());
    // When the last name cannot be encoded, "?" stands in for it. A Windows file name cannot
    // contain that character, so it matches no profile.
    const Listing listing = ProfileStore::ListProfiles(current.value_or(QByteArrayLiteral("?")));
    QStringList shown;
    for (const ProfileStore::Profile& profile : listing.profiles)
        shown << profile.shown;
    QCOMPARE(shown, expected);
    // The current profile is the last expected name, so its index is the count less one: 2 for
    // alice, Bob, TORVA. An index taken before sorting would show up here, since TORVA is the
    // first of that row to be made.
    QCOMPARE(listing.current, current ? int(expected.size()) - 1 : -1);
}

#ifndef Q_OS_WIN
namespace {

// An NTFS tool of ntfs-3g, which lie in sbin.
QString NtfsTool(const QString& name)
{
    // The search path is tried first. The sbin folders are often missing from an ordinary user's
    // path, hence the second search; an empty result means the tool is in neither place, and
    // ntfsAgrees then skips.
    QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin"}) : found;
}

QByteArray RunTool(const QString& tool, const QStringList& arguments)
{
    // Runs one tool to its end and returns its standard output. A tool that does not start, runs
    // over 60 seconds, crashes or exits with a code other than 0 gives "<failed>" instead, with
    // its error text sent out as a warning. Callers must compare with that word, since empty
    // output is a normal result for a quiet tool.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "C.UTF-8");  // names in and out as UTF-8
    process.setProcessEnvironment(environment);
    process.start(NtfsTool(tool), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s %s: %s", qPrintable(tool), qPrintable(arguments.join(' ')), process.readAllStandardError().constData());
        return "<failed>";
    }
    return process.readAllStandardOutput();
}

} // namespace
#endif

// A real NTFS volume, made and read by ntfs-3g's tools: its upcase table
// is NtfsUpcase's, unit for unit, and its folder lists the names of order
// in the order ListProfiles gives.
void TestProfileStore::ntfsAgrees()
{
#ifdef Q_OS_WIN
    QSKIP("the NTFS tools are ntfs-3g's, on Linux");
#else
    for (const char* tool : {"mkntfs", "ntfscp", "ntfsls", "ntfscat"})
        if (NtfsTool(tool).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (Debian's ntfs-3g)").arg(tool)));
    const QString volume = m_game->filePath("volume.img");
    {
        QFile image(volume);
        QVERIFY(image.open(QIODevice::WriteOnly));
        // Sets the size to 8 MiB without writing data. The inner block closes the file before
        // mkntfs opens it.
        QVERIFY(image.resize(8 << 20));
    }
    // Without --force mkntfs refuses to format an ordinary file, as it expects a block device.
    QVERIFY(RunTool("mkntfs", {"--quiet", "--fast", "--force", volume}) != "<failed>");

    const QByteArray table = RunTool("ntfscat", {volume, "$UpCase"});
    // One 16-bit entry for each of the 65536 code units, 131072 bytes in all. The size is checked
    // first because the loop below indexes the table without looking at its length; "<failed>"
    // would stop here as well.
    QCOMPARE(table.size(), 2 * 65536);
    int differing = 0;
    for (int unit = 0; unit < 65536; ++unit) {
        // The entries are little-endian, low byte first. For the letter a, unit 97, bytes 194 and
        // 195 are 0x41 and 0x00, which make 0x0041, the capital A. The casts to uchar matter where
        // char is signed: a byte such as 0xC4 would otherwise widen to a negative number and spoil
        // the high half.
        const char16_t onVolume = char16_t(uchar(table[2 * unit]) | uchar(table[2 * unit + 1]) << 8);
        // The counter goes up for each difference, but just the first ten are printed, so a wholly
        // wrong table does not flood the log and the total is still right.
        if (ProfileStore::NtfsUpcase(char16_t(unit)) != onVolume && ++differing <= 10)
            qWarning("U+%04X: the volume's table gives U+%04X, NtfsUpcase U+%04X", unit, onVolume,
                     ProfileStore::NtfsUpcase(char16_t(unit)));
    }
    QCOMPARE(differing, 0);

    // Every name of order's cases that one NTFS folder can hold, at once,
    // in the volume's root and in the profile folder.
    const QString content = m_game->filePath("content");
    WriteBytes(content, "x");
    QStringList names;
    for (const OrderCase& c : OrderCases())
        if (c.oneNtfsFolder)
            names << c.names;
    for (const QString& name : names) {
        // The same name goes to both places within one step, so the two folders hold the same set.
        // Their order of creation is that of the cases, not the sorted one, which leaves the
        // sorting to NTFS and to ListProfiles.
        QVERIFY(RunTool("ntfscp", {"--quiet", volume, content, "/" + name + ".st"}) != "<failed>");
        WriteBytes("data/profiles/" + name + ".st", "x");
    }
    QStringList onVolume;
    // The order of the lines is kept as ntfsls prints it, since that order is what is being
    // compared. Cutting three characters removes ".st" and leaves the name as ListProfiles shows
    // it.
    for (const QString& line : QString::fromUtf8(RunTool("ntfsls", {"--force", volume})).split('\n'))
        if (line.endsWith(".st"))
            onVolume << line.chopped(3);
    // Counted before the comparison, so that a name lost or merged on the volume is told apart
    // from a difference in order.
    QCOMPARE(onVolume.size(), names.size());

    QStringList listed;
    // The profile folder also holds init's _Default.st, which was never copied to the volume. The
    // two lists can match because ListProfiles leaves the template out.
    for (const ProfileStore::Profile& profile : ProfileStore::ListProfiles("TORVA").profiles)
        listed << profile.shown;
    QCOMPARE(listed, onVolume);
#endif
}

void TestProfileStore::currentProfile_data()
{
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<QByteArray>("expected");  // the name at the returned index, or empty
    QTest::newRow("exact name") << QByteArray("Bob") << QByteArray("Bob");
    // The match is by exact bytes, on Windows too, although the order of the list ignores letter
    // case.
    QTest::newRow("other letter case") << QByteArray("bob") << QByteArray();
    QTest::newRow("with the extension") << QByteArray("Bob.st") << QByteArray();
    QTest::newRow("blank around") << QByteArray("Bob ") << QByteArray();
    // The file name's own bytes: UTF-8 here, the ANSI code page on Windows.
    QTest::newRow("non-ASCII name") << QFile::encodeName(u"J\u00F6rg"_s) << QFile::encodeName(u"J\u00F6rg"_s);
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // The file _Default.st does exist, but it is not among the listed profiles, so it cannot be
    // the current one.
    QTest::newRow("the template") << QByteArray("_Default") << QByteArray();
}

void TestProfileStore::currentProfile()
{
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, expected);
    for (const QString& name : {u"TORVA.st"_s, u"Bob.st"_s, u"J\u00F6rg.st"_s, u"Zed.st"_s})
        WriteBytes("data/profiles/" + name, "x");
    const Listing listing = ProfileStore::ListProfiles(current);
    // Checked in each row, so that a current name that matches nothing still leaves the full list.
    QCOMPARE(listing.profiles.size(), size_t(4));
    if (expected.isEmpty())
        QCOMPARE(listing.current, -1);
    else
        QCOMPARE(listing.profiles.at(size_t(listing.current)).name, expected);
}

void TestProfileStore::missingFolderListsNothing()
{
    // Removes the template along with the folder. The missing folder must give an empty list and
    // no current profile rather than an error.
    QVERIFY(QDir("data").removeRecursively());
    const Listing listing = ProfileStore::ListProfiles("TORVA");
    QVERIFY(listing.profiles.empty());
    QCOMPARE(listing.current, -1);
}

void TestProfileStore::defaultProfile_data()
{
    QTest::addColumn<QString>("before");  // "file", "folder", "none", "no template"
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("missing: copied from the template") << "none" << TemplateBytes;
    // A present file with content of its own must come through start-up unchanged, or the player's
    // progress would be replaced by the template.
    QTest::newRow("present: kept") << "file" << QByteArray("progress");
    QTest::newRow("a folder of that name stays") << "folder" << QByteArray("<missing>");
    QTest::newRow("no template: nothing made") << "no template" << QByteArray("<missing>");
}

void TestProfileStore::defaultProfile()
{
    QFETCH(QString, before);
    QFETCH(QByteArray, expected);
    if (before == "file")
        WriteBytes("data/profiles/TORVA.st", "progress");
    if (before == "folder")
        QVERIFY(QDir().mkpath("data/profiles/TORVA.st"));
    if (before == "no template")
        QVERIFY(QFile::remove("data/profiles/_Default.st"));

    ProfileStore::EnsureDefaultProfile();

    QCOMPARE(ReadBytes("data/profiles/TORVA.st"), expected);
    // ReadBytes gives "<missing>" for a folder as well as for nothing at all, so this check is
    // what tells those two rows apart.
    QCOMPARE(QFileInfo("data/profiles/TORVA.st").isDir(), before == "folder");
}

void TestProfileStore::createProfile_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("existing");  // content of a file already there, or empty
    QTest::addColumn<bool>("created");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("folderSyncFails");  // after the copy took its name
    QTest::newRow("new name") << QByteArray("Amy") << QByteArray() << true << TemplateBytes << false;
    QTest::newRow("blanks kept in the file name") << QByteArray(" Amy ") << QByteArray() << true << TemplateBytes << false;
    QTest::newRow("non-ASCII name") << QFile::encodeName(u"J\u00F6rg"_s) << QByteArray() << true << TemplateBytes << false;
    QTest::newRow("existing file never replaced") << QByteArray("Amy") << QByteArray("wins=12") << false << QByteArray("wins=12") << false;
    // The leading dot hides the file from ListProfiles, yet creation does not refuse it; this row
    // fixes that behaviour.
    QTest::newRow("dot name is made though never listed") << QByteArray(".ghost") << QByteArray() << true << TemplateBytes << false;
#ifndef Q_OS_WIN
    // The profile is there: made, and the sync's failure said on standard error.
    QTest::newRow("the folder's sync fails after the move") << QByteArray("Amy") << QByteArray() << true << TemplateBytes << true;
#endif
}

void TestProfileStore::createProfile()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, existing);
    QFETCH(bool, created);
    QFETCH(QByteArray, expected);
    QFETCH(bool, folderSyncFails);
    // The name is in the file system's own bytes, so it has to be decoded the same way. Reading it
    // as UTF-8 would find another file under a Windows code page.
    const QString path = QFile::decodeName("data/profiles/" + name + ".st");
    if (!existing.isEmpty())
        WriteBytes(path, existing);
#ifdef Q_OS_WIN
    Q_UNUSED(folderSyncFails);
    const ProfileStore::Outcome made = ProfileStore::CreateProfileFile(name);
#else
    std::optional<FaultShim::Armed> fault;
    if (folderSyncFails) {
        // Besides keeping the line out of the log, this makes the test fail if the warning does
        // not appear. EIO is the error whose system text is "Input/output error".
        QTest::ignoreMessage(QtWarningMsg, "data/profiles/" + name + ".st was written, but its folder could not be "
                                           "synced: Input/output error");
        fault.emplace(FaultShim::Fault{.call = FaultShim::Call::FsyncFolder, .error = EIO});
    }
    const ProfileStore::Outcome made = ProfileStore::CreateProfileFile(name);
    // Taken down before the second CreateProfileFile below, whose failure must come from the
    // missing template alone.
    fault.reset();
#endif
    QCOMPARE(made.status, created ? ProfileStore::Outcome::Done : ProfileStore::Outcome::Exists);
    // No error text is expected either for Exists or for a failed folder sync, since in the second
    // case the profile itself was made.
    QCOMPARE(made.error, QString());
    QCOMPARE(ReadBytes(path), expected);

    // Without a template no file is made, and the reason is the system's.
    QVERIFY(QFile::remove("data/profiles/_Default.st"));
    const ProfileStore::Outcome failed = ProfileStore::CreateProfileFile("Other");
    QCOMPARE(failed.status, ProfileStore::Outcome::Failed);
    QCOMPARE(failed.error, SystemSays(Error::NotFound));
    QVERIFY(!QFile::exists("data/profiles/Other.st"));
}

void TestProfileStore::gameCanUse_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("usable");
    QTest::newRow("plain") << QByteArray("Bob") << true;
    QTest::newRow("blank at the start") << QByteArray(" Bob") << false;
    QTest::newRow("tab at the end") << QByteArray("Bob\t") << false;
    QTest::newRow("single quotes at both ends") << QByteArray("'Bob'") << false;
    QTest::newRow("double quotes at both ends") << QByteArray("\"Bob\"") << false;
    // Quotes count against a name just when the same one stands at both ends. The lone quote
    // further down is a single character and so does not count as a pair.
    QTest::newRow("a quote on one end") << QByteArray("'Bob") << true;
    QTest::newRow("two different quotes") << QByteArray("'Bob\"") << true;
    QTest::newRow("a lone quote") << QByteArray("'") << true;
    QTest::newRow("quotes inside") << QByteArray("Bob's 'A' team") << true;
    // The rows pin down the rule for device names: letter case does not matter, and the part
    // before the first dot decides, less any blank at its end. So "con.st.bak" is judged as con
    // and "AUX .txt" as AUX.
    for (const char* device : {"NUL", "nul", "Con", "PRN", "aux", "COM1", "com9", "LPT1", "lPt9", "NUL.x", "con.st.bak",
                               "AUX .txt"})
        QTest::newRow(device) << QByteArray(device) << false;
    // COM and LPT need exactly one digit from 1 to 9 after them, so LPT, COM0, COM10 and COM1x are
    // ordinary names. Bob.NUL is usable because the device name comes after the dot.
    for (const char* other : {"NULL", "CONSOLE", "COM0", "COM10", "LPT", "xNUL", "Bob.NUL", "COM1x"})
        QTest::newRow(other) << QByteArray(other) << true;
}

void TestProfileStore::gameCanUse()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, usable);
    QCOMPARE(ProfileStore::GameCanUse(name), usable);
}

void TestProfileStore::deleteProfile()
{
    WriteBytes("data/profiles/Bob.st", "x");
    // ListProfiles shows such a folder as the profile Dir, so a request to delete it can really
    // come; it must fail and leave the folder in place.
    QVERIFY(QDir().mkpath("data/profiles/Dir.st"));
    QVERIFY(ProfileStore::DeleteProfileFile(ProfileStore::Named("Bob")).Ok());
    QVERIFY(!QFile::exists("data/profiles/Bob.st"));
    // Already gone counts as deleted.
    QVERIFY(ProfileStore::DeleteProfileFile(ProfileStore::Named("Bob")).Ok());
    const ProfileStore::Outcome folder = ProfileStore::DeleteProfileFile(ProfileStore::Named("Dir"));
    QCOMPARE(folder.status, ProfileStore::Outcome::Failed);
    // The launcher's own refusal, in the words of the system's error texts.
    QCOMPARE(folder.error, QString("Is a directory"));
    QVERIFY(QFileInfo("data/profiles/Dir.st").isDir());
}

void TestProfileStore::namesAsTheFileSystemSpellsThem()
{
    // Two players' files whose names differ in one letter, and one in
    // another script: on Windows the ANSI code page (1252 here) holds only
    // the plain one, whose look-alike the others would otherwise become.
    const QStringList names{u"\u0141ukasz"_s, u"Lukasz"_s, u"\u0414\u0438\u043C\u0430"_s};
    // Each file holds its own name, so a later read shows whether a file was deleted or
    // overwritten in place of its neighbour.
    for (const QString& name : names)
        WriteBytes("data/profiles/" + name + ".st", name.toUtf8());

    const Listing listing = ProfileStore::ListProfiles("Lukasz");
    QStringList shown;
    for (const ProfileStore::Profile& profile : listing.profiles) {
        shown << profile.shown;
#ifdef Q_OS_WIN
        const bool plain = profile.shown == "Lukasz";
        QCOMPARE(profile.gameCanOpen, plain);
        // A name outside the code page is left empty rather than spelled with a look-alike.
        // Otherwise the Ł name could become Lukasz and point to another player's file.
        QCOMPARE(profile.name, plain ? QByteArray("Lukasz") : QByteArray());
#else
        QVERIFY(profile.gameCanOpen);
        QCOMPARE(profile.name, profile.shown.toUtf8());
#endif
    }
    // Both lists are sorted the same way because this test is about which names appear; their
    // order is checked by order.
    QStringList sorted = shown;
    sorted.sort();
    QStringList expected = names;
    expected.sort();
    QCOMPARE(sorted, expected);
    QVERIFY(listing.current >= 0);
    QCOMPARE(shown.at(listing.current), u"Lukasz"_s);

    // Each entry reaches its own file and no other.
    for (const ProfileStore::Profile& profile : listing.profiles) {
        QVERIFY(QFile::exists("data/profiles/" + profile.shown + ".st"));
        QVERIFY2(ProfileStore::DeleteProfileFile(profile).Ok(), qPrintable(profile.shown));
        QVERIFY(!QFile::exists("data/profiles/" + profile.shown + ".st"));
        // Entries before this one are already deleted, so just the later ones are read. With three
        // names, two are checked after the first deletion, one after the second and none after the
        // third.
        for (const QString& other : names)
            if (other != profile.shown && shown.indexOf(other) > shown.indexOf(profile.shown))
                QCOMPARE(ReadBytes("data/profiles/" + other + ".st"), other.toUtf8());
    }
    QCOMPARE(Entries(), QStringList{"_Default.st"});
}

void TestProfileStore::copyCutShortLeavesNothing_data()
{
    QTest::addColumn<bool>("atStartUp");
    QTest::newRow("creating a profile") << false;
    QTest::newRow("the default profile at start-up") << true;
}

void TestProfileStore::copyCutShortLeavesNothing()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no file size limit to cut a copy short");
#else
    QFETCH(bool, atStartUp);
    // A large template and a file size limit: the copy fails part way.
    WriteBytes("data/profiles/_Default.st", QByteArray(256 * 1024, 'p'));
    // Taken once the large template is in place. Entries includes hidden files, so a half-written
    // temporary copy left behind would make the later comparison fail.
    const QStringList before = Entries();
    // The limit is given to the child alone: this process must still be able to write the whole
    // 256 KiB below. The copy breaks off at 64 KiB, a quarter of the way.
    const QByteArray result = ChildProcess::Run(
        [&] {
            if (atStartUp) {
                ProfileStore::EnsureDefaultProfile();
                return QByteArray("returned");
            }
            return Described(ProfileStore::CreateProfileFile("Amy"));
        },
        {.fileSizeLimit = 64 * 1024});
    // EnsureDefaultProfile reports nothing to its caller, so at start-up the word "returned" shows
    // only that the failed copy did not end the program. CreateProfileFile passes on the system's
    // reason.
    QCOMPARE(result, QByteArray(atStartUp ? "returned" : "Failed: File too large"));
    QCOMPARE(Entries(), before);
    // The next start-up makes the profile whole.
    ProfileStore::EnsureDefaultProfile();
    QCOMPARE(ReadBytes("data/profiles/TORVA.st"), QByteArray(256 * 1024, 'p'));
#endif
}

void TestProfileStore::onlyARegularTemplateIsCopied_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray isFolder("Failed: Is a directory");
    QTest::newRow("folder") << "folder" << isFolder;
#ifndef Q_OS_WIN
    // Windows has no named pipe in a folder, and links need a privilege.
    QTest::newRow("named pipe") << "pipe" << QByteArray("Failed: Not a regular file");
    QTest::newRow("link to a folder") << "link to folder" << isFolder;
    QTest::newRow("link leading nowhere") << "dangling link" << QByteArray("Failed: No such file or directory");
    QTest::newRow("link to a file") << "link to file" << QByteArray("Done");
#endif
}

void TestProfileStore::onlyARegularTemplateIsCopied()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, expected);
    const QByteArray templ("data/profiles/_Default.st");
    QVERIFY(QFile::remove(templ));
    // Made in the game folder, two levels above the template. A relative link is resolved from the
    // folder it lies in, data/profiles, which is why the targets below begin with "../../".
    // Nothing called gone.st is made, so that link leads nowhere.
    WriteBytes("real.st", TemplateBytes);
    QVERIFY(QDir().mkpath("folder.st"));
#ifdef Q_OS_WIN
    QVERIFY(QDir().mkpath(templ));
    const QByteArray created = Described(ProfileStore::CreateProfileFile("Amy"));
    ProfileStore::EnsureDefaultProfile();
    const QByteArray started("returned");
#else
    if (kind == "pipe")
        QCOMPARE(mkfifo(templ.constData(), 0666), 0);
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(templ));
    else
        QCOMPARE(symlink(kind == "link to file" ? "../../real.st" : kind == "link to folder" ? "../../folder.st" : "../../gone.st",
                         templ.constData()),
                 0);

    // Reading a named pipe would wait for a writer for ever: the child is
    // stopped after a few seconds, which fails the test.
    const QByteArray created = ChildProcess::Run([] { return Described(ProfileStore::CreateProfileFile("Amy")); },
                                                 {.timeoutSeconds = 10});
    // Start-up copies the same template by its own route, so it gets a child and a time limit of
    // its own; a hang in one call is then not hidden by the other.
    const QByteArray started = ChildProcess::Run(
        [] {
            ProfileStore::EnsureDefaultProfile();
            return QByteArray("returned");
        },
        {.timeoutSeconds = 10});
#endif

    QCOMPARE(created, expected);
    QCOMPARE(started, QByteArray("returned"));
    // Of all the kinds just the link to a regular file is copied. Amy.st then comes from
    // CreateProfileFile and TORVA.st from EnsureDefaultProfile, both with the target's content.
    const bool copied = expected == "Done";
    QCOMPARE(ReadBytes("data/profiles/Amy.st"), copied ? TemplateBytes : QByteArray("<missing>"));
    QCOMPARE(ReadBytes("data/profiles/TORVA.st"), copied ? TemplateBytes : QByteArray("<missing>"));
    QStringList entries{"_Default.st"};
    if (copied)
        entries << "Amy.st" << "TORVA.st";
    // Puts the capitals before the underscore, 0x5F, as Entries does: Amy.st, TORVA.st,
    // _Default.st.
    entries.sort();
    QCOMPARE(Entries(), entries);
}

void TestProfileStore::leftoverCopyRemovedNothingElse()
{
    // A copy cut short left its temporary file; the others are not ours.
    const QString leftover = QString("data/profiles/") + SafeFiles::CopyingName;
    WriteBytes(leftover, "half a templ");
    // Near misses on purpose: a hidden file, the temporary name with an addition, a real profile
    // and a name ending in .tmp. Cleaning up by pattern instead of by the exact name would take
    // one of them.
    const QStringList others{".hidden.st", QString(SafeFiles::CopyingName) + ".1", "Bob.st", "Bob.st.tmp"};
    for (const QString& other : others)
        WriteBytes("data/profiles/" + other, other.toUtf8());

    QCOMPARE(ProfileStore::CreateProfileFile("Amy").status, ProfileStore::Outcome::Done);

    QCOMPARE(ReadBytes("data/profiles/Amy.st"), TemplateBytes);
    QStringList expected = others;
    // The leftover is not in the expected list, so the new copy must have cleared it or used it
    // up.
    expected << "Amy.st" << "_Default.st";
    expected.sort();
    QCOMPARE(Entries(), expected);
    for (const QString& other : others)
        QCOMPARE(ReadBytes("data/profiles/" + other), other.toUtf8());
}

void TestProfileStore::heldTemplateIsWaitedFor_data()
{
    QTest::addColumn<bool>("letGo");  // within the wait, else only when told
    QTest::newRow("held for a moment") << true;
    QTest::newRow("held past the wait") << false;
}

void TestProfileStore::heldTemplateIsWaitedFor()
{
    QFETCH(bool, letGo);
    const QString templ = QDir::current().absoluteFilePath("data/profiles/_Default.st");
    // With 300 milliseconds the holder lets go by itself while CreateProfileFile is still waiting.
    // With no time given it holds on until Release, which comes after the call, so the call has to
    // give up on its own.
    FileHolder holder(templ, letGo ? std::optional(std::chrono::milliseconds(300)) : std::nullopt);
    if (!holder.Holds())
        QSKIP("no other program can hold the file here (Linux: leases are off or not allowed)");
    const QByteArray created = Described(ProfileStore::CreateProfileFile("Amy"));
    // Released before any comparison, because a failing one leaves the function at once.
    holder.Release();
    if (letGo) {
        QCOMPARE(created, QByteArray("Done"));
        QCOMPARE(ReadBytes("data/profiles/Amy.st"), TemplateBytes);
    } else {
        QCOMPARE(created, "Failed: " + FileHolder::Reason().toUtf8());
        QVERIFY(!QFile::exists("data/profiles/Amy.st"));
    }
    // Holds for both rows: neither a copy that had to wait nor one that gave up may leave its
    // temporary file.
    QVERIFY(!Entries().contains(SafeFiles::CopyingName));
}

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestProfileStore)
#include "tst_profilestore.moc"
