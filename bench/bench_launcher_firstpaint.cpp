// The launcher's own start-up, unchanged, ended at its main window's first
// paint. Run from a game folder with bench_launcher_firstpaint.ini beside
// this program, as the launcher would be.

#include "FirstPaint.h"
#include "Launcher.h"
#include "MainUnit.h"

int main(int argc, char** argv)
{
    return RunLauncher(argc, argv, [](TMainForm& mainForm) {
        mainForm.installEventFilter(new FirstPaintExit(&mainForm));
    });
}
