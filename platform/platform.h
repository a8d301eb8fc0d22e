// The operating system as the core sees it. The core never includes a system
// header; it asks this interface in its own terms. A test wraps the real
// implementation (see DelegatingPlatform) to make a chosen call fail.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zunda {

// Attribute bits, numbered as on Windows. On POSIX: read-only = no write bit,
// hidden = dot name, system = neither regular file nor directory.
enum : std::uint32_t {
    AttrReadOnly = 0x01,
    AttrHidden = 0x02,
    AttrSystem = 0x04,
    AttrDirectory = 0x10,
    AttrArchive = 0x20,
    AttrReparsePoint = 0x400,
};

// The console's colours, numbered as the Windows console attributes.
enum class TextColour {
    Default = 7,     // light grey
    Highlight = 11,  // light cyan
    Error = 12,      // light red
    Warning = 14,    // yellow
};

// How a deletion removes what it removes.
enum class Removal { ToTrash, ForGood };

// How the command language and paths are written on this platform. Pure path
// logic takes it as an argument, so the Windows forms are tested on Linux too.
struct PathStyle {
    wchar_t separator;       // "\" or "/"
    bool colonIsDelimiter;   // ":" ends a component (Windows drive letters)
    wchar_t optionMarker;    // "/" or "-": option strings and list files
    bool windows;            // usage screen, substitution "===", drive roots
};

const PathStyle& WindowsStyle();
const PathStyle& PosixStyle();

// Why an attribute read failed, in the terms the path tests need.
enum class PathError {
    None,
    FileNotFound,     // 2
    PathNotFound,     // 3
    InvalidName,      // 123
    NetworkNotFound,  // 53
    SharingViolation, // 32
    AccessDenied,     // 5
    Other,
};

struct DirEntry {
    std::wstring name;
    std::uint32_t attributes = 0;  // directory, hidden, system, archive
};

// One open directory listing; closed when destroyed.
class DirSearch {
public:
    virtual ~DirSearch() = default;
    // The next entry; false once the listing has ended or failed.
    virtual bool Next(DirEntry& entry) = 0;
    // After Next gave false: the listing stopped short of its end (the
    // directory could not be opened or read: missing, no access, a name or
    // path too long, no handles left). A directory that exists and holds
    // nothing that matches ended; it did not fail.
    virtual bool Failed() const = 0;
};

// Last-write time as 100 ns units since 1601-01-01 UTC (the Windows FILETIME).
using FileTime = std::int64_t;

// The same object on disk (volume and file index, or device and inode).
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity& o) const { return volume == o.volume && index == o.index; }
};

struct LocalDateTime {
    int year, month, day, hour, minute, second;
};

// What a command line arrives as: the whole text (Windows, split by the core)
// or the vector the shell already split (POSIX).
struct RawCommandLine {
    bool isText = false;
    std::wstring text;
    std::vector<std::wstring> argv;  // argv[0] is the program
};

using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

// What a copy needs to know of its open source, read once at open time.
struct SourceInfo {
    FileTime lastWrite = 0;
    bool haveTime = false;
    std::uint64_t size = 0;
};

// A directory held open, so that names in it are looked up without walking
// the whole path again.
class DirectoryHandle {
public:
    virtual ~DirectoryHandle() = default;
    // As Platform::GetLastWriteTime for the entry of that name.
    virtual bool LastWriteTime(const std::wstring& name, FileTime& time) = 0;
    // What stands at the name, links followed; Unknown sends the caller to
    // the path tests (the default, and any error but "not there").
    enum class Kind { Missing, File, Directory, Unknown };
    virtual Kind EntryKind(const std::wstring&) { return Kind::Unknown; }
    // Whether the entry a lookup of the name finds is listed under that very
    // name: a file system that ignores letter case finds "Readme.txt" for
    // "readme.txt". True when nothing is found or it cannot tell (the
    // default).
    virtual bool HoldsName(const std::wstring&) { return true; }
};

enum class ChunkResult { Copied, Unsupported };

// A text file read a block at a time, so that its size never costs memory;
// closed when destroyed.
class TextFile {
public:
    virtual ~TextFile() = default;
    // Up to size bytes; got 0 at the end. False when a read failed.
    virtual bool Read(char* buffer, std::size_t size, std::size_t& got) = 0;
};

// Work that warms the file system's caches ahead of a walk; stopped when it
// goes. It decides nothing and shows nothing.
class Prefetch {
public:
    virtual ~Prefetch() = default;
};

class Platform {
public:
    virtual ~Platform() = default;

