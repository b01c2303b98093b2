#pragma once

#include "common/AtomicFile.h"

#include <stdexcept>

namespace kivo {

// A file that exists but whose data could not be read. It has no text of its own: what() is a generic
// sentence, and the cause (with its error number) is the FileError it carries.
class FileReadError : public std::runtime_error {
  public:
    explicit FileReadError(FileError underlying)
        : std::runtime_error("The file could not be read."), underlying_(std::move(underlying)) {}
    const FileError& underlying() const { return underlying_; }

  private:
    FileError underlying_;
};

} // namespace kivo
