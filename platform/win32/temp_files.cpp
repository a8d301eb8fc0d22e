// The temporary file of a copy in its target directory: hidden, made under a
// new name of the temporary form, gone with its handle until it is put in
// place, and renamed by its own handle so that only the file this run wrote
// takes the place.

// rand_s: the system's random numbers through the C library the program
// already imports.
#define _CRT_RAND_S
#include <stdlib.h>

#include "platform/paths.h"
#include "platform/win32/target_tree.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace zunda {

using namespace win32;

std::uint64_t win32::RandomBits() {
    unsigned high = 0, low = 0;
    if (rand_s(&high) == 0 && rand_s(&low) == 0) return static_cast<std::uint64_t>(high) << 32 | low;
    // No generator to be had: still unlike any other run's.
    static LONG counter = 0;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart) ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40) ^
           (static_cast<std::uint64_t>(InterlockedIncrement(&counter)) * 0x9E3779B97F4A7C15ull);
}

namespace {

// Closes a temporary file that goes: read-only taken off first, as its
// deletion asks.
void CloseAndRemove(HANDLE file) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
    Dispose(file, true);
    CloseHandle(file);
}

}  // namespace

bool win32::Dispose(HANDLE file, bool gone) {
    FILE_DISPOSITION_INFO dispose{static_cast<BOOLEAN>(gone ? TRUE : FALSE)};
    return SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose) != 0;
}

// Every temporary file here vanishes with the run: vanishing asks for
// nothing more.
Error Win32Platform::CreateTempFile(TargetDirectory& dirHeld, const std::wstring& forName, bool, TempFile& temp) {
    Win32TargetDirectory& dir = Held(dirHeld);
    if (!dir.StillInPlace()) return Error::Moved;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::wstring name = TemporaryName(forName, RandomBits(), Style());
        // A new name, never one that is there: a file that is there is
        // another run's or the user's and stays untouched.
        HANDLE file =
            CreateFileW(dir.CallPathOf(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return TreeErrorOf(error);
        }
        // Gone with the handle, whenever that is closed: a killed run leaves
        // nothing behind. Made where the directory was, or taken back.
        Place place;
        if (!Dispose(file, true) || !PlaceOf(file, place) || !(place == PlaceIn(dir.place(), name)) ||
            !IdentityOf(file, temp.identity)) {
            CloseAndRemove(file);
            return Error::Moved;
        }
        temp.file = FromHandle(file);
        temp.name = name;
        return Error::None;
    }
    return Error::Exists;
}

Error Win32Platform::PutInPlace(TargetDirectory& dirHeld, TempFile& temp, const std::wstring& name) {
    Win32TargetDirectory& dir = Held(dirHeld);
    HANDLE file = ToHandle(temp.file);
    temp.file = kNoFile;
    if (!TakesName(name)) {
        CloseAndRemove(file);
        return Error::NotFound;
    }
    if (!dir.StillInPlace()) {
        CloseAndRemove(file);
        return Error::Moved;
    }
    // Renamed by its own handle: only the file this run wrote takes the place.
    if (!Dispose(file, false) || !RenameOpenEntry(file, dir.CallPathOf(name), true)) {
        const DWORD error = GetLastError();
        CloseAndRemove(file);
        return TreeErrorOf(error);
    }
    return CloseHandle(file) ? Error::None : Error::WriteFailed;
}

void Win32Platform::DiscardTempFile(TargetDirectory&, TempFile& temp) {
    if (temp.file != kNoFile) CloseAndRemove(ToHandle(temp.file));
    temp.file = kNoFile;
}

}  // namespace zunda
