// Windows' file virtualization as the launcher follows it: the decisions
// with their facts given (they run on every platform), then the reads,
// saves, listings and deletions of the storage layer on a game folder below
// a protected folder of a temporary tree, with the facts of a user who is
// not elevated.
#include "GameFiles.h"
#include "IniFile.h"
#include "ProfileStore.h"
#include "TestFiles.h"
#include "SafeFiles.h"
#include "VirtualStore.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace TestFiles;
using namespace VirtualStore;

// QTest carries each column through a QVariant, so the types that addColumn and QFETCH use as
// columns are declared as metatypes here. The macro specialises a Qt template and has to stand
// outside every namespace, ahead of the first use.
Q_DECLARE_METATYPE(VirtualStore::Token)
Q_DECLARE_METATYPE(VirtualStore::Copies)
Q_DECLARE_METATYPE(VirtualStore::Game)

namespace {

// The protected folders first, then the user's local application data. They are spelt with
// backslashes, as Windows gives them, while the expected results use forward slashes, so the rows
// of counterpart_data also check that separators are converted.
const KnownFolders Windows10{{"C:\\Program Files", "C:\\Program Files (x86)", "C:\\Windows", "C:\\ProgramData"},
                             "C:\\Users\\Ana\\AppData\\Local"};
// The flags in order: elevated, virtualization allowed, and already virtualized by Windows. A
// fourth, left out here, marks a user whom consent can elevate. Only this combination, or
// FilteredAdministrator's, gives a game a VirtualStore view.
const Token StandardUser{false, true, false};
// An administrator in Admin Approval Mode, not elevated: consent elevates.
const Token FilteredAdministrator{false, true, false, true};
// Virtualization is for processes that are not elevated, so with this token the launcher keeps to
// the real files whatever copies exist.
const Token Elevated{true, false, false};
// UAC off, or its virtualization turned off by policy.
const Token NoVirtualization{false, false, false};
// The first level is the manifest's, the second the compatibility layer's. A third member, used in
// filesForThePlayer_data, records that a start failed with error 740.
const Game RunAsAdmin{Level::Unspecified, Level::RequireAdministrator};
// Ends in a slash, so that a row appends only the path without its drive: "C:\Windows\TORVA\x" is
// expected as Store + "Windows/TORVA/x".
const QString Store = "C:/Users/Ana/AppData/Local/VirtualStore/";

// Turns the enum into text, so that a failed QCOMPARE prints a readable place and the tables can
// hold plain strings.
QString PlaceName(Place place) { return place == Place::Real ? "real" : "VirtualStore"; }

} // namespace

// Checks which of two files, the one in the game's folder or its copy in the user's VirtualStore,
// the launcher reads, writes, lists and deletes. The first group of tests passes facts straight to
// the deciding functions. The second installs facts with GameFiles::UseSystem, lays out files in a
// temporary tree and goes through TIniFile and ProfileStore, then compares the bytes in both
// places. Qt Test pairs each X_data with X by name and runs init and cleanup around every row, so
// no test sees the files or facts of another.
class TestVirtualStore : public QObject {
    Q_OBJECT

private slots:
    void counterpart_data();
    void counterpart();
    void readPlace_data();
    void readPlace();
    void writePlace_data();
    void writePlace();
    void removal_data();
    void removal();
    void mergedNames();
    void filesForThePlayer_data();
    void filesForThePlayer();
    void layersValue_data();
    void layersValue();
    void manifestLevel_data();
    void manifestLevel();

    void init();
    void cleanup();
    void iniReadsTheGamesCopy_data();
    void iniReadsTheGamesCopy();
    void iniSaveGoesWhereTheGameReads_data();
    void iniSaveGoesWhereTheGameReads();
    void failedSaveNamesTheFolder();
    void profilesAsTheGameSeesThem();
    void profileDeletion_data();
    void profileDeletion();
    void profilesMadeWhereTheGameFindsThem();
    void userRightsAsWindowsSaysThem();
    void gameRunningElevatedUsesTheRealFiles_data();
    void gameRunningElevatedUsesTheRealFiles();
    void elevationSeenAtTheStart();
    void shortSpellingIsTheLongFolder();
    void cutShortSaveInTheVirtualStore_data();
    void cutShortSaveInTheVirtualStore();
    void gameFactsAsWindowsReadsThem_data();
    void gameFactsAsWindowsReadsThem();
    void shortNamesAsWindowsMakesThem();

private:
    // The facts of the temporary tree: its "Program Files (x86)" protected,
    // its "Local" the user's local application data.
    GameFiles::System Facts(const Token& token, bool realWritable, const Game& game = {}) const;
    // Real("") is the game folder with its trailing slash; tests that need it without one chop the
    // last character.
    QString Real(const QString& file) const { return m_root->path() + "/Program Files (x86)/Game/" + file; }
    // Where the copy of a file in the game folder is expected. It is worked out here, apart from
    // the tested code, so that a mistake there cannot hide in both.
    QString Virtual(const QString& file) const
    {
        // The VirtualStore keeps a path without its drive, so the part before the first slash is
        // dropped: "C:/Temp/t1" gives "Temp/t1", and on other platforms "/tmp/t1" gives "tmp/t1".
        return m_root->path() + "/Local/VirtualStore/" + QDir::cleanPath(m_root->path()).section(u'/', 1) +
               "/Program Files (x86)/Game/" + file;
    }

    // Taken when the object is constructed, before the first init moves into a temporary tree;
    // cleanup returns here.
    QString m_home = QDir::currentPath();
    // Owns the tree of the running test. Assigning the next one in init removes the previous tree
    // from the disk, and the last goes with the test object.
    std::unique_ptr<QTemporaryDir> m_root;
};

