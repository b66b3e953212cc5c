#include "LauncherInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

constexpr char ShownReply[] = "shown\n";
constexpr char StartingReply[] = "starting\n";

// The configuration file's real path names the game folder: links and
// relative starts lead to the same launcher. The file need not exist yet.
QString RealIniPath(const QString& iniFileName)
{
    const QFileInfo ini(iniFileName);
    QString real = ini.canonicalFilePath();
    if (real.isEmpty()) {
        const QString folder = QFileInfo(ini.absolutePath()).canonicalFilePath();
        real = (folder.isEmpty() ? ini.absolutePath() : folder) + u'/' + ini.fileName();
    }
    return real;
}

// A short fixed-length name for the path: socket names are limited in
// length, and the path may hold any character.
QString KeyOf(QString real)
{
#ifdef Q_OS_WIN
    // Windows' paths ignore case; named pipes are seen by every user of the
    // machine, so the user is part of the name.
    real = QDir::toNativeSeparators(real).toLower();
    real.prepend(qEnvironmentVariable("USERNAME") + u'\n');
#endif
    return QString::fromLatin1(QCryptographicHash::hash(real.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
}

#ifndef Q_OS_WIN
// Where another user could plant the lock or the socket, he could keep the
// launcher from starting or answer for it: only a folder of this user's
// that no one else may enter serves.
bool IsPrivateFolder(const QString& folder)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The session's runtime folder, else one of the launcher's own in /tmp; the
// first that is private and short enough for a socket's address.
QString PrivateFolder(const QString& socketName)
{
    constexpr qsizetype AddressLimit = sizeof(sockaddr_un{}.sun_path) - 2;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString own = QStringLiteral("/tmp/torva-launcher-%1").arg(::geteuid());
    for (const QString& folder : {runtime, own}) {
        if (!QDir::isAbsolutePath(folder)
            || QFile::encodeName(folder + u'/' + socketName).size() > AddressLimit)
            continue;
        if (folder == own)
            (void)::mkdir(QFile::encodeName(own).constData(), 0700);  // checked just below
        if (IsPrivateFolder(folder))
            return folder;
    }
    return {};
}
#endif

// Waits in an event loop, so that a server of this same process (a test's)
// can still answer meanwhile.
void Pause(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// The running launcher's answer, or none: its server is not listening yet
// (it is starting) or any more (it is ending), or it did not answer in time.
std::optional<LauncherInstance::Outcome> Ask(const QString& serverName, const QDeadlineTimer& deadline)
{
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (socket.state() == QLocalSocket::UnconnectedState)
        return std::nullopt;
    QEventLoop loop;
    QObject::connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
        if (socket.canReadLine())
            loop.quit();
    });
    QObject::connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QLocalSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(std::max<qint64>(deadline.remainingTime(), 0), &loop, &QEventLoop::quit);
    if (!socket.canReadLine())
        loop.exec();
    const QByteArray reply = socket.canReadLine() ? socket.readLine() : QByteArray();
    if (reply == ShownReply)
        return LauncherInstance::Outcome::Shown;
    if (reply == StartingReply)
        return LauncherInstance::Outcome::Starting;
    return std::nullopt;
}

} // namespace

LauncherInstance::LauncherInstance(const QString& iniFileName, QObject* parent)
    : QObject(parent)
{
    const QString stem = QStringLiteral("torva-launcher-") + KeyOf(RealIniPath(iniFileName));
#ifdef Q_OS_WIN
    // The user's own temporary folder; the pipe's name is the key itself.
    const QString folder = QDir::tempPath();
    if (!QFileInfo(folder).isDir())
        return;
    m_serverName = stem;
#else
    const QString socketName = stem + QStringLiteral(".socket");
    const QString folder = PrivateFolder(socketName);
    if (folder.isEmpty())
        return;
    m_serverName = folder + u'/' + socketName;
#endif
    m_lockFileName = QDir(folder).filePath(stem + QStringLiteral(".lock"));
}

LauncherInstance::~LauncherInstance()
{
    // A lock taken on the thread is released with the object.
    if (m_firstTry.valid())
        m_firstTry.wait();
}

void LauncherInstance::BeginClaim()
{
    if (m_lockFileName.isEmpty() || m_lock)
        return;
    m_lock = std::make_unique<QLockFile>(m_lockFileName);
    // A lock is stale only when its launcher's process is gone: a launcher
    // that has run for hours still holds its game folder.
    m_lock->setStaleLockTime(0);
    m_firstTry = std::async(std::launch::async, [lock = m_lock.get()] { return lock->tryLock(0); });
}

LauncherInstance::Outcome LauncherInstance::Claim(std::chrono::milliseconds patience)
{
    if (m_lockFileName.isEmpty()) {
        qWarning("No private folder for the launcher's lock: a second launcher of this game folder is not detected.");
        return Outcome::First;
    }
    BeginClaim();
    bool locked = m_firstTry.get();
    const QDeadlineTimer deadline(patience);
    for (;; locked = m_lock->tryLock(0)) {
        if (locked) {
            if (!Listen()) {
                // Unable to answer later launchers, this one must not hold
                // them back either.
                qWarning("Cannot listen on %s: %s", qPrintable(m_serverName), qPrintable(m_server->errorString()));
                m_lock->unlock();
            }
            return Outcome::First;
        }
        if (m_lock->error() != QLockFile::LockFailedError) {
            qWarning("Cannot make the lock file %s: a second launcher of this game folder is not detected.",
                     qPrintable(m_lockFileName));
            return Outcome::First;
        }
#ifdef Q_OS_WIN
        // Windows lets only the program in front bring a window to the
        // front: this one, just started by the player, hands that on.
        qint64 pid = 0;
        if (m_lock->getLockInfo(&pid, nullptr, nullptr) && pid > 0)
            (void)AllowSetForegroundWindow(DWORD(pid));  // best effort: the window may only flash
#endif
        if (const std::optional<Outcome> answer = Ask(m_serverName, deadline))
            return *answer;
        if (deadline.hasExpired())
            return Outcome::NoAnswer;
        Pause(std::chrono::milliseconds(50));
    }
}

bool LauncherInstance::Listen()
{
    m_server = new QLocalServer(this);
    // The socket (the pipe on Windows) only for this user.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is this launcher's: a socket left behind is a killed one's.
    (void)QLocalServer::removeServer(m_serverName);
    if (!m_server->listen(m_serverName))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, &LauncherInstance::AnswerWaiting);
    return true;
}

void LauncherInstance::AnswerWaiting()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const Answer answer = m_answerer ? m_answerer() : Answer::Shown;
        socket->write(answer == Answer::Starting ? StartingReply : ShownReply);
        socket->disconnectFromServer();
    }
}
