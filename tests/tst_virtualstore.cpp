// Windows' file virtualization as the launcher follows it: the decisions
// with their facts given (they run on every platform), then the reads,
// saves, listings and deletions of the storage layer on a game folder below
// a protected folder of a temporary tree, with the facts of a user who is
// not elevated.
#include "GameFiles.h"
#include "IniFile.h"
#include "ProfileStore.h"
#include "TestFiles.h"
#include "VirtualStore.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

using namespace TestFiles;
using namespace VirtualStore;

Q_DECLARE_METATYPE(VirtualStore::Token)
Q_DECLARE_METATYPE(VirtualStore::Copies)

namespace {

const KnownFolders Windows10{{"C:\\Program Files", "C:\\Program Files (x86)", "C:\\Windows", "C:\\ProgramData"},
                             "C:\\Users\\Ana\\AppData\\Local"};
const Token StandardUser{false, true, false};
const QString Store = "C:/Users/Ana/AppData/Local/VirtualStore/";

QString PlaceName(Place place) { return place == Place::Real ? "real" : "VirtualStore"; }

} // namespace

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

private:
    // The facts of the temporary tree: its "Program Files (x86)" protected,
    // its "Local" the user's local application data.
    GameFiles::System Facts(const Token& token, bool realWritable) const;
    QString Real(const QString& file) const { return m_root->path() + "/Program Files (x86)/Game/" + file; }
    QString Virtual(const QString& file) const
    {
        return m_root->path() + "/Local/VirtualStore/" + QDir::cleanPath(m_root->path()).section(u'/', 1) +
               "/Program Files (x86)/Game/" + file;
    }

    QString m_home = QDir::currentPath();
    std::unique_ptr<QTemporaryDir> m_root;
};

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
    QTest::newRow("letter case and slashes as they come")
        << "c:/program files (X86)/TORVA/launcher.ini" << StandardUser
        << Store + "program files (X86)/TORVA/launcher.ini";
    QTest::newRow("a way round through another folder")
        << "C:\\Games\\..\\Program Files\\TORVA\\launcher.ini" << StandardUser
        << Store + "Program Files/TORVA/launcher.ini";
    QTest::newRow("elsewhere on the drive") << "C:\\Games\\TORVA\\launcher.ini" << StandardUser << QString();
    QTest::newRow("a folder whose name only begins alike")
        << "C:\\Program Files Extra\\TORVA\\launcher.ini" << StandardUser << QString();
    QTest::newRow("another drive") << "D:\\Program Files\\TORVA\\launcher.ini" << StandardUser << QString();
    QTest::newRow("a network share") << "\\\\server\\Program Files\\TORVA\\launcher.ini" << StandardUser << QString();
    QTest::newRow("elevated") << "C:\\Program Files (x86)\\TORVA\\launcher.ini" << Token{true, false, false}
                              << QString();
    QTest::newRow("elevated, the flag of virtualization set all the same")
        << "C:\\Program Files (x86)\\TORVA\\launcher.ini" << Token{true, true, false} << QString();
    QTest::newRow("virtualization not allowed (UAC off)")
        << "C:\\Program Files (x86)\\TORVA\\launcher.ini" << Token{false, false, false} << QString();
    QTest::newRow("the launcher virtualized by Windows itself")
        << "C:\\Program Files (x86)\\TORVA\\launcher.ini" << Token{false, true, true} << QString();
}

void TestVirtualStore::counterpart()
{
    QFETCH(QString, path);
    QFETCH(Token, token);
    QFETCH(QString, expected);
    QCOMPARE(CounterpartOf(path, Windows10, token), expected);
}

void TestVirtualStore::readPlace_data()
{
    QTest::addColumn<Copies>("copies");
    QTest::addColumn<QString>("expected");
    QTest::newRow("only the real file") << Copies{true, false} << "real";
    QTest::newRow("both: the VirtualStore's copy wins") << Copies{true, true} << "VirtualStore";
    QTest::newRow("only the VirtualStore's copy") << Copies{false, true} << "VirtualStore";
    QTest::newRow("neither: the real place, which gives the defaults") << Copies{false, false} << "real";
}

void TestVirtualStore::readPlace()
{
    QFETCH(Copies, copies);
    QFETCH(QString, expected);
    QCOMPARE(PlaceName(ReadPlace(copies)), expected);
}

