#pragma once

#include "VirtualStore.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

// The launcher's files as the game sees them. On Windows a game below
// Program Files, started by a user who is not elevated, reads and writes its
// files in the user's VirtualStore (see VirtualStore.h); the launcher's
// reads, saves, listings and deletions go to the same places. Everywhere
// else a file is where its path says.
namespace GameFiles {

// The facts the choices are taken on.
struct System {
    VirtualStore::KnownFolders folders;
    VirtualStore::Token token;
    // Whether the user may write the file, or make it in its folder when it
    // is missing; and whether the user may delete it.
    std::function<bool(const std::filesystem::path&)> mayWrite;
    std::function<bool(const std::filesystem::path&)> mayDelete;
    // What Windows is told of the game (its manifest, its compatibility
    // layers); asked only for a path below a protected folder, where it
    // decides the place of the files. None: a game with no such facts.
    std::function<VirtualStore::Game()> game;
    // The path with its short 8.3 names made long, as far as it exists; a
    // shortcut may start the launcher in "C:\PROGRA~2\TORVA". None: the
    // path as it is.
    std::function<QString(const QString&)> longPath;
};

// This machine's facts: on Windows its known folders and the launcher's
// token; elsewhere no protected folder at all.
System ThisSystem();

// Tests take their choices on facts of their own; nothing restores this
// machine's.
void UseSystem(std::optional<System> system);

#ifdef Q_OS_WIN
// What Windows reads of a program before it starts it: the compatibility
// layers set for its full path under AppCompatFlags\Layers (the player's
// own in HKCU, or those for all users in HKLM), its embedded manifest
// (resource 1 of type RT_MANIFEST), and the facts made of both. Empty
// where there is none.
QString CompatibilityLayers(bool allUsers, const QString& program);
QByteArray ManifestOf(const QString& program);
VirtualStore::Game GameFactsOf(const QString& program);
#endif

// A save cut short leaves its files beside the file it was replacing: in
// the VirtualStore or in the game's folder. Both places are put right
// (SafeFiles::RecoverCutShortSave) before either is chosen, since a copy
// missing for a moment would send the read to the other place.
void RecoverCutShortSaves(const QString& path);

// Where the game will read path while only an administrator may write
// there (VirtualStore::AdministratorOnly): what the player is told, and
// nothing may be saved anywhere. Empty where a save may go ahead.
struct Refusal {
    QString folder;         // the game's own folder of the file, as the system writes it
    bool gameElevated = false;  // the game runs as administrator

    bool Refused() const { return !folder.isEmpty(); }
    // "The game runs as administrator and reads its files only in <folder>,
    // where only an administrator may make changes."
    QString Text() const;
};
Refusal SaveRefusal(const QString& path);
Refusal SaveRefusal(const std::filesystem::path& path);
Refusal DeleteRefusal(const std::filesystem::path& path);

// CreateProcessW refused the game with ERROR_ELEVATION_REQUIRED: from now
// on the game counts as elevated. Returns whether this moves the files of
// path for the game (they were the VirtualStore's, and are the real ones
// now): what was saved did not go where the game will read.
bool NoteElevationRequired(const QString& path);

// The file that a read of path reads.
std::filesystem::path ReadPath(const std::filesystem::path& path);
QString ReadPath(const QString& path);

// The file that a save of path writes; PrepareWrite makes it ready: the
// VirtualStore's folders made, and the real file copied into it first where
// Windows would copy it. PrepareWrite throws SafeFiles::Failure.
std::filesystem::path WritePath(const std::filesystem::path& path);
QString WritePath(const QString& path);
void PrepareWrite(const std::filesystem::path& path, const std::filesystem::path& target);
void PrepareWrite(const QString& path, const QString& target);

// Whether the game sees anything at path (a file, a folder), and whether
// it sees a regular file there.
bool Exists(const std::filesystem::path& path);
bool IsRegularFile(const std::filesystem::path& path);

// Removes the file that the game sees at path, both copies where there are
// two. Throws SafeFiles::Failure when a copy cannot be removed; a real copy
// that the user may not delete is refused before anything is removed, with
// a reason naming its folder.
void Remove(const std::filesystem::path& path);

// A name as the system spells it, in its own characters: UTF-16 on Windows,
// bytes elsewhere.
using NativeName = std::basic_string_view<std::filesystem::path::value_type>;

// The platform's own listing of one folder, the way ListFolder calls found.
void ListOneFolder(const std::filesystem::path& folder, const char* suffix, const std::function<void(NativeName)>& found);

// Calls found with the name of every entry of folder whose name ends in
// suffix (matched as the system's search matches it: letter case ignored on
// Windows), in the folder's own order: the VirtualStore's entries first
// where the game sees two folders in one. A missing or unreadable folder
// has none.
void ListFolder(const std::filesystem::path& folder, const char* suffix, const std::function<void(NativeName)>& found);

} // namespace GameFiles
