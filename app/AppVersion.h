// The program's file version as the caption and the crash report show it.
#pragma once

#include <filesystem>
#include <string>

// "major.minor.release.build" from the version kept in the file at `path`;
// "" when the file has none or cannot be read.
std::string GetAppVersion(const std::filesystem::path& path);
