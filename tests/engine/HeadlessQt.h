// The headless fixture for tests that check with Qt's types: its log lines
// and arguments converted at the call.
#pragma once

#include "HeadlessFixture.h"

#include <QString>
#include <QStringList>

inline QStringList QtLines(const TLines& lines) {
    QStringList q;
    for (const std::string& l : lines)
        q << QString::fromStdString(l);
    return q;
}

inline std::vector<std::string> StdArgs(const QStringList& args) {
    std::vector<std::string> v;
    for (const QString& a : args)
        v.push_back(a.toStdString());
    return v;
}

// A name inside the test's folder, as a Qt text.
inline QString QtPath(const TTestFolder& dir, const char* name) {
    return QString::fromStdString(dir.FilePath(name));
}
