// The yardstick for the launcher's start-up: the same Qt, style and font, and
// an empty window of the main window's size, ended at its first paint.
// With --with-text the window also shows one line of text, which makes Qt
// load its font database: what any window with text pays at start-up.

#include "Application.h"
#include "FirstPaint.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Application::ApplyLook();

    QWidget window;
    window.setFixedSize(373, 448);
    window.setWindowTitle(QString::fromLatin1(Application::DefaultTitle));
    if (argc > 1 && std::strcmp(argv[1], "--with-text") == 0)
        (new QLabel(QString::fromLatin1(Application::DefaultTitle), &window))->move(10, 10);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    window.installEventFilter(new FirstPaintExit(&window));
    window.show();
    return app.exec();
}
