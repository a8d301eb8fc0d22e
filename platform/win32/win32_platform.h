// The platform layer on Windows: every call of the core goes to the Win32
// service it is named after, with the arguments the core's rules give.
#pragma once

#include <string>

#include "platform/platform.h"

namespace zunda {

class Win32Platform : public Platform {
public:
    Win32Platform();
    ~Win32Platform() override;

    const PathStyle& Style() const override;

    void WriteOut(const std::wstring& text) override;
    void SetColour(TextColour colour) override;
    bool ReadInputLine(std::wstring& line) override;
    void ReleaseConsole() override;
    RawCommandLine CommandLine() override;
    std::wstring ExecutablePath() override;
    bool DebuggerPresent() override;
    void Pause(unsigned milliseconds) override;
    LocalDateTime Now() override;
    std::wstring ThousandsSeparator() override;

    std::wstring FullPath(const std::wstring& path) override;
    Error GetAttributes(const std::wstring& path, std::uint32_t& attributes) override;
    Error CanOpen(const std::wstring& path, bool directory) override;
    Error FindEntry(const std::wstring& path, std::uint32_t& attributes) override;
    Error Identity(const std::wstring& path, FileIdentity& identity) override;
    Error AncestorIdentities(const std::wstring& directory, std::vector<FileIdentity>& chain) override;
    std::unique_ptr<DirSearch> Search(const std::wstring& directory, const std::wstring& mask) override;

    // The calls keep no state of their own but the console's buffer, which
    // only the walk writes; full paths depend on the current directory,
    // which the program never changes.
    bool ConcurrentCalls() const override { return true; }
    bool OnRotatingDisk(const std::wstring& directory) override;
    Error GetLastWriteTime(const std::wstring& path, FileTime& time) override;
    bool PackFileAge(FileTime time, std::uint32_t& packed) override;
    bool TwoSecondStamp(FileTime time, FileTime& stamped) override;

    Error OpenForRead(const std::wstring& path, FileHandle& file, SourceInfo& info) override;
    Error Read(FileHandle file, void* buffer, std::size_t size, std::size_t& got) override;
    Error Write(FileHandle file, const void* buffer, std::size_t size, std::size_t& written) override;
    Error SetTime(FileHandle file, FileTime time) override;
    Error ConfirmTime(TargetDirectory& dir, const std::wstring& name, FileTime time, bool set) override;
    Error CopyAttributes(const SourceInfo& source, FileHandle targetFile) override;
    Error Close(FileHandle file) override;

    Error OpenTargetRoot(const std::wstring& path, std::unique_ptr<TargetDirectory>& dir) override;
    Error OpenSubdirectory(TargetDirectory& parent, const std::wstring& name,
                           std::unique_ptr<TargetDirectory>& child) override;
    Error MakeSubdirectory(TargetDirectory& parent, const std::wstring& name) override;
    std::unique_ptr<DirSearch> SearchIn(TargetDirectory& dir, const std::wstring& mask) override;
    Error SetArchiveOnly(TargetDirectory& dir, const std::wstring& name) override;
    Error CreateTempFile(TargetDirectory& dir, const std::wstring& forName, bool vanishing,
                             TempFile& temp) override;
    Error PutInPlace(TargetDirectory& dir, TempFile& temp, const std::wstring& name) override;
    void DiscardTempFile(TargetDirectory& dir, TempFile& temp) override;
    Error MoveEntry(TargetDirectory& from, const std::wstring& name, TargetDirectory& to,
                    const std::wstring& toName) override;
    Error RemoveEntry(TargetDirectory& dir, const std::wstring& name, Removal removal) override;

    Error MakeDirectory(const std::wstring& path) override;

    Error OpenTextFile(const std::wstring& path, std::unique_ptr<TextFile>& file) override;
    std::wstring DecodeText(const std::string& bytes) override;
    Error WriteTextFile(const std::wstring& path, const std::wstring& text) override;

private:
    // Writes out what WriteOut has gathered.
    void FlushOut();

    // The standard output handle taken at start; every colour change and
    // every console write goes to it.
    void* console_ = nullptr;
    // Output gathered between flushes; a console gets each text at once.
    std::wstring outBuffer_;
    int outIsConsole_ = -1;
};

}  // namespace zunda
