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
};

// This machine's facts: on Windows its known folders and the launcher's
// token; elsewhere no protected folder at all.
System ThisSystem();

// Tests take their choices on facts of their own; nothing restores this
// machine's.
void UseSystem(std::optional<System> system);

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
