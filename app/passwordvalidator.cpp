#include "passwordvalidator.h"

#include <string>

#include "codepage.h"
#include "passwordkey.h"

QValidator::State TPasswordValidator::validate(QString& input, int& /*pos*/) const {
    // The bytes of the password: wiped before they are freed.
    std::string bytes;
    const TWipeGuard wipe(bytes);
    return PasswordEncode(input, bytes) ? Acceptable : Invalid;
}
