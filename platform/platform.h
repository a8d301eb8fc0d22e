// The operating system as the core sees it. The core never includes a system
// header; it asks this interface in its own terms. A test wraps the real
// implementation (see DelegatingPlatform) to make a chosen call fail.
//
// Every call that can fail returns an Error: None when it did what it says,
// otherwise the reason, and what it finds comes back through its out
// parameters, which hold nothing to rely on after a failure. A call that
// fails has changed nothing (a directory removed for good may be gone in
// part). Calls that cannot fail return their value, questions answer yes or
// no (a time has a packed age or not, standard input has ended), and a
// listing is an object that tells at its end whether it ended or failed
// (DirSearch::Failure).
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

// Why a call failed. The reasons are those the core tells apart; a platform
// gives the nearest one, and Other for the rest.
enum class Error {
    None,
    NotFound,          // no entry of that name, or the directory is gone
    PathNotFound,      // a directory on the way is missing or is no directory
    InvalidName,       // no entry can have that name (a NUL, too long, a loop of links)
    NetworkNotFound,   // the server or share of the path is not there
    SharingViolation,  // another program holds it open without sharing
    AccessDenied,
    Exists,        // the name is taken
    NotDirectory,  // a directory was asked for
    Moved,         // the entry or the directory is not where the walk found it
    WriteFailed,   // the data of a file could not be written to the end
    NotFile,       // a file was asked for: a directory, a device, a pipe or a socket
    Unsupported,   // the file system cannot do what was asked
    Other,
};

// How a deletion removes what it removes.
enum class Removal { ToTrash, ForGood };

// What a removal made ready ahead of its turn, unseen as a removal (the
// trash's record of the entry, under a name of its own). Dropped, it takes
// back whatever its removal did not use.
class PreparedRemoval {
public:
    virtual ~PreparedRemoval() = default;
};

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
    // After Next gave false: None when the listing came to its end, else why
    // it stopped short of it (the directory could not be opened or read:
    // missing, no access, a name or path too long, no handles left). A
    // directory that exists and holds nothing that matches ended; it did
    // not fail.
    virtual Error Failure() const = 0;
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

// What a copy needs to know of its open source, read once when it is opened
// and handed back with every call that needs it: no call looks at the source
// again, and copies on several threads never see each other's.
struct SourceInfo {
    FileTime lastWrite = 0;
    bool haveTime = false;
    std::uint64_t size = 0;
    // What the copy carries over, in the platform's own form: the attribute
    // bits on Windows; on POSIX the mode bits (07777) and the owner and
    // group, whose set-user-ID and set-group-ID bits they are.
    std::uint32_t attributes = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    bool haveAttributes = false;
    // False when the file takes as many blocks as its size: it has no holes
    // to look for.
    bool mayHaveHoles = true;
};

// A directory held open, so that names in it are looked up without walking
// the whole path again.
class DirectoryHandle {
public:
    virtual ~DirectoryHandle() = default;
    // As Platform::GetLastWriteTime for the entry of that name.
    virtual Error LastWriteTime(const std::wstring& name, FileTime& time) = 0;
    // What stands at the name, links followed; Unknown sends the caller to
    // the path tests (the default, and any error but "not there").
    enum class Kind { Missing, File, Directory, Unknown };
    virtual Kind EntryKind(const std::wstring&) { return Kind::Unknown; }
    // The same, for a directory that nothing of the run writes into: a name
    // that its whole listing read ahead lacks may be answered missing
    // without a look, where the listing tells every spelling apart.
    virtual Kind EntryKindAsListed(const std::wstring& name) { return EntryKind(name); }
    // Whether the entry a lookup of the name finds is listed under that very
    // name: a file system that ignores letter case finds "Readme.txt" for
    // "readme.txt". True when nothing is found or it cannot tell (the
    // default).
    virtual bool HoldsName(const std::wstring&) { return true; }
    // The name the entry a lookup of the name finds is listed under, when
    // HoldsName says it is another: "Readme.txt" for "README.txt". Empty
    // when it is that very name, nothing is found, or it cannot tell (the
    // default).
    virtual std::wstring ListedName(const std::wstring&) { return {}; }
    // The identity of the directory itself, as Platform::Identity gives it
    // for its path; Unsupported (the default) where the handle holds nothing
    // to ask.
    virtual Error SelfIdentity(FileIdentity&) { return Error::Unsupported; }
    // Lets go of what the read-ahead found of it; later lookups ask the file
    // system. A handle kept while the levels below run holds no listing.
    virtual void LetGoOfAhead() {}
};

