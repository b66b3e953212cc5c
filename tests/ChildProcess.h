#pragma once

// Runs part of a test in a child process, under conditions the test process
// must not take on itself: as the unprivileged user "nobody" (root may write
// any file, so refusals by permission can only be shown so), or with a file
// size limit (writes past it fail with "File too large"; SIGXFSZ is ignored
// so that they fail instead of ending the child). A child that hangs is
// killed after a while, so a test fails rather than waits for ever. POSIX
// only: Windows has neither fork nor these conditions.

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <QByteArray>

#include <cerrno>
#include <functional>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ChildProcess {

inline constexpr uid_t Nobody = 65534;

struct Conditions {
    bool asNobody = false;
    rlim_t fileSizeLimit = RLIM_INFINITY;
    unsigned timeoutSeconds = 30;
};

struct Child {
    pid_t pid = -1;
    int output = -1;
};

// Starts fn in a child under the conditions; Finish waits for it.
inline Child Start(const std::function<QByteArray()>& fn, Conditions conditions = {})
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(conditions.timeoutSeconds);
        if (conditions.asNobody && geteuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0))
            _exit(99);
        if (conditions.fileSizeLimit != RLIM_INFINITY) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{conditions.fileSizeLimit, conditions.fileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(98);
        }
        QByteArray result;
        try {
            result = fn();
        } catch (...) {
            // Never back into the test: the child ends here, whatever happens.
            _exit(96);
        }
        const bool sent = write(fds[1], result.constData(), size_t(result.size())) == result.size();
        _exit(sent ? 0 : 97);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

// What fn returned in the child, or "<exit N>" / "<signal N>" when it ended
// otherwise.
inline QByteArray Finish(const Child& child)
{
    if (child.pid < 0)
        return "<not started>";
    QByteArray result;
    char buffer[4096];
    for (ssize_t n; (n = read(child.output, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        result.append(buffer, n);
    }
    close(child.output);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        return "<signal " + QByteArray::number(WTERMSIG(status)) + ">";
    if (WEXITSTATUS(status) != 0)
        return "<exit " + QByteArray::number(WEXITSTATUS(status)) + ">";
    return result;
}

inline QByteArray Run(const std::function<QByteArray()>& fn, Conditions conditions = {})
{
    return Finish(Start(fn, conditions));
}

} // namespace ChildProcess

#endif
