#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>

// File operations that never leave a file half-made: a file is replaced
// whole or not at all, a copy appears whole or not at all. Failures carry
// the failing call's own error text, for the player to read.
namespace SafeFiles {

// What went wrong, in the system's words ("No space left on device").
struct Failure {
    QString reason;
};

// Maps the pages of a large buffer's whole capacity in one call, before it is
// filled: a page fault for each of them costs dearly on some machines
// (virtual ones above all), a quarter of a second for 100 MB. Nothing
// happens for small buffers, nor where the system has no such call.
void PrefaultCapacity(QByteArray& buffer);

// The whole file when it is a regular file (or a link to one); nothing when
// it is missing, unreadable or something else. Never waits on a named pipe.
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
    // over it, keeping its owner, group and mode. Where the folder takes no
    // new file (or the owner cannot be kept), the file is rewritten in place:
    // one write from its start, filled up to its old length with blankLine
    // while it is shorter, then cut and synced; a failure puts the old bytes
    // back. Either way a failure leaves the old file as it was.
    void Replace(const QByteArray& bytes, QByteArrayView blankLine);

    class Private;

private:
    std::unique_ptr<Private> d;
};

// The temporary name of a file being replaced, beside it: "launcher.ini.saving".
inline constexpr const char* SavingSuffix = ".saving";
QString SavingName(const QString& path);

// Copies the regular file from to the new file to: written under a hidden
// temporary name in to's folder and moved into place only when complete,
// never over a file that exists, not even one that appears meanwhile.
enum class CopyResult { Done, Exists, Failed };
CopyResult CopyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to, QString* error);

// The temporary name of a copy, one for the whole folder: a leftover of a
// copy that was cut short is removed by the next copy into that folder.
inline constexpr const char* CopyingName = ".copying.tmp";

// Our own reason where no call failed: the file is a folder's neighbour of
// another kind (a named pipe, a device), which is never read or written.
QString NotRegularFile();

} // namespace SafeFiles
