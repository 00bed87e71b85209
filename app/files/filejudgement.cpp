#include "filejudgement.h"

#include <vector>

#include "filekinds.h"
#include "filelayer.h"
#include "filelayout.h"

TFileJudgement JudgeFileHead(const TFileHead& head, const TTwofishContext& keyed,
                             TCipherDirection direction) {
    if (head.Length < JudgedFileBytes ||
        head.Bytes.size() < static_cast<std::size_t>(JudgedFileBytes)) {
        return {};
    }
    const bool whole = head.Length == static_cast<std::int64_t>(head.Bytes.size());
    const std::string asItStands = FileKindOf(head.Bytes, whole);
    std::vector<std::uint8_t> decrypted;
    RewriteFileHead(keyed, head, TCipherDirection::Decrypt, decrypted);
    const std::string decryptedKind = FileKindOf(decrypted, whole);
    if (direction == TCipherDirection::Decrypt) {
        if (!asItStands.empty()) {
            return {TFileVerdict::NotEncrypted, asItStands};
        }
        if (decryptedKind.empty()) {
            return {TFileVerdict::WrongPassword, {}};
        }
        return {};
    }
    if (asItStands.empty() && !decryptedKind.empty()) {
        return {TFileVerdict::AlreadyEncrypted, decryptedKind};
    }
    return {};
}

TFileJudgement JudgeFile(const std::string& path, const TSHA1Digest& key,
                         TCipherDirection direction, const TRewriteOptions& options) {
    if (UnfinishedRewriteOf(path, options)) {
        return {};
    }
    TFileHead head;
    try {
        if (!ReadFileHead(*options.Files, path, head)) {
            return {};
        }
    } catch (const TFileError&) {
        return {};
    }
    TTwofishContext context;
    const TTwofishBurnGuard burn(context);
    KeyFileContext(context, key);
    return JudgeFileHead(head, context, direction);
}

std::string FileJudgementText(const TFileJudgement& judgement) {
    switch (judgement.Verdict) {
        case TFileVerdict::Plausible:
            break;
        case TFileVerdict::NotEncrypted:
            return "El archivo ya es un " + judgement.Kind +
                   " legible: puede que no esté encriptado.";
        case TFileVerdict::WrongPassword:
            return "Con esta contraseña el archivo desencriptado no empieza como ningún tipo de "
                   "archivo conocido: puede que la contraseña no sea la correcta.";
        case TFileVerdict::AlreadyEncrypted:
            return "Con esta contraseña el archivo desencriptado empieza como un " +
                   judgement.Kind + ": puede que ya esté encriptado con ella.";
    }
    return {};
}
