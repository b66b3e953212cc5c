#pragma once

#include <QString>

// Starting the game "main.exe" for PLAY. It is looked for beside the
// launcher, then in the current folder, and started in the current folder
// (where its profiles lie) without arguments, as a process of its own that
// outlives the launcher. On a system other than Windows, a Windows program
// (a file that begins with "MZ") is started through Wine: the program named
// by the environment variable WINE, else "wine" on the PATH, with the game's
// absolute path as its argument and the environment passed on unchanged.
namespace GameLaunch {

inline constexpr const char* GameExecutable = "main.exe";

// How long a Wine that gives up is waited for: it fails at once (no 32-bit
// Wine, a broken prefix), while one still running then has taken the game.
inline constexpr int WineGraceMs = 2000;

struct Result {
    enum Status { Started, NotFound, NeedsWine, Failed };
    Status status = Started;
    QString error;  // Failed: the system's error text, or Wine's first error line
};

Result StartGame(const QString& exeFolder);

} // namespace GameLaunch
