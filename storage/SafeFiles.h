#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// File operations that never leave a file half-made: a file is replaced
// whole or not at all, a copy appears whole or not at all. Failures carry
// the failing call's own error text, for the player to read.
namespace SafeFiles {

// What went wrong, in the system's words ("No space left on device"), and
// whether the old bytes could not be put back after a rewrite in place
// failed half way, so that the file may now hold neither version.
struct Failure {
    QString reason;
    bool damaged = false;
};

// Maps the pages of a large buffer's whole capacity in one call, before it is
// filled: a page fault for each of them costs dearly on some machines
// (virtual ones above all), a quarter of a second for 100 MB. Nothing
// happens for small buffers, nor where the system has no such call.
void PrefaultCapacity(QByteArray& buffer);

// How long a file that another program holds for a moment (a virus
// scanner, a backup or sync tool: a sharing or lock violation on Windows, a
// lease being broken on Linux) is tried again before it counts as
// unreadable.
inline constexpr std::chrono::milliseconds PassingHoldTime{2000};

// The whole file when it is a regular file (or a link to one); nothing when
// it is missing. A file that is there but cannot be read, or is no regular
// file, throws Failure: it is not an empty file. Never waits on a named
// pipe. A save cut short is not put right here: the caller does that first
// for every place the file may be read from (GameFiles::RecoverCutShortSaves).
std::optional<QByteArray> ReadRegularFile(const QString& path);

// One change of a file: an exclusive lock from the read of the file to its
// replacement, so two programs never lose each other's changes. The lock
// needs no new file, so it works in a folder that takes none. Every step
// throws Failure.
class Update {
public:
    explicit Update(const QString& path);
    ~Update();
    Update(const Update&) = delete;
    Update& operator=(const Update&) = delete;

    // The file's bytes as read under the lock; empty for a new file.
    const QByteArray& Current() const;

    // Replaces the file with bytes: a new file beside it, synced and moved
    // over it, keeping its owner, group and mode. A symbolic link stays a
    // link: the file it leads to is written, and made when missing. The file
    // is rewritten in place instead where a new file would not do: a file
    // with more than one name (a hard link), a folder that takes no new file
    // or has no room or quota for one, an owner that cannot be kept, a file
    // that cannot be moved over (a bind-mounted file). In place means one
    // write from its start, filled up to its old length with blankLine while
    // it is shorter (see InPlaceImage), then cut and synced; a failure puts
    // the old bytes back. Either way a failure leaves the old file as it was,
    // or says that it could not (Failure::damaged). A failure after the new
    // file took the old one's place (the folder's sync) is no failure of the
    // write: it is reported on standard error.
    void Replace(const QByteArray& bytes, QByteArrayView blankLine);

    class Private;

private:
    std::unique_ptr<Private> d;
};

// What a rewrite in place writes over the old bytes: the new bytes, and
// while they are shorter, blank lines up to the old length, so that a file
// cut off before its truncation still reads as the new text. The blank lines
// keep the text's alignment (two bytes in a UTF-16 file): a last byte that
// stands outside it comes after them, at the very end, and is written to
// its own place once the file has been cut (tail).
struct InPlaceImage {
    QByteArray image;
    QByteArray tail;
};
InPlaceImage MakeInPlaceImage(const QByteArray& bytes, qsizetype oldSize, QByteArrayView blankLine);

// The temporary name of a file being replaced, beside it: "launcher.ini.saving".
inline constexpr const char* SavingSuffix = ".saving";
QString SavingName(const QString& path);

// Where Windows' replacing call puts the old file while the new one moves
// in: "launcher.ini.saving-old".
QString SavedOldName(const QString& path);

// What a save may have left beside a file, and what is done about it. The
// replace moves the old file to SavedOldName, then the new one from
// SavingName to the file's name (ReplaceFileW on Windows, whose documented
// failures leave the files under their own names, or the old one under its
// backup name and the new one under its temporary name), and then removes
// the old one. So the only state that a save cut short inside the replace
// leaves is no file, the old one under SavedOldName, complete (it was the
// file in place), and the new one under SavingName: the old file is put
// back, the command's save undone as every failed save is. A file under
// SavedOldName beside the file, or alone (the player deleted the file to
// start afresh), is a completed replace's backup, and a lone file under
// SavingName a new file that never took its place: both are removed.
struct Leftovers {
    bool file = false;
    bool saving = false;
    bool savedOld = false;
};
struct Recovery {
    bool restoreOld = false;
    bool removeSaving = false;
    bool removeSavedOld = false;
};
Recovery RecoveryOf(const Leftovers& found);

// Puts right what a save cut short (a crash, a power loss) left beside
// path, as RecoveryOf says, under the file's lock, since a save in progress
// has the same names for a moment. The configuration's read does this first
// (through GameFiles::RecoverCutShortSaves), and Update under its own lock.
void RecoverCutShortSave(const QString& path);

// Copies the regular file from to the new file to: written under a hidden
// temporary name in to's folder and moved into place only when complete,
// never over a file that exists, not even one that appears meanwhile. A
// failed sync of the folder after the move is reported on standard error:
// the copy is there, and Done says so.
enum class CopyResult { Done, Exists, Failed };
CopyResult CopyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to, QString* error);

// The temporary name of a copy, one for the whole folder: a leftover of a
// copy that was cut short is removed by the next copy into that folder.
inline constexpr const char* CopyingName = ".copying.tmp";

// The path of a file named by the system's 8-bit bytes: on Windows the ANSI
// code page's, as the game's own file functions take them.
std::filesystem::path PathOf(const QByteArray& bytes);

#ifdef Q_OS_WIN
// The name of the file's lock: its folder's final path (junctions and links
// followed, short 8.3 names made long) and the file's long name, in small
// letters, so that every way to one file takes one lock. The lock is a
// mutex of that name in the global namespace, shared by every session.
QString LockName(const QString& path);
// The lock's mutex as saves name it ("Global\TORVA-<hash>").
std::wstring LockMutexName(const QString& path);

// Whether a save rewrites the file in place after ReplaceFileW failed with
// this error, rather than fail; attributes are the file's own.
bool InPlaceAfterReplaceFailed(unsigned long error, unsigned long attributes);
#endif

// Our own reason where no call failed: the file is a folder's neighbour of
// another kind (a named pipe, a device), which is never read or written.
QString NotRegularFile();

} // namespace SafeFiles