// A text file read a block at a time, so that its size never costs memory;
// closed when destroyed.
class TextFile {
public:
    virtual ~TextFile() = default;
    // Up to size bytes; got 0 at the end.
    virtual Error Read(char* buffer, std::size_t size, std::size_t& got) = 0;
};

// Work that warms the file system's caches ahead of a walk; stopped when it
// goes. It decides nothing and shows nothing: what it read ahead reaches the
// walk only through the directories opened with it (OpenDirectory).
class Prefetch {
public:
    virtual ~Prefetch() = default;
};

// Which subdirectories a walk of the source enters, as the core decides it,
// so that work ahead of the walk follows the same branches: none with any of
// these attributes (hidden, system), none of this name (the old-versions
// directory), and never one already on the branch (a loop).
struct WalkRules {
    std::uint32_t skippedAttributes = 0;
    std::wstring skippedName;
};

// --- the target tree ---
// Every change a run makes below its target (a copy put in place, a
// temporary file, an old version, a deletion, a new directory) goes through
// the calls of the target tree, each relative to a directory that the walk
// holds open. Names are single components; a subdirectory is reached only
// through OpenSubdirectory, which says when a link led there, so that the
// caller can check the real place before anything is written below it. A
// link swapped in after that check cannot redirect a change: the change is
// made in the directory that was checked (see PLATFORM.md for what each
// platform can promise).

// A directory of the target tree held open. Lookups in it answer for the
// entry of the name itself, links followed, as the path tests do.
class TargetDirectory : public DirectoryHandle {
public:
    // The path as the walk spells it, for messages and path-based looks.
    virtual const std::wstring& Path() const = 0;
    virtual FileIdentity Identity() const = 0;
    // True when the name it was opened by is a link to it (or a junction,
    // or anything else that puts it somewhere other than under its parent).
    virtual bool ThroughLink() const = 0;
    // Its real place: the directory itself and every directory above it, up
    // to the root, as the file system links them.
    virtual std::vector<FileIdentity> RealPlace() = 0;
    // Whether names that differ only in letter case are different entries
    // here, asked with the name of an entry it holds. False when it cannot
    // tell (the default).
    virtual bool TellsCaseApart(const std::wstring&) { return false; }
};

// A file a run writes in a target directory. No other run or file can hold
// its name (the platform makes it exclusively, with a random part, or gives
// it no name at all until it is put in place), and it vanishes when it is
// discarded or, where the platform can, when the run is killed.
struct TempFile {
    FileHandle file = kNoFile;
    std::wstring name;  // its name in the directory; empty while it has none
    FileIdentity identity;
    // A close probe found its data written (CheckWritten): the placing need
    // not ask again.
    bool written = false;
    // The name it is put in place as was taken at the caller's last look:
    // a hint that it is to be renamed over, not linked there.
    bool nameTaken = false;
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
    // Attributes of a path, links followed.
    virtual Error GetAttributes(const std::wstring& path, std::uint32_t& attributes) = 0;
    // Opens and closes the path at once (a directory too when asked); the
    // reparse-point and sharing rules of the path tests rest on it.
    virtual Error CanOpen(const std::wstring& path, bool directory) = 0;
    // Looks the path up in its directory listing and gives the attributes of
    // what it finds; NotFound when the listing does not hold the name.
    virtual Error FindEntry(const std::wstring& path, std::uint32_t& attributes) = 0;
    virtual Error Identity(const std::wstring& path, FileIdentity& identity) = 0;
    // Identities of the directory and of every directory above it, up to the
    // root, as the file system links them (links in the path resolved): as
    // far up as the directories can be climbed, the directory itself at least.
    virtual Error AncestorIdentities(const std::wstring& directory, std::vector<FileIdentity>& chain) = 0;

    // Entries of directory that match the mask (Windows rules: "*", "?", ASCII
    // case ignored, "*.*" every name). Never null: a directory that cannot be
    // listed gives a search with no entries that has failed.
    virtual std::unique_ptr<DirSearch> Search(const std::wstring& directory, const std::wstring& mask) = 0;

