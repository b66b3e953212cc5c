// A stand-in game that notes the state it was started in, in state.mark
// beside itself: its blocked and ignored signals, its open descriptors and
// where they lead, whether it leads a session of its own, and its folder.
// tst_mainwindow runs a copy of it named main.exe.

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

int main(int, char** argv)
{
    std::string state;
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0)
                state += line + '\n';
    }

    DIR* listing = opendir("/proc/self/fd");
    if (!listing)
        return 2;
    std::vector<int> fds;
    while (const dirent* entry = readdir(listing))
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9' && std::stoi(entry->d_name) != dirfd(listing))
            fds.push_back(std::stoi(entry->d_name));
    closedir(listing);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds) {
        char target[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        (void)!readlink(link.c_str(), target, sizeof target - 1);
        state += "fd " + std::to_string(fd) + ": " + target + '\n';
    }
    state += getsid(0) == getpid() ? "session leader\n" : "in the starter's session\n";
    char folder[4096] = {};
    state += std::string("folder: ") + (getcwd(folder, sizeof folder) ? folder : "?") + '\n';

    std::string path = argv[0];
    path = path.substr(0, path.rfind('/') + 1) + "state.mark";
    std::ofstream(path) << state;
    return 0;
}
