#pragma once

#include <QString>

// Where the launcher keeps what lasts only while it or the game runs: the
// lock of a game folder's launcher, the socket on which that launcher
// answers later ones, and the lock that tells that the folder's game runs.
// And the key that names a game folder there.
namespace RuntimeFolder {

#ifndef Q_OS_WIN
// $XDG_RUNTIME_DIR when it is the user's own and no one else may enter it;
// else "torva-launcher/runtime" below the user's state folder
// ($XDG_STATE_HOME, default ~/.local/state), made for the user alone. Both
// lie where no other user can make them first. Empty where neither serves.
QString Path();
#endif

// A short fixed-length name for a file in a folder, made from the folder's
// identity (its device, inode and time of birth; on Windows its volume and
// file index), not its spelling: a folder reached through a link, a bind
// mount, a short (8.3) name or another letter case is the same folder. The
// folder's real path stands in where it cannot be looked at.
QString KeyOf(const QString& folder, const QString& fileName = {});

} // namespace RuntimeFolder