    // --- time stamps ---
    // Of a file, links followed; NotFile for a directory (a directory has
    // no file age).
    virtual Error GetLastWriteTime(const std::wstring& path, FileTime& time) = 0;
    // The packed two-second local form (MS-DOS date << 16 | time) of a time;
    // false outside 1980 to 2107.
    virtual bool PackFileAge(FileTime time, std::uint32_t& packed) = 0;
    // The time brought down to its two-second step in local time, as a round
    // trip through the packed form gives it; false when it has no packed form.
    virtual bool TwoSecondStamp(FileTime time, FileTime& stamped) = 0;

    // The directory held open for lookups, answering from what the read-ahead
    // (null: none) found of it where it can; the default looks each name up
    // by its full path. Never null.
    virtual std::unique_ptr<DirectoryHandle> OpenDirectory(const std::wstring& directory, Prefetch* ahead);
    // The same for the subdirectory name of parent, whose path is directory:
    // the default opens it by that path. Where a handle of parent can find
    // it, a plain directory is opened from there; a link, and anything that
    // cannot be opened so, still goes by the path.
    virtual std::unique_ptr<DirectoryHandle> OpenDirectoryIn(DirectoryHandle& parent, const std::wstring& name,
                                                             const std::wstring& directory, Prefetch* ahead);
    // Every entry of directory ("." and ".." aside) as the read-ahead listed
    // it, in the order and with the attributes Search gives for every name;
    // null where it has no whole listing of it (the default). Drops what was
    // read before it, as OpenDirectory does.
    virtual std::unique_ptr<DirSearch> SearchAhead(const std::wstring&, Prefetch*) { return nullptr; }

    // Starts reading the metadata of both trees ahead of the walk that is
    // about to begin, by the walk's rules; the default does nothing. Never
    // null.
    virtual std::unique_ptr<Prefetch> StartPrefetch(const std::wstring& source, const std::wstring& target,
                                                    const WalkRules& rules);

    // Whether the calls of this platform may be made from several threads at
    // once; a copy then runs ahead on worker threads. False by default.
    virtual bool ConcurrentCalls() const { return false; }
    // Whether the directory lies on a rotating disk, where transfers go one
    // at a time; false when it cannot be told (the default).
    virtual bool OnRotatingDisk(const std::wstring&) { return false; }
    // Whether removals for good below the directory go faster from several
    // threads at once (each waits on the disk, not on the folder's lock);
    // false when it cannot be told (the default).
    virtual bool RemovesFasterInParallel(const std::wstring&) { return false; }

    // --- copying ---
    // Opens a regular file for reading (never a device or a pipe) and
    // describes it in its record.
    virtual Error OpenForRead(const std::wstring& path, FileHandle& file, SourceInfo& info) = 0;
    // Reads up to size bytes; got 0 at the end.
    virtual Error Read(FileHandle file, void* buffer, std::size_t size, std::size_t& got) = 0;
    // Writes size bytes; written may fall short, with an error or without.
    virtual Error Write(FileHandle file, const void* buffer, std::size_t size, std::size_t& written) = 0;
    // Copies up to size bytes of the source opened as in (its record given
    // too) inside the kernel (no buffer of ours); copied 0 at the end of the
    // source. Unsupported (the default, and any failure) means: go on with
    // Read and Write from where the copy stands, so that a failure is seen
    // on its own side.
    virtual Error CopyChunk(FileHandle, const SourceInfo&, FileHandle, std::size_t, std::size_t& copied) {
        copied = 0;
        return Error::Unsupported;
    }
    // Gives an open file the time stamp, or the attributes (POSIX: mode bits)
    // of the source as OpenForRead found them.
    virtual Error SetTime(FileHandle file, FileTime time) = 0;
    virtual Error CopyAttributes(const SourceInfo& source, FileHandle targetFile) = 0;
    // Starts writing out what the file holds, without waiting for it: for a
    // copy made ahead that is to be renamed over an old file, which a file
    // system may otherwise write out at the rename, on the walk's thread.
    virtual void StartWriteOut(FileHandle) {}
    // Makes sure the file put in place as name kept the time SetTime gave it
    // (set says whether SetTime succeeded): some file systems put their own
    // on the way when the file is closed. Looks, and sets it once more on
    // the entry (a link itself, never its target) when it did not hold; an
    // error when it still does not. The default cannot look and takes
    // SetTime's answer.
    virtual Error ConfirmTime(TargetDirectory&, const std::wstring&, FileTime, bool set) {
        return set ? Error::None : Error::Other;
    }
    // ConfirmTime asked of the open file before it is put in place, where
    // neither the close nor the placing can change its time: None when the
    // time holds. Unsupported (the default, and a time that does not hold)
    // leaves it to ConfirmTime after the placing: a file system that puts a
    // time of its own on the way at the close is told apart only there.
    virtual Error ConfirmTimeOf(FileHandle, FileTime) { return Error::Unsupported; }
    // Closes a file; WriteFailed when the close reported data not written.
    virtual Error Close(FileHandle file) = 0;

