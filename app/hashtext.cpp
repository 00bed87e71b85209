#include "hashtext.h"

#include <string_view>

#include "base64.h"
#include "filecommands.h"

namespace {

constexpr qsizetype HexDigits = 2 * std::tuple_size_v<TSHA1Digest>;
constexpr qsizetype Base64Length = 28;
constexpr QStringView Base64Alphabet =
    u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool AllHex(QStringView text) {
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        const bool digit = (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') ||
                           (unit >= u'A' && unit <= u'F');
        if (!digit) {
            return false;
        }
    }
    return true;
}

// The 40 digits of text in one of the hexadecimal forms, or an empty view.
QStringView HexDigitsOf(QStringView text) {
    if (text.startsWith(u"0x", Qt::CaseInsensitive)) {
        text = text.mid(2);
    }
    if (text.size() == HexDigits && AllHex(text)) {
        return text;
    }
    // sha1sum: digits, " " and " " or "*" (binary mode), then the name; a leading "\" marks a
    // name that sha1sum escaped.
    if (text.startsWith(u'\\')) {
        text = text.mid(1);
    }
    if (text.size() > HexDigits + 2 && AllHex(text.left(HexDigits)) && text[HexDigits] == u' ' &&
        (text[HexDigits + 1] == u' ' || text[HexDigits + 1] == u'*') && !text.contains(u'\n')) {
        return text.left(HexDigits);
    }
    return {};
}

// The Base64 text of 20 bytes: 27 characters of the alphabet, of which the last carries 4 bits and
// two zero bits, then one "=".
bool IsDigestBase64(QStringView text) {
    if (text.size() != Base64Length || text.back() != u'=') {
        return false;
    }
    for (qsizetype i = 0; i + 1 < Base64Length; ++i) {
        const qsizetype value = Base64Alphabet.indexOf(text[i]);
        if (value < 0 || (i == Base64Length - 2 && value % 4 != 0)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string DigestBase64Text(const TSHA1Digest& digest) {
    return Base64Encode(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

THashTextCheck CheckHashText(const QString& text, const TSHA1Digest& digest) {
    const QString trimmed = text.trimmed();
    const QStringView hex = HexDigitsOf(trimmed);
    if (!hex.isEmpty()) {
        const QString ours = QString::fromStdString(DigestHexText(digest)).mid(2);
        return hex.compare(ours, Qt::CaseInsensitive) == 0 ? THashTextCheck::Matches
                                                           : THashTextCheck::Differs;
    }
    if (IsDigestBase64(trimmed)) {
        return trimmed == QString::fromStdString(DigestBase64Text(digest))
                   ? THashTextCheck::Matches
                   : THashTextCheck::Differs;
    }
    return THashTextCheck::NoDigest;
}
