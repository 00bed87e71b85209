#include "paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "filesystem.h"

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

bool NamesOneFile(const QString& text) {
    const std::string path = FilePathOf(text);
    if (TextOfFilePath(path) != text) {
        return false;
    }
#ifndef _WIN32
    // Windows names are UTF-16, which Qt keeps as they are; only here do names have bytes that
    // text cannot hold, and their text always has U+FFFD where they do.
    if (!text.contains(QChar::ReplacementCharacter)) {
        return true;
    }
    const std::string replacement = QString(QChar::ReplacementCharacter).toStdString();
    std::string folder = path.starts_with('/') ? "/" : "";
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string name = path.substr(start, end - start);
        if (name.find(replacement) != std::string::npos) {
            const QString shown = TextOfFilePath(name);
            for (const std::string& other :
                 PlatformFileSystem().List(folder.empty() ? "." : folder)) {
                if (other != name && TextOfFilePath(other) == shown) {
                    return false;
                }
            }
        }
        if (!name.empty()) {
            folder += name + '/';
        }
        start = end + 1;
    }
#endif
    return true;
}

QString UnquotedPath(const QString& text) {
    if (text.size() < 2 || !text.startsWith(u'"') || !text.endsWith(u'"')) {
        return text;
    }
#ifndef _WIN32
    if (QFileInfo::exists(text)) {
        return text;
    }
#endif
    return text.mid(1, text.size() - 2);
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

namespace {

bool RunsPortable(const QString& programFolder) {
    if (programFolder.isEmpty()) {
        return false;
    }
    const QDir folder(programFolder);
    if (QFileInfo(folder.filePath(QStringLiteral("portable"))).isFile()) {
        return true;
    }
    const QString ini = folder.filePath(QStringLiteral("quarvel.ini"));
    if (!QFileInfo(ini).isFile()) {
        return false;
    }
    const QString value = QSettings(ini, QSettings::IniFormat)
                              .value(QStringLiteral("portable"))
                              .toString()
                              .trimmed()
                              .toLower();
    return value == u"true" || value == u"1" || value == u"yes" || value == u"sí" || value == u"si";
}

}  // namespace

std::string RecordFolderFor(const QString& programFolder) {
    const QString base =
        RunsPortable(programFolder)
            ? programFolder
            : QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return FilePathOf(base + QStringLiteral("/rewrites"));
}

std::string DefaultRecordFolder() {
#ifdef _WIN32
    return RecordFolderFor(QCoreApplication::applicationDirPath());
#else
    return RecordFolderFor({});
#endif
}
