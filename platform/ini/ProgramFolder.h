#pragma once
#include <string>

namespace quorbel {

// The folder of the running executable, ending with '/'.
std::string executableFolder();

// The path of a file in a folder, its name matched without regard to letter case as the
// program's settings and libraries are found on Windows; an exact match wins. With no match
// the path is the folder and the name as given, so the caller sees a file that does not exist.
std::string fileInFolder(const std::string& folder, const std::string& name);
bool fileExists(const std::string& path);

}  // namespace quorbel