// Column names and types must match the QFETCH lines of counterpart. An empty expected value means
// that the path has no counterpart and the real file is used.
void TestVirtualStore::counterpart_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Token>("token");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Program Files (x86)") << "C:\\Program Files (x86)\\TORVA\\launcher.ini" << StandardUser
                                         << Store + "Program Files (x86)/TORVA/launcher.ini";
    QTest::newRow("Program Files") << "C:\\Program Files\\TORVA\\data\\profiles" << StandardUser
                                   << Store + "Program Files/TORVA/data/profiles";
    QTest::newRow("the Windows folder") << "C:\\Windows\\TORVA\\launcher.ini" << StandardUser
                                        << Store + "Windows/TORVA/launcher.ini";
    QTest::newRow("ProgramData") << "C:\\ProgramData\\TORVA\\launcher.ini" << StandardUser
                                 << Store + "ProgramData/TORVA/launcher.ini";
    // The comparison with the protected folders ignores letter case, but the result keeps the
    // spelling it was given: "(X86)" stays "(X86)".
    QTest::newRow("letter case and slashes as they come")
        << "c:/program files (X86)/TORVA/launcher.ini" << StandardUser
        << Store + "program files (X86)/TORVA/launcher.ini";
    // The path is resolved before it is compared. Taken literally it begins with C:\Games and
    // would be missed.
    QTest::newRow("a way round through another folder")
        << "C:\\Games\\..\\Program Files\\TORVA\\launcher.ini" << StandardUser
        << Store + "Program Files/TORVA/launcher.ini";
    QTest::newRow("elsewhere on the drive") << "C:\\Games\\TORVA\\launcher.ini" << StandardUser << QString();
    // A protected folder matches only as a whole path component. A bare prefix test would take
    // "C:\Program Files Extra" for something below "C:\Program Files".
    QTest::newRow("a folder whose name only begins alike")
        << "C:\\Program Files Extra\\TORVA\\launcher.ini" << StandardUser << QString();
    // The drive is part of the comparison, although it is dropped from the result.
    QTest::newRow("another drive") << "D:\\Program Files\\TORVA\\launcher.ini" << StandardUser << QString();
    QTest::newRow("a network share") << "\\\\server\\Program Files\\TORVA\\launcher.ini" << StandardUser << QString();
    QTest::newRow("elevated") << "C:\\Program Files (x86)\\TORVA\\launcher.ini" << Token{true, false, false}
                              << QString();
    // Elevation outweighs the flag of virtualization; looking at the flag alone would give the
    // wrong place here.
    QTest::newRow("elevated, the flag of virtualization set all the same")
        << "C:\\Program Files (x86)\\TORVA\\launcher.ini" << Token{true, true, false} << QString();
    QTest::newRow("virtualization not allowed (UAC off)")
        << "C:\\Program Files (x86)\\TORVA\\launcher.ini" << Token{false, false, false} << QString();
    // Windows already redirects the file calls of such a process, so the launcher must not map the
    // path a second time.
    QTest::newRow("the launcher virtualized by Windows itself")
        << "C:\\Program Files (x86)\\TORVA\\launcher.ini" << Token{false, true, true} << QString();
}

// No Game is passed, so these rows test path and token alone; filesForThePlayer adds the game's
// own facts.
void TestVirtualStore::counterpart()
{
    QFETCH(QString, path);
    QFETCH(Token, token);
    QFETCH(QString, expected);
    QCOMPARE(CounterpartOf(path, Windows10, token), expected);
}

// Copies holds whether the real file exists, then whether the VirtualStore's does. The four rows
// are all the combinations there are.
void TestVirtualStore::readPlace_data()
{
    QTest::addColumn<Copies>("copies");
    QTest::addColumn<QString>("expected");
    QTest::newRow("only the real file") << Copies{true, false} << "real";
    QTest::newRow("both: the VirtualStore's copy wins") << Copies{true, true} << "VirtualStore";
    QTest::newRow("only the VirtualStore's copy") << Copies{false, true} << "VirtualStore";
    // With no file anywhere the place makes no difference to the values read, but the answer must
    // still be a definite one.
    QTest::newRow("neither: the real place, which gives the defaults") << Copies{false, false} << "real";
}

void TestVirtualStore::readPlace()
{
    QFETCH(Copies, copies);
    QFETCH(QString, expected);
    QCOMPARE(PlaceName(ReadPlace(copies)), expected);
}

// Adds to the copies whether the user may write the real file. copyRealFirst is expected in one
// row only: a real file that is protected and has no copy yet.
void TestVirtualStore::writePlace_data()
{
    QTest::addColumn<Copies>("copies");
    QTest::addColumn<bool>("realWritable");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("copyRealFirst");
    // Without the copying, the new file in the VirtualStore would hide the real one and lose every
    // setting that this save does not touch.
    QTest::newRow("protected real file: copied, then written there") << Copies{true, false} << false << "VirtualStore"
                                                                      << true;
    QTest::newRow("no file at all, protected folder") << Copies{false, false} << false << "VirtualStore" << false;
    QTest::newRow("the VirtualStore's copy is the game's") << Copies{true, true} << false << "VirtualStore" << false;
    // An existing copy decides before the rights do. Writing the real file here would have no
    // effect for the game, since readPlace prefers the copy.
    QTest::newRow("even where the real file could be written") << Copies{true, true} << true << "VirtualStore"
                                                                << false;
    QTest::newRow("a folder the user may write: no redirection") << Copies{true, false} << true << "real" << false;
    QTest::newRow("a new file where the user may make one") << Copies{false, false} << true << "real" << false;
}

// Place and copying are compared separately, as a right place without the copying would still lose
// settings.
void TestVirtualStore::writePlace()
{
    QFETCH(Copies, copies);
    QFETCH(bool, realWritable);
    QFETCH(QString, expected);
    QFETCH(bool, copyRealFirst);
    const Write write = WritePlace(copies, realWritable);
    QCOMPARE(PlaceName(write.place), expected);
    QCOMPARE(write.copyRealFirst, copyRealFirst);
}

// The expected text lists the outcome's flags in the order in which removal() collects them,
// parted by a blank.
void TestVirtualStore::removal_data()
{
    QTest::addColumn<Copies>("copies");
    QTest::addColumn<bool>("realDeletable");
    QTest::addColumn<QString>("expected");  // refused, or what goes
    QTest::newRow("only in the VirtualStore") << Copies{false, true} << false << "VirtualStore";
    QTest::newRow("only the protected real file") << Copies{true, false} << false << "refused";
    // Deleting just the copy would not remove the profile: the protected real file would come into
    // view in its place, with older contents. So the whole deletion is refused.
    QTest::newRow("both, the real one protected: nothing goes") << Copies{true, true} << false << "refused";
    // Both must go, or the one left behind would still be found under the same name.
    QTest::newRow("both, the real one may go") << Copies{true, true} << true << "VirtualStore real";
    QTest::newRow("only a real file the user may delete") << Copies{true, false} << true << "real";
    QTest::newRow("neither: nothing to do") << Copies{false, false} << false << "";
}

// Puts the three flags of the result into one string, so a flag set beyond the expected ones fails
// the row too. A refusal together with a removal would read "refused VirtualStore", which no row
// expects.
void TestVirtualStore::removal()
{
    QFETCH(Copies, copies);
    QFETCH(bool, realDeletable);
    QFETCH(QString, expected);
    const Removal removal = RemovalOf(copies, realDeletable);
    QStringList gone;
    if (removal.refused)
        gone << "refused";
    if (removal.removeVirtualCopy)
        gone << "VirtualStore";
    if (removal.removeReal)
        gone << "real";
    QCOMPARE(gone.join(u' '), expected);
}

void TestVirtualStore::mergedNames()
{
    // The VirtualStore's entries first; a real file of a name it holds (in
    // any letter case) is the same file for the game.
    const std::vector<QString> merged =
        MergedNames({"Bob.st", "amy.st"}, {"Amy.st", "Cid.st", "BOB.ST", "\u0141ukasz.st", "Lukasz.st"});
    QCOMPARE(QStringList(merged.begin(), merged.end()),
             QStringList({"Bob.st", "amy.st", "Cid.st", "\u0141ukasz.st", "Lukasz.st"}));
    // With nothing in the VirtualStore the real names pass through unchanged.
    QCOMPARE(MergedNames({}, {"Amy.st"}), std::vector<QString>{"Amy.st"});
}

