// What the three host-file exports share: the test that keeps a stock code inside its folder, and
// the whole-file write that replaces a host file.
#pragma once

#include <string>

namespace orv {

// A trimmed code may name a file only when it holds no "\", "/", ":", "..", no character that
// Windows refuses in file names (< > " | ? * and bytes 0 to 31) and no incomplete double-byte
// character. Double-byte characters are walked whole, so a second byte 5Ch or 7Ch is no separator.
bool IsSafeCode(const std::string& code);

// A file name that Windows opens as a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, with or without
// an extension, any case) instead of a file in the folder.
bool IsDeviceName(const std::string& name);

// Replaces the file's whole content: a temporary file renamed over the old one, or, when the host
// holds the file open and refuses the rename, one direct write of the whole content. Throws
// Failure when neither works; a failure before the direct write leaves the file as it was.
void WriteHostFile(const std::string& path, const std::string& data);

}  // namespace orv
