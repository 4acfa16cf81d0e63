/*
 * Formats the four version numbers read from a file as dotted text, or gives empty text.
 */
#include "AppVersion.h"

#include "FileVersion.h"

#include <QFile>

QString GetAppVersion(const QString& path) {
    const auto v = os::ReadFileVersion(QFile::encodeName(path).toStdString());
    if (!v) return {};
    return QString::asprintf("%d.%d.%d.%d", v->major, v->minor, v->release, v->build);
}
