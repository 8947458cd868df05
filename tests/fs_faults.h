// Makes the output files' calls to the system answer as other file systems answer them. The
// unit-test binary defines these calls, and the program's code is linked into it, so its calls
// come here; every call not made to fail goes on to the kernel.
#pragma once

namespace fs_faults {

struct Faults {
    int noReplaceError = 0;      // renameat2(RENAME_NOREPLACE) fails with this errno
    int renameError = 0;         // a plain rename fails with this errno
    int renameOverError = 0;     // a plain rename onto a name that is taken fails so (fusefat)
    int linkError = 0;           // link fails with this errno, making nothing
    int linkMadeButAnswers = 0;  // link makes the name, then fails with this (a lost reply)
    int flockError = 0;          // flock fails with this errno
    int folderSyncError = 0;     // fsync of a folder fails with this errno
    int fileSyncError = 0;       // fdatasync fails with this errno
    bool accessGone = false;     // faccessat answers ENOENT, as for a name being replaced
    int renameOpenError = 0;     // a plain rename of a file this process has open fails so
    // The first this many plain renames of each file after it was closed fail with EBUSY (a FUSE
    // file system lets go of a file only after close has returned).
    int renameClosedBusy = 0;
    // The first this many exclusive locks asked on new files answer EWOULDBLOCK, as where
    // another instance's cleaner holds a file for the moment it looks at it.
    int cleanerTakesNewFiles = 0;
    int unlinkOpenError = 0;  // a removal of a file this process has open fails so (an SMB share)
    // The first this many removals of each file that this process has not open fail with EBUSY
    // (an SMB share removes no file another client has open, a FUSE file system lets go of a
    // file only after its close).
    int unlinkBusy = 0;
    // Bit k - 1 set: the k-th plain rename since the faults were injected fails with EIO, as a
    // disk may fail any one step (the placing of a two-step replace, its rollback).
    unsigned failPlainRenames = 0;
    // lstat of this name (as the program gives it) fails with `lstatError`, as a file system may
    // fail a look-up for its own reasons (EIO).
    const char* lstatPath = nullptr;
    int lstatError = 0;
    // ... only once this many plain renames have been asked for (the look-up after a failed step).
    int lstatAfterRenames = 0;
    // Called before each plain rename, with its names, before any fault above answers it.
    void (*beforeRename)(const char* from, const char* to) = nullptr;
    // Called before each exclusive lock asked for on the program's lock file of a folder (its
    // hold), with the lock file's path, before any fault above answers it.
    void (*beforeHold)(const char* lockFile) = nullptr;
    // Watches each temporary file closed while this process does not hold its folder (the
    // folder's lock file, locked exclusively), and counts the moves of such a file
    // (movesOfUnheldClosedFiles). Not with flockError: a hold that cannot lock cannot be seen.
    bool watchHolds = false;
};

// Since the faults were injected: holds asked for (exclusive locks on the program's lock files),
// and moves (rename, link) of a temporary file closed while its folder was not held, which
// another instance's cleaner may have removed meanwhile.
int holdsAsked();
int movesOfUnheldClosedFiles();
// Whether some open file description holds the program's lock file of `folder` exclusively.
bool heldExclusively(const char* folder);
// Plain renames asked for since the faults were injected, whether they went through or not.
int plainRenames();
// Syncs of folders asked for since the faults were injected.
int folderSyncs();

// The faults in force while the object lives; none before and after.
class Injected {
  public:
    explicit Injected(const Faults& faults);
    ~Injected();
    Injected(const Injected&) = delete;
    Injected& operator=(const Injected&) = delete;
};

}  // namespace fs_faults