void TestVirtualStore::writePlace_data()
{
    QTest::addColumn<Copies>("copies");
    QTest::addColumn<bool>("realWritable");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("copyRealFirst");
    QTest::newRow("protected real file: copied, then written there") << Copies{true, false} << false << "VirtualStore"
                                                                      << true;
    QTest::newRow("no file at all, protected folder") << Copies{false, false} << false << "VirtualStore" << false;
    QTest::newRow("the VirtualStore's copy is the game's") << Copies{true, true} << false << "VirtualStore" << false;
    QTest::newRow("even where the real file could be written") << Copies{true, true} << true << "VirtualStore"
                                                                << false;
    QTest::newRow("a folder the user may write: no redirection") << Copies{true, false} << true << "real" << false;
    QTest::newRow("a new file where the user may make one") << Copies{false, false} << true << "real" << false;
}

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

void TestVirtualStore::removal_data()
{
    QTest::addColumn<Copies>("copies");
    QTest::addColumn<bool>("realDeletable");
    QTest::addColumn<QString>("expected");  // refused, or what goes
    QTest::newRow("only in the VirtualStore") << Copies{false, true} << false << "VirtualStore";
    QTest::newRow("only the protected real file") << Copies{true, false} << false << "refused";
    QTest::newRow("both, the real one protected: nothing goes") << Copies{true, true} << false << "refused";
    QTest::newRow("both, the real one may go") << Copies{true, true} << true << "VirtualStore real";
    QTest::newRow("only a real file the user may delete") << Copies{true, false} << true << "real";
    QTest::newRow("neither: nothing to do") << Copies{false, false} << false << "";
}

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
    QCOMPARE(MergedNames({}, {"Amy.st"}), std::vector<QString>{"Amy.st"});
}

void TestVirtualStore::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QVERIFY(QDir().mkpath(Real("data/profiles")));
    WriteBytes(Real("data/profiles/_Default.st"), "installed template");
    QVERIFY(QDir::setCurrent(Real("")));
}

void TestVirtualStore::cleanup()
{
    GameFiles::UseSystem(std::nullopt);
    QVERIFY(QDir::setCurrent(m_home));
}

GameFiles::System TestVirtualStore::Facts(const Token& token, bool realWritable) const
{
    GameFiles::System system;
    system.folders.protectedFolders = {m_root->path() + "/Program Files (x86)"};
    system.folders.localAppData = m_root->path() + "/Local";
    system.token = token;
    // A standard user may change nothing below Program Files.
    system.mayWrite = [realWritable](const std::filesystem::path&) { return realWritable; };
    system.mayDelete = system.mayWrite;
    return system;
}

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
        QVERIFY(QDir().mkpath(Virtual("")));
        WriteBytes(Virtual("launcher.ini"), "[Video]\nWidth=1024\n");
    }
    QCOMPARE(TIniFile(Real("launcher.ini")).ReadInteger("Video", "Width", 640), expected);
}

void TestVirtualStore::iniSaveGoesWhereTheGameReads_data()
{
    QTest::addColumn<bool>("virtualFile");
    QTest::addColumn<Token>("token");
    QTest::addColumn<bool>("realWritable");
    QTest::addColumn<QByteArray>("realAfter");
    QTest::addColumn<QByteArray>("virtualAfter");
    QTest::addColumn<QByteArray>("profile");  // as read afterwards
    const QByteArray installed("; installed\n[Video]\nWidth=800\n[General]\nProfile=Bob\n");
    const QByteArray changed("; installed\n[Video]\nWidth=1024\n[General]\nProfile=Bob\n");
    QTest::newRow("first save: the real file copied, then changed")
        << false << StandardUser << false << installed << changed << QByteArray("Bob");
    QTest::newRow("a copy there: it is changed")
        << true << StandardUser << false << installed << QByteArray("[Video]\nWidth=1024\nHeight=600\n")
        << QByteArray("TORVA");
    QTest::newRow("a folder the user may write: the real file")
        << false << StandardUser << true << changed << QByteArray("<missing>") << QByteArray("Bob");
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
    TIniFile(Real("launcher.ini")).WriteInteger("Video", "Width", 1024);
    QCOMPARE(ReadBytes(Real("launcher.ini")), realAfter);
    QCOMPARE(ReadBytes(Virtual("launcher.ini")), virtualAfter);
    QCOMPARE(TIniFile(Real("launcher.ini")).ReadInteger("Video", "Width", 640), 1024);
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
        QVERIFY2(e.Message().startsWith("Unable to write to " + QDir::toNativeSeparators(Virtual("launcher.ini")) + ": "),
                 qPrintable(e.Message()));
    }
    QCOMPARE(ReadBytes(Real("launcher.ini")), QByteArray("[Video]\nWidth=800\n"));
}

