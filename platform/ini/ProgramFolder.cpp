/*
 * Finds files beside the running program. It takes the executable's folder from the /proc/self/exe
 * link, then looks up a named file in a folder by exact name first and case-insensitive name
 * second.
 */
#include "platform/ini/ProgramFolder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/core/Text.h"

namespace quorbel {

std::string executableFolder() {
  std::vector<char> buf(4096);
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "./";
  const std::string path(buf.data(), static_cast<std::size_t>(n));
  // With no slash, npos + 1 wraps to 0 and the folder comes back empty.
  return path.substr(0, path.rfind('/') + 1);
}

std::string fileInFolder(const std::string& folder, const std::string& name) {
  const std::string exact = folder + name;
  if (fileExists(exact)) return exact;
  // An empty folder is listed as the current directory, which the bare name in exact also points
  // into.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.empty() ? "." : folder.c_str()), closedir);
  if (dir) {
    // Directory order is arbitrary; take the first match in name order so the choice is stable.
    std::string best;
    while (const dirent* entry = readdir(dir.get())) {
      if (equalsIgnoringAsciiCase(entry->d_name, name) && (best.empty() || best > entry->d_name))
        best = entry->d_name;
    }
    if (!best.empty()) return folder + best;
  }
  return exact;
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace quorbel