void TestVirtualStore::filesForThePlayer_data()
{
    // Every launcher the player may run against every way the game may ask
    // for its rights, with the files the launcher then uses for a game
    // folder below Program Files that the player may not change, one the
    // player may change (some installers make it so), and one elsewhere:
    // "VirtualStore" (the game's virtualized view), "real" (the game's
    // folder), "administrator" (the game reads the real files, and only an
    // administrator may save them: nothing is saved), "administrator,
    // elevated" (so, because the game runs as administrator).
    QTest::addColumn<Token>("launcher");
    // From here on, the three text columns answer for the same launcher and game in three folders;
    // filesForThePlayer puts one question to each.
    QTest::addColumn<Game>("game");
    QTest::addColumn<QString>("locked");
    QTest::addColumn<QString>("writable");
    QTest::addColumn<QString>("elsewhere");
    // The order is that of the rows of the table "locked" below, which is read by index. Adding,
    // removing or moving a launcher means changing the table and the loop bound of 4 as well.
    const struct {
        const char* name;
        Token token;
    } launchers[] = {{"standard user", StandardUser},
                     {"administrator, not elevated", FilteredAdministrator},
                     {"launcher elevated", Elevated},
                     {"no virtualization (UAC off)", NoVirtualization}};
    // The order is that of the columns of "locked", with the loop bound 7. For example,
    // highestAvailable leaves a standard user's game unelevated ("administrator") but elevates
    // that of a filtered administrator ("administrator, elevated"). RUNASINVOKER stops the
    // elevation but does not bring virtualization back, since the manifest still names a level.
    const struct {
        const char* name;
        Game game;
    } games[] = {
        {"no manifest", {}},
        {"manifest asInvoker", {Level::AsInvoker}},
        {"manifest highestAvailable", {Level::HighestAvailable}},
        {"manifest requireAdministrator", {Level::RequireAdministrator}},
        {"RUNASADMIN", RunAsAdmin},
        {"RUNASINVOKER over requireAdministrator", {Level::RequireAdministrator, Level::AsInvoker}},
        {"error 740 at the start", {Level::Unspecified, Level::Unspecified, true}},
    };
    // What the player meets, by launcher and game, in the locked folder.
    const char* locked[4][7] = {
        // no manifest, asInvoker, highest, require, RUNASADMIN, RUNASINVOKER, 740
        {"VirtualStore", "administrator", "administrator", "administrator, elevated", "administrator, elevated",
         "administrator", "administrator, elevated"},
        {"VirtualStore", "administrator", "administrator, elevated", "administrator, elevated",
         "administrator, elevated", "administrator", "administrator, elevated"},
        {"real", "real", "real", "real", "real", "real", "real"},
        {"administrator", "administrator", "administrator", "administrator, elevated", "administrator, elevated",
         "administrator", "administrator, elevated"},
    };
    // Makes a row of every pairing, 4 launchers by 7 games, so 28 rows named like "standard user,
    // RUNASADMIN".
    for (int l = 0; l < 4; ++l)
        for (int g = 0; g < 7; ++g) {
            // The other two columns follow from this one. Where the player may change the folder,
            // nothing is left to an administrator and both such answers become "real".
            // "VirtualStore" stays, because the counterpart is worked out without asking whether
            // the folder can be written. Elsewhere on the drive the answer is "real".
            const QString inLocked = QString::fromLatin1(locked[l][g]);
            QTest::addRow("%s, %s", launchers[l].name, games[g].name)
                << launchers[l].token << games[g].game << inLocked
                << (inLocked == "VirtualStore" ? inLocked : QString("real")) << QString("real");
        }
}

// Reduces the answers of CounterpartOf, AdministratorOnly and RunOf to the words used in the
// table.
void TestVirtualStore::filesForThePlayer()
{
    QFETCH(Token, launcher);
    QFETCH(Game, game);
    QFETCH(QString, locked);
    QFETCH(QString, writable);
    QFETCH(QString, elsewhere);
    // A counterpart is looked for first; only a path without one is asked about an administrator.
    // The last argument stands for the user's right to write the real file.
    auto files = [&](const QString& path, bool realWritable) -> QString {
        if (!CounterpartOf(path, Windows10, launcher, game).isEmpty())
            return "VirtualStore";
        if (AdministratorOnly(path, Windows10, launcher, game, realWritable))
            return RunOf(launcher, game).elevated ? "administrator, elevated" : "administrator";
        return "real";
    };
    const QString installed = "C:\\Program Files (x86)\\TORVA\\launcher.ini";
    QCOMPARE(files(installed, false), locked);
    QCOMPARE(files(installed, true), writable);
    // Asked with writing refused, so the row shows that a folder outside the protected ones is
    // never reported as an administrator's matter on that ground.
    QCOMPARE(files("C:\\Games\\TORVA\\launcher.ini", false), elsewhere);
}

// Levels are carried as int, since Level is not declared as a metatype above; layersValue casts
// the result in the same way.
void TestVirtualStore::layersValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("level");
    const int none = int(Level::Unspecified);
    const int admin = int(Level::RequireAdministrator);
    const int invoker = int(Level::AsInvoker);
    QTest::newRow("the box alone, as Windows 10 writes it") << "~ RUNASADMIN" << admin;
    QTest::newRow("with a compatibility mode, as Windows 7 writes it") << "WINXPSP3 RUNASADMIN" << admin;
    QTest::newRow("among other settings") << "~ HIGHDPIAWARE RUNASADMIN WIN98" << admin;
    QTest::newRow("small letters, blanks and tabs") << "  runasadmin\t256COLOR " << admin;
    // The "~" need not be set apart by a blank to be skipped.
    QTest::newRow("the mark stuck to it") << "~RUNASADMIN" << admin;
    QTest::newRow("other settings only") << "~ HIGHDPIAWARE WINXPSP3" << none;
    // Settings are compared as whole words; a search for the text "RUNASADMIN" would wrongly find
    // it in here.
    QTest::newRow("a longer word is another setting") << "~ RUNASADMINISTRATOR" << none;
    QTest::newRow("empty") << "" << none;
    QTest::newRow("run as invoker") << "~ RUNASINVOKER" << invoker;
    // The invoker comes first in the value and still loses, so the answer does not depend on the
    // order of the words.
    QTest::newRow("both: the administrator") << "RUNASINVOKER RUNASADMIN" << admin;
}

void TestVirtualStore::layersValue()
{
    QFETCH(QString, value);
    QFETCH(int, level);
    QCOMPARE(int(LevelOfLayers(value)), level);
}

