/*
 * Passes the command line to RunLauncher, whose result becomes the exit code.
 */
#include "Launcher.h"

int main(int argc, char** argv) { return RunLauncher(argc, argv); }
