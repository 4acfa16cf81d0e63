#include "ScriptFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <stdexcept>

namespace {

bool StartsWith(const QByteArray& bytes, std::initializer_list<unsigned char> mark) {
    if (bytes.size() < static_cast<qsizetype>(mark.size())) return false;
    qsizetype i = 0;
    for (unsigned char b : mark)
        if (static_cast<unsigned char>(bytes[i++]) != b) return false;
    return true;
}

QString Decode(const QByteArray& bytes) {
    if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) return QString::fromUtf8(bytes.mid(3));
    if (StartsWith(bytes, {0xFF, 0xFE}))
        return QStringDecoder(QStringConverter::Utf16LE)(bytes.mid(2));
    if (StartsWith(bytes, {0xFE, 0xFF}))
        return QStringDecoder(QStringConverter::Utf16BE)(bytes.mid(2));
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

} // namespace

QString ScriptNotFoundText(const QString& fileName) {
    return QStringLiteral("Script File not found: %1 (looked for in %2)")
        .arg(fileName, QDir::toNativeSeparators(QFileInfo(fileName).absolutePath()));
}

std::string ReadScriptText(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot open file \"%1\". %2")
                                     .arg(fileName, file.errorString())
                                     .toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(QStringLiteral("Cannot read file \"%1\". %2")
                                     .arg(fileName, file.errorString())
                                     .toStdString());
    return Decode(bytes).toStdString();
}
