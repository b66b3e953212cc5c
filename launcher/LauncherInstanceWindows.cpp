// The Windows side of LauncherInstance.h. The lock is a file in the user's
// own local application data (%LOCALAPPDATA%\torva-launcher), where no
// other user can make it first, held open without sharing: a second open
// fails while the first launcher runs, and the system closes the handle,
// and so removes the file, however the launcher ends. The channel is a
// named pipe, called after the user's SID and the configuration file's
// folder. Pipe names are seen by every session and every user of the
// machine: the pipe is open to its user alone, asked for as the name's
// first instance (FILE_FLAG_FIRST_PIPE_INSTANCE: Windows refuses it where
// someone else made the pipe first; Wine 8 does not, which is why the pipe
// is not the lock), and a later launcher believes only a pipe made by a
// process of its own user.
//
// The lock is the user's across sessions, on purpose: the game folder's
// files are the same in every session, and two launchers of one user
// would write them both. A launcher started in another session is told so
// instead of a window coming to the front on a screen it does not see.
#include "LauncherInstance.h"

#include "LauncherError.h"
#include "RuntimeFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QWinEventNotifier>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace {

// Closes a handle when it goes.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE handle)
        : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle)
    {
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (h)
            CloseHandle(h);
    }
};

using Sid = std::vector<BYTE>;

// The user a process runs as, from its token; empty where the token is
// closed to this process.
Sid UserOf(HANDLE process)
{
    HANDLE opened = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &opened))
        return {};
    const Handle token(opened);
    DWORD size = 0;
    (void)GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token.h, TokenUser, buffer.data(), size, &size))
        return {};
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const BYTE*>(sid);
    return Sid(bytes, bytes + GetLengthSid(sid));
}

QString SidText(const Sid& sid)
{
    LPWSTR text = nullptr;
    if (sid.empty() || !ConvertSidToStringSidW(PSID(sid.data()), &text))
        return {};
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

bool SameSid(const Sid& sid, PSID other) { return !sid.empty() && other && EqualSid(PSID(sid.data()), other); }

// An instance of the pipe: the user its owner and the only one let in, no
// client from another machine. Only the first instance of the name is
// asked for when first is set: where the pipe already exists, whoever made
// it, Windows refuses with ERROR_ACCESS_DENIED.
HANDLE MakeInstance(const std::wstring& name, const QString& sid, bool first)
{
    const std::wstring sddl = QStringLiteral("O:%1D:P(A;;GA;;;%1)").arg(sid).toStdWString();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const HANDLE pipe = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES, 64,
        64, 0, &attributes);
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    SetLastError(error);
    return pipe;
}

// Whether the process that made the pipe runs as this user: its token says
// so. An elevated launcher's token may be closed to one that is not; the
// pipe's owner then says it, which only a process of this user (or an
// administrator) can have set to this user.
bool MadeByUser(HANDLE pipe, ULONG serverPid, const Sid& user)
{
    if (const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverPid)); process.h) {
        const Sid server = UserOf(process.h);
        if (!server.empty())
            return server == user;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor)
        != ERROR_SUCCESS)
        return false;
    const bool same = SameSid(user, owner);
    LocalFree(descriptor);
    return same;
}

// Waits in an event loop, so that a server of this same process (a test's)
// can still answer meanwhile.
void Pause(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Asked {
    std::optional<LauncherInstance::Outcome> outcome;
    bool stranger = false;  // the pipe is another user's
};

// The running launcher's answer, or none: the pipe is gone (that launcher
// just ended), busy, or no answer came in time.
Asked Ask(const std::wstring& name, const Sid& user, const QDeadlineTimer& deadline, const char* shown,
          const char* starting)
{
    // Anonymous: whoever made the pipe learns nothing of this process and
    // cannot act as its user.
    const Handle pipe(CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
    if (!pipe.h) {
        if (GetLastError() == ERROR_PIPE_BUSY)
            (void)WaitNamedPipeW(name.c_str(), 50);
        return {};
    }
    ULONG serverPid = 0;
    if (!GetNamedPipeServerProcessId(pipe.h, &serverPid) || !MadeByUser(pipe.h, serverPid, user))
        return {std::nullopt, true};
    DWORD serverSession = 0;
    DWORD session = 0;
    if (ProcessIdToSessionId(serverPid, &serverSession) && ProcessIdToSessionId(GetCurrentProcessId(), &session)
        && serverSession != session)
        return {LauncherInstance::Outcome::OtherSession};
    // Windows lets only the program in front bring a window to the front:
    // this one, just started by the player, hands that on.
    (void)AllowSetForegroundWindow(serverPid);  // best effort: the window may only flash
    QByteArray reply;
    while (!reply.contains('\n') && reply.size() < 256) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe.h, nullptr, 0, nullptr, &available, nullptr))
            break;
        if (available == 0) {
            if (deadline.hasExpired())
                break;
            Pause(std::chrono::milliseconds(10));
            continue;
        }
        char buffer[64];
        DWORD read = 0;
        if (!ReadFile(pipe.h, buffer, std::min<DWORD>(available, sizeof buffer), &read, nullptr) || read == 0)
            break;
        reply.append(buffer, qsizetype(read));
    }
    const QByteArray line = reply.left(reply.indexOf('\n') + 1);
    if (line == shown)
        return {LauncherInstance::Outcome::Shown};
    if (line == starting)
        return {LauncherInstance::Outcome::Starting};
    return {};
}

} // namespace

