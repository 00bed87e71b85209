#include "outcometexts.h"

#include "systemerrors.h"

QString HalfDoneAdvice(TCipherDirection direction) {
    if (direction == TCipherDirection::Encrypt) {
        return QStringLiteral(
            "El archivo ha quedado a medio encriptar. Para terminar, vuelva a encriptarlo con la "
            "misma contraseña; para deshacer lo hecho, desencríptelo con ella.");
    }
    return QStringLiteral(
        "El archivo ha quedado a medio desencriptar. Para terminar, vuelva a desencriptarlo con "
        "la misma contraseña; para deshacer lo hecho, encríptelo con ella.");
}

namespace {

// What a damaged record, or one that cannot tell the sides apart, leaves the user to do.
const QString CopyAndForgetAdvice = QStringLiteral(
    "No se ha cambiado nada. Guarde una copia del archivo tal como está. Si tiene una copia "
    "anterior del archivo, restáurela y descarte el registro con la orden \"quarvel-cli forget "
    "--force\" seguida del nombre del archivo.");

QString OutcomeText(const TRewriteResult& result) {
    const QString error = FileErrorText(result.ErrorCode, result.Error) + u' ';
    switch (result.Outcome) {
        case TRewriteOutcome::Completed:
            return {};
        case TRewriteOutcome::NotOpened:
            return QStringLiteral("El archivo no puede ser abierto...");
        case TRewriteOutcome::WrongPassword:
            return QStringLiteral(
                "La contraseña no coincide con la de la operación sin terminar en este archivo. "
                "No se ha cambiado nada.");
        case TRewriteOutcome::Cancelled:
            return QStringLiteral("Cancelado. El archivo se ha dejado como estaba.");
        case TRewriteOutcome::Changed:
            return QStringLiteral(
                "El archivo ha cambiado desde que se ha interrumpido la operación en él, así que "
                "esa operación ya no se puede terminar ni deshacer. No se ha cambiado nada.");
        case TRewriteOutcome::OtherVersion:
            return QStringLiteral(
                "Este archivo tiene una operación sin terminar de otra versión de Quarvel. "
                "Termínela o deshágala con esa versión. No se ha cambiado nada.");
        case TRewriteOutcome::Busy:
            return QStringLiteral(
                "Otro proceso de Quarvel está trabajando en este archivo. Espere a que termine y "
                "vuelva a intentarlo. No se ha cambiado nada.");
        case TRewriteOutcome::Damaged:
            return QStringLiteral(
                       "El registro de la operación sin terminar en este archivo está dañado, así "
                       "que ya no se puede saber qué partes del archivo están encriptadas. ") +
                   CopyAndForgetAdvice;
        case TRewriteOutcome::Ambiguous:
            return QStringLiteral(
                       "El registro de la operación sin terminar en este archivo no basta para "
                       "saber qué partes del archivo están encriptadas: en algunas, como las que "
                       "solo tienen ceros, no distingue lo encriptado de lo que no lo está. ") +
                   CopyAndForgetAdvice;
        case TRewriteOutcome::Untrusted:
            return QString::fromStdString(result.Error) +
                   QStringLiteral(" No se ha cambiado nada.");
        case TRewriteOutcome::NoRecord:
            return error + QStringLiteral(
                               "No se ha podido guardar el registro que protege el archivo "
                               "mientras se reescribe, así que no se ha cambiado nada.");
        case TRewriteOutcome::FailedUndone:
            return error + QStringLiteral("El archivo se ha dejado como estaba.");
        case TRewriteOutcome::FailedHalfDone:
            return error + HalfDoneAdvice(result.HalfDone);
        case TRewriteOutcome::FailedUnrecorded:
            return error + QStringLiteral(
                               "El archivo ha quedado a medio reescribir, y su registro, que "
                               "permitiría terminar o deshacer la operación, ha desaparecido. No "
                               "lo vuelva a encriptar ni a desencriptar: guarde una copia tal como "
                               "está.");
    }
    return {};
}

}  // namespace

QString RewriteOutcomeText(const TRewriteResult& result) {
    if (result.Outcome == TRewriteOutcome::Completed) {
        return {};
    }
    return OutcomeText(result) + RewriteNoticeText(result);
}

QString RewriteNoticeText(const TRewriteResult& result) {
    QString notice;
    if (result.OthersRecordLeft) {
        notice += QStringLiteral(
            " Había una operación sin terminar de otro archivo que estuvo antes con este nombre; "
            "su registro se ha dejado como estaba.");
    }
    if (result.RecordLeft) {
        notice += QStringLiteral(" No se ha podido borrar el registro de la operación (") +
                  SystemErrorText(result.RecordError) +
                  QStringLiteral(
                      "), pero el archivo está bien: la próxima operación en él lo "
                      "borrará.");
    }
    return notice;
}

QString RecordNotice(const TUnfinishedRewrite& file) {
    switch (file.State) {
        case TRecordState::Live:
            return QStringLiteral("Otro proceso de Quarvel está trabajando en este archivo.");
        case TRecordState::Damaged:
            return QStringLiteral(
                "El registro de la operación sin terminar en este archivo está dañado.");
        case TRecordState::OtherVersion:
            return QStringLiteral(
                "Este archivo tiene una operación sin terminar de otra versión de Quarvel.");
        case TRecordState::Untrusted:
            return QString::fromStdString(file.Refusal);
        case TRecordState::Unfinished:
            break;
    }
    return HalfDoneAdvice(file.Direction);
}

QString UnfinishedStateText(const TUnfinishedRewrite& file) {
    switch (file.State) {
        case TRecordState::Damaged:
            return QStringLiteral("(registro dañado)");
        case TRecordState::OtherVersion:
            return QStringLiteral("(de otra versión de Quarvel)");
        case TRecordState::Live:
            return QStringLiteral("(otro proceso trabaja en él)");
        case TRecordState::Untrusted:
            return QStringLiteral("(registro ajeno: ") + QString::fromStdString(file.Refusal) +
                   u')';
        case TRecordState::Unfinished:
            break;
    }
    return file.Direction == TCipherDirection::Encrypt ? QStringLiteral("(a medio encriptar)")
                                                       : QStringLiteral("(a medio desencriptar)");
}
