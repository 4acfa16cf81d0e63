// The program's file version as the caption shows it.
#pragma once

#include <QString>

// "major.minor.release.build" from the version kept in the file at `path`;
// "" when the file has none or cannot be read.
QString GetAppVersion(const QString& path);