// Each manifest is given as raw bytes, because its encoding is part of what is tested.
void TestVirtualStore::manifestLevel_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<int>("level");
    // Builds a complete manifest around one level. Starting from a QByteArray is what makes the +
    // signs join text, as two plain C strings cannot be added.
    auto trustInfo = [](const char* level) {
        return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                          "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
                          "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
                          "    <security><requestedPrivileges>\n"
                          "      <requestedExecutionLevel level=\"")
               + level + "\" uiAccess=\"false\"/>\n    </requestedPrivileges></security>\n  </trustInfo>\n</assembly>\n";
    };
    QTest::newRow("requireAdministrator") << trustInfo("requireAdministrator") << int(Level::RequireAdministrator);
    QTest::newRow("highestAvailable") << trustInfo("highestAvailable") << int(Level::HighestAvailable);
    QTest::newRow("asInvoker") << trustInfo("asInvoker") << int(Level::AsInvoker);
    QTest::newRow("another letter case") << trustInfo("RequireAdministrator") << int(Level::RequireAdministrator);
    // Here the element is called ms_asmv2:requestedExecutionLevel and lies in another namespace,
    // so the level has to be found by its local name.
    QTest::newRow("a namespace prefix")
        << QByteArray("<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
                      "<ms_asmv2:trustInfo xmlns:ms_asmv2=\"urn:schemas-microsoft-com:asm.v2\"><ms_asmv2:security>"
                      "<ms_asmv2:requestedPrivileges><ms_asmv2:requestedExecutionLevel level=\"highestAvailable\"/>"
                      "</ms_asmv2:requestedPrivileges></ms_asmv2:security></ms_asmv2:trustInfo></assembly>")
        << int(Level::HighestAvailable);
    // The same manifest with its XML declaration changed to UTF-16, so that the declaration agrees
    // with the bytes made from it.
    const QString utf16 = QString::fromUtf8(trustInfo("requireAdministrator")).replace("UTF-8", "UTF-16");
    // The bytes FF FE mark little-endian UTF-16.
    QByteArray utf16Bytes("\xff\xfe");
    // Appends the string's 16-bit units as they lie in memory, two bytes for each, which is the
    // order the mark announces on a little-endian machine.
    utf16Bytes.append(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2);
    QTest::newRow("UTF-16 with its byte-order mark") << utf16Bytes << int(Level::RequireAdministrator);
    QTest::newRow("only common controls, no level")
        << QByteArray("<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"><dependency>"
                      "<dependentAssembly><assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" "
                      "version=\"6.0.0.0\"/></dependentAssembly></dependency></assembly>")
        << int(Level::Unspecified);
    // The wanted text is present but commented out, so looking for the element's name in the bytes
    // would report an administrator's game.
    QTest::newRow("the level in a comment only")
        << QByteArray("<assembly><!-- <requestedExecutionLevel level=\"requireAdministrator\"/> --></assembly>")
        << int(Level::Unspecified);
    QTest::newRow("no manifest") << QByteArray() << int(Level::Unspecified);
    // The length is given because the data holds a zero byte, where a plain C string would end: 4
    // bytes up to and including the zero, and 15 of text, make 19.
    QTest::newRow("not XML") << QByteArray("MZ\x90\x00 not a manifest", 19) << int(Level::Unspecified);
}

void TestVirtualStore::manifestLevel()
{
    QFETCH(QByteArray, manifest);
    QFETCH(int, level);
    QCOMPARE(int(LevelOfManifest(manifest)), level);
}

// Gives each row a new game folder with the template from which profiles are made; its contents
// are compared again in later tests. The VirtualStore is not created, so a test that wants a copy
// there makes the folder itself.
void TestVirtualStore::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QVERIFY(QDir().mkpath(Real("data/profiles")));
    WriteBytes(Real("data/profiles/_Default.st"), "installed template");
    // The ProfileStore calls are given names without a folder, so the current folder has to be the
    // game's, as it is when the launcher runs there.
    QVERIFY(QDir::setCurrent(Real("")));
}

// Runs after a failed test as well, so facts installed by one row do not reach the next.
void TestVirtualStore::cleanup()
{
    GameFiles::UseSystem(std::nullopt);
    // Leaves the tree before init or the destructor removes it; Windows does not delete a folder
    // that is some process's current one.
    QVERIFY(QDir::setCurrent(m_home));
}

// Starts from an empty System and fills in just what the decisions need. longPath is left unset;
// the two tests about short names set it themselves.
GameFiles::System TestVirtualStore::Facts(const Token& token, bool realWritable, const Game& game) const
{
    GameFiles::System system;
    // The game is captured by value, because the function is called long after this method and its
    // arguments are gone.
    system.game = [game] { return game; };
    system.folders.protectedFolders = {m_root->path() + "/Program Files (x86)"};
    system.folders.localAppData = m_root->path() + "/Local";
    system.token = token;
    // A standard user may change nothing below Program Files.
    system.mayWrite = [realWritable](const std::filesystem::path&) { return realWritable; };
    // One answer serves for writing and deleting, so the realDeletable of profileDeletion is
    // passed as realWritable.
    system.mayDelete = system.mayWrite;
    return system;
}

// Each number tells its source: 1024 is the VirtualStore's copy, 800 the real file and 640 the
// default given to ReadInteger.
void TestVirtualStore::iniReadsTheGamesCopy_data()
{
    QTest::addColumn<bool>("realFile");
    QTest::addColumn<bool>("virtualFile");
    QTest::addColumn<Token>("token");
    QTest::addColumn<int>("expected");
    QTest::newRow("the VirtualStore's copy wins") << true << true << StandardUser << 1024;
    QTest::newRow("the real file where there is no copy") << true << false << StandardUser << 800;
    QTest::newRow("only the copy") << false << true << StandardUser << 1024;
    QTest::newRow("elevated: the real file, as the game then reads it") << true << true << Token{true, false, false}
                                                                        << 800;
    // The copy with 1024 exists but must not be used, not even as a fallback for the missing real
    // file.
    QTest::newRow("elevated, no real file: the defaults") << false << true << Token{true, false, false} << 640;
}

void TestVirtualStore::iniReadsTheGamesCopy()
{
    QFETCH(bool, realFile);
    QFETCH(bool, virtualFile);
    QFETCH(Token, token);
    QFETCH(int, expected);
    GameFiles::UseSystem(Facts(token, false));
    if (realFile)
        WriteBytes(Real("launcher.ini"), "[Video]\nWidth=800\n");
    if (virtualFile) {
        // WriteBytes is given a folder that exists; init makes only the real one.
        QVERIFY(QDir().mkpath(Virtual("")));
        WriteBytes(Virtual("launcher.ini"), "[Video]\nWidth=1024\n");
    }
    // The caller names the real path in every row. Choosing the copy is the storage layer's work,
    // so callers need not know about the VirtualStore.
    QCOMPARE(TIniFile(Real("launcher.ini")).ReadInteger("Video", "Width", 640), expected);
}

// realAfter and virtualAfter are the whole contents of the two files after one save, with
// "<missing>" for a file that does not exist. Comparing whole files also shows a lost comment or a
// changed neighbouring setting.
void TestVirtualStore::iniSaveGoesWhereTheGameReads_data()
{
    QTest::addColumn<bool>("virtualFile");
    QTest::addColumn<Token>("token");
    QTest::addColumn<bool>("realWritable");
    QTest::addColumn<QByteArray>("realAfter");
    QTest::addColumn<QByteArray>("virtualAfter");
    QTest::addColumn<QByteArray>("profile");  // as read afterwards
    // The two texts differ only in Width. The comment line and Profile=Bob are there to show that
    // a save carries over what it does not change.
    const QByteArray installed("; installed\n[Video]\nWidth=800\n[General]\nProfile=Bob\n");
    const QByteArray changed("; installed\n[Video]\nWidth=1024\n[General]\nProfile=Bob\n");
    QTest::newRow("first save: the real file copied, then changed")
        << false << StandardUser << false << installed << changed << QByteArray("Bob");
    // The copy has no Profile, so the default "TORVA" is read although the real file says Bob. The
    // two files are never merged; the copy hides the real one entirely.
    QTest::newRow("a copy there: it is changed")
        << true << StandardUser << false << installed << QByteArray("[Video]\nWidth=1024\nHeight=600\n")
        << QByteArray("TORVA");
    QTest::newRow("a folder the user may write: the real file")
        << false << StandardUser << true << changed << QByteArray("<missing>") << QByteArray("Bob");
    // The copy keeps its 640 and is neither updated nor deleted, since the elevated launcher uses
    // the real file alone.
    QTest::newRow("elevated: the real file") << true << Token{true, false, false} << true << changed
                                             << QByteArray("[Video]\nWidth=640\nHeight=600\n") << QByteArray("Bob");
}