    // --- the target tree (see TargetDirectory for the contract) ---
    // The top of the target tree, as the user named it (a link there is the
    // user's own and is followed).
    virtual Error OpenTargetRoot(const std::wstring& path, std::unique_ptr<TargetDirectory>& dir) = 0;
    // The subdirectory of that name. A link is followed, and the new
    // directory says so (ThroughLink): whether to use it is the caller's.
    virtual Error OpenSubdirectory(TargetDirectory& parent, const std::wstring& name,
                                   std::unique_ptr<TargetDirectory>& child) = 0;
    virtual Error MakeSubdirectory(TargetDirectory& parent, const std::wstring& name) = 0;
    // Entries of the directory that match the mask, as Search gives them.
    virtual std::unique_ptr<DirSearch> SearchIn(TargetDirectory& dir, const std::wstring& mask) = 0;
    // Sets the entry's attributes to archive alone (POSIX: adds the owner's
    // write bit); a link is left as it is.
    virtual Error SetArchiveOnly(TargetDirectory& dir, const std::wstring& name) = 0;
    // What GetAttributes gives for the entry's path, looked up in the held
    // directory instead of down the whole path; Unsupported where only the
    // path is looked at.
    virtual Error GetAttributesIn(TargetDirectory&, const std::wstring&, std::uint32_t&) { return Error::Unsupported; }
    // A new temporary file for the entry forName, hidden, open for writing;
    // with vanishing one that the system itself removes when the run dies
    // before it is put in place (POSIX: a file without a name; Windows: one
    // deleted with its handle), or Unsupported where the file system makes
    // none. Copies made ahead of the walk are written only into such files.
    virtual Error CreateTempFile(TargetDirectory& dir, const std::wstring& forName, bool vanishing,
                                     TempFile& temp) = 0;
    // Closes the temporary file and gives it the name, replacing what stands
    // there (a link itself, never what it points to); only the file this run
    // wrote takes the place. WriteFailed: the close reported lost data. On
    // any failure the temporary file is gone and the name keeps what it had.
    // A vanishing file may be put into another directory than its own on the
    // same file system (fails where the two lie on different ones).
    virtual Error PutInPlace(TargetDirectory& dir, TempFile& temp, const std::wstring& name) = 0;
    // Asks what the close that puts the temporary file in place would report
    // about its data, ahead of the placing, and marks it written when
    // nothing was lost: WriteFailed when data were lost (the file stays open
    // and this run's, to be discarded). Unsupported (the default) where the
    // placing's own close is what tells.
    virtual Error CheckWritten(TempFile&) { return Error::Unsupported; }
    // PutInPlace only where nothing stands at the name: Exists where
    // something does, and Unsupported (the default) where the platform
    // cannot put it there without a look first; in both the file stays open
    // and this run's, and nothing was changed.
    virtual Error PutInFreePlace(TargetDirectory&, TempFile&, const std::wstring&) { return Error::Unsupported; }
    // Whether PutInFreePlace can put a file where its name is free (false
    // by default): a caller may then leave out its own look first.
    virtual bool PlacesWhereFree() const { return false; }
    // Closes the temporary file and removes it.
    virtual void DiscardTempFile(TargetDirectory& dir, TempFile& temp) = 0;
    // Renames or moves an entry (a whole directory too, a link itself) from
    // one directory to another; never replaces what exists.
    virtual Error MoveEntry(TargetDirectory& from, const std::wstring& name, TargetDirectory& to,
                            const std::wstring& toName) = 0;
    // Removes a file, a link itself, or a directory with everything in it
    // (links inside removed themselves, never followed): into the recycle
    // bin (the trash) or for good. Nothing is removed when no recycle bin
    // can take it.
    virtual Error RemoveEntry(TargetDirectory& dir, const std::wstring& name, Removal removal) = 0;
    // Whether PrepareRemoval makes anything ready for that kind of removal;
    // false by default.
    virtual bool PreparesRemoval(Removal) const { return false; }
    // Makes the removal of that entry ready ahead, from any thread while
    // other calls run; while it is held, RemoveEntry of the same entry uses
    // it. Null (the default) where nothing was made ready: the removal then
    // does all of it itself.
    virtual std::unique_ptr<PreparedRemoval> PrepareRemoval(TargetDirectory&, const std::wstring&, Removal) {
        return nullptr;
    }

