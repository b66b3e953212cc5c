// The yardsticks for the launcher's start-up, each ended at its window's
// first paint, with the same Qt, style and font as the launcher:
//   bare      an empty window of the main window's size;
//   label     the same with one line of text, which makes Qt load its font
//             database: what any window with text pays;
//   widgets   a window built by hand with the main window's kinds of
//             controls (six buttons, two lists, a memo), and a hidden
//             530 x 497 dialog with four pages and sixteen lists sharing
//             one model of 159 names: what the launcher's windows must show;
//   layouts   the launcher's own two .ui layouts, built with no logic at all;
//   content   the same with what the windows' design carries beyond the .ui
//             files, made as the launcher makes it: the main window's
//             picture, the window icon, and the name lists of the dialog's
//             drop-down lists (two shared models, the device names).
// What the launcher costs beyond "widgets", "layouts" and "content" is its
// own share.
//
// Usage: bench_baseline bare|label|widgets|layouts|content

#include "Application.h"
#include "Artwork.h"
#include "FirstPaint.h"
#include "InputNames.h"
#include "ui_MainUnit.h"
#include "ui_SettingsUnit.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringListModel>
#include <QTabWidget>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

void BuildWidgetTypes(QWidget& window, QDialog& dialog)
{
    for (int i = 0; i < 6; ++i)
        (new QPushButton(QStringLiteral("Button %1").arg(i + 1), &window))->setGeometry(10, 10 + 30 * i, 120, 25);
    auto* resolutions = new QComboBox(&window);
    resolutions->addItems({"640 x 480", "800 x 600", "1024 x 768", "1152 x 864"});
    resolutions->setGeometry(150, 10, 200, 21);
    auto* profiles = new QComboBox(&window);
    profiles->addItems({"TORVA", "Marta", "Jonas", "Kid", "Guest", "Lea"});
    profiles->setGeometry(150, 40, 200, 21);
    auto* memo = new QPlainTextEdit(QStringLiteral("A profile keeps a player's progress."), &window);
    memo->setReadOnly(true);
    memo->setGeometry(150, 70, 200, 60);

    dialog.setFixedSize(530, 497);
    auto* tabs = new QTabWidget(&dialog);
    tabs->setGeometry(8, 8, 514, 448);
    auto* names = new QStringListModel(InputNames::KeyNames(), &dialog);
    for (int page = 0; page < 4; ++page) {
        auto* sheet = new QWidget;
        tabs->addTab(sheet, QStringLiteral("Page %1").arg(page + 1));
        for (int i = 0; i < (page == 3 ? 16 : 0); ++i) {
            auto* list = new QComboBox(sheet);
            list->setModel(names);
            list->setCurrentIndex(-1);
            list->setGeometry(10 + 250 * (i / 8), 10 + 30 * (i % 8), 97, 21);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    const bool known = !std::strcmp(mode, "bare") || !std::strcmp(mode, "label")
                       || !std::strcmp(mode, "widgets") || !std::strcmp(mode, "layouts")
                       || !std::strcmp(mode, "content");
    if (!known) {
        std::fprintf(stderr, "usage: %s bare|label|widgets|layouts|content\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    Application::ApplyLook();

    QWidget window;
    window.setWindowTitle(QString::fromLatin1(Application::DefaultTitle));
    QDialog dialog(&window);
    Ui::TMainForm mainLayout;
    Ui::TConfigFrm dialogLayout;
    if (!std::strcmp(mode, "label"))
        (new QLabel(QString::fromLatin1(Application::DefaultTitle), &window))->move(10, 10);
    else if (!std::strcmp(mode, "widgets"))
        BuildWidgetTypes(window, dialog);
    else if (!std::strcmp(mode, "layouts")) {
        mainLayout.setupUi(&window);
        dialogLayout.setupUi(&dialog);
    } else if (!std::strcmp(mode, "content")) {
        mainLayout.setupUi(&window);
        dialogLayout.setupUi(&dialog);
        QApplication::setWindowIcon(Artwork::WindowIcon());
        mainLayout.Image1->setPixmap(Artwork::PixmapFor(Artwork::Picture(), Artwork::PictureSize, window));
        new QStringListModel(InputNames::KeyNames(), &dialog);
        new QStringListModel(InputNames::ButtonNames(), &dialog);
        dialogLayout.P1InputDeviceBox->addItems(InputNames::DeviceNames());
        dialogLayout.P2InputDeviceBox->addItems(InputNames::DeviceNames());
    }
    window.setFixedSize(373, 448);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    window.installEventFilter(new FirstPaintExit(&window));
    window.show();
    return app.exec();
}
