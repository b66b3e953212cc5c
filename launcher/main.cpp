#include "Launcher.h"

#include <csignal>

int main(int argc, char** argv)
{
#ifdef SIGXFSZ
    // A file size limit makes a configuration write fail with an error the
    // player sees, instead of ending the launcher.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    return RunLauncher(argc, argv);
}
