#pragma once

#include <QValidator>

// Refuses any edit that would put a character without a byte of the password's code page into
// its field; there is no intermediate state, so an edit is either taken whole or refused whole.
// The field then emits inputRejected.
class TPasswordValidator : public QValidator {
    Q_OBJECT
  public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};