    // --- directories ---
    // Creates one directory by its path (the top of a target the user named).
    virtual Error MakeDirectory(const std::wstring& path) = 0;

    // --- text files ---
    // A text file opened for reading a block at a time (shared for reading
    // only); NotFile for a directory, a device, a pipe or a socket.
    virtual Error OpenTextFile(const std::wstring& path, std::unique_ptr<TextFile>& file) = 0;
    // Text file bytes in the ANSI code page (POSIX: UTF-8, other bytes
    // escaped) as text.
    virtual std::wstring DecodeText(const std::string& bytes) = 0;
    // Replaces the file with the text in the ANSI code page.
    virtual Error WriteTextFile(const std::wstring& path, const std::wstring& text) = 0;
};

// The real platform of this build.
Platform& SystemPlatform();

// Forwards every call to another platform; a test overrides the calls it
// wants to fail. The inner platform's directory handles, kernel copies and
// read-ahead are forwarded too, so that faults meet the fast paths; a test
// whose fault lies in a call a fast path goes around (a read, a write, a
// lookup by path) overrides that fast path as well. Target directories are
// the inner platform's own, handed back to it. Listings made ahead are not
// forwarded: every listing of the source is then the one Search gives; nor
// are subdirectories opened from their parent: every source directory is
// then opened by OpenDirectory.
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
    Error GetAttributes(const std::wstring& p, std::uint32_t& a) override { return inner_.GetAttributes(p, a); }
    Error CanOpen(const std::wstring& p, bool d) override { return inner_.CanOpen(p, d); }
    Error FindEntry(const std::wstring& p, std::uint32_t& a) override { return inner_.FindEntry(p, a); }
    Error Identity(const std::wstring& p, FileIdentity& i) override { return inner_.Identity(p, i); }
    Error AncestorIdentities(const std::wstring& d, std::vector<FileIdentity>& c) override {
        return inner_.AncestorIdentities(d, c);
    }
    std::unique_ptr<DirSearch> Search(const std::wstring& d, const std::wstring& m) override {
        return inner_.Search(d, m);
    }
    Error GetLastWriteTime(const std::wstring& p, FileTime& t) override { return inner_.GetLastWriteTime(p, t); }
    bool PackFileAge(FileTime t, std::uint32_t& p) override { return inner_.PackFileAge(t, p); }
    bool TwoSecondStamp(FileTime t, FileTime& s) override { return inner_.TwoSecondStamp(t, s); }
    std::unique_ptr<DirectoryHandle> OpenDirectory(const std::wstring& d, Prefetch* a) override {
        return inner_.OpenDirectory(d, a);
    }
    std::unique_ptr<Prefetch> StartPrefetch(const std::wstring& s, const std::wstring& t, const WalkRules& r) override {
        return inner_.StartPrefetch(s, t, r);
    }
    Error OpenForRead(const std::wstring& p, FileHandle& f, SourceInfo& i) override {
        return inner_.OpenForRead(p, f, i);
    }
    Error Read(FileHandle f, void* b, std::size_t s, std::size_t& g) override { return inner_.Read(f, b, s, g); }
    Error Write(FileHandle f, const void* b, std::size_t s, std::size_t& w) override {
        return inner_.Write(f, b, s, w);
    }
    Error CopyChunk(FileHandle in, const SourceInfo& i, FileHandle out, std::size_t s, std::size_t& c) override {
        return inner_.CopyChunk(in, i, out, s, c);
    }
    Error SetTime(FileHandle f, FileTime t) override { return inner_.SetTime(f, t); }
    Error CopyAttributes(const SourceInfo& s, FileHandle tf) override { return inner_.CopyAttributes(s, tf); }
    void StartWriteOut(FileHandle f) override { inner_.StartWriteOut(f); }
    Error ConfirmTime(TargetDirectory& d, const std::wstring& n, FileTime t, bool s) override {
        return inner_.ConfirmTime(d, n, t, s);
    }
    Error ConfirmTimeOf(FileHandle f, FileTime t) override { return inner_.ConfirmTimeOf(f, t); }
    Error Close(FileHandle f) override { return inner_.Close(f); }
    Error OpenTargetRoot(const std::wstring& p, std::unique_ptr<TargetDirectory>& d) override {
        return inner_.OpenTargetRoot(p, d);
    }
    Error OpenSubdirectory(TargetDirectory& p, const std::wstring& n, std::unique_ptr<TargetDirectory>& c) override {
        return inner_.OpenSubdirectory(p, n, c);
    }
    Error MakeSubdirectory(TargetDirectory& p, const std::wstring& n) override { return inner_.MakeSubdirectory(p, n); }
    std::unique_ptr<DirSearch> SearchIn(TargetDirectory& d, const std::wstring& m) override {
        return inner_.SearchIn(d, m);
    }
    Error SetArchiveOnly(TargetDirectory& d, const std::wstring& n) override { return inner_.SetArchiveOnly(d, n); }
    Error GetAttributesIn(TargetDirectory& d, const std::wstring& n, std::uint32_t& a) override {
        return inner_.GetAttributesIn(d, n, a);
    }
    Error CreateTempFile(TargetDirectory& d, const std::wstring& n, bool u, TempFile& t) override {
        return inner_.CreateTempFile(d, n, u, t);
    }
    Error PutInPlace(TargetDirectory& d, TempFile& t, const std::wstring& n) override {
        return inner_.PutInPlace(d, t, n);
    }
    Error CheckWritten(TempFile& t) override { return inner_.CheckWritten(t); }
    Error PutInFreePlace(TargetDirectory& d, TempFile& t, const std::wstring& n) override {
        return inner_.PutInFreePlace(d, t, n);
    }
    bool PlacesWhereFree() const override { return inner_.PlacesWhereFree(); }
    void DiscardTempFile(TargetDirectory& d, TempFile& t) override { inner_.DiscardTempFile(d, t); }
    Error MoveEntry(TargetDirectory& f, const std::wstring& n, TargetDirectory& t, const std::wstring& tn) override {
        return inner_.MoveEntry(f, n, t, tn);
    }
    Error RemoveEntry(TargetDirectory& d, const std::wstring& n, Removal r) override {
        return inner_.RemoveEntry(d, n, r);
    }
    bool PreparesRemoval(Removal r) const override { return inner_.PreparesRemoval(r); }
    std::unique_ptr<PreparedRemoval> PrepareRemoval(TargetDirectory& d, const std::wstring& n, Removal r) override {
        return inner_.PrepareRemoval(d, n, r);
    }
    Error MakeDirectory(const std::wstring& p) override { return inner_.MakeDirectory(p); }
    Error OpenTextFile(const std::wstring& p, std::unique_ptr<TextFile>& f) override {
        return inner_.OpenTextFile(p, f);
    }
    std::wstring DecodeText(const std::string& b) override { return inner_.DecodeText(b); }
    Error WriteTextFile(const std::wstring& p, const std::wstring& t) override { return inner_.WriteTextFile(p, t); }

