#include "filekinds.h"

#include <cstring>
#include <string_view>

namespace {

using TBytes = std::vector<std::uint8_t>;

bool StartsWith(const TBytes& head, std::size_t at, std::string_view magic) {
    return head.size() >= at + magic.size() &&
           std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
}

// MPEG audio: an ID3v2 tag, or two frame headers of MPEG-1 Layer III one frame apart (a single
// frame sync would pass one random head in a few thousand).
bool IsMp3(const TBytes& head) {
    if (StartsWith(head, 0, "ID3") && head.size() >= 10 && head[3] < 5) {
        return true;
    }
    static constexpr int Bitrates[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                         112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr int SampleRates[4] = {44100, 48000, 32000, 0};
    const auto frameLength = [&](std::size_t at) -> std::size_t {
        if (head.size() < at + 4 || head[at] != 0xFF || (head[at + 1] & 0xFE) != 0xFA) {
            return 0;
        }
        const int bitrate = Bitrates[head[at + 2] >> 4];
        const int rate = SampleRates[(head[at + 2] >> 2) & 3];
        if (bitrate == 0 || rate == 0) {
            return 0;
        }
        return static_cast<std::size_t>(144000 * bitrate / rate + ((head[at + 2] >> 1) & 1));
    };
    const std::size_t first = frameLength(0);
    return first > 0 && frameLength(first) > 0;
}

// Whether text is ASCII, UTF-8 with a character beyond ASCII, or not UTF-8. A sequence cut by the
// end of a head that is not the whole file counts as whole.
enum class TUtf8 { Ascii, Utf8, Invalid };

TUtf8 Utf8Kind(const TBytes& text, bool wholeFile) {
    bool multiByte = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::uint8_t lead = text[i];
        std::size_t length;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else {
            return TUtf8::Invalid;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k == text.size()) {
                // Cut by the head's end, not broken.
                return wholeFile ? TUtf8::Invalid : multiByte ? TUtf8::Utf8 : TUtf8::Ascii;
            }
            if ((text[i + k] & 0xC0) != 0x80) {
                return TUtf8::Invalid;
            }
        }
        multiByte = true;
        i += length;
    }
    return multiByte ? TUtf8::Utf8 : TUtf8::Ascii;
}

// Text: no control characters but tab, line feed, form feed and carriage return, and at least
// nine bytes in ten printable ASCII or those four, as in any text of a Latin script. Random
// bytes are such ASCII about once in three, so 24 of them pass about once in 10^8 tries.
constexpr std::size_t MinTextBytes = 24;

std::string TextKind(const TBytes& head, bool wholeFile) {
    if (head.size() < MinTextBytes) {
        return {};
    }
    std::size_t ascii = 0;
    for (const std::uint8_t byte : head) {
        const bool space = byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r';
        if ((byte < 0x20 && !space) || byte == 0x7F) {
            return {};
        }
        ascii += byte < 0x7F ? 1 : 0;
    }
    if (ascii * 10 < head.size() * 9) {
        return {};
    }
    switch (Utf8Kind(head, wholeFile)) {
        case TUtf8::Ascii:
            return "texto";
        case TUtf8::Utf8:
            return "texto UTF-8";
        case TUtf8::Invalid:
            break;
    }
    // Windows-1252 has no character at these bytes.
    for (const std::uint8_t byte : head) {
        if (byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D) {
            return {};
        }
    }
    return "texto Windows-1252";
}

}  // namespace

std::string FileKindOf(const std::vector<std::uint8_t>& head, bool wholeFile) {
    using namespace std::string_view_literals;
    if (StartsWith(head, 0, "%PDF-")) {
        return "PDF";
    }
    if (StartsWith(head, 0, "PK\x03\x04"sv)) {
        // An Office document of today is a ZIP whose first member names its parts.
        if (StartsWith(head, 30, "[Content_Types].xml") || StartsWith(head, 30, "word/") ||
            StartsWith(head, 30, "xl/") || StartsWith(head, 30, "ppt/")) {
            return "Office";
        }
        return "ZIP";
    }
    if (StartsWith(head, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) {
        return "Office";
    }
    if (StartsWith(head, 0, "\x89PNG\r\n\x1A\n"sv)) {
        return "PNG";
    }
    if (StartsWith(head, 0, "\xFF\xD8\xFF"sv) && head.size() >= 4 && head[3] >= 0xC0) {
        return "JPEG";
    }
    if (StartsWith(head, 0, "GIF87a") || StartsWith(head, 0, "GIF89a")) {
        return "GIF";
    }
    if (StartsWith(head, 0, "7z\xBC\xAF\x27\x1C"sv)) {
        return "7z";
    }
    if (StartsWith(head, 0, "Rar!\x1A\x07"sv)) {
        return "RAR";
    }
    if (StartsWith(head, 0, "\x1F\x8B\x08"sv)) {
        return "gzip";
    }
    if (StartsWith(head, 4, "ftyp")) {
        return "MP4";
    }
    if (IsMp3(head)) {
        return "MP3";
    }
    return TextKind(head, wholeFile);
}
