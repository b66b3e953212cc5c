#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <filesystem>
#include <vector>

// Player profiles are files "data/profiles/<name>.st" below the current
// directory. The launcher never reads their contents: it lists them, copies
// new ones from the template "_Default.st" and deletes them. Names are the
// file names' own bytes: on Windows in the ANSI code page, in which the game
// reads the configuration file and opens the profile's file. On Windows the
// files are the ones the game sees (see GameFiles).
namespace ProfileStore {

inline constexpr const char* Folder = "data/profiles/";
inline constexpr const char* Extension = ".st";
inline constexpr const char* TemplateFileName = "_Default.st";
inline constexpr const char* DefaultProfile = "TORVA";

// A listed profile. Its file is named exactly as the folder spells it, so
// that no two entries reach one file. On Windows a name with letters that
// the ANSI code page lacks is listed as the file system spells it, to be
// deleted; the game cannot open it (its name would reach the game as
// look-alikes), and it has no 8-bit name.
struct Profile {
    QByteArray name;             // as the configuration file and the game take it
    QString shown;               // as the file system spells it
    std::filesystem::path file;  // "<name>.st" in the profile folder, exactly
    bool gameCanOpen = true;     // the system's 8-bit text holds the name exactly
};

// The profile of a name given in the system's 8-bit text (a new one).
Profile Named(const QByteArray& name);

struct Listing {
    std::vector<Profile> profiles;  // in NTFS's order
    int current = -1;               // index of the name equal to the current profile
};

// The profiles of the folder, in the order in which NTFS lists them (the
// game's folder on Windows is on NTFS), on every platform and file system:
// the files' whole names (".st" included) compared by their UTF-16 code
// units, each upper-cased on its own by NtfsUpcase, as numbers; names equal
// so, which one NTFS folder cannot hold both of, by their own spelling.
// "_Default.st" and names starting with "." are left out. ".st" is matched
// as the system's search matches it: exactly on Linux, letter case ignored
// on Windows. A missing or unreadable folder lists nothing.
Listing ListProfiles(const QByteArray& current);

// A code unit as the upcase table of a new NTFS volume maps it (the one
// ntfs-3g's mkntfs writes, as Windows does; the tests compare the two unit
// for unit): to its upper case (its title case where that is the one that
// differs) when both characters were in Unicode 5.1 and the lower case of
// the result is the unit again; else to itself. Surrogates map to
// themselves.
char16_t NtfsUpcase(char16_t unit);

// Whether the game would find the profile by this name: the configuration
// file gives it back unchanged (ReadsBackUnchanged), and Windows opens
// "<name>.st" as a file, not as a device (NUL, CON, PRN, AUX, COM1 to COM9,
// LPT1 to LPT9, in any letter case, alone or before a ".").
bool GameCanUse(const QByteArray& name);

// Makes "TORVA.st" from the template when it is missing.
void EnsureDefaultProfile();

// What a change to the profile folder came to. Failed carries the failing
// call's own error text, for the player to read.
struct Outcome {
    enum Status { Done, Exists, Failed };
    Status status = Done;
    QString error;
    // Failed before anything was done: the game looks for its profiles
    // where only an administrator may change them (GameFiles::Refusal).
    bool administratorOnly = false;

    bool Ok() const { return status == Done; }
};

// Copies the template to the profile's file; never replaces an existing
// file, even one that appears while the copy is made (Exists).
Outcome CreateProfileFile(const QByteArray& name);

// Done when the profile's file is gone afterwards, also when it was missing.
Outcome DeleteProfileFile(const Profile& profile);

} // namespace ProfileStore

Q_DECLARE_METATYPE(ProfileStore::Profile)
