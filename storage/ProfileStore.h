#pragma once

#include <QByteArray>

#include <vector>

// Player profiles are files "data/profiles/<name>.st" below the current
// directory. The launcher never reads their contents: it lists them, copies
// new ones from the template "_Default.st" and deletes them. Names are the
// file names' own bytes.
namespace ProfileStore {

inline constexpr const char* Folder = "data/profiles/";
inline constexpr const char* Extension = ".st";
inline constexpr const char* TemplateFileName = "_Default.st";
inline constexpr const char* DefaultProfile = "TORVA";

struct Listing {
    std::vector<QByteArray> names;  // in the folder's own order
    int current = -1;               // index of the name equal to the current profile
};

// The profiles of the folder, unsorted; "_Default.st" and names starting
// with "." are left out. A missing or unreadable folder lists nothing.
Listing ListProfiles(const QByteArray& current);

// Makes "TORVA.st" from the template when it is missing.
void EnsureDefaultProfile();

// Copies the template to the profile's file; never replaces an existing
// file, even one that appears while the copy is made.
bool CreateProfileFile(const QByteArray& name);

bool DeleteProfileFile(const QByteArray& name);

} // namespace ProfileStore
