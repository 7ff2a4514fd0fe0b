/*
 * Creates a uniquely named folder with mkdtemp under TMPDIR or /tmp, keeps its path with a
 * trailing '/', writes files and symbolic links into it by name, and removes the whole tree when
 * destroyed.
 */
#include "support/TempFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <vector>

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  // A TMPDIR that already ends in '/' gets no second one.
  if (pattern.back() != '/') pattern += '/';
  pattern += "quorbel-test-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable, zero-terminated copy of the
  // pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
    throw std::runtime_error("Cannot create a temporary folder from " + pattern + ": " + std::strerror(errno));
  path_ = std::string(buffer.data()) + "/";
}

TempFolder::~TempFolder() {
  std::error_code ignored;  // a destructor must not throw; a leftover folder in /tmp is harmless
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::writeFile(const std::string& name, std::string_view bytes) const {
  const std::string full = file(name);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing first flushes the data, so write errors show up in the stream state checked next.
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + full);
  return full;
}

std::string TempFolder::makeSymlink(const std::string& name, const std::string& target) const {
  const std::string full = file(name);
  // An existing name makes symlink fail with EEXIST, so unlike writeFile nothing is replaced.
  if (symlink(target.c_str(), full.c_str()) != 0)
    throw std::runtime_error("Cannot link " + full + " to " + target + ": " + std::strerror(errno));
  return full;
}
