// The launcher as its real start-up makes it, with clicks already queued on
// the buttons named as arguments before the event loop runs: a user who
// clicks faster than the launcher answers. It ends as the launcher ends; a
// message box it shows, before its window too, is written to the standard
// output and answered, and the launcher is then quit. tst_mainwindow runs
// copies of it placed in game folders.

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

namespace {

// From the application object's creation on, so that a box shown before
// any window is answered too.
void AnswerBoxes()
{
    auto* boxes = new QTimer(qApp);
    QObject::connect(boxes, &QTimer::timeout, qApp, [answered = false]() mutable {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Without the places to break a long run (zero-width spaces),
            // which show nothing.
            std::printf("%s\n", qPrintable(box->text().remove(QChar(0x200B))));
            std::fflush(stdout);
            box->done(QMessageBox::Ok);
            answered = true;
        } else if (answered) {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* mainForm = qobject_cast<TMainForm*>(window))
                    mainForm->findChild<QPushButton*>(QStringLiteral("QuitBtn"))->click();
        }
    });
    boxes->start(10);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(AnswerBoxes)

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
    });
}