void TestVirtualStore::iniSaveGoesWhereTheGameReads()
{
    QFETCH(bool, virtualFile);
    QFETCH(Token, token);
    QFETCH(bool, realWritable);
    QFETCH(QByteArray, realAfter);
    QFETCH(QByteArray, virtualAfter);
    QFETCH(QByteArray, profile);
    GameFiles::UseSystem(Facts(token, realWritable));
    WriteBytes(Real("launcher.ini"), "; installed\n[Video]\nWidth=800\n[General]\nProfile=Bob\n");
    if (virtualFile) {
        QVERIFY(QDir().mkpath(Virtual("")));
        WriteBytes(Virtual("launcher.ini"), "[Video]\nWidth=640\nHeight=600\n");
    }
    // Each access uses a TIniFile of its own, so the reads below have to find the value on the
    // disk and not in an object that was just changed.
    TIniFile(Real("launcher.ini")).WriteInteger("Video", "Width", 1024);
    QCOMPARE(ReadBytes(Real("launcher.ini")), realAfter);
    QCOMPARE(ReadBytes(Virtual("launcher.ini")), virtualAfter);
    QCOMPARE(TIniFile(Real("launcher.ini")).ReadInteger("Video", "Width", 640), 1024);
    // Shows which file the reading came from: Bob where the real text was copied or used, the
    // default where the older copy stands alone.
    QCOMPARE(TIniFile(Real("launcher.ini")).ReadString("General", "Profile", "TORVA"), profile);
}

void TestVirtualStore::failedSaveNamesTheFolder()
{
    // A file where the VirtualStore's folder should be: the save cannot go
    // where the game would read it, and says where that is.
    GameFiles::UseSystem(Facts(StandardUser, false));
    WriteBytes(Real("launcher.ini"), "[Video]\nWidth=800\n");
    QVERIFY(QDir().mkpath(m_root->path() + "/Local"));
    WriteBytes(m_root->path() + "/Local/VirtualStore", "not a folder");
    try {
        TIniFile(Real("launcher.ini")).WriteInteger("Video", "Width", 1024);
        QFAIL("the save did not fail");
    } catch (const EIniFileException& e) {
        // Only the beginning is compared, as the reason after the colon differs between systems.
        // The path must be the VirtualStore's, where the write was tried, not the one the caller
        // named.
        QVERIFY2(e.Message().startsWith("Unable to write to " + QDir::toNativeSeparators(Virtual("launcher.ini")) + ": "),
                 qPrintable(e.Message()));
    }
    // The failed save must not fall back to the real file, nor leave it half changed.
    QCOMPARE(ReadBytes(Real("launcher.ini")), QByteArray("[Video]\nWidth=800\n"));
}

void TestVirtualStore::profilesAsTheGameSeesThem()
{
    GameFiles::UseSystem(Facts(StandardUser, false));
    // Besides these three the real folder holds _Default.st from init. It is a template and must
    // not appear among the four profiles shown.
    for (const char* name : {"TORVA.st", "Bob.st", "Zed.st"})
        WriteBytes(Real(QString("data/profiles/") + name), "installed");
    QVERIFY(QDir().mkpath(Virtual("data/profiles")));
    // "bob.st" differs from the real "Bob.st" in letter case only. The two lie in different
    // folders, so the test also works where file names are case-sensitive.
    for (const char* name : {"bob.st", "Amy.st"})
        WriteBytes(Virtual(QString("data/profiles/") + name), "played");

    const ProfileStore::Listing listing = ProfileStore::ListProfiles("Amy");
    QStringList shown;
    for (const ProfileStore::Profile& profile : listing.profiles)
        shown << profile.shown;
    // The VirtualStore's two, then the real folder's that it lacks; Bob.st
    // is the game's bob.st.
    QCOMPARE(shown.size(), 4);
    // The first two and the last two are compared as sets: the VirtualStore's names come first,
    // but no order within each half is required.
    QCOMPARE(QSet<QString>(shown.begin(), shown.begin() + 2), QSet<QString>({"bob", "Amy"}));
    QCOMPARE(QSet<QString>(shown.begin() + 2, shown.end()), QSet<QString>({"TORVA", "Zed"}));
    // A negative index would mean that "Amy" was not found, and must stop the test before it is
    // used with at().
    QVERIFY(listing.current >= 0);
    QCOMPARE(shown.at(listing.current), QString("Amy"));

    // A profile present in the VirtualStore is there for the start-up too.
    QVERIFY(QFile::remove(Real("data/profiles/TORVA.st")));
    WriteBytes(Virtual("data/profiles/TORVA.st"), "played");
    ProfileStore::EnsureDefaultProfile();
    QVERIFY(!QFile::exists(Real("data/profiles/TORVA.st")));
    QCOMPARE(ReadBytes(Virtual("data/profiles/TORVA.st")), QByteArray("played"));
}

// Amy is only in the VirtualStore, Zed only installed, and Bob in both. The last two columns are
// what remains in each folder after the attempt.
void TestVirtualStore::profileDeletion_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("realDeletable");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QByteArray>("realAfter");
    QTest::addColumn<QByteArray>("virtualAfter");
    const QByteArray missing("<missing>");
    QTest::newRow("only in the VirtualStore") << "Amy" << false << true << missing << missing;
    QTest::newRow("only the installed file: refused") << "Zed" << false << false << QByteArray("installed") << missing;
    // The played copy must survive the refusal. Had it been deleted before the real file was
    // refused, the installed Bob would have taken its place.
    QTest::newRow("both, the installed one protected: both stay")
        << "Bob" << false << false << QByteArray("installed") << QByteArray("played");
    QTest::newRow("both, where the user may delete") << "Bob" << true << true << missing << missing;
}

