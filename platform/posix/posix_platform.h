// The platform layer on Linux and other POSIX systems. Names are bytes,
// carried in wide text by text_encoding.h; the Windows attribute bits and
// time forms are mapped as the core expects them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zunda {

namespace posix {
// Left incomplete on purpose of the type's users: a shared_ptr keeps the deleter chosen where the
// object is made, so this header need not see the definition.
class Trash;
std::shared_ptr<Trash> NewTrash();
}  // namespace posix

// Gives the core its Platform on POSIX systems. One instance serves the process, and main hands it
// the arguments before ProgramEntry runs. The queries by path stand on their own, while the calls
// that take a TargetDirectory or DirectoryHandle work from a directory opened before.
class PosixPlatform : public Platform {
public:
    ~PosixPlatform() override;
    // The arguments as main receives them; CommandLine gives them back decoded.
    void SetArguments(int argc, char** argv);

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
    void WriteDiagnostic(const std::wstring& text) override;
    std::vector<std::wstring> ListFileFolders() override;
    std::wstring ReportFilePath() override;

    // Works on the text, with the current directory put before a relative path; a path to nothing
    // expands as well.
    std::wstring FullPath(const std::wstring& path) override;
    // Follows links and leaves attributes untouched on failure.
    Error GetAttributes(const std::wstring& path, std::uint32_t& attributes) override;
    // Opens for reading and closes again at once. With directory false a directory is accepted
    // too.
    Error CanOpen(const std::wstring& path, bool directory) override;
    // Asks whether the parent's listing holds this exact name, so a link whose target is gone
    // counts as present.
    Error FindEntry(const std::wstring& path, std::uint32_t& attributes) override;
    // Follows links: two paths that lead to the same file give the same identity.
    Error Identity(const std::wstring& path, FileIdentity& identity) override;
    // The chain starts with the directory itself and goes up. It is cleared first, so nothing from
    // an earlier call remains.
    Error AncestorIdentities(const std::wstring& directory, std::vector<FileIdentity>& chain) override;
    // Check Failure() once Next has returned false: a directory that could not be opened or read
    // to its end otherwise looks merely empty or short.
    std::unique_ptr<DirSearch> Search(const std::wstring& directory, const std::wstring& mask) override;
    std::unique_ptr<DirectoryHandle> OpenDirectory(const std::wstring& directory, Prefetch* ahead) override;
    std::unique_ptr<DirectoryHandle> OpenDirectoryIn(DirectoryHandle& parent, const std::wstring& name,
                                                     const std::wstring& directory, Prefetch* ahead) override;
    // Null means there is no complete listing at hand and the caller must use Search: no
    // read-ahead, a directory it has not listed or has already dropped, or a listing cut short.
    // Directories must be asked for in the walk's order, since taking one drops those listed
    // before it. Unlike Search it has no mask, and "." and ".." are left out.
    std::unique_ptr<DirSearch> SearchAhead(const std::wstring& directory, Prefetch* ahead) override;
    // The helper threads belong to the returned object, whose destructor stops and joins them. If
    // either path has no native form, the base class's version answers instead.
    std::unique_ptr<Prefetch> StartPrefetch(const std::wstring& source, const std::wstring& target,
                                            const WalkRules& rules) override;
    // The path queries fit this answer: they work on locals and their own descriptors and touch no
    // member of the object.
    bool ConcurrentCalls() const override { return true; }
    bool OnRotatingDisk(const std::wstring& directory) override;
    bool RemovesFasterInParallel(const std::wstring& directory) override;

    Error GetLastWriteTime(const std::wstring& path, FileTime& time) override;
    bool PackFileAge(FileTime time, std::uint32_t& packed) override;
    bool TwoSecondStamp(FileTime time, FileTime& stamped) override;

    Error OpenForRead(const std::wstring& path, FileHandle& file, SourceInfo& info) override;
    Error Read(FileHandle file, void* buffer, std::size_t size, std::size_t& got) override;
    Error Write(FileHandle file, const void* buffer, std::size_t size, std::size_t& written) override;
    Error CopyChunk(FileHandle in, const SourceInfo& source, FileHandle out, std::size_t size,
                    std::size_t& copied) override;
    Error SetTime(FileHandle file, FileTime time) override;
    Error CopyAttributes(const SourceInfo& source, FileHandle targetFile) override;
    void StartWriteOut(FileHandle file) override;
    Error ConfirmTime(TargetDirectory& dir, const std::wstring& name, FileTime time, bool set) override;
    Error ConfirmTimeOf(FileHandle file, FileTime time) override;
    Error Close(FileHandle file) override;

    Error OpenTargetRoot(const std::wstring& path, std::unique_ptr<TargetDirectory>& dir) override;
    Error OpenSubdirectory(TargetDirectory& parent, const std::wstring& name,
                           std::unique_ptr<TargetDirectory>& child) override;
    Error MakeSubdirectory(TargetDirectory& parent, const std::wstring& name) override;
    std::unique_ptr<DirSearch> SearchIn(TargetDirectory& dir, const std::wstring& mask) override;
    Error SetArchiveOnly(TargetDirectory& dir, const std::wstring& name) override;
    // Here name is an entry of dir, looked up from its descriptor; the bits are the same as
    // GetAttributes gives.
    Error GetAttributesIn(TargetDirectory& dir, const std::wstring& name, std::uint32_t& attributes) override;
    Error CreateTempFile(TargetDirectory& dir, const std::wstring& forName, bool vanishing,
                             TempFile& temp) override;
    Error PutInPlace(TargetDirectory& dir, TempFile& temp, const std::wstring& name) override;
    Error CheckWritten(TempFile& temp) override;
    Error PutInFreePlace(TargetDirectory& dir, TempFile& temp, const std::wstring& name) override;
    bool PlacesWhereFree() const override;
    void DiscardTempFile(TargetDirectory& dir, TempFile& temp) override;
    Error MoveEntry(TargetDirectory& from, const std::wstring& name, TargetDirectory& to,
                    const std::wstring& toName) override;
    Error RemoveEntry(TargetDirectory& dir, const std::wstring& name, Removal removal) override;
    // Only moves to the trash are prepared; for the other kinds of removal the answer is false.
    bool PreparesRemoval(Removal removal) const override { return removal == Removal::ToTrash; }
    std::unique_ptr<PreparedRemoval> PrepareRemoval(TargetDirectory& dir, const std::wstring& name,
                                                    Removal removal) override;

    Error MakeDirectory(const std::wstring& path) override;

    Error OpenTextFile(const std::wstring& path, std::unique_ptr<TextFile>& file) override;
    std::wstring DecodeText(const std::string& bytes) override;
    Error WriteTextFile(const std::wstring& path, const std::wstring& text) override;

    // Writes out what WriteOut has gathered.
    void FlushOut();

private:
    std::vector<std::wstring> argv_;
    // Standard output gathered between flushes; a terminal gets each text at once.
    std::string outBuffer_;
    // Starts at -1, which is neither of the two answers a yes or no would give.
    int outIsTerminal_ = -1;
    // The trashes the run moves into, held open (trash.h).
    std::shared_ptr<posix::Trash> trash_ = posix::NewTrash();
};

// The one instance of the process, as SystemPlatform() also gives it.
PosixPlatform& PosixSystem();

}  // namespace zunda
