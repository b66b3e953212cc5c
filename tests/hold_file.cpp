// Holds a file open the way a virus scanner, a backup or a sync tool does
// for a moment: without letting any other program read, write or remove it.
//   hold_file PATH MILLISECONDS   lets it go after that time
//   hold_file PATH                lets it go when its input ends
// Prints "held" once it holds the file; ends with 1 when it cannot.
#include <cstdio>
#include <cstdlib>

#include <windows.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const HANDLE file = CreateFileA(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("cannot hold: %lu\n", GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    if (argc > 2) {
        Sleep(DWORD(std::atol(argv[2])));
    } else {
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
        }
    }
    CloseHandle(file);
    return 0;
}