void TestVirtualStore::profileDeletion()
{
    QFETCH(QString, name);
    QFETCH(bool, realDeletable);
    QFETCH(bool, deleted);
    QFETCH(QByteArray, realAfter);
    QFETCH(QByteArray, virtualAfter);
    // Facts gives this one answer for writing and deleting alike.
    GameFiles::UseSystem(Facts(StandardUser, realDeletable));
    for (const char* file : {"Bob.st", "Zed.st"})
        WriteBytes(Real(QString("data/profiles/") + file), "installed");
    QVERIFY(QDir().mkpath(Virtual("data/profiles")));
    for (const char* file : {"Bob.st", "Amy.st"})
        WriteBytes(Virtual(QString("data/profiles/") + file), "played");

    const ProfileStore::Outcome outcome = ProfileStore::DeleteProfileFile(ProfileStore::Named(name.toUtf8()));
    QCOMPARE(outcome.Ok(), deleted);
    // The message names the real folder, where the obstacle is, even for Bob, who has a copy in
    // the VirtualStore as well.
    if (!deleted)
        QCOMPARE(outcome.error, "it cannot be deleted in " + QDir::toNativeSeparators(Real("data/profiles")) +
                                    ": only an administrator may delete files there");
    QCOMPARE(ReadBytes(Real("data/profiles/" + name + ".st")), realAfter);
    QCOMPARE(ReadBytes(Virtual("data/profiles/" + name + ".st")), virtualAfter);
}

// With the real folder protected, both ways of making a profile must end in the VirtualStore,
// where the game will look for it.
void TestVirtualStore::profilesMadeWhereTheGameFindsThem()
{
    GameFiles::UseSystem(Facts(StandardUser, false));
    // The default profile and a new one, from the installed template.
    ProfileStore::EnsureDefaultProfile();
    QCOMPARE(ProfileStore::CreateProfileFile("Amy").status, ProfileStore::Outcome::Done);
    // Both files are read back from the VirtualStore with the real template's contents: the
    // template may come from one folder and the profile go to the other.
    for (const char* name : {"TORVA.st", "Amy.st"}) {
        QCOMPARE(ReadBytes(Virtual(QString("data/profiles/") + name)), QByteArray("installed template"));
        QVERIFY(!QFile::exists(Real(QString("data/profiles/") + name)));
    }
    // The template the game sees is the VirtualStore's where it has one; a
    // name the game already sees in either folder is never made again.
    WriteBytes(Virtual("data/profiles/_Default.st"), "player's template");
    // Zed exists only in the protected folder and Amy by now only in the VirtualStore, so the two
    // Exists results below cover each folder by itself.
    WriteBytes(Real("data/profiles/Zed.st"), "installed");
    QCOMPARE(ProfileStore::CreateProfileFile("Cid").status, ProfileStore::Outcome::Done);
    QCOMPARE(ReadBytes(Virtual("data/profiles/Cid.st")), QByteArray("player's template"));
    QCOMPARE(ProfileStore::CreateProfileFile("Zed").status, ProfileStore::Outcome::Exists);
    QCOMPARE(ProfileStore::CreateProfileFile("Amy").status, ProfileStore::Outcome::Exists);
    // Creating Zed there would have hidden the installed profile behind a fresh template.
    QVERIFY(!QFile::exists(Virtual("data/profiles/Zed.st")));
}

