#include "opendialog.h"

#include <QDir>
#include <QFileInfo>

#include "reports.h"

QString WriteProtection(const QFileInfo& file) {
    const auto protectedFrom = [](const QFileInfo& info) {
        const QFile::Permissions permissions = info.permissions();
        return !(permissions & QFile::WriteUser) ||
               !(permissions & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther));
    };
    if (protectedFrom(file)) {
        return QStringLiteral(
                   "%1\nEste archivo es de solo lectura.\nElija un archivo que se pueda escribir.")
            .arg(QDir::toNativeSeparators(file.filePath()));
    }
    if (protectedFrom(QFileInfo(file.absolutePath()))) {
        return QStringLiteral(
                   "%1\nEste archivo está en una carpeta protegida contra escritura.\n"
                   "Elija un archivo que se pueda escribir.")
            .arg(QDir::toNativeSeparators(file.filePath()));
    }
    return {};
}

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
    // the second.
    for (const QString& chosen : selectedFiles()) {
        const QFileInfo file(chosen);
        const QString problem = file.isFile() ? WriteProtection(file) : QString();
        if (!problem.isEmpty()) {
            ShowWarning(this, windowTitle(), problem);
            return;
        }
    }
    QFileDialog::accept();
}
