#pragma once
// Test support: what the process writes on its stderr (file descriptor 2,
// whoever writes it: the C library, a library's diagnostics) while a
// capture lives.
#include <unistd.h>

#include <cstdio>
#include <string>

namespace zor::testing {

// What stderr (fd 2) receives while the capture lives.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()), saved_(dup(2)) {
    std::fflush(stderr);
    if (file_ != nullptr) dup2(fileno(file_), 2);
  }
  ~StderrCapture() {
    Restore();
    if (file_ != nullptr) std::fclose(file_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string Take() {
    Restore();
    std::string text;
    if (file_ == nullptr) return "<no capture>";
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

}  // namespace zor::testing