// Asks the functions of the real system instead of those from Facts, so it depends on the rights
// of the user who runs it.
void TestVirtualStore::userRightsAsWindowsSaysThem()
{
#ifndef Q_OS_WIN
    QSKIP("The user's rights are asked of Windows only");
#else
    // A read-only file refuses writing and deleting, as a file below
    // Program Files does for a standard user; a missing file in a folder the
    // user may write can be made.
    const GameFiles::System system = GameFiles::ThisSystem();
    WriteBytes(Real("plain.ini"), "x");
    WriteBytes(Real("kept.ini"), "x");
    // On Windows, permission to read only sets the file's read-only attribute.
    QVERIFY(QFile::setPermissions(Real("kept.ini"), QFile::ReadOwner));
    const auto path = [](const QString& p) { return std::filesystem::path(p.toStdWString()); };
    QVERIFY(system.mayWrite(path(Real("plain.ini"))));
    QVERIFY(system.mayDelete(path(Real("plain.ini"))));
    // new.ini does not exist. For a missing file the question is whether it could be made in its
    // folder.
    QVERIFY(system.mayWrite(path(Real("new.ini"))));
    QVERIFY(!system.mayWrite(path(Real("kept.ini"))));
    QVERIFY(!system.mayDelete(path(Real("kept.ini"))));
    // Makes the file writable again, since Windows does not delete read-only files and the
    // temporary tree could otherwise not be removed.
    QVERIFY(QFile::setPermissions(Real("kept.ini"), QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(!system.folders.localAppData.isEmpty());
    QCOMPARE(system.folders.protectedFolders.size(), 4);
#endif
}

// Each refusal keeps its %1 until the test fills in the folder, because the same sentence is
// expected for the settings and, with another folder, for the profiles.
void TestVirtualStore::gameRunningElevatedUsesTheRealFiles_data()
{
    QTest::addColumn<Game>("game");
    QTest::addColumn<bool>("realWritable");
    QTest::addColumn<QString>("refusal");  // what the player is told; empty: saved in the real folder
    const QString locked = " %1, where only an administrator may make changes.";
    // The sentence gives elevation as the reason. The next row leaves that out, as asInvoker only
    // turns virtualization off and the game is not elevated.
    QTest::newRow("Run as administrator ticked") << RunAsAdmin << false
                                                 << "The game runs as administrator, so it reads its settings and "
                                                    "profiles only in" + locked;
    QTest::newRow("a manifest that turns virtualization off") << Game{Level::AsInvoker} << false
                                                              << "The game reads its settings and profiles only in"
                                                                     + locked;
    QTest::newRow("a folder the player may change") << RunAsAdmin << true << QString();
}

void TestVirtualStore::gameRunningElevatedUsesTheRealFiles()
{
    // The game reads the real files only: so does the launcher, whatever
    // copies the VirtualStore holds, and it saves nothing elsewhere.
    QFETCH(Game, game);
    QFETCH(bool, realWritable);
    QFETCH(QString, refusal);
    GameFiles::UseSystem(Facts(StandardUser, realWritable, game));
    const QByteArray installed("[Video]\nWidth=800\n");
    // Set apart from the installed 800, so that a read of the wrong file shows at once.
    const QByteArray stale("[Video]\nWidth=1024\n");
    WriteBytes(Real("launcher.ini"), installed);
    WriteBytes(Real("data/profiles/Bob.st"), "installed");
    QVERIFY(QDir().mkpath(Virtual("data/profiles")));
    WriteBytes(Virtual("launcher.ini"), stale);
    WriteBytes(Virtual("data/profiles/Amy.st"), "played");

    QCOMPARE(TIniFile(Real("launcher.ini")).ReadInteger("Video", "Width", 640), 800);
    QStringList shown;
    for (const ProfileStore::Profile& profile : ProfileStore::ListProfiles("Bob").profiles)
        shown << profile.shown;
    // Amy's copy lies in the VirtualStore and must not be listed, as the elevated game would not
    // find it.
    QCOMPARE(shown, QStringList({"Bob"}));

    // Creating, deleting and saving are all tried before anything is compared, so the same steps
    // serve the rows that refuse and the one that allows.
    const ProfileStore::Outcome made = ProfileStore::CreateProfileFile("Cid");
    const ProfileStore::Outcome deleted = ProfileStore::DeleteProfileFile(ProfileStore::Named("Bob"));
    QString refused;
    // Only the administrator's refusal is caught. A save that fails in another way throws on and
    // fails the test.
    try {
        TIniFile(Real("launcher.ini")).WriteInteger("Video", "Width", 1280);
    } catch (const EAdministratorOnly& e) {
        refused = e.Message();
    }
    // True of every row, refused or not: the old copy stays as it was and no profile is made
    // beside it.
    QCOMPARE(ReadBytes(Virtual("launcher.ini")), stale);
    QCOMPARE(ReadBytes(Virtual("data/profiles/Cid.st")), QByteArray("<missing>"));
    // The row without a refusal ends here, after checking that the save, the new profile and the
    // deletion all took effect in the real folder.
    if (refusal.isEmpty()) {
        QCOMPARE(refused, QString());
        QCOMPARE(TIniFile(Real("launcher.ini")).ReadInteger("Video", "Width", 640), 1280);
        QVERIFY(made.Ok());
        QVERIFY(deleted.Ok());
        QCOMPARE(ReadBytes(Real("data/profiles/Cid.st")), QByteArray("installed template"));
        QCOMPARE(ReadBytes(Real("data/profiles/Bob.st")), QByteArray("<missing>"));
        return;
    }
    // Real("") ends in a slash, which the message does not show, so the last character is taken
    // off.
    const QString expected = refusal.arg(QDir::toNativeSeparators(Real("")).chopped(1));
    QCOMPARE(refused, expected);
    QCOMPARE(ReadBytes(Real("launcher.ini")), installed);
    QCOMPARE(made.status, ProfileStore::Outcome::Failed);
    QVERIFY(made.administratorOnly);
    // The same sentence as for the settings, but it names the profiles' folder.
    QCOMPARE(made.error, refusal.arg(QDir::toNativeSeparators(Real("data/profiles"))));
    QVERIFY(deleted.administratorOnly);
    QCOMPARE(ReadBytes(Real("data/profiles/Cid.st")), QByteArray("<missing>"));
    QCOMPARE(ReadBytes(Real("data/profiles/Bob.st")), QByteArray("installed"));
}

void TestVirtualStore::elevationSeenAtTheStart()
{
    // A game whose need of elevation only its start showed (error 740):
    // until then its files were the VirtualStore's, from then on the real
    // ones, and the launcher hears that they moved.
    GameFiles::UseSystem(Facts(StandardUser, false));
    WriteBytes(Real("launcher.ini"), "[Video]\nWidth=800\n");
    // The real file is protected, so this save makes the copy. The two places now hold 800 and
    // 1024, and the reads below tell them apart.
    TIniFile(Real("launcher.ini")).WriteInteger("Video", "Width", 1024);
    QCOMPARE(ReadBytes(Virtual("launcher.ini")), QByteArray("[Video]\nWidth=1024\n"));
    QVERIFY(!GameFiles::SaveRefusal(Real("launcher.ini")).Refused());

    // True says that the files moved, so values the launcher has already read are out of date.
    QVERIFY(GameFiles::NoteElevationRequired(Real("launcher.ini")));
    // The 1024 saved before is still in the VirtualStore but no longer counts.
    QCOMPARE(TIniFile(Real("launcher.ini")).ReadInteger("Video", "Width", 640), 800);
    const GameFiles::Refusal refusal = GameFiles::SaveRefusal(Real("launcher.ini"));
    QVERIFY(refusal.Refused());
    // Tells this refusal from that of a game which reads the real files without being elevated;
    // the player is given a different sentence for each.
    QVERIFY(refusal.gameElevated);
    // Noted once, nothing moves any more.
    QVERIFY(!GameFiles::NoteElevationRequired(Real("launcher.ini")));

    // Elsewhere than below a protected folder nothing ever moved.
    GameFiles::UseSystem(Facts(StandardUser, false));
    // This path is not below the protected folder, so its files were the real ones before and
    // after, and there is nothing to report.
    QVERIFY(!GameFiles::NoteElevationRequired(m_root->path() + "/Games/launcher.ini"));
}

void TestVirtualStore::shortSpellingIsTheLongFolder()
{
#ifdef Q_OS_WIN
    QSKIP("a link here would be a shortcut file: shortNamesAsWindowsMakesThem takes Windows' own short names");
#endif
    // A shortcut starts the launcher in "PROGRA~2\Game": the same folder,
    // spelt short. The game's files are those of the long spelling.
    const QString shortRoot = m_root->path() + "/PROGRA~2";
    // A symbolic link plays the part of the short name, so both spellings open the same files.
    QVERIFY(QFile::link(m_root->path() + "/Program Files (x86)", shortRoot));
    GameFiles::System system = Facts(StandardUser, false);
    const QString root = m_root->path();
    // Does what Windows does for a short name, ignoring letter case. Facts lists the protected
    // folder by its long name only, so without this step the short path would match nothing and
    // the save would not be redirected.
    system.longPath = [root](const QString& path) {
        QString p = QDir::fromNativeSeparators(path);
        p.replace(root + "/PROGRA~2", root + "/Program Files (x86)", Qt::CaseInsensitive);
        return p;
    };
    GameFiles::UseSystem(system);
    WriteBytes(Real("launcher.ini"), "[Video]\nWidth=800\n");
    const QString shortIni = shortRoot + "/Game/launcher.ini";
    TIniFile(shortIni).WriteInteger("Video", "Width", 1024);
    QCOMPARE(ReadBytes(Virtual("launcher.ini")), QByteArray("[Video]\nWidth=1024\n"));
    QCOMPARE(ReadBytes(Real("launcher.ini")), QByteArray("[Video]\nWidth=800\n"));
    QCOMPARE(TIniFile(shortIni).ReadInteger("Video", "Width", 640), 1024);
    // A copy below "PROGRA~2" would never be found by a game that looks below the long name.
    QVERIFY(!QFile::exists(m_root->path() + "/Local/VirtualStore/" + QDir::cleanPath(shortRoot).section(u'/', 1)));
}

// The rows are states in which an interrupted save can leave the VirtualStore's folder; the test
// writes the files as they would then lie there.
void TestVirtualStore::cutShortSaveInTheVirtualStore_data()
{
    QTest::addColumn<bool>("installed");  // an installed launcher.ini in the game's folder
    QTest::addColumn<bool>("completed");  // the replace completed, its backup left
    QTest::newRow("cut inside the replace, an installed file") << true << false;
    QTest::newRow("cut inside the replace, no installed file") << false << false;
    QTest::newRow("a completed replace's backup left") << true << true;
}

void TestVirtualStore::cutShortSaveInTheVirtualStore()
{
    // The player's copy in the VirtualStore is brought back before the
    // read chooses its place: the installed file, or the defaults, are not
    // the player's values.
    QFETCH(bool, installed);
    QFETCH(bool, completed);
    GameFiles::UseSystem(Facts(StandardUser, false));
    if (installed)
        WriteBytes(Real("launcher.ini"), "[Video]\nWidth=800\n");
    QVERIFY(QDir().mkpath(Virtual("")));
    const QByteArray player("[Video]\nWidth=1024\n[Audio]\nSoundVolume=123\n");
    // What lies under the old name depends on how far the replace came. Cut short, it is the only
    // good copy of the player's file; completed, it is an outdated one with 640 that must not be
    // brought back.
    WriteBytes(SafeFiles::SavedOldName(Virtual("launcher.ini")), completed ? "[Video]\nWidth=640\n" : player);
    // In a completed replace the player's text is already in place. Otherwise launcher.ini is
    // missing and the unfinished text with 1280 lies under the saving name.
    WriteBytes(completed ? Virtual("launcher.ini") : SafeFiles::SavingName(Virtual("launcher.ini")),
               completed ? player : QByteArray("[Video]\nWidth=1280\n[Audio]\nSoundVolume=123\n"));

    // Neither the installed file nor the defaults give 123: the installed one has no [Audio], and
    // the default here is 500.
    QCOMPARE(TIniFile(Real("launcher.ini")).ReadInteger("Audio", "SoundVolume", 500), 123);
    TIniFile(Real("launcher.ini")).WriteInteger("Audio", "MusicVolume", 700);
    // The new setting joins [Audio], the last section, so it is simply appended. Comparing the
    // whole file also checks Width: 1024 is the player's, where 1280 would come from the
    // unfinished text and 640 from the old backup.
    QCOMPARE(ReadBytes(Virtual("launcher.ini")), player + "MusicVolume=700\n");
    QCOMPARE(ReadBytes(Real("launcher.ini")), installed ? QByteArray("[Video]\nWidth=800\n") : QByteArray("<missing>"));
    // After a successful save neither helper file may remain, or a later start could take it for
    // another interrupted save.
    QVERIFY(!QFile::exists(SafeFiles::SavedOldName(Virtual("launcher.ini"))));
    QVERIFY(!QFile::exists(SafeFiles::SavingName(Virtual("launcher.ini"))));
}

// The programs are test images whose paths come from the build as macros. The rows exist on
// Windows only; elsewhere the table has columns and no rows.
void TestVirtualStore::gameFactsAsWindowsReadsThem_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("layers");  // set for the player in HKCU; empty: none
    QTest::addColumn<Game>("facts");
#ifdef Q_OS_WIN
    QTest::newRow("32-bit, requireAdministrator") << QString(GAME32_ADMIN) << QString()
                                                  << Game{Level::RequireAdministrator};
    QTest::newRow("64-bit, highestAvailable") << QString(GAME64_HIGHEST) << QString()
                                              << Game{Level::HighestAvailable};
    QTest::newRow("no manifest, Run as administrator ticked") << QString(STAND_IN_GAME) << "~ RUNASADMIN"
                                                              << RunAsAdmin;
    QTest::newRow("no manifest, other compatibility settings") << QString(STAND_IN_GAME) << "~ HIGHDPIAWARE WINXPSP3"
                                                               << Game{};
    QTest::newRow("run as invoker over requireAdministrator")
        << QString(GAME32_ADMIN) << "RUNASINVOKER" << Game{Level::RequireAdministrator, Level::AsInvoker};
#endif
}

void TestVirtualStore::gameFactsAsWindowsReadsThem()
{
#ifndef Q_OS_WIN
    // Stands before the first QFETCH, which would find no row to read on these platforms.
    QSKIP("main.exe's manifest and compatibility layers are read from Windows");
#else
    // The manifest of a test image, as LoadLibraryExW gives it; the layers
    // value written where Explorer's Compatibility page writes it, and
    // removed afterwards.
    QFETCH(QString, program);
    QFETCH(QString, layers);
    QFETCH(Game, facts);
    const QString path = QFileInfo(program).absoluteFilePath();
    // The registry value is named after the program's full path with backslashes; another spelling
    // would be another value.
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const wchar_t* key = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
    if (!layers.isEmpty()) {
        const std::wstring value = layers.toStdWString();
        // The size is in bytes and includes the closing zero: "~ RUNASADMIN" has 12 characters, so
        // (12 + 1) * 2 = 26.
        QCOMPARE(RegSetKeyValueW(HKEY_CURRENT_USER, key, name.c_str(), REG_SZ, value.c_str(),
                                 DWORD((value.size() + 1) * sizeof(wchar_t))),
                 LSTATUS(ERROR_SUCCESS));
    }
    // Both answers are kept and the registry value deleted before anything is compared. A failing
    // QCOMPARE leaves the function at once and would leave the setting in the user's registry.
    const QString read = GameFiles::CompatibilityLayers(false, path);
    const Game got = GameFiles::GameFactsOf(path);
    if (!layers.isEmpty())
        RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name.c_str());
    QCOMPARE(read, layers);
    QCOMPARE(int(got.manifest), int(facts.manifest));
    QCOMPARE(int(got.layer), int(facts.layer));
    QCOMPARE(GameFiles::CompatibilityLayers(true, path), QString());
#endif
}

