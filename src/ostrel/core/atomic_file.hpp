// A file written whole or not at all: the bytes go to a temporary file beside the target,
// which replaces the target only on commit(). A write that fails, or an AtomicFile dropped
// without commit(), leaves the previous file as it was; so does SIGTERM or SIGINT where
// exit_cleanup is installed. The target's folder is opened once, so that every step
// happens in it whatever its path comes to name meanwhile. Not copyable; one thread.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

class AtomicFile {
 public:
  // Creates the temporary file in path's folder, with the mode, owner and group of the
  // regular file that it will replace as far as this process may keep them (the group's
  // bits only with the group), or the usual mode of a new file. Throws OSError when it
  // cannot, or when path names something other than a regular file or a symbolic link.
  explicit AtomicFile(std::string path);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Removes the temporary file unless committed.
  ~AtomicFile();

  // Appends bytes; buffered. Throws OSError when the disk refuses them.
  void write(std::string_view bytes);
  // Flushes, syncs and renames the temporary file onto the target, which must still be a
  // regular file, a symbolic link or nothing. Throws OSError.
  void commit();

  const std::string& path() const { return path_; }

 private:
  // Checks the target, makes the temporary file and gives it its mode. Throws OSError.
  void open_temporary();
  void flush();
  // Removes the temporary file.
  void discard();

  std::string path_;
  std::string name_;  // the target's name in its folder
  std::string temp_name_;
  std::string buffer_;
  int dir_fd_ = -1;  // the target's folder
  int fd_ = -1;
  int cleanup_slot_ = -1;
};

// Writes text as the whole content of the file at path, through an AtomicFile.
void write_file_atomically(const std::string& path, std::string_view text);

}  // namespace ostrel