struct LauncherInstance::Server {
    // One instance of the pipe: waiting for a later launcher, or holding
    // the answer until that launcher has read it and closed its end.
    struct Instance {
        Handle pipe;
        Handle event;
        Handle writeEvent;
        OVERLAPPED overlapped{};  // the wait for a launcher, then for its end
        OVERLAPPED write{};
        char byte = 0;
        bool pending = false;
        bool writing = false;
        std::unique_ptr<QWinEventNotifier> notifier;

        ~Instance()
        {
            notifier.reset();
            // The system still writes into the OVERLAPPED records of
            // operations under way: they are ended and awaited first.
            if (pipe.h && (pending || writing)) {
                (void)CancelIoEx(pipe.h, nullptr);
                DWORD done = 0;
                if (pending)
                    (void)GetOverlappedResult(pipe.h, &overlapped, &done, TRUE);
                if (writing)
                    (void)GetOverlappedResult(pipe.h, &write, &done, TRUE);
            }
        }
    };

    Handle lock;
    LauncherInstance* owner = nullptr;
    std::wstring name;
    QString sid;
    std::unique_ptr<Instance> listening;
    std::vector<std::unique_ptr<Instance>> answered;

    // Makes an instance of the pipe (the name's first where first is set)
    // and waits on it for a launcher; 0 or the system's error.
    int ListenNext(bool first)
    {
        auto instance = std::make_unique<Instance>();
        instance->pipe.h = MakeInstance(name, sid, first);
        if (instance->pipe.h == INVALID_HANDLE_VALUE) {
            instance->pipe.h = nullptr;
            return int(GetLastError());
        }
        instance->event.h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        instance->writeEvent.h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!instance->event.h || !instance->writeEvent.h)
            return int(GetLastError());
        instance->overlapped.hEvent = instance->event.h;
        instance->write.hEvent = instance->writeEvent.h;
        if (!ConnectNamedPipe(instance->pipe.h, &instance->overlapped)) {
            const DWORD error = GetLastError();
            if (error == ERROR_PIPE_CONNECTED)
                (void)SetEvent(instance->event.h);  // a launcher came before the wait
            else if (error == ERROR_IO_PENDING)
                instance->pending = true;
            else
                return int(error);
        }
        instance->notifier = std::make_unique<QWinEventNotifier>(instance->event.h);
        QObject::connect(instance->notifier.get(), &QWinEventNotifier::activated, owner, [this] { Answer(); });
        listening = std::move(instance);
        return 0;
    }

    // A later launcher came to the listening instance: it hears the answer
    // there, and a new instance waits for the next one.
    void Answer()
    {
        std::unique_ptr<Instance> instance = std::move(listening);
        QObject::disconnect(instance->notifier.get(), nullptr, owner, nullptr);
        instance->notifier->setEnabled(false);
        instance->pending = false;
        if (const int error = ListenNext(false))
            qWarning("Cannot go on listening on %s: %s", qPrintable(QString::fromStdWString(name)),
                     qPrintable(WindowsErrorText(DWORD(error))));
        const char* reply = owner->AnswerNow() == LauncherInstance::Answer::Starting ? StartingReply : ShownReply;
        instance->writing = WriteFile(instance->pipe.h, reply, DWORD(std::strlen(reply)), nullptr, &instance->write)
                            || GetLastError() == ERROR_IO_PENDING;
        // The read ends when the later launcher closes its end; one that
        // keeps it open is let go after a while.
        instance->pending = ReadFile(instance->pipe.h, &instance->byte, 1, nullptr, &instance->overlapped)
                            || GetLastError() == ERROR_IO_PENDING;
        Instance* raw = instance.get();
        QObject::connect(instance->notifier.get(), &QWinEventNotifier::activated, owner, [this, raw] { Drop(raw); });
        QTimer::singleShot(std::chrono::seconds(10), instance->notifier.get(), [this, raw] { Drop(raw); });
        instance->notifier->setEnabled(true);
        answered.push_back(std::move(instance));
    }

    // Not from inside the notifier's own signal: later, from the loop.
    void Drop(Instance* instance)
    {
        instance->notifier->setEnabled(false);
        QMetaObject::invokeMethod(
            owner,
            [this, instance] {
                std::erase_if(answered, [instance](const auto& kept) { return kept.get() == instance; });
            },
            Qt::QueuedConnection);
    }
};