void TestVirtualStore::shortNamesAsWindowsMakesThem()
{
#ifndef Q_OS_WIN
    QSKIP("short 8.3 names are Windows' own");
#else
    // The tree's protected folder reached by its short name, as Windows
    // gives it: the long spelling decides, and the VirtualStore's copy lies
    // below the long one.
    wchar_t shortName[MAX_PATH];
    const std::wstring longFolder = QDir::toNativeSeparators(Real("")).toStdWString();
    // Returns the length without the closing zero, 0 on failure, or the size needed if the buffer
    // is too small. The check below therefore requires a length under MAX_PATH.
    const DWORD n = GetShortPathNameW(longFolder.c_str(), shortName, MAX_PATH);
    QVERIFY(n > 0 && n < MAX_PATH);
    const QString shortFolder = QString::fromWCharArray(shortName, int(n));
    // On a volume that makes no short names the call gives back the long one. The test would then
    // prove nothing, so it fails and shows the path.
    QVERIFY2(!shortFolder.contains("Program Files (x86)", Qt::CaseInsensitive), qPrintable(shortFolder));
    GameFiles::System system = Facts(StandardUser, false);
    // Only the conversion of names comes from the real system; rights, token and folders stay
    // those of the temporary tree.
    system.longPath = GameFiles::ThisSystem().longPath;
    QVERIFY(system.longPath);
    // Compared in small letters and with one kind of separator, as only the long spelling matters
    // here.
    QCOMPARE(QDir::fromNativeSeparators(system.longPath(shortFolder + "launcher.ini")).toLower(),
             QDir::fromNativeSeparators(QDir::toNativeSeparators(Real("launcher.ini"))).toLower());
    GameFiles::UseSystem(system);
    WriteBytes(Real("launcher.ini"), "[Video]\nWidth=800\n");
    // shortFolder keeps the trailing slash of Real(""), so the file name can be appended directly.
    TIniFile(shortFolder + "launcher.ini").WriteInteger("Video", "Width", 1024);
    QCOMPARE(ReadBytes(Virtual("launcher.ini")), QByteArray("[Video]\nWidth=1024\n"));
    QCOMPARE(ReadBytes(Real("launcher.ini")), QByteArray("[Video]\nWidth=800\n"));
#endif
}

// Makes a main() with a QCoreApplication, as nothing here needs a window. The moc output is
// included below because a Q_OBJECT class defined in a .cpp file needs it after its definition.
QTEST_GUILESS_MAIN(TestVirtualStore)
#include "tst_virtualstore.moc"
