// The launcher as its real start-up makes it, with clicks already queued on
// the buttons named as arguments before the event loop runs: a user who
// clicks faster than the launcher answers. It ends as the launcher ends; a
// message box it shows is written to the standard output and answered, and
// the launcher is then quit. tst_mainwindow runs a copy of it placed in a
// game folder.

#include "GameLaunch.h"
#include "Launcher.h"
#include "MainUnit.h"

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    // The test counts the games started once the launcher has ended: the
    // launcher waits for a game's end, however long a busy machine takes.
    GameLaunch::GameStart::SetWatchTime(std::chrono::hours(1));
    const std::vector<const char*> buttons(argv + 1, argv + argc);
    return RunLauncher(argc, argv, [&](TMainForm& mainForm) {
        for (const char* name : buttons) {
            auto* button = mainForm.findChild<QPushButton*>(QString::fromLatin1(name));
            if (!button)
                qFatal("no button %s", name);
            const QPointF centre = QRectF(button->rect()).center();
            const QPointF global = button->mapToGlobal(centre);
            QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, centre, global, Qt::LeftButton,
                                                                Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton,
                                                                Qt::NoButton, Qt::NoModifier));
        }
        auto* boxes = new QTimer(&mainForm);
        QObject::connect(boxes, &QTimer::timeout, &mainForm, [&mainForm, answered = false]() mutable {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                std::printf("%s\n", qPrintable(box->text()));
                std::fflush(stdout);
                box->done(QMessageBox::Ok);
                answered = true;
            } else if (answered) {
                mainForm.findChild<QPushButton*>(QStringLiteral("QuitBtn"))->click();
            }
        });
        boxes->start(10);
    });
}