    virtual const PathStyle& Style() const = 0;

    // --- console and process ---
    // Writes the text to standard output and flushes it.
    virtual void WriteOut(const std::wstring& text) = 0;
    // Text written from now on is in this colour (POSIX: on a terminal only).
    virtual void SetColour(TextColour colour) = 0;
    // One line of standard input without its line end; false at end of input.
    virtual bool ReadInputLine(std::wstring& line) = 0;
    virtual void ReleaseConsole() = 0;
    virtual RawCommandLine CommandLine() = 0;
    virtual std::wstring ExecutablePath() = 0;
    virtual bool DebuggerPresent() = 0;
    virtual void Pause(unsigned milliseconds) = 0;
    virtual LocalDateTime Now() = 0;
    virtual std::wstring ThousandsSeparator() = 0;
    // A message about the command line itself, apart from the job's output
    // (POSIX: standard error); the default writes it to standard output.
    virtual void WriteDiagnostic(const std::wstring& text);
    // The folders, in order and each with its trailing separator, where a
    // list file named without a folder is looked for; the default is the
    // executable's directory alone (POSIX: then the user's configuration
    // folder for ZUNDA).
    virtual std::vector<std::wstring> ListFileFolders();
    // The full path of the report file; the default is "Report.txt" beside the
    // executable (POSIX: the user's state folder for ZUNDA, made as needed,
    // when the user may not write there).
    virtual std::wstring ReportFilePath();

    // --- paths and attributes ---
    // Full-path expansion: relative to the current directory, "." and ".."
    // resolved by text.
    virtual std::wstring FullPath(const std::wstring& path) = 0;
    // Attributes of a path, links followed; on failure returns false and why.
    virtual bool GetAttributes(const std::wstring& path, std::uint32_t& attributes, PathError& error) = 0;
    // Opens and closes the path at once (a directory too when asked); the
    // reparse-point and sharing rules of the path tests rest on it.
    virtual bool CanOpen(const std::wstring& path, bool directory, PathError& error) = 0;
    // Looks the path up in its directory listing: found, and its attributes.
    virtual bool FindEntry(const std::wstring& path, std::uint32_t& attributes) = 0;
    virtual std::optional<FileIdentity> Identity(const std::wstring& path) = 0;
    // Identities of the directory and of every directory above it, up to the
    // root, as the file system links them (links in the path resolved).
    virtual std::vector<FileIdentity> AncestorIdentities(const std::wstring& directory) = 0;

    // Entries of directory that match the mask (Windows rules: "*", "?", ASCII
    // case ignored, "*.*" every name). Never null: a directory that cannot be
    // listed gives a search with no entries that has failed.
    virtual std::unique_ptr<DirSearch> Search(const std::wstring& directory, const std::wstring& mask) = 0;

    // --- time stamps ---
    // Of a file, links followed; false when nothing is there or it is a
    // directory (a directory has no file age).
    virtual bool GetLastWriteTime(const std::wstring& path, FileTime& time) = 0;
    // The packed two-second local form (MS-DOS date << 16 | time) of a time;
    // false outside 1980 to 2107.
    virtual bool PackFileAge(FileTime time, std::uint32_t& packed) = 0;
    // The time brought down to its two-second step in local time, as a round
    // trip through the packed form gives it; false when it has no packed form.
    virtual bool TwoSecondStamp(FileTime time, FileTime& stamped) = 0;

    // The directory held open for lookups; the default looks each name up by
    // its full path. Never null.
    virtual std::unique_ptr<DirectoryHandle> OpenDirectory(const std::wstring& directory);

    // Starts reading the metadata of both trees ahead of the walk that is
    // about to begin; the default does nothing. Never null.
    virtual std::unique_ptr<Prefetch> StartPrefetch(const std::wstring& source, const std::wstring& target);

    // Whether the calls of this platform may be made from several threads at
    // once; a copy then runs ahead on worker threads. False by default.
    virtual bool ConcurrentCalls() const { return false; }
    // Whether the directory lies on a rotating disk, where transfers go one
    // at a time; false when it cannot be told (the default).
    virtual bool OnRotatingDisk(const std::wstring&) { return false; }

    // --- attributes of files ---
    // Sets the attributes to archive alone (POSIX: adds the owner's write bit).
    // Returns 0 or the platform's error code.
    virtual int SetArchiveOnly(const std::wstring& path) = 0;

