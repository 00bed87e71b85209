#include "password.h"

#include <QString>
#include <QStringDecoder>

#include "codepage.h"
#include "filelist.h"
#include "input.h"
#include "passwordkey.h"
#include "tools.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "console.h"

TSecretText& TSecretText::operator=(TSecretText&& other) noexcept {
    Wipe();
    Text = std::move(other.Text);
    other.Wipe();
    return *this;
}

void TSecretText::Wipe() noexcept {
    ::Wipe(Text);
}

bool ReadPasswordFile(const std::string& path, std::size_t limit, std::vector<TSecretText>& lines,
                      bool& more, std::string& error) {
    more = false;
    TInput input;
    int code = 0;
    if (!input.Open(path, code)) {
        error = "no se puede abrir el archivo de contraseñas " + ShownPath(path) + ": " +
                SystemReason(code);
        return false;
    }
    // A password file saved by PowerShell 5 or Notepad is UTF-16, or UTF-8 with a mark.
    input.DecodeText();
    if (path != "-" && input.OthersMayRead()) {
        WriteError("quarvel-cli: aviso: otros usuarios pueden leer el archivo de contraseñas " +
                   ShownPath(path) + "; quíteles el permiso (chmod go-r)");
    }
    const TLinesEnd end = ReadLines(
        input, '\n',
        [&](std::string_view line) {
            if (lines.size() == limit) {
                more = true;
                return false;
            }
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            // Made at its length at once: no growing string leaves copies behind.
            lines.emplace_back(std::string(line));
            return true;
        },
        code);
    if (end == TLinesEnd::TooLong || end == TLinesEnd::Failed) {
        lines.clear();
        error = end == TLinesEnd::TooLong
                    ? "el archivo de contraseñas tiene una línea de más de 64 KiB"
                    : "no se puede leer el archivo de contraseñas " + ShownPath(path) + ": " +
                          SystemReason(code);
        return false;
    }
    if (lines.empty()) {
        error = "el archivo de contraseñas está vacío";
        return false;
    }
    return true;
}

#ifdef _WIN32

bool AskPassword(const char* prompt, TSecretText& text, bool& interrupted, std::string& error) {
    interrupted = false;
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE ||
        !GetConsoleMode(input, &mode)) {
        if (input != INVALID_HANDLE_VALUE) {
            CloseHandle(input);
        }
        if (output != INVALID_HANDLE_VALUE) {
            CloseHandle(output);
        }
        error = "no hay consola en la que pedir la contraseña: use --password-file";
        return false;
    }
    const QString shownPrompt = QString::fromUtf8(prompt);
    DWORD written;
    WriteConsoleW(output, shownPrompt.utf16(), static_cast<DWORD>(shownPrompt.size()), &written,
                  nullptr);
    SetConsoleMode(input, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
    TSecretText typed;
    // Room for the longest line at once, and for the last character's bytes beyond it: a string
    // that grows leaves copies behind. The console's UTF-16 becomes UTF-8 here, character by
    // character, through the wiped buffer only.
    typed.Edit().reserve(MaxLineBytes + 4);
    wchar_t buffer[256];
    char bytes[4];
    TUtf16Decoder decoder;
    bool ended = false, malformed = false;
    while (!ended && !Interrupted()) {
        DWORD count = 0;
        if (!ReadConsoleW(input, buffer, 256, &count, nullptr) || count == 0) {
            break;
        }
        for (DWORD i = 0; i < count && !ended; ++i) {
            const auto unit = static_cast<char16_t>(buffer[i]);
            if (unit == u'\n') {
                ended = true;
            } else if (unit != u'\r') {
                std::size_t length = 0;
                malformed = !decoder.Take(unit, bytes, length) || malformed;
                if (typed.Get().size() < MaxLineBytes) {
                    typed.Edit().append(bytes, length);
                }
            }
        }
        SecureZero(buffer, sizeof buffer);
    }
    SecureZero(bytes, sizeof bytes);
    malformed = malformed || !decoder.Whole();
    decoder.Reset();
    SetConsoleMode(input, mode);
    WriteConsoleW(output, L"\r\n", 2, &written, nullptr);
    CloseHandle(input);
    CloseHandle(output);
    if (Interrupted()) {
        interrupted = true;
        error = "interrumpido";
        return false;
    }
    if (!ended) {
        error = "no se pudo leer la contraseña de la consola";
        return false;
    }
    if (malformed) {
        error = "la contraseña no es texto UTF-16 válido";
        return false;
    }
    text = std::move(typed);
    return true;
}

#else

bool AskPassword(const char* prompt, TSecretText& text, bool& interrupted, std::string& error) {
    interrupted = false;
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios old{};
    if (terminal < 0 || tcgetattr(terminal, &old) != 0) {
        if (terminal >= 0) {
            close(terminal);
        }
        error = "no hay terminal en el que pedir la contraseña: use --password-file";
        return false;
    }
    const std::string shownPrompt = prompt;
    if (write(terminal, shownPrompt.data(), shownPrompt.size()) < 0) {
        // The prompt is a courtesy; the password is read all the same.
    }
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(terminal, TCSAFLUSH, &quiet);
    TSecretText typed;
    // Room for the longest line at once: a string that grows leaves copies behind.
    typed.Edit().reserve(MaxLineBytes);
    bool ended = false, failed = false;
    while (!ended) {
        char byte;
        const ssize_t count = read(terminal, &byte, 1);
        if (count < 0 && errno == EINTR && !Interrupted()) {
            continue;
        }
        if (count <= 0) {
            failed = true;
            break;
        }
        if (byte == '\n') {
            ended = true;
        } else if (typed.Get().size() < MaxLineBytes) {
            typed.Edit().push_back(byte);
        }
    }
    tcsetattr(terminal, TCSAFLUSH, &old);
    close(terminal);
    if (Interrupted()) {
        interrupted = true;
        error = "interrumpido";
        return false;
    }
    if (failed) {
        error = "no se pudo leer la contraseña del terminal";
        return false;
    }
    text = std::move(typed);
    return true;
}

#endif

bool PasswordKeyOf(const TSecretText& text, TSHA1Digest& key, std::string& error) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const std::string& bytes = text.Get();
    QString password = decoder.decode(QByteArrayView(bytes.data(), bytes.size()));
    TWipeGuard<QString> wipe(password);
    if (decoder.hasError()) {
        error = "la contraseña no es texto UTF-8";
        return false;
    }
    std::string encoded;
    const bool fits = PasswordEncode(password, encoded);
    Wipe(encoded);
    if (!fits) {
        error =
            "la contraseña tiene un carácter que no existe en la página de códigos de las "
            "contraseñas";
        return false;
    }
    key = PasswordToKey(password);
    return true;
}
