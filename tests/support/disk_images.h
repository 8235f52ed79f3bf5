#pragma once
// Disk images with real file systems for the tests, made by scripts/make-disk-image (whose path
// the test program is given as VINTREL_MAKE_DISK_IMAGE). Linux only.

#include <cstdlib>
#include <string>

namespace vintrel::testing {

// Single quotes around `text` for the shell.
inline std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Makes IMAGE of TYPE (ext4, fat, udf, ext4-in-mbr) labelled LABEL, filled from FOLDER; false
// when the tools are missing or fail.
inline bool MakeDiskImage(const std::string& type, const std::string& image,
                          const std::string& label, const std::string& folder = {}, int mib = 8,
                          const std::string& id = {}) {
#ifdef VINTREL_MAKE_DISK_IMAGE
  const std::string command = ShellQuoted(VINTREL_MAKE_DISK_IMAGE) + " " + ShellQuoted(type) + " " +
                              ShellQuoted(image) + " " + ShellQuoted(label) + " " +
                              ShellQuoted(folder) + " " + std::to_string(mib) + " " +
                              ShellQuoted(id) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
#else
  (void)type, (void)image, (void)label, (void)folder, (void)mib, (void)id;
  return false;
#endif
}

}  // namespace vintrel::testing
