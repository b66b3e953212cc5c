#pragma once

// Ends a start-up benchmark run at the window's first paint. The window's
// paint event comes first in a repaint; the line is printed from the event
// loop's next turn, once the whole window has been painted and flushed, with
// the process's peak memory at that moment (VmHWM, KiB): what exit would
// add afterwards (fontconfig's teardown, say) is not the window's cost. The
// driver times the run up to that line.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace FirstPaint {

inline long PeakKiB()
{
    long kib = -1;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "VmHWM:", 6) == 0) {
                kib = std::strtol(line + 6, nullptr, 10);
                break;
            }
        std::fclose(status);
    }
    return kib;
}

} // namespace FirstPaint

class FirstPaintExit : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, qApp, [] {
                std::printf("first-paint %ld\n", FirstPaint::PeakKiB());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};