LauncherInstance::LauncherInstance(const QString& iniFileName, QObject* parent)
    : QObject(parent)
{
    const QString sid = SidText(UserOf(GetCurrentProcess()));
    // The user's local application data, not %TEMP%: Remote Desktop gives
    // each session a temporary folder of its own.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (sid.isEmpty() || data.isEmpty())
        return;
    const QFileInfo ini(iniFileName);
    const QString key = RuntimeFolder::KeyOf(ini.absolutePath(), ini.fileName());
    m_serverName = QStringLiteral("\\\\.\\pipe\\torva-launcher-%1-%2").arg(sid, key);
    m_lockFileName = QDir(data).filePath(QStringLiteral("torva-launcher/torva-launcher-%1.lock").arg(key));
}

LauncherInstance::~LauncherInstance() = default;

LauncherInstance::Outcome LauncherInstance::Claim(std::chrono::milliseconds patience)
{
    if (m_serverName.isEmpty()) {
        qWarning("The user's SID or local application data cannot be found: a second launcher of this game folder is "
                 "not detected.");
        return Outcome::First;
    }
    (void)QDir().mkpath(QFileInfo(m_lockFileName).path());
    const std::wstring lockPath = QDir::toNativeSeparators(m_lockFileName).toStdWString();
    const Sid user = UserOf(GetCurrentProcess());
    const std::wstring name = m_serverName.toStdWString();
    const QDeadlineTimer deadline(patience);
    for (;;) {
        // Not shared with anyone, and gone with its last handle.
        Handle lock(CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        const DWORD lockError = GetLastError();
        if (lock.h) {
            if (const int error = Listen()) {
                // Unable to answer later launchers, this one must not hold
                // them back either.
                qWarning("Cannot make the pipe %s: %s. A second launcher of this game folder is not detected.",
                         qPrintable(m_serverName), qPrintable(WindowsErrorText(DWORD(error))));
                return Outcome::First;
            }
            std::swap(m_server->lock.h, lock.h);
            return Outcome::First;
        }
        // Held by the running launcher; being removed as one ends.
        if (lockError != ERROR_SHARING_VIOLATION && lockError != ERROR_ACCESS_DENIED) {
            qWarning("Cannot make the lock file %s: %s. A second launcher of this game folder is not detected.",
                     qPrintable(m_lockFileName), qPrintable(WindowsErrorText(lockError)));
            return Outcome::First;
        }
        const Asked asked = Ask(name, user, deadline, ShownReply, StartingReply);
        if (asked.outcome)
            return *asked.outcome;
        if (asked.stranger) {
            qWarning("The pipe %s was made by another user: a second launcher of this game folder is not detected.",
                     qPrintable(m_serverName));
            return Outcome::First;
        }
        if (deadline.hasExpired())
            return Outcome::NoAnswer;
        Pause(std::chrono::milliseconds(50));
    }
}

int LauncherInstance::Listen()
{
    m_server = std::make_unique<Server>();
    m_server->owner = this;
    m_server->name = m_serverName.toStdWString();
    m_server->sid = SidText(UserOf(GetCurrentProcess()));
    const int error = m_server->ListenNext(true);
    if (error != 0)
        m_server.reset();
    return error;
}
