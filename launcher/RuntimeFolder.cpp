#include "RuntimeFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace RuntimeFolder {

namespace {

QString Hashed(const QByteArray& identity)
{
    return QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(24));
}

#ifndef Q_OS_WIN
// Only a folder of this user's that no one else may enter keeps another
// user from planting a lock or answering for the launcher.
bool IsPrivate(const QByteArray& folder)
{
    struct stat st {};
    return ::lstat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) == 0;
}

// A folder of this user's that no one else may change: its entries (the
// private folder inside) stay as they are.
bool IsOwn(const QByteArray& folder)
{
    struct stat st {};
    return ::lstat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Folders that are missing are made for the user alone; the state folder
// above is the user's choice and followed as it is.
void MakeFolders(const QByteArray& path)
{
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? path : path.left(slash);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return;
        if (slash < 0)
            return;
    }
}
#endif

} // namespace

#ifndef Q_OS_WIN
QString Path()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && IsPrivate(runtime))
        return QFile::decodeName(runtime);
    // Without a session's runtime folder, one below the user's home: no
    // other user can make it first, as anyone could in /tmp.
    QByteArray state = qgetenv("XDG_STATE_HOME");
    if (!state.startsWith('/'))
        state = QFile::encodeName(QDir::homePath()) + "/.local/state";
    const QByteArray own = state + "/torva-launcher";
    const QByteArray folder = own + "/runtime";
    MakeFolders(folder);
    if (IsOwn(own) && IsPrivate(folder))
        return QFile::decodeName(folder);
    return {};
}
#endif

QString KeyOf(const QString& folder, const QString& fileName)
{
#ifdef Q_OS_WIN
    // Windows' file names ignore letter case.
    const QByteArray name = fileName.toLower().toUtf8();
    const std::wstring path = QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath()).toStdWString();
    const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info{};
        const bool known = GetFileInformationByHandle(handle, &info);
        CloseHandle(handle);
        if (known)
            return Hashed(QByteArray::number(quint32(info.dwVolumeSerialNumber)) + ':'
                          + QByteArray::number((quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow) + '/' + name);
    }
    return Hashed("path:" + QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath()).toLower().toUtf8() + '/'
                  + name);
#else
    const QByteArray name = QFile::encodeName(fileName);
    struct statx st {};
    if (::statx(AT_FDCWD, QFile::encodeName(folder).constData(), 0, STATX_INO | STATX_BTIME, &st) == 0) {
        // A removed folder's inode number may soon name another folder: its
        // time of birth, where the file system keeps one, tells them apart.
        QByteArray identity = QByteArray::number(st.stx_dev_major) + ':' + QByteArray::number(st.stx_dev_minor) + ':'
            + QByteArray::number(quint64(st.stx_ino));
        if (st.stx_mask & STATX_BTIME)
            identity += '@' + QByteArray::number(qint64(st.stx_btime.tv_sec)) + '.'
                + QByteArray::number(st.stx_btime.tv_nsec);
        return Hashed(identity + '/' + name);
    }
    const QString real = QFileInfo(folder).canonicalFilePath();
    return Hashed("path:" + QFile::encodeName(real.isEmpty() ? QFileInfo(folder).absoluteFilePath() : real) + '/'
                  + name);
#endif
}

} // namespace RuntimeFolder
