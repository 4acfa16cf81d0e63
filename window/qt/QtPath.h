// Paths and texts between the Qt front end and the rest (UTF-8 std::string,
// std::filesystem::path): converted here, at the front end's calls.
#pragma once

#include "Utf8Path.h"

#include <QString>

#include <filesystem>

inline std::filesystem::path PathOf(const QString& text) {
    return os::PathFromUtf8(text.toStdString());
}

inline QString QStringOf(const std::filesystem::path& path) {
    return QString::fromStdString(os::Utf8Of(path));
}