void TestVirtualStore::profilesAsTheGameSeesThem()
{
    GameFiles::UseSystem(Facts(StandardUser, false));
    for (const char* name : {"TORVA.st", "Bob.st", "Zed.st"})
        WriteBytes(Real(QString("data/profiles/") + name), "installed");
    QVERIFY(QDir().mkpath(Virtual("data/profiles")));
    for (const char* name : {"bob.st", "Amy.st"})
        WriteBytes(Virtual(QString("data/profiles/") + name), "played");

    const ProfileStore::Listing listing = ProfileStore::ListProfiles("Amy");
    QStringList shown;
    for (const ProfileStore::Profile& profile : listing.profiles)
        shown << profile.shown;
    // The VirtualStore's two, then the real folder's that it lacks; Bob.st
    // is the game's bob.st.
    QCOMPARE(shown.size(), 4);
    QCOMPARE(QSet<QString>(shown.begin(), shown.begin() + 2), QSet<QString>({"bob", "Amy"}));
    QCOMPARE(QSet<QString>(shown.begin() + 2, shown.end()), QSet<QString>({"TORVA", "Zed"}));
    QVERIFY(listing.current >= 0);
    QCOMPARE(shown.at(listing.current), QString("Amy"));

    // A profile present in the VirtualStore is there for the start-up too.
    QVERIFY(QFile::remove(Real("data/profiles/TORVA.st")));
    WriteBytes(Virtual("data/profiles/TORVA.st"), "played");
    ProfileStore::EnsureDefaultProfile();
    QVERIFY(!QFile::exists(Real("data/profiles/TORVA.st")));
    QCOMPARE(ReadBytes(Virtual("data/profiles/TORVA.st")), QByteArray("played"));
}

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
    GameFiles::UseSystem(Facts(StandardUser, realDeletable));
    for (const char* file : {"Bob.st", "Zed.st"})
        WriteBytes(Real(QString("data/profiles/") + file), "installed");
    QVERIFY(QDir().mkpath(Virtual("data/profiles")));
    for (const char* file : {"Bob.st", "Amy.st"})
        WriteBytes(Virtual(QString("data/profiles/") + file), "played");

    const ProfileStore::Outcome outcome = ProfileStore::DeleteProfileFile(ProfileStore::Named(name.toUtf8()));
    QCOMPARE(outcome.Ok(), deleted);
    if (!deleted)
        QCOMPARE(outcome.error, "it cannot be deleted in " + QDir::toNativeSeparators(Real("data/profiles")) +
                                    ": only an administrator may delete files there");
    QCOMPARE(ReadBytes(Real("data/profiles/" + name + ".st")), realAfter);
    QCOMPARE(ReadBytes(Virtual("data/profiles/" + name + ".st")), virtualAfter);
}

void TestVirtualStore::profilesMadeWhereTheGameFindsThem()
{
    GameFiles::UseSystem(Facts(StandardUser, false));
    // The default profile and a new one, from the installed template.
    ProfileStore::EnsureDefaultProfile();
    QCOMPARE(ProfileStore::CreateProfileFile("Amy").status, ProfileStore::Outcome::Done);
    for (const char* name : {"TORVA.st", "Amy.st"}) {
        QCOMPARE(ReadBytes(Virtual(QString("data/profiles/") + name)), QByteArray("installed template"));
        QVERIFY(!QFile::exists(Real(QString("data/profiles/") + name)));
    }
    // The template the game sees is the VirtualStore's where it has one; a
    // name the game already sees in either folder is never made again.
    WriteBytes(Virtual("data/profiles/_Default.st"), "player's template");
    WriteBytes(Real("data/profiles/Zed.st"), "installed");
    QCOMPARE(ProfileStore::CreateProfileFile("Cid").status, ProfileStore::Outcome::Done);
    QCOMPARE(ReadBytes(Virtual("data/profiles/Cid.st")), QByteArray("player's template"));
    QCOMPARE(ProfileStore::CreateProfileFile("Zed").status, ProfileStore::Outcome::Exists);
    QCOMPARE(ProfileStore::CreateProfileFile("Amy").status, ProfileStore::Outcome::Exists);
    QVERIFY(!QFile::exists(Virtual("data/profiles/Zed.st")));
}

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
    QVERIFY(QFile::setPermissions(Real("kept.ini"), QFile::ReadOwner));
    const auto path = [](const QString& p) { return std::filesystem::path(p.toStdWString()); };
    QVERIFY(system.mayWrite(path(Real("plain.ini"))));
    QVERIFY(system.mayDelete(path(Real("plain.ini"))));
    QVERIFY(system.mayWrite(path(Real("new.ini"))));
    QVERIFY(!system.mayWrite(path(Real("kept.ini"))));
    QVERIFY(!system.mayDelete(path(Real("kept.ini"))));
    QVERIFY(QFile::setPermissions(Real("kept.ini"), QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(!system.folders.localAppData.isEmpty());
    QCOMPARE(system.folders.protectedFolders.size(), 4);
#endif
}

QTEST_GUILESS_MAIN(TestVirtualStore)
#include "tst_virtualstore.moc"