    // --- copying ---
    virtual FileHandle OpenForRead(const std::wstring& path, SourceInfo& info) = 0;
    // Creates a new hidden file beside target, exclusively (never through an
    // existing name or link); returns its path in tempPath.
    virtual FileHandle CreateTempBeside(const std::wstring& target, std::wstring& tempPath) = 0;
    // Reads up to size bytes; false when the read failed.
    virtual bool Read(FileHandle file, void* buffer, std::size_t size, std::size_t& got) = 0;
    // Writes size bytes; false when the write failed. written may fall short.
    virtual bool Write(FileHandle file, const void* buffer, std::size_t size, std::size_t& written) = 0;
    // Copies up to size bytes inside the kernel (no buffer of ours); copied 0
    // at the end of the source. Unsupported (the default, and any failure)
    // means: go on with Read and Write from where the copy stands, so that a
    // failure is seen on its own side.
    virtual ChunkResult CopyChunk(FileHandle, FileHandle, std::size_t, std::size_t& copied) {
        copied = 0;
        return ChunkResult::Unsupported;
    }
    // Gives an open file the time stamp and the attributes (POSIX: mode bits)
    // of the source; false when any could not be set.
    virtual bool SetTime(FileHandle file, FileTime time) = 0;
    // Makes sure the closed file at path kept the time SetTime gave it (set
    // says whether SetTime succeeded): some file systems put their own on the
    // way. Looks, and sets it once more by path (a link itself, never its
    // target) when it did not hold; false when it still does not. The
    // default cannot look and takes SetTime's answer.
    virtual bool ConfirmTime(const std::wstring&, FileTime, bool set) { return set; }
    virtual bool CopyAttributes(const std::wstring& source, FileHandle sourceFile, FileHandle targetFile,
                                const std::wstring& targetPath) = 0;
    // Closes a file; false when the close reported an error (data not written).
    virtual bool Close(FileHandle file) = 0;
    // A new file in target's directory that has no name, so that nothing of
    // it stays when the process ends; kNoFile where the file system cannot
    // (the default). PlaceUnnamed puts it in target's place as PutInPlace
    // does; the file stays open.
    virtual FileHandle CreateUnnamedBeside(const std::wstring&) { return kNoFile; }
    virtual bool PlaceUnnamed(FileHandle, const std::wstring&) { return false; }
    // Puts file in target's place, replacing what stands there (a link itself,
    // never its target).
    virtual bool PutInPlace(const std::wstring& file, const std::wstring& target) = 0;
    virtual bool RemoveFile(const std::wstring& path) = 0;

    // --- directories and moves ---
    virtual bool MakeDirectory(const std::wstring& path) = 0;
    // Renames or moves a file or a whole directory; never replaces what exists.
    virtual bool MoveEntry(const std::wstring& from, const std::wstring& to) = 0;
    // Deletes one full path, a file or a directory with everything in it,
    // into the recycle bin (the trash on POSIX) or for good, silently; true
    // when it is gone.
    virtual bool RemoveEntry(const std::wstring& fullPath, Removal removal) = 0;

    // --- text files ---
    // A text file opened for reading a block at a time (shared for reading
    // only); null when it cannot be opened.
    virtual std::unique_ptr<TextFile> OpenTextFile(const std::wstring& path) = 0;
    // Text file bytes in the ANSI code page (POSIX: UTF-8, other bytes
    // escaped) as text.
    virtual std::wstring DecodeText(const std::string& bytes) = 0;
    // Replaces the file with the text in the ANSI code page; false on failure.
    virtual bool WriteTextFile(const std::wstring& path, const std::wstring& text) = 0;
};

// The real platform of this build.
Platform& SystemPlatform();

