#include "paths.h"

#include <QFile>
#include <QStandardPaths>

std::string FilePathOf(const QString& text) {
#ifdef _WIN32
    // QFile::encodeName would give the ANSI code page here, which has no bytes for most of the
    // names a file can have.
    return text.toStdString();
#else
    return QFile::encodeName(text).toStdString();
#endif
}

QString TextOfFilePath(const std::string& path) {
#ifdef _WIN32
    return QString::fromStdString(path);
#else
    return QFile::decodeName(QByteArray::fromStdString(path));
#endif
}

std::string DefaultRecordFolder() {
    return FilePathOf(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                      QStringLiteral("/rewrites"));
}
