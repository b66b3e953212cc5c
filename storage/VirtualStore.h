#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// Windows' file virtualization, as the game meets it, in decisions taken on
// given facts. The game is a 32-bit program without a manifest: started by a
// user who is not elevated, while virtualization is allowed (UAC on), its
// writes that fail in a protected folder go to the user's VirtualStore
// instead, and its reads find the VirtualStore's copy of a file first. The
// launcher, a 64-bit program, is never virtualized: it makes the same
// choices itself, so that it reads and writes the files the game will see.
namespace VirtualStore {

// The folders below which Windows virtualizes a legacy program's files
// (Program Files, Program Files (x86), the Windows folder, ProgramData) and
// the user's local application data folder, which holds "VirtualStore".
struct KnownFolders {
    QStringList protectedFolders;
    QString localAppData;
};

// What the launcher's own access token says of the programs it starts,
// which inherit it.
struct Token {
    bool elevated = false;
    // Windows virtualizes programs of this token at all: UAC is on and the
    // policy lets it.
    bool virtualizationAllowed = false;
    // The launcher itself is virtualized (a 32-bit build without a
    // manifest): Windows then redirects its own file calls already.
    bool launcherVirtualized = false;
    // An administrator's filtered token (Admin Approval Mode): a program
    // asking for the highest rights available gets the full token, after
    // the player's consent. A standard user's program asking so runs with
    // the user's own token.
    bool consentElevates = false;
};

// The rights a program asks for: its manifest's requestedExecutionLevel,
// or a compatibility layer set for it.
enum class Level { Unspecified, AsInvoker, HighestAvailable, RequireAdministrator };

// What Windows is told of the game, main.exe.
struct Game {
    // Its manifest's requestedExecutionLevel; Unspecified without one.
    // Any level at all turns virtualization off for the game.
    Level manifest = Level::Unspecified;
    // Its compatibility layers (HKCU or HKLM AppCompatFlags\Layers):
    // RUNASADMIN, the "Run this program as an administrator" box, asks for
    // RequireAdministrator; RUNASINVOKER overrules the manifest with
    // AsInvoker. Unspecified without either.
    Level layer = Level::Unspecified;
    // CreateProcessW refused to start it with ERROR_ELEVATION_REQUIRED: it
    // runs elevated whatever the facts above said.
    bool elevationRequired = false;
};

// The level a compatibility layers value asks for: its tokens stand
// separated by blanks ("~ RUNASADMIN WINXPSP3"), letter case aside.
// RUNASADMIN wins over RUNASINVOKER; Unspecified without either.
Level LevelOfLayers(const QString& value);

// The requestedExecutionLevel of an application manifest (any namespace
// prefix, any letter case of the level); Unspecified without one, or for a
// manifest that cannot be read.
Level LevelOfManifest(const QByteArray& manifest);

// How the game will run when the launcher starts it.
struct Run {
    // With a full administrator's token: its files are the real ones.
    bool elevated = false;
    // Its failed writes below a protected folder go to the VirtualStore,
    // and its reads find the VirtualStore's copies first.
    bool virtualized = false;
};
Run RunOf(const Token& token, const Game& game);

// Whether path lies below one of the folders that Windows virtualizes
// (and not in the user's own local application data).
bool IsProtected(const QString& path, const KnownFolders& folders);

// The place in the VirtualStore of path: for "C:\Program Files
// (x86)\Game\launcher.ini", "<local app data>\VirtualStore\Program Files
// (x86)\Game\launcher.ini". Empty when the game's files there are never
// virtualized: the path lies outside the protected folders, or the game
// will not run virtualized (RunOf), or Windows redirects the launcher's
// own calls already. Paths take "\" or "/"; the result has "/".
QString CounterpartOf(const QString& path, const KnownFolders& folders, const Token& token, const Game& game = {});

// Whether only an administrator may save path where the game will read it:
// the game reads the real file (it runs elevated, or without
// virtualization), the path is protected, the launcher is not elevated and
// its user may not write there. The launcher then saves nothing: a save
// anywhere else would be one the game never sees.
bool AdministratorOnly(const QString& path, const KnownFolders& folders, const Token& token, const Game& game,
                       bool realWritable);

// Which copies of a file exist: the real one and the one in the VirtualStore.
struct Copies {
    bool real = false;
    bool virtualCopy = false;
};

enum class Place { Real, VirtualStore };

// A read finds the VirtualStore's copy first, then the real file.
Place ReadPlace(const Copies& copies);

// A write goes where Windows sends the game's: to the VirtualStore's copy
// when there is one; to the real place when the user may write there (only
// failed writes are redirected); otherwise to the VirtualStore, which first
// takes a copy of the real file when there is one, so that the keys and
// bytes of the file are kept.
struct Write {
    Place place = Place::Real;
    bool copyRealFirst = false;
};
Write WritePlace(const Copies& copies, bool realWritable);

// A deletion makes the profile gone for the game, or changes nothing: a
// real copy that the user may not delete is refused, even when a
// VirtualStore copy could go (the real one would then show through).
struct Removal {
    bool refused = false;
    bool removeVirtualCopy = false;
    bool removeReal = false;
};
Removal RemovalOf(const Copies& copies, bool realDeletable);

// A folder's entries as the game lists them: the VirtualStore's first, in
// their order, then the real folder's that the VirtualStore does not hold
// (names compared without regard to letter case, as Windows compares them).
std::vector<QString> MergedNames(const std::vector<QString>& virtualNames, const std::vector<QString>& realNames);

} // namespace VirtualStore
