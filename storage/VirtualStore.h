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
};

// The place in the VirtualStore of path: for "C:\Program Files
// (x86)\Game\launcher.ini", "<local app data>\VirtualStore\Program Files
// (x86)\Game\launcher.ini". Empty when the game's files there are never
// virtualized: the path lies outside the protected folders, or the token is
// elevated or not virtualized. Paths take "\" or "/"; the result has "/".
QString CounterpartOf(const QString& path, const KnownFolders& folders, const Token& token);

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
