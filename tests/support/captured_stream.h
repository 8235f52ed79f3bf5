#pragma once
// A stdio stream whose text can be read back at any time: a temporary file, on every system
// (memory streams are POSIX only).

#include <cstdio>
#include <string>

namespace vintrel::testing {

class CapturedStream {
 public:
  CapturedStream() : file_(std::tmpfile()) {}
  ~CapturedStream() {
    if (file_) std::fclose(file_);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* get() const { return file_; }

  // Everything written so far; writing goes on at the end.
  std::string Text() const {
    std::string text;
    if (!file_) return text;
    std::fflush(file_);
    std::rewind(file_);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) {
      text.append(buffer, n);
    }
    std::fseek(file_, 0, SEEK_END);
    return text;
  }

 private:
  std::FILE* file_;
};

}  // namespace vintrel::testing
