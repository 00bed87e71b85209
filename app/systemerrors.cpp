#include "systemerrors.h"

#include <array>

#include "filelayer.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#endif

namespace {

enum class TErrorKind {
    NoSuchFile,
    Permission,
    NotPermitted,
    NoSpace,
    ReadOnly,
    InputOutput,
    Busy,
    HeldByAnotherProgram
};

struct TCommonError {
    int Code;
    TErrorKind Kind;
};

// The codes of each kind that the file layer meets.
#ifdef _WIN32
constexpr std::array<TCommonError, 15> CommonErrors = {{
    {ERROR_FILE_NOT_FOUND, TErrorKind::NoSuchFile},
    {ERROR_PATH_NOT_FOUND, TErrorKind::NoSuchFile},
    {ERROR_ACCESS_DENIED, TErrorKind::Permission},
    {ERROR_DISK_FULL, TErrorKind::NoSpace},
    {ERROR_HANDLE_DISK_FULL, TErrorKind::NoSpace},
    {ERROR_WRITE_PROTECT, TErrorKind::ReadOnly},
    {ERROR_IO_DEVICE, TErrorKind::InputOutput},
    {ERROR_CRC, TErrorKind::InputOutput},
    {ERROR_READ_FAULT, TErrorKind::InputOutput},
    {ERROR_WRITE_FAULT, TErrorKind::InputOutput},
    {ERROR_GEN_FAILURE, TErrorKind::InputOutput},
    // Another program has the file open without sharing it, or has locked part of it.
    {ERROR_SHARING_VIOLATION, TErrorKind::HeldByAnotherProgram},
    {ERROR_LOCK_VIOLATION, TErrorKind::HeldByAnotherProgram},
    {ERROR_BUSY, TErrorKind::Busy},
    {ERROR_DRIVE_LOCKED, TErrorKind::Busy},
}};
#else
constexpr std::array<TCommonError, 8> CommonErrors = {{
    {ENOENT, TErrorKind::NoSuchFile},
    {EACCES, TErrorKind::Permission},
    {EPERM, TErrorKind::NotPermitted},
    {ENOSPC, TErrorKind::NoSpace},
    {EROFS, TErrorKind::ReadOnly},
    {EIO, TErrorKind::InputOutput},
    {EBUSY, TErrorKind::Busy},
    {ETXTBSY, TErrorKind::Busy},
}};
#endif

QString KindText(TErrorKind kind) {
    switch (kind) {
        case TErrorKind::NoSuchFile:
            return QStringLiteral("No existe el archivo o la carpeta");
        case TErrorKind::Permission:
            return QStringLiteral("Permiso denegado");
        case TErrorKind::NotPermitted:
            return QStringLiteral("Operación no permitida");
        case TErrorKind::NoSpace:
            return QStringLiteral("No queda espacio en el disco");
        case TErrorKind::ReadOnly:
            return QStringLiteral("El disco o el sistema de archivos es de solo lectura");
        case TErrorKind::InputOutput:
            return QStringLiteral("Error de entrada/salida");
        case TErrorKind::Busy:
            return QStringLiteral("El archivo o el dispositivo está ocupado");
        case TErrorKind::HeldByAnotherProgram:
            return QStringLiteral("El archivo está abierto en otro programa");
    }
    return {};
}

}  // namespace

QString SpanishSystemError(int code) {
    for (const TCommonError& error : CommonErrors) {
        if (error.Code == code) {
            return KindText(error.Kind);
        }
    }
    return {};
}

QString SystemErrorText(int code, const std::string& systemText) {
    const QString spanish = SpanishSystemError(code);
    return spanish.isEmpty() ? QString::fromStdString(systemText) : spanish;
}

QString SystemErrorText(const std::string& systemText) {
    // The system's description of a code is the same text for as long as the process runs in
    // one language, so the text names its code.
    for (const TCommonError& error : CommonErrors) {
        if (TFileError::FromCode(error.Code).what() == systemText) {
            return KindText(error.Kind);
        }
    }
    return QString::fromStdString(systemText);
}

QString FileErrorText(const std::string& systemText) {
    return QStringLiteral("Error de archivo: ") + ErrorReportText(SystemErrorText(systemText));
}

QString FileErrorText(int code, const std::string& systemText) {
    return QStringLiteral("Error de archivo: ") +
           ErrorReportText(SystemErrorText(code, systemText));
}

QString ErrorReportText(const QString& message) {
    if (message.isEmpty() || message.back() <= u'.') {
        return message;
    }
    return message + u'.';
}
