#pragma once

#include <QString>
#include <QStringView>
#include <QValidator>
#include <string>

// Windows-1252, the code page in which the program's texts are single-byte strings.
// U+0000 .. U+007F and U+00A0 .. U+00FF are the bytes of the same value; 0x80 .. 0x9F hold the
// typographic characters of the published table, except 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which
// are unassigned. The C1 controls U+0080 .. U+009F have no byte.

// bytes := one byte per UTF-16 code unit of text. Returns false, with bytes cleared, when text
// holds a character that has no byte (a surrogate half among them, so nothing outside the BMP
// passes).
bool Windows1252Encode(QStringView text, std::string& bytes);

// Refuses any edit that would put a character without a Windows-1252 byte into its field; there
// is no intermediate state, so an edit is either taken whole or refused whole.
class TWindows1252Validator : public QValidator {
    Q_OBJECT
  public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};
