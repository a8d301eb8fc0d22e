// What kind of disk a directory lies on: the seek-penalty property of the
// device that holds its volume.
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

// After windows.h, which it needs.
#include <winioctl.h>

namespace zunda {

bool Win32Platform::OnRotatingDisk(const std::wstring& directory) {
    wchar_t mountPoint[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(directory.c_str(), mountPoint, MAX_PATH)) return false;
    wchar_t volume[MAX_PATH + 1] = {};
    if (!GetVolumeNameForVolumeMountPointW(mountPoint, volume, MAX_PATH)) return false;
    // The volume is opened as a device: its name without the trailing "\".
    std::wstring device = volume;
    if (!device.empty() && device.back() == L'\\') device.pop_back();
    HANDLE handle =
        CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    STORAGE_PROPERTY_QUERY query = {};
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_SEEK_PENALTY_DESCRIPTOR penalty = {};
    DWORD got = 0;
    const BOOL asked = DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &penalty,
                                       sizeof penalty, &got, nullptr);
    CloseHandle(handle);
    return asked && got >= sizeof penalty && penalty.IncursSeekPenalty;
}

}  // namespace zunda
