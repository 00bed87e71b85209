#include "passwordvalidator.h"

#include <string>

#include "codepage.h"

QValidator::State TPasswordValidator::validate(QString& input, int& /*pos*/) const {
    std::string bytes;
    return PasswordEncode(input, bytes) ? Acceptable : Invalid;
}