// Forwards every call to another platform; a test overrides the calls it
// wants to fail. The inner platform's directory handles, kernel copies and
// read-ahead are forwarded too, so that faults meet the fast paths; a test
// whose fault lies in a call a fast path goes around (a read, a write, a
// lookup by path) overrides that fast path as well.
class DelegatingPlatform : public Platform {
public:
    explicit DelegatingPlatform(Platform& inner) : inner_(inner) {}
    const PathStyle& Style() const override { return inner_.Style(); }
    void WriteOut(const std::wstring& t) override { inner_.WriteOut(t); }
    void SetColour(TextColour c) override { inner_.SetColour(c); }
    bool ReadInputLine(std::wstring& l) override { return inner_.ReadInputLine(l); }
    void ReleaseConsole() override { inner_.ReleaseConsole(); }
    RawCommandLine CommandLine() override { return inner_.CommandLine(); }
    std::wstring ExecutablePath() override { return inner_.ExecutablePath(); }
    bool DebuggerPresent() override { return inner_.DebuggerPresent(); }
    void Pause(unsigned ms) override { inner_.Pause(ms); }
    LocalDateTime Now() override { return inner_.Now(); }
    std::wstring ThousandsSeparator() override { return inner_.ThousandsSeparator(); }
    void WriteDiagnostic(const std::wstring& t) override { inner_.WriteDiagnostic(t); }
    std::vector<std::wstring> ListFileFolders() override { return inner_.ListFileFolders(); }
    std::wstring ReportFilePath() override { return inner_.ReportFilePath(); }
    std::wstring FullPath(const std::wstring& p) override { return inner_.FullPath(p); }
    bool GetAttributes(const std::wstring& p, std::uint32_t& a, PathError& e) override {
        return inner_.GetAttributes(p, a, e);
    }
    bool CanOpen(const std::wstring& p, bool d, PathError& e) override { return inner_.CanOpen(p, d, e); }
    bool FindEntry(const std::wstring& p, std::uint32_t& a) override { return inner_.FindEntry(p, a); }
    std::optional<FileIdentity> Identity(const std::wstring& p) override { return inner_.Identity(p); }
    std::vector<FileIdentity> AncestorIdentities(const std::wstring& d) override {
        return inner_.AncestorIdentities(d);
    }
    std::unique_ptr<DirSearch> Search(const std::wstring& d, const std::wstring& m) override {
        return inner_.Search(d, m);
    }
    bool GetLastWriteTime(const std::wstring& p, FileTime& t) override { return inner_.GetLastWriteTime(p, t); }
    bool PackFileAge(FileTime t, std::uint32_t& p) override { return inner_.PackFileAge(t, p); }
    bool TwoSecondStamp(FileTime t, FileTime& s) override { return inner_.TwoSecondStamp(t, s); }
    std::unique_ptr<DirectoryHandle> OpenDirectory(const std::wstring& d) override { return inner_.OpenDirectory(d); }
    std::unique_ptr<Prefetch> StartPrefetch(const std::wstring& s, const std::wstring& t) override {
        return inner_.StartPrefetch(s, t);
    }
    int SetArchiveOnly(const std::wstring& p) override { return inner_.SetArchiveOnly(p); }
    FileHandle OpenForRead(const std::wstring& p, SourceInfo& i) override { return inner_.OpenForRead(p, i); }
    FileHandle CreateTempBeside(const std::wstring& t, std::wstring& tp) override {
        return inner_.CreateTempBeside(t, tp);
    }
    bool Read(FileHandle f, void* b, std::size_t s, std::size_t& g) override { return inner_.Read(f, b, s, g); }
    bool Write(FileHandle f, const void* b, std::size_t s, std::size_t& w) override {
        return inner_.Write(f, b, s, w);
    }
    ChunkResult CopyChunk(FileHandle in, FileHandle out, std::size_t s, std::size_t& c) override {
        return inner_.CopyChunk(in, out, s, c);
    }
    bool SetTime(FileHandle f, FileTime t) override { return inner_.SetTime(f, t); }
    bool ConfirmTime(const std::wstring& p, FileTime t, bool s) override { return inner_.ConfirmTime(p, t, s); }
    bool CopyAttributes(const std::wstring& s, FileHandle sf, FileHandle tf, const std::wstring& tp) override {
        return inner_.CopyAttributes(s, sf, tf, tp);
    }
    bool Close(FileHandle f) override { return inner_.Close(f); }
    bool PutInPlace(const std::wstring& f, const std::wstring& t) override { return inner_.PutInPlace(f, t); }
    bool RemoveFile(const std::wstring& p) override { return inner_.RemoveFile(p); }
    bool MakeDirectory(const std::wstring& p) override { return inner_.MakeDirectory(p); }
    bool MoveEntry(const std::wstring& f, const std::wstring& t) override { return inner_.MoveEntry(f, t); }
    bool RemoveEntry(const std::wstring& p, Removal r) override { return inner_.RemoveEntry(p, r); }
    std::unique_ptr<TextFile> OpenTextFile(const std::wstring& p) override { return inner_.OpenTextFile(p); }
    std::wstring DecodeText(const std::string& b) override { return inner_.DecodeText(b); }
    bool WriteTextFile(const std::wstring& p, const std::wstring& t) override { return inner_.WriteTextFile(p, t); }

protected:
    Platform& inner_;
};

// Matches a name against a mask by the Windows rules: "*" any run, "?" one
// character, ASCII case ignored; "*.*" matches every name, one without a dot too.
bool MatchesMask(const std::wstring& name, const std::wstring& mask);

}  // namespace zunda
