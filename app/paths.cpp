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

QString PrintablePath(const QString& path) {
    QString shown;
    shown.reserve(path.size());
    for (const QChar character : path) {
        const char16_t unit = character.unicode();
        const bool control = unit < 0x20 || (unit >= 0x7F && unit < 0xA0) ||
                             character.category() == QChar::Other_Format || unit == 0x2028 ||
                             unit == 0x2029;
        if (control) {
            shown += QStringLiteral("\\u{%1}").arg(unsigned{unit}, 4, 16, QChar(u'0'));
        } else {
            shown += character;
        }
    }
    return shown;
}

std::string DefaultRecordFolder() {
    return FilePathOf(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                      QStringLiteral("/rewrites"));
}