protected:
    Platform& inner_;
};

// Stands in front of another platform inside the engine itself, so it
// forwards what the engine may do and how it runs ahead (threads, the
// disk's kind, listings made ahead, subdirectories opened from their
// parent), which DelegatingPlatform leaves out for the tests.
class WrappingPlatform : public DelegatingPlatform {
public:
    using DelegatingPlatform::DelegatingPlatform;
    bool ConcurrentCalls() const override { return inner_.ConcurrentCalls(); }
    bool OnRotatingDisk(const std::wstring& d) override { return inner_.OnRotatingDisk(d); }
    bool RemovesFasterInParallel(const std::wstring& d) override { return inner_.RemovesFasterInParallel(d); }
    std::unique_ptr<DirSearch> SearchAhead(const std::wstring& d, Prefetch* a) override {
        return inner_.SearchAhead(d, a);
    }
    std::unique_ptr<DirectoryHandle> OpenDirectoryIn(DirectoryHandle& p, const std::wstring& n, const std::wstring& d,
                                                     Prefetch* a) override {
        return inner_.OpenDirectoryIn(p, n, d, a);
    }
};

// Matches a name against a mask by the Windows rules: "*" any run, "?" one
// character, ASCII case ignored; "*.*" matches every name, one without a dot too.
bool MatchesMask(const std::wstring& name, const std::wstring& mask);

}  // namespace zunda
