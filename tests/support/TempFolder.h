#pragma once
#include <string>
#include <string_view>

// A folder of its own under $TMPDIR (or /tmp) for one test, removed with everything in it
// when the object goes away.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  // The folder, ending with '/'.
  const std::string& path() const { return path_; }
  // path() + name, whether or not it exists.
  std::string file(const std::string& name) const { return path_ + name; }

  // Creates or replaces the file `name` with exactly these bytes; returns its full path.
  std::string writeFile(const std::string& name, std::string_view bytes) const;
  // Creates the symbolic link `name` pointing at `target`; returns the link's full path.
  std::string makeSymlink(const std::string& name, const std::string& target) const;

 private:
  std::string path_;
};
