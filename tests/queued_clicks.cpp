// The launcher as its real start-up makes it, with clicks already queued on
// the buttons named as arguments before the event loop runs: a user who
// clicks faster than the launcher answers. It ends as the launcher ends.
// tst_mainwindow runs a copy of it placed in a game folder.

#include "Launcher.h"
#include "MainUnit.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPushButton>

#include <vector>

int main(int argc, char** argv)
{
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
