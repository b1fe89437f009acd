// A file written whole or not at all: the bytes go to a temporary file beside the target,
// which replaces the target only on commit(). A write that fails, or an AtomicFile dropped
// without commit(), leaves the previous file as it was; so does SIGTERM or SIGINT where
// exit_cleanup is installed. Not copyable; one thread.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

class AtomicFile {
 public:
  // Creates the temporary file in path's folder, with the mode (and group) of the file
  // that it will replace, or the usual mode of a new file. Throws OSError when it cannot,
  // or when path names something other than a regular file or a symbolic link.
  explicit AtomicFile(std::string path);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Removes the temporary file unless committed.
  ~AtomicFile();

  // Appends bytes; buffered. Throws OSError when the disk refuses them.
  void write(std::string_view bytes);
  // Flushes, syncs and renames the temporary file onto the target. Throws OSError.
  void commit();

  const std::string& path() const { return path_; }

 private:
  void flush();
  // Removes the temporary file.
  void discard();

  std::string path_;
  std::string temp_path_;
  std::string buffer_;
  int fd_ = -1;
  int cleanup_slot_ = -1;
};

// Writes text as the whole content of the file at path, through an AtomicFile.
void write_file_atomically(const std::string& path, std::string_view text);

}  // namespace ostrel
