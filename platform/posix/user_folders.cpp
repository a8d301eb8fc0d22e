// Where ZUNDA keeps the user's files when it is installed in a folder the
// user cannot write (as a package puts it in /usr/bin): list files are also
// looked for in the configuration folder, the report goes to the state
// folder. Both follow the XDG base directory rules.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/text_encoding.h"

namespace zunda {

namespace {

const char kFolderName[] = "zunda";

// $variable when it is an absolute path (a relative one is ignored, as the
// XDG rules say), else $HOME/fallback; "" when there is no home either.
std::string UserFolder(const char* variable, const char* fallback) {
    const char* value = ::getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
    const std::string home = posix::HomeDirectory();
    return home.empty() ? std::string() : (home == "/" ? "" : home) + "/" + fallback;
}

// mkdir -p; the folders made are the user's alone.
bool MakeFolders(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (errno != ENOENT) return false;
    const std::string parent = posix::DirName(path);
    if (parent != path && !MakeFolders(parent)) return false;
    return (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) && ::stat(path.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

// The user may replace the file: it is writable, or it is missing and its
// folder takes new files.
bool MayWrite(const std::string& file) {
    if (file.empty()) return false;
    if (::access(file.c_str(), W_OK) == 0) return true;
    if (errno != ENOENT) return false;
    return ::access(posix::DirName(file).c_str(), W_OK | X_OK) == 0;
}

}  // namespace

void PosixPlatform::WriteDiagnostic(const std::wstring& text) {
    const std::string bytes = NativeText(text);
    posix::WriteAll(STDERR_FILENO, bytes.data(), bytes.size());
}

std::vector<std::wstring> PosixPlatform::ListFileFolders() {
    std::vector<std::wstring> folders = {ExecutableDirectory(*this)};
    const std::string config = UserFolder("XDG_CONFIG_HOME", ".config");
    if (!config.empty()) folders.push_back(FromNative(config + "/" + kFolderName + "/"));
    return folders;
}

std::wstring PosixPlatform::ReportFilePath() {
    const std::wstring beside = ExecutableDirectory(*this) + L"Report.txt";
    if (MayWrite(NativePath(beside))) return beside;
    const std::string state = UserFolder("XDG_STATE_HOME", ".local/state");
    if (state.empty()) return beside;
    const std::string folder = state + "/" + kFolderName;
    // A folder that cannot be made leaves the report unwritten, silently,
    // as any other failure to write it.
    MakeFolders(folder);
    return FromNative(folder + "/Report.txt");
}

}  // namespace zunda
