#include "passwordkey.h"

#include <stdexcept>
#include <string>

#include "codepage.h"
#include "tools.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(__linux__)
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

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
    const TWipeGuard wipeBytes(bytes);
    if (!PasswordEncode(password, bytes)) {
        throw std::runtime_error(
            "La contraseña tiene un carácter que no existe en la página de códigos de las "
            "contraseñas");
    }
    TSHA1Digest key;
    HashString(bytes, key);
    return key;
}

void Wipe(QString& text) {
    // A capacity of 0 is a literal's or a null text's: nothing of the heap to overwrite. The
    // buffer runs from before the first character (characters removed at the front leave their
    // room there) to past the last.
    if (text.capacity() > 0) {
        // The pointer itself, not QString::data(), which would copy a shared buffer first.
        QString::DataPointer& data = text.data_ptr();
        char16_t* const start = data.data() - data.freeSpaceAtBegin();
        const auto units = data.freeSpaceAtBegin() + data.size + data.freeSpaceAtEnd();
        SecureZero(start, static_cast<std::size_t>(units) * sizeof(char16_t));
    }
    text.clear();
}

void Wipe(std::string& bytes) {
    // Grown to its capacity, which never reallocates, so that the room past the last byte may be
    // written too.
    bytes.resize(bytes.capacity());
    SecureZero(bytes.data(), bytes.size());
    bytes.clear();
}

void Wipe(TSHA1Digest& key) {
    SecureZero(key.data(), key.size());
}

void KeepSecretsOutOfDumps() {
#ifdef _WIN32
    // WerSetFlags of kernel32, found at run time: mingw's werapi.h does not compile alone.
    // WER_FAULT_REPORTING_FLAG_NOHEAP of the Windows SDK.
    constexpr DWORD ReportWithoutHeap = 1;
    using TWerSetFlags = HRESULT(WINAPI*)(DWORD);
    if (const HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        if (const auto setFlags = reinterpret_cast<TWerSetFlags>(
                reinterpret_cast<void*>(GetProcAddress(kernel, "WerSetFlags")))) {
            setFlags(ReportWithoutHeap);
        }
    }
#elif defined(__linux__)
    // Not dumpable: no core file and no copy for a crash collector behind core_pattern's pipe,
    // which a core size of 0 alone does not stop; it also keeps other processes of the user from
    // reading this one's memory through ptrace or /proc.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
#endif
}
