#include "passwordkey.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "codepage.h"

void HashString(std::string_view text, TSHA1Digest& digest) {
    TSHA1Context context;
    SHA1Init(context);
    SHA1Update(context, text.data(), static_cast<std::int32_t>(text.size()));
    SHA1Final(context, digest);
}

TSHA1Digest PasswordToKey(const QString& password) {
    // The field's validator admits only characters that have a byte; a text set around it
    // must not quietly turn into another key.
    std::string bytes;
    if (!PasswordEncode(password, bytes)) {
        throw std::runtime_error(
            "La contraseña tiene un carácter que no existe en la página de códigos de las "
            "contraseñas");
    }
    TSHA1Digest key;
    HashString(bytes, key);
    std::fill(bytes.begin(), bytes.end(), '\0');
    return key;
}
