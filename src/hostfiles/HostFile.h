// What the three host-file exports share: the test that keeps a stock code inside its folder, the
// lock that lets one call at a time work on a file, and the whole-file write that replaces a host
// file.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace orv {

// A trimmed code may name a file only when it holds no "\", "/", ":", "..", no character that
// Windows refuses in file names (< > " | ? *, bytes 0 to 31 and DEL) and no broken double-byte
// character. A lead byte makes a character only with a second byte of code page 936 (40h to FEh,
// not 7Fh), so a second byte 5Ch or 7Ch is part of the character and no separator, while a lead
// byte before "/" or ":" makes the code unfit.
bool IsSafeCode(const std::string& code);

// A file name that Windows opens as a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, with or without
// an extension, any case) instead of a file in the folder.
bool IsDeviceName(const std::string& name);

// Holds the lock of one host file through a read-modify-write cycle, so that the calls of this
// process on one file run one after another. Files share a fixed set of locks by a hash of the
// upper-cased path (Windows names ignore case): two files may share one, which only makes a call
// wait for another; no call holds two. Other processes are not held back.
class HostFileLock {
 public:
  explicit HostFileLock(const std::string& path);
  ~HostFileLock();
  HostFileLock(const HostFileLock&) = delete;
  HostFileLock& operator=(const HostFileLock&) = delete;

 private:
  plat::Lock& lock_;
};

// What a file held when the call read it: its bytes, or nullopt when there was no file.
using FileContent = std::optional<std::string>;

// Reads a host file whole: its bytes, or nullopt when Windows says there is no file. Throws Failure
// when it cannot tell (the file is there but cannot be read, or its folder cannot be looked at).
FileContent ReadHostFile(const std::string& path);

// Replaces the file's whole content: a temporary file (made in DataDir, else beside the file)
// renamed over the old one, or, when the host holds the file open and refuses the rename, one
// direct write in place. When the direct write fails part-way, the old content is written back
// (or the file removed again when there was none). Throws Failure when the new content is not in
// place. `before` is what the caller read under the file's lock.
void WriteHostFile(const std::string& path, const std::string& data, const FileContent& before);

// The same for a file the call has not read (its content does not matter to the new one): it is
// read only when a direct write needs it, and a read that fails then writes nothing.
void WriteHostFile(const std::string& path, const std::string& data);

// After a save into path, outside its lock: removes old temporary files from its folder and from
// DataDir, which is where the temporary files of host files are made.
void AfterHostFileSave(const std::string& path);

}  // namespace orv
