#include "opendialog.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "filelayer.h"
#include "paths.h"
#include "reports.h"

namespace {

// A refusal: the path on a line of its own, why, and what to do.
QString Refusal(const QString& path, const QString& why) {
    return QDir::toNativeSeparators(path) + u'\n' + why +
           QStringLiteral("\nElija un archivo que se pueda escribir.");
}

const QString ReadOnlyFile = QStringLiteral("Este archivo es de solo lectura.");

}  // namespace

QString DocumentsFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder =
        !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

QString ChoiceRefusal(const QString& path) {
    const QString name = NameRefusal(path);
    if (!name.isEmpty()) {
        return name;
    }
    const QFileInfo file(path);
    return file.isFile() ? WriteProtection(file) : QString();
}

QString NameRefusal(const QString& path) {
    return NamesOneFile(path) ? QString() : NameRefusalText(path);
}

QString NameRefusalText(const QString& path) {
    return QDir::toNativeSeparators(path) +
           QStringLiteral(
               "\nEl nombre de este archivo no se puede escribir exactamente como texto, y "
               "podría confundirse con el de otro archivo.\nCámbiele el nombre o elija otro "
               "archivo.");
}

#ifdef _WIN32

QString WriteProtection(const QFileInfo& file) {
    std::wstring path;
    if (!WidePath(FilePathOf(QDir::toNativeSeparators(file.absoluteFilePath())), path)) {
        return {};
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return Refusal(file.filePath(), ReadOnlyFile);
    }
    const QString readOnlyVolume =
        QStringLiteral("Este archivo está en una unidad de solo lectura.");
    std::wstring volume(path.size() + 1, L'\0');
    DWORD flags = 0;
    if (GetVolumePathNameW(path.c_str(), volume.data(), static_cast<DWORD>(volume.size())) &&
        GetVolumeInformationW(volume.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & FILE_READ_ONLY_VOLUME) != 0) {
        return Refusal(file.filePath(), readOnlyVolume);
    }
    // The access list: an open for writing the file's data, as the rewrite opens it, shared with
    // every other opener so that a program that has the file open is no refusal.
    const HANDLE probe = CreateFileW(path.c_str(), FILE_WRITE_DATA,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return {};
    }
    switch (GetLastError()) {
        case ERROR_ACCESS_DENIED:
            return Refusal(file.filePath(),
                           QStringLiteral("No tiene permiso para escribir en este archivo."));
        case ERROR_WRITE_PROTECT:
            return Refusal(file.filePath(), readOnlyVolume);
        default:
            return {};
    }
}

#else

QString WriteProtection(const QFileInfo& file) {
    const auto protectedFrom = [](const QFileInfo& info) {
        const QFile::Permissions permissions = info.permissions();
        return !(permissions & QFile::WriteUser) ||
               !(permissions & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther));
    };
    if (protectedFrom(file)) {
        return Refusal(file.filePath(), ReadOnlyFile);
    }
    if (protectedFrom(QFileInfo(file.absolutePath()))) {
        return Refusal(
            file.filePath(),
            QStringLiteral("Este archivo está en una carpeta protegida contra escritura."));
    }
    return {};
}

#endif

TOpenDialog::TOpenDialog(QWidget* parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::ExistingFile);
    setSizeGripEnabled(true);
    // No filter: hidden files are listed too.
    setFilter(filter() | QDir::Hidden);
}

bool TOpenDialog::Execute() {
    if (FileName.isEmpty()) {
        setDirectory(InitialDir);
    } else {
        selectFile(QDir::fromNativeSeparators(FileName));
    }
    if (exec() != QDialog::Accepted) {
        return false;
    }
    // The dialog names files with "/"; the field shows the system's own form ("\" on Windows).
    FileName = QDir::toNativeSeparators(selectedFiles().value(0));
    return true;
}

void TOpenDialog::accept() {
    // A missing file or a folder is left to QFileDialog, which warns about the first and opens
    // the second; a name without an exact text is refused first, as it may name either.
    for (const QString& chosen : selectedFiles()) {
        const QString problem = ChoiceRefusal(chosen);
        if (!problem.isEmpty()) {
            ShowWarning(this, windowTitle(), problem);
            return;
        }
    }
    QFileDialog::accept();
}
