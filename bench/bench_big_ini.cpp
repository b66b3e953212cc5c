// The main window and "Manage profiles..." with a configuration file that is
// ordinary, or a garbage file of 100 MB: two million short key lines in one
// section the launcher does not know, or one single line of 100 MB. Each run
// creates the launcher's windows as start-up does and times them until the
// main window has painted, then presses "Manage profiles..." and times the
// dialog until it has painted (it is closed at once).
//
// Usage: bench_big_ini FOLDER CASE [RUNS]   CASE: ordinary, lines or line
// (run it on the offscreen platform; the folder becomes the game folder)

#include "BenchData.h"
#include "BenchUtil.h"

#include "Application.h"
#include "Launcher.h"
#include "MainUnit.h"
#include "SettingsUnit.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr qint64 BigSize = 100 * 1000 * 1000;

// Records the first paint of the watched window; closes a dialog then.
class PaintClock : public QObject {
public:
    double paintedAt = -1;
    bool closeOnPaint = false;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && paintedAt < 0) {
            auto* widget = static_cast<QWidget*>(watched);
            // Taken once the whole window has been painted and flushed.
            QTimer::singleShot(0, widget, [this, widget] {
                paintedAt = Bench::NowMs();
                if (closeOnPaint)
                    widget->close();
            });
        }
        return QObject::eventFilter(watched, event);
    }
};

bool WriteIni(const QString& fileName, const std::string& kind)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray ordinary(BenchData::IniText);
    if (kind == "ordinary")
        return file.write(ordinary) == ordinary.size();
    // The garbage comes first, so that every section of the launcher's
    // stands behind it.
    if (file.write("[Junk]\r\n") != 8)
        return false;
    if (kind == "lines") {
        // Lines of 50 bytes: "K0000001=" and a value up to the line break.
        QByteArray chunk;
        const int lines = int(BigSize / 50);
        for (int i = 0; i < lines; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "K%07d=%039d\r\n", i, i);
            chunk.append(line, 50);
            if (chunk.size() >= (1 << 20) || i + 1 == lines) {
                if (file.write(chunk) != chunk.size())
                    return false;
                chunk.clear();
            }
        }
    } else {
        const QByteArray block(1 << 20, 'x');
        if (file.write("Blob=") != 5)
            return false;
        for (qint64 written = 0; written < BigSize; written += block.size())
            if (file.write(block) != block.size())
                return false;
        if (file.write("\r\n") != 2)
            return false;
    }
    return file.write(ordinary) == ordinary.size();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER ordinary|lines|line [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[2];
    if (kind != "ordinary" && kind != "lines" && kind != "line") {
        std::fprintf(stderr, "unknown case: %s\n", kind.c_str());
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : (kind == "ordinary" ? 30 : 3);
    Application::ApplyLook();
    Application::SetExitHandler([](int) {});

    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString exePath = folder + QStringLiteral("/launcher");
    bool made = QDir().mkpath(folder + QStringLiteral("/data/profiles")) && QDir::setCurrent(folder)
                && WriteIni(folder + QStringLiteral("/launcher.ini"), kind);
    for (const char* name : {"_Default", "TORVA", "Marta", "Jonas", "Kid", "Guest", "Lea"}) {
        QFile profile(QStringLiteral("data/profiles/%1.st").arg(QLatin1String(name)));
        made = made && profile.open(QIODevice::WriteOnly) && profile.write(BenchData::TemplateProfile) > 0;
    }
    if (!made) {
        std::fprintf(stderr, "cannot lay out the game folder %s\n", qPrintable(folder));
        return 1;
    }
    const qint64 size = QFile(folder + QStringLiteral("/launcher.ini")).size();

    std::vector<double> mainShown, dialogShown;
    int lost = 0;
    // One unmeasured run first for the ordinary file: it loads the style's
    // and the fonts' data. The big files are slow enough to measure at once.
    const int first = kind == "ordinary" ? -1 : 0;
    for (int r = first; r < runs; ++r) {
        PaintClock mainClock, dialogClock;
        dialogClock.closeOnPaint = true;
        QTimer guard;
        guard.setSingleShot(true);
        bool late = false;
        QObject::connect(&guard, &QTimer::timeout, [&] { late = true; });

        const double start = Bench::NowMs();
        LauncherForms forms = CreateForms(exePath);
        forms.mainForm->installEventFilter(&mainClock);
        forms.mainForm->show();
        guard.start(600000);
        while (mainClock.paintedAt < 0 && !late)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);

        forms.configForm->installEventFilter(&dialogClock);
        auto* button = forms.mainForm->findChild<QPushButton*>(QStringLiteral("ProfilesBtn"));
        const double pressed = Bench::NowMs();
        // The click runs the dialog's own modal loop until the clock closes it.
        button->click();
        guard.stop();
        if (mainClock.paintedAt < 0 || dialogClock.paintedAt < 0) {
            ++lost;
            continue;
        }
        if (r >= 0) {
            mainShown.push_back(mainClock.paintedAt - start);
            dialogShown.push_back(dialogClock.paintedAt - pressed);
        }
    }

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const std::string what = kind == "ordinary" ? "ordinary file"
                             : kind == "lines"  ? "2,000,000 short key lines in one unknown section"
                                                : "one single line of 100 MB";
    Bench::Heading("6. Configuration file of " + std::to_string(size) + " bytes (" + what + "), "
                   + std::to_string(mainShown.size()) + " runs");
    const Bench::Stats m = Bench::Summarize(mainShown);
    const Bench::Stats d = Bench::Summarize(dialogShown);
    Bench::Row("main window: created, shown and painted", "ms", m);
    Bench::Row("Manage profiles...: pressed to dialog painted", "ms", d);
    Bench::Note("peak RSS of the whole run: " + std::to_string(usage.ru_maxrss / 1024) + " MiB");
    if (lost > 0)
        Bench::Note("WARNING: " + std::to_string(lost) + " run(s) got no paint and are left out");
    if (kind != "ordinary") {
        // A run without a paint is left out of the figures: with one, the
        // slowest run is unknown.
        const std::string none = lost > 0 ? std::to_string(lost) + " run(s) got no paint" : "";
        Bench::Goal("[" + kind + "] main window shown (slowest run)", m.max, 3000, " ms", none);
        Bench::Goal("[" + kind + "] dialog opened (slowest run)", d.max, 3000, " ms", none);
    }
    QFile::remove(folder + QStringLiteral("/launcher.ini"));
    return lost > 0 ? 1 : 0;
}
