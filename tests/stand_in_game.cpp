// A stand-in for the game on Windows, as the shell scripts of the tests are
// on Linux. It notes where and how it was started in started.mark beside
// itself ("<arguments>:<current folder>", with "/" between folders), reads
// launcher.ini beside itself through the Windows profile functions, as the
// game does, and writes what it read to read.txt; then it does what
// behaviour.txt beside it says: nothing (it ends well), "exit N after MS"
// (it fails late), or "runs on" (until a file "stop" appears beside it: a
// running program's file cannot be removed on Windows).
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Folder()
{
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string folder(self, n);
    return folder.erase(folder.find_last_of('\\') + 1);
}

std::string Read(const std::string& ini, const char* section, const char* key, const char* fallback)
{
    char value[2048];
    GetPrivateProfileStringA(section, key, fallback, value, sizeof value, ini.c_str());
    return value;
}

bool Append(const std::string& path, const char* mode, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), mode);
    if (!file)
        return false;
    const bool written = std::fputs(text.c_str(), file) >= 0;
    return std::fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char**)
{
    const std::string folder = Folder();
    char current[MAX_PATH];
    std::string cwd(current, GetCurrentDirectoryA(MAX_PATH, current));
    for (char& c : cwd)
        if (c == '\\')
            c = '/';
    if (!Append(folder + "started.mark", "ab", std::to_string(argc - 1) + ":" + cwd + "\n"))
        return 2;

    const std::string ini = folder + "launcher.ini";
    const std::string read = "Width=" + std::to_string(GetPrivateProfileIntA("Video", "Width", 640, ini.c_str()))
        + " Height=" + std::to_string(GetPrivateProfileIntA("Video", "Height", 480, ini.c_str()))
        + " Depth=" + std::to_string(GetPrivateProfileIntA("Video", "Depth", 16, ini.c_str()))
        + " Profile=" + Read(ini, "General", "Profile", "TORVA")
        + " Player1.InputType=" + Read(ini, "Player1", "InputType", "Keyboard") + "\n";
    if (!Append(folder + "read.txt", "wb", read))
        return 2;

    char behaviour[64] = {};
    if (FILE* file = std::fopen((folder + "behaviour.txt").c_str(), "rb")) {
        (void)std::fread(behaviour, 1, sizeof behaviour - 1, file);
        std::fclose(file);
    }
    int code = 0;
    int after = 0;
    if (std::sscanf(behaviour, "exit %d after %d", &code, &after) == 2) {
        Sleep(DWORD(after));
        return code;
    }
    if (std::string(behaviour).rfind("runs on", 0) == 0) {
        while (GetFileAttributesA((folder + "stop").c_str()) == INVALID_FILE_ATTRIBUTES)
            Sleep(100);
    }
    return 0;
}
