#include "SettingsPlace.h"

#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <vector>

namespace {

// Whether this user may write the existing file: opened for writing at its
// end, so nothing in it changes.
bool FileTakesWrites(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append);
}

// Whether `folder` takes a new file: one is made there and removed again.
bool FolderTakesFiles(const QString& folder, const QString& name) {
    QTemporaryFile probe(folder + QLatin1Char('/') + name + QStringLiteral(".XXXXXX"));
    return probe.open();
}

// Makes `folder` and each missing folder above it with mode 0700.
bool MakeFolders(const QString& folder) {
    std::vector<QString> missing;
    for (QString f = QDir::cleanPath(folder); !QFileInfo(f).isDir();) {
        missing.push_back(f);
        const QString up = QFileInfo(f).path();
        if (up == f) break;
        f = up;
    }
    constexpr QFile::Permissions kOwnerOnly =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    for (auto f = missing.rbegin(); f != missing.rend(); ++f)
        if (!QDir().mkdir(*f, kOwnerOnly) && !QFileInfo(*f).isDir()) return false;
    return true;
}

} // namespace

QString UserSettingsFolder() {
#ifdef _WIN32
    QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (local.isEmpty() || !QDir::isAbsolutePath(local))
        local = QDir::homePath() + QStringLiteral("/AppData/Local");
    return QDir::cleanPath(QDir::fromNativeSeparators(local) + QStringLiteral("/BenchKit"));
#else
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(config + QStringLiteral("/benchkit"));
#endif
}

TSettingsPlace ChooseSettingsPlace(const QString& programPath, const QString& userFolder) {
    const QString beside = SettingsFilePath(programPath);
    const QFileInfo info(beside);
    // (A folder of that name is no settings file: the save fails on it as it always did.)
    if (info.isFile() ? FileTakesWrites(beside)
                      : info.exists() || FolderTakesFiles(info.absolutePath(), info.fileName()))
        return {beside, beside, false};
    const QString own = QDir::cleanPath(userFolder + QLatin1Char('/') + info.fileName());
    return {own, QFileInfo::exists(own) || !info.isFile() ? own : beside, true};
}

QString SettingsPlaceText(const TSettingsPlace& place) {
    if (place.read == place.path) return QDir::toNativeSeparators(place.path);
    return QStringLiteral("%1 (made from %2 at the window's first save)")
        .arg(QDir::toNativeSeparators(place.path), QDir::toNativeSeparators(place.read));
}

void MakeUserSettingsFile(TSettingsPlace& place) {
    if (!place.perUser || QFileInfo::exists(place.path)) {
        place.read = place.path;
        return;
    }
    if (!MakeFolders(QFileInfo(place.path).absolutePath())) throw SettingsWriteError(place.path);
    QByteArray seed;
    if (place.read != place.path) {
        QFile from(place.read);
        if (from.open(QIODevice::ReadOnly)) seed = from.readAll();
    }
    // A new file with this user's own permissions (a copy's would be the
    // administrator's file's, perhaps read-only); one another copy of the
    // program made meanwhile stays.
    QFile file(place.path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (file.write(seed) != seed.size() || !file.flush()) {
            file.remove();
            throw SettingsWriteError(place.path);
        }
    } else if (!QFileInfo(place.path).isFile()) {
        throw SettingsWriteError(place.path);
    }
    place.read = place.path;
}
