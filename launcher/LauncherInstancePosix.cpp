// The POSIX side of LauncherInstance.h: a lock file held with flock and a
// Unix socket beside it, on QtCore alone (Qt's local socket would bring Qt
// Network, and with it Kerberos and the proxy libraries, into every start).
#include "LauncherInstance.h"

#include "LauncherError.h"
#include "RuntimeFolder.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Closes a descriptor when it goes.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int f)
        : fd(f)
    {
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release()
    {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// A socket's address. Its path holds 107 bytes at most: a longer one is
// reached through a descriptor of its folder, which is held meanwhile.
struct Address {
    sockaddr_un address{};
    socklen_t length = 0;
    Descriptor folder;
    QByteArray path;  // as the calls name the socket's file

    // 0, or why the socket cannot be named.
    int Make(const QString& socketPath)
    {
        path = QFile::encodeName(socketPath);
        if (size_t(path.size()) >= sizeof address.sun_path) {
            const qsizetype slash = path.lastIndexOf('/');
            folder.fd = ::open(path.left(slash).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder.fd < 0)
                return errno;
            path = "/proc/self/fd/" + QByteArray::number(folder.fd) + path.mid(slash);
            if (size_t(path.size()) >= sizeof address.sun_path)
                return ENAMETOOLONG;
        }
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()) + 1);
        return 0;
    }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

bool SameUser(int socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// The lock file, locked, or -1 with the error: EWOULDBLOCK while another
// launcher holds it. The system lets a killed launcher's lock go.
int TakeLock(const QByteArray& path, int* error)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        Descriptor lock(::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (lock.fd < 0 || ::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
            *error = errno;
            return -1;
        }
        // A launcher that ends removes the file while it holds the lock: a
        // lock taken on a file no longer named so locks nothing.
        struct stat opened {};
        struct stat named {};
        if (::fstat(lock.fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev
            && opened.st_ino == named.st_ino)
            return lock.release();
    }
    *error = EAGAIN;
    return -1;
}

// Waits in an event loop, so that a server of this same process (a test's)
// can still answer meanwhile.
void Pause(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

struct LauncherInstance::Server {
    Descriptor lock;
    Descriptor socket;
    QByteArray lockPath;
    QByteArray socketPath;
    std::unique_ptr<QSocketNotifier> notifier;

    ~Server()
    {
        notifier.reset();
        // Removed while the lock is still held: the next launcher makes
        // both afresh.
        if (socket.fd >= 0) {
            Address address;
            if (address.Make(QFile::decodeName(socketPath)) == 0)
                (void)::unlink(address.path.constData());
        }
        if (lock.fd >= 0)
            (void)::unlink(lockPath.constData());
    }
};

namespace {

// The running launcher's answer, or none: its socket is not listening yet
// (it is starting) or any more (it is ending), its queue is full, or it did
// not answer in time. Only a launcher of this same user is heard.
std::optional<LauncherInstance::Outcome> Ask(const QString& serverName, const QDeadlineTimer& deadline,
                                             const char* shown, const char* starting)
{
    Address address;
    if (address.Make(serverName) != 0)
        return std::nullopt;
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.fd < 0 || ::connect(socket.fd, address.Get(), address.length) != 0 || !SameUser(socket.fd))
        return std::nullopt;
    QByteArray reply;
    QEventLoop loop;
    QSocketNotifier readable(socket.fd, QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, &loop, [&] {
        char buffer[64];
        for (;;) {
            const ssize_t n = ::read(socket.fd, buffer, sizeof buffer);
            if (n > 0 && reply.size() < 256) {
                reply.append(buffer, n);
                if (!reply.contains('\n'))
                    continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return;
            loop.quit();
            return;
        }
    });
    QTimer::singleShot(std::max<qint64>(deadline.remainingTime(), 0), &loop, &QEventLoop::quit);
    loop.exec();
    readable.setEnabled(false);
    const QByteArray line = reply.left(reply.indexOf('\n') + 1);
    if (line == shown)
        return LauncherInstance::Outcome::Shown;
    if (line == starting)
        return LauncherInstance::Outcome::Starting;
    return std::nullopt;
}

} // namespace

LauncherInstance::LauncherInstance(const QString& iniFileName, QObject* parent)
    : QObject(parent)
{
    const QString folder = RuntimeFolder::Path();
    if (folder.isEmpty())
        return;
    const QFileInfo ini(iniFileName);
    const QString stem = folder + QStringLiteral("/torva-launcher-") + RuntimeFolder::KeyOf(ini.absolutePath(), ini.fileName());
    m_lockFileName = stem + QStringLiteral(".lock");
    m_serverName = stem + QStringLiteral(".socket");
}

LauncherInstance::~LauncherInstance() = default;

LauncherInstance::Outcome LauncherInstance::Claim(std::chrono::milliseconds patience)
{
    if (m_lockFileName.isEmpty()) {
        qWarning("No private folder for the launcher's lock: a second launcher of this game folder is not detected.");
        return Outcome::First;
    }
    const QByteArray lockPath = QFile::encodeName(m_lockFileName);
    const QDeadlineTimer deadline(patience);
    for (;;) {
        int error = 0;
        const int lock = TakeLock(lockPath, &error);
        if (lock >= 0) {
            m_server = std::make_unique<Server>();
            m_server->lock.fd = lock;
            m_server->lockPath = lockPath;
            if (const int listenError = Listen()) {
                // Unable to answer later launchers, this one must not hold
                // them back either.
                qWarning("Cannot listen on %s: %s", qPrintable(m_serverName), qPrintable(SystemErrorText(listenError)));
                m_server.reset();
            }
            return Outcome::First;
        }
        if (error != EWOULDBLOCK) {
            qWarning("Cannot make the lock file %s: a second launcher of this game folder is not detected.",
                     qPrintable(m_lockFileName));
            return Outcome::First;
        }
        if (const std::optional<Outcome> answer = Ask(m_serverName, deadline, ShownReply, StartingReply))
            return *answer;
        if (deadline.hasExpired())
            return Outcome::NoAnswer;
        Pause(std::chrono::milliseconds(50));
    }
}

int LauncherInstance::Listen()
{
    Address address;
    if (const int error = address.Make(m_serverName))
        return error;
    m_server->socketPath = QFile::encodeName(m_serverName);
    m_server->socket.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_server->socket.fd < 0)
        return errno;
    // The lock is this launcher's: a socket left there is a killed one's.
    (void)::unlink(address.path.constData());
    // The folder keeps others out; the socket's own mode as well.
    if (::bind(m_server->socket.fd, address.Get(), address.length) != 0
        || ::chmod(address.path.constData(), 0600) != 0 || ::listen(m_server->socket.fd, 16) != 0)
        return errno;
    m_server->notifier = std::make_unique<QSocketNotifier>(m_server->socket.fd, QSocketNotifier::Read);
    connect(m_server->notifier.get(), &QSocketNotifier::activated, this, [this] {
        for (;;) {
            Descriptor client(::accept4(m_server->socket.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (client.fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            if (!SameUser(client.fd))
                continue;
            const char* reply = AnswerNow() == Answer::Starting ? StartingReply : ShownReply;
            // A few bytes into a fresh socket: sent at once, and read by
            // the later launcher after this end has closed.
            (void)::send(client.fd, reply, std::strlen(reply), MSG_NOSIGNAL);
        }
    });
    return 0;
}
