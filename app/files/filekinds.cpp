#include "filekinds.h"

#include <cstring>
#include <span>
#include <string_view>

namespace {

using namespace std::string_view_literals;
using TBytes = std::vector<std::uint8_t>;
using TText = std::span<const std::uint8_t>;

bool Has(TText head, std::size_t at, std::size_t count) {
    return head.size() >= at + count;
}

bool StartsWith(TText head, std::size_t at, std::string_view magic) {
    return Has(head, at, magic.size()) &&
           std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
}

// Fields of the formats' headers; the caller has checked that the bytes are there.
std::uint32_t Le16(TText head, std::size_t at) {
    return head[at] | static_cast<std::uint32_t>(head[at + 1]) << 8;
}
std::uint32_t Le32(TText head, std::size_t at) {
    return Le16(head, at) | Le16(head, at + 2) << 16;
}
std::uint32_t Be16(TText head, std::size_t at) {
    return static_cast<std::uint32_t>(head[at]) << 8 | head[at + 1];
}
std::uint32_t Be32(TText head, std::size_t at) {
    return Be16(head, at) << 16 | Be16(head, at + 2);
}

// --- documents --------------------------------------------------------------------------------

const char* Pdf(TText head) {
    return StartsWith(head, 0, "%PDF-") ? "PDF" : nullptr;
}

// A ZIP archive, named by its first member where a family puts a name of its own there.
const char* Zip(TText head) {
    // The end record alone: an empty archive.
    if (StartsWith(head, 0, "PK\x05\x06"sv)) {
        return "ZIP";
    }
    if (!StartsWith(head, 0, "PK\x03\x04"sv) || !Has(head, 0, 30)) {
        return nullptr;
    }
    // The local header's name and extra field lengths (little-endian), then the name at 30.
    const std::size_t nameLength = Le16(head, 26);
    const std::size_t extraLength = Le16(head, 28);
    const auto named = [&](std::string_view prefix) {
        return nameLength >= prefix.size() && StartsWith(head, 30, prefix);
    };
    // OpenDocument and EPUB store a member "mimetype" first, uncompressed, that says which.
    if (named("mimetype")) {
        const std::size_t content = 30 + nameLength + extraLength;
        if (StartsWith(head, content, "application/epub+zip")) {
            return "EPUB";
        }
        if (StartsWith(head, content, "application/vnd.oasis.opendocument.")) {
            return "documento OpenDocument";
        }
    }
    for (const std::string_view part :
         {"[Content_Types].xml"sv, "_rels/"sv, "docProps/"sv, "word/"sv, "xl/"sv, "ppt/"sv}) {
        if (named(part)) {
            return "documento de Office";
        }
    }
    if (named("META-INF/")) {
        return "JAR";
    }
    return "ZIP";
}

// The compound file of Word, Excel and PowerPoint before 2007 (and of MSI).
const char* CompoundFile(TText head) {
    return StartsWith(head, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv) ? "documento de Office 97-2003"
                                                                     : nullptr;
}

const char* Rtf(TText head) {
    return StartsWith(head, 0, "{\\rtf") ? "RTF" : nullptr;
}

const char* PostScript(TText head) {
    // A Type 1 font: as text, or in the binary segments of a .pfb (0x80 0x01, a 32-bit
    // little-endian length, then the text segment).
    if (StartsWith(head, 0, "%!PS-AdobeFont") || StartsWith(head, 0, "%!FontType1") ||
        (StartsWith(head, 0, "\x80\x01"sv) && Has(head, 0, 8) && Le32(head, 2) > 0 &&
         Le32(head, 2) < (1u << 24) && StartsWith(head, 6, "%!"))) {
        return "tipo de letra PostScript";
    }
    return StartsWith(head, 0, "%!PS") ? "PostScript" : nullptr;
}

// --- pictures ---------------------------------------------------------------------------------

const char* Png(TText head) {
    return StartsWith(head, 0, "\x89PNG\r\n\x1A\n"sv) ? "PNG" : nullptr;
}

const char* Jpeg(TText head) {
    if (!StartsWith(head, 0, "\xFF\xD8\xFF"sv) || !Has(head, 0, 4)) {
        return nullptr;
    }
    // The segment after the start of image: an APPn (JFIF, Exif, ...), a quantisation or Huffman
    // table, a baseline or progressive frame, a restart interval or a comment.
    const std::uint8_t marker = head[3];
    const bool known = (marker >= 0xE0 && marker <= 0xEF) || marker == 0xDB || marker == 0xC4 ||
                       marker == 0xC0 || marker == 0xC2 || marker == 0xDD || marker == 0xFE;
    return known ? "JPEG" : nullptr;
}

const char* Gif(TText head) {
    return StartsWith(head, 0, "GIF87a") || StartsWith(head, 0, "GIF89a") ? "GIF" : nullptr;
}

const char* Bmp(TText head) {
    if (!StartsWith(head, 0, "BM") || !Has(head, 0, 18)) {
        return nullptr;
    }
    // Little-endian: the reserved word at 6 is zero, the pixels start past the headers, and the
    // second header is one of the sizes Windows and OS/2 wrote.
    const std::uint32_t pixels = Le32(head, 10);
    const std::uint32_t info = Le32(head, 14);
    const bool knownInfo = info == 12 || info == 40 || info == 52 || info == 56 || info == 64 ||
                           info == 108 || info == 124;
    return Le32(head, 6) == 0 && knownInfo && pixels >= 14 + info ? "BMP" : nullptr;
}

const char* Tiff(TText head) {
    // Either byte order, classic (42) or BigTIFF (43).
    for (const std::string_view magic : {"II*\0"sv, "MM\0*"sv, "II+\0"sv, "MM\0+"sv}) {
        if (StartsWith(head, 0, magic)) {
            return "TIFF";
        }
    }
    return nullptr;
}

// --- sound and video --------------------------------------------------------------------------

// RIFF: its form type at 8 says what it holds.
const char* Riff(TText head) {
    if (!StartsWith(head, 0, "RIFF")) {
        return nullptr;
    }
    if (StartsWith(head, 8, "WAVE")) {
        return "WAV";
    }
    if (StartsWith(head, 8, "AVI ")) {
        return "AVI";
    }
    return StartsWith(head, 8, "WEBP") ? "WebP" : nullptr;
}

// The ISO base media file format (MP4, MOV, HEIC, AVIF, 3GP): boxes of a 32-bit big-endian size
// and a type; the first, "ftyp", names the major brand.
const char* IsoMedia(TText head) {
    if (!Has(head, 0, 12)) {
        return nullptr;
    }
    const std::uint32_t size = Be32(head, 0);
    if (StartsWith(head, 4, "ftyp")) {
        // The major brand, its version and whole compatible brands.
        if (size < 16 || size % 4 != 0 || size > 4096) {
            return nullptr;
        }
        const auto brand = [&](std::size_t at, std::string_view name) {
            return StartsWith(head, at, name);
        };
        if (brand(8, "avif") || brand(8, "avis")) {
            return "AVIF";
        }
        if (brand(8, "mif1") || brand(8, "msf1")) {
            // The generic image brands: the compatible ones tell AV1 from HEVC.
            for (std::size_t at = 16; at + 4 <= size && Has(head, at, 4); at += 4) {
                if (brand(at, "avif")) {
                    return "AVIF";
                }
            }
            return "HEIC";
        }
        for (const std::string_view heic : {"heic", "heix", "heim", "heis", "hevc", "hevx"}) {
            if (brand(8, heic)) {
                return "HEIC";
            }
        }
        if (brand(8, "qt  ")) {
            return "MOV";
        }
        if (brand(8, "3gp") || brand(8, "3g2")) {
            return "3GP";
        }
        return "MP4";
    }
    // A QuickTime movie from before "ftyp" opens with one of its atoms.
    if (size >= 8 && (StartsWith(head, 4, "moov") || StartsWith(head, 4, "mdat") ||
                      StartsWith(head, 4, "wide") || StartsWith(head, 4, "pnot"))) {
        return "MOV";
    }
    return nullptr;
}

// MPEG audio: an ID3v2 tag, or two Layer III frame headers one frame apart (a single frame sync
// would pass one random head in a few thousand).
const char* Mp3(TText head) {
    // ID3v2.2 to 2.4: no flag of the low nibble, and a size of four 7-bit bytes.
    if (StartsWith(head, 0, "ID3") && Has(head, 0, 10) && head[3] >= 2 && head[3] <= 4 &&
        head[4] != 0xFF && (head[5] & 0x0F) == 0 &&
        ((head[6] | head[7] | head[8] | head[9]) & 0x80) == 0) {
        return "MP3";
    }
    struct TFrame {
        std::size_t Length = 0;
        std::uint8_t Version = 0;
        int Rate = 0;
    };
    // Layer III's bit rates in kbit/s: MPEG-1's, then those of MPEG-2 and 2.5.
    static constexpr int BitRates[2][16] = {
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
    const auto frameAt = [&](std::size_t at) {
        TFrame frame;
        // The 11 bits of the sync, a version other than the reserved 1, and Layer III.
        if (!Has(head, at, 4) || head[at] != 0xFF || (head[at + 1] & 0xE0) != 0xE0) {
            return frame;
        }
        const std::uint8_t version = (head[at + 1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: 2.5
        if (version == 1 || ((head[at + 1] >> 1) & 3) != 1) {
            return frame;
        }
        const int bitrate = BitRates[version == 3 ? 0 : 1][head[at + 2] >> 4];
        const int rateIndex = (head[at + 2] >> 2) & 3;
        if (bitrate == 0 || rateIndex == 3) {
            return frame;
        }
        static constexpr int Mpeg1SampleRates[3] = {44100, 48000, 32000};
        const int rate = Mpeg1SampleRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
        const int perFrame = version == 3 ? 144000 : 72000;
        frame.Length =
            static_cast<std::size_t>(perFrame * bitrate / rate + ((head[at + 2] >> 1) & 1));
        frame.Version = version;
        frame.Rate = rate;
        return frame;
    };
    const TFrame first = frameAt(0);
    if (first.Length == 0) {
        return nullptr;
    }
    const TFrame second = frameAt(first.Length);
    return second.Length > 0 && second.Version == first.Version && second.Rate == first.Rate
               ? "MP3"
               : nullptr;
}

// Matroska and WebM: the EBML header, whose DocType element (ID 0x4282, a one-byte size, the
// name) comes within its first few dozen bytes.
const char* Matroska(TText head) {
    if (!StartsWith(head, 0, "\x1A\x45\xDF\xA3"sv)) {
        return nullptr;
    }
    for (std::size_t at = 4; at + 3 < head.size() && at < 64; ++at) {
        if (head[at] == 0x42 && head[at + 1] == 0x82) {
            if (head[at + 2] == 0x88 && StartsWith(head, at + 3, "matroska")) {
                return "MKV";
            }
            if (head[at + 2] == 0x84 && StartsWith(head, at + 3, "webm")) {
                return "WebM";
            }
        }
    }
    return nullptr;
}

const char* Ogg(TText head) {
    // A page of version 0 with only the continued, first and last page flags.
    return StartsWith(head, 0, "OggS\0"sv) && Has(head, 0, 6) && (head[5] & 0xF8) == 0 ? "Ogg"
                                                                                       : nullptr;
}

const char* Flac(TText head) {
    // The first metadata block is STREAMINFO (type 0), 34 bytes long (24-bit big-endian).
    return StartsWith(head, 0, "fLaC") && Has(head, 0, 8) && (head[4] & 0x7F) == 0 &&
                   head[5] == 0 && head[6] == 0 && head[7] == 34
               ? "FLAC"
               : nullptr;
}

// --- archives and compressed files ------------------------------------------------------------

const char* Archive(TText head) {
    if (StartsWith(head, 0, "7z\xBC\xAF\x27\x1C"sv)) {
        return "7z";
    }
    // RAR 1.5 to 4, and 5.
    if (StartsWith(head, 0, "Rar!\x1A\x07\x00"sv) ||
        StartsWith(head, 0, "Rar!\x1A\x07\x01\x00"sv)) {
        return "RAR";
    }
    if (StartsWith(head, 0,
                   "\xFD"
                   "7zXZ\0"sv)) {
        return "xz";
    }
    if (StartsWith(head, 0, "\x28\xB5\x2F\xFD"sv)) {
        return "zstd";
    }
    // The POSIX and GNU magic of the first header's block.
    if (StartsWith(head, 257, "ustar\0"sv) || StartsWith(head, 257, "ustar  \0"sv)) {
        return "tar";
    }
    if (StartsWith(head, 0, "!<arch>\n")) {
        return StartsWith(head, 8, "debian-binary") ? "paquete de Debian" : "archivo ar";
    }
    return nullptr;
}

const char* Gzip(TText head) {
    // Deflate, no reserved flag, and an operating system of RFC 1952's list (0 to 13) or 255.
    return StartsWith(head, 0, "\x1F\x8B\x08"sv) && Has(head, 0, 10) && (head[3] & 0xE0) == 0 &&
                   (head[9] <= 13 || head[9] == 255)
               ? "gzip"
               : nullptr;
}

const char* Bzip2(TText head) {
    // A block size of 1 to 9, then the magic of a block (the digits of pi) or of the end of an
    // empty stream (those of the square root of pi).
    return StartsWith(head, 0, "BZh") && Has(head, 0, 10) && head[3] >= '1' && head[3] <= '9' &&
                   (StartsWith(head, 4, "\x31\x41\x59\x26\x53\x59"sv) ||
                    StartsWith(head, 4, "\x17\x72\x45\x38\x50\x90"sv))
               ? "bzip2"
               : nullptr;
}

// --- programs and data ------------------------------------------------------------------------

const char* Sqlite(TText head) {
    return StartsWith(head, 0, "SQLite format 3\0"sv) ? "SQLite" : nullptr;
}

const char* Elf(TText head) {
    // 32 or 64 bits, either byte order, version 1.
    return StartsWith(head, 0,
                      "\x7F"
                      "ELF"sv) &&
                   Has(head, 0, 7) && (head[4] == 1 || head[4] == 2) &&
                   (head[5] == 1 || head[5] == 2) && head[6] == 1
               ? "programa ELF"
               : nullptr;
}

const char* Pe(TText head) {
    // The DOS header's e_lfanew (32-bit little-endian at 0x3C) points at "PE\0\0".
    if (!StartsWith(head, 0, "MZ") || !Has(head, 0, 0x40)) {
        return nullptr;
    }
    const std::uint32_t pe = Le32(head, 0x3C);
    return pe >= 0x40 && StartsWith(head, pe, "PE\0\0"sv) ? "programa de Windows" : nullptr;
}

const char* JavaClass(TText head) {
    // A class file's major version (16-bit big-endian at 6): Java 1.1 (45) to Java 26 (70). A
    // Mach-O universal binary shares the magic, with a small count of architectures there.
    if (!StartsWith(head, 0, "\xCA\xFE\xBA\xBE"sv) || !Has(head, 0, 8)) {
        return nullptr;
    }
    const std::uint32_t major = Be16(head, 6);
    return major >= 45 && major <= 70 ? "bytecode de Java" : nullptr;
}

const char* PythonBytecode(TText head) {
    // The magic number of Python 3 (16-bit little-endian, 3000 to 3999) and "\r\n"; from Python 3.7
    // (3390) a 32-bit field of flags follows, of which only bits 0 and 1 are used.
    if (!Has(head, 0, 8) || !StartsWith(head, 2, "\r\n")) {
        return nullptr;
    }
    const std::uint32_t magic = Le16(head, 0);
    const std::uint32_t flags = Le32(head, 4);
    const bool known = (magic >= 3000 && magic < 3390) ||
                       (magic >= 3390 && magic < 4000 && (flags == 0 || flags == 1 || flags == 3));
    return known ? "bytecode de Python" : nullptr;
}

const char* LlvmBitcode(TText head) {
    return StartsWith(head, 0, "BC\xC0\xDE"sv) || StartsWith(head, 0, "\xDE\xC0\x17\x0B"sv)
               ? "bitcode de LLVM"
               : nullptr;
}

// TrueType and OpenType: the table directory's count of tables (16-bit big-endian at 4) and the
// three fields derived from it, all a font's writer must set.
const char* Font(TText head) {
    if (!Has(head, 0, 12)) {
        return nullptr;
    }
    const std::uint32_t version = Be32(head, 0);
    const bool trueType = version == 0x00010000 || StartsWith(head, 0, "true");
    const bool openType = StartsWith(head, 0, "OTTO");
    if (StartsWith(head, 0, "wOFF") || StartsWith(head, 0, "wOF2")) {
        const std::uint32_t flavour = Be32(head, 4);
        return flavour == 0x00010000 || StartsWith(head, 4, "OTTO") || StartsWith(head, 4, "true")
                   ? "tipo de letra WOFF"
                   : nullptr;
    }
    if (StartsWith(head, 0, "ttcf")) {
        const std::uint32_t collection = Be32(head, 4);
        return collection == 0x00010000 || collection == 0x00020000 ? "tipo de letra TrueType"
                                                                    : nullptr;
    }
    if (!trueType && !openType) {
        return nullptr;
    }
    const std::uint32_t tables = Be16(head, 4);
    if (tables == 0 || tables > 100) {
        return nullptr;
    }
    std::uint32_t power = 1, log = 0;
    while (power * 2 <= tables) {
        power *= 2;
        ++log;
    }
    if (Be16(head, 6) != 16 * power || Be16(head, 8) != log ||
        Be16(head, 10) != 16 * tables - 16 * power) {
        return nullptr;
    }
    return openType ? "tipo de letra OpenType" : "tipo de letra TrueType";
}

// Files of the desktop and the system that a corpus of installed files holds many of.
const char* SystemFile(TText head) {
    // An X cursor: header size 16 and version 1.0, both 32-bit little-endian.
    if (StartsWith(head, 0, "Xcur") && Has(head, 0, 12) && Le32(head, 4) == 16 &&
        Le32(head, 8) == 0x00010000) {
        return "cursor de X11";
    }
    // A time zone: version 1 to 4, then 15 reserved bytes of zeros.
    if (StartsWith(head, 0, "TZif") && Has(head, 0, 20) &&
        (head[4] == 0 || (head[4] >= '2' && head[4] <= '4')) &&
        std::memcmp(head.data() + 5, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 15) == 0) {
        return "archivo de zona horaria";
    }
    // A compiled terminfo entry: the magic of 16- or 32-bit numbers, then the sizes of its five
    // parts (16-bit little-endian) within ncurses' limits, and the names' first character.
    if (Has(head, 0, 13) && (Le16(head, 0) == 0x011A || Le16(head, 0) == 0x021E) &&
        Le16(head, 2) >= 2 && Le16(head, 2) <= 4096 && Le16(head, 4) <= 64 && Le16(head, 6) <= 64 &&
        Le16(head, 8) <= 1024 && Le16(head, 10) < 0x8000 && head[12] > 0x20 && head[12] < 0x7F) {
        return "terminfo compilado";
    }
    return nullptr;
}

// --- text -------------------------------------------------------------------------------------

// Whether text is ASCII, UTF-8 with a character beyond ASCII, or not UTF-8. A sequence cut by the
// end of a head that is not the whole file counts as whole. Overlong forms, surrogates, code
// points past U+10FFFF, the C1 controls and the noncharacters U+FFFE and U+FFFF are not text.
enum class TUtf8 { Ascii, Utf8, Invalid };

TUtf8 Utf8Kind(TText text, bool wholeFile) {
    bool multiByte = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::uint8_t lead = text[i];
        std::size_t length;
        // The range of the second byte, narrower than 0x80..0xBF after some leads.
        std::uint8_t low = 0x80, high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            if (lead == 0xC2) {
                low = 0xA0;
            }
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return TUtf8::Invalid;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k == text.size()) {
                // Cut by the head's end, not broken.
                return wholeFile ? TUtf8::Invalid : multiByte ? TUtf8::Utf8 : TUtf8::Ascii;
            }
            const std::uint8_t next = text[i + k];
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
                return TUtf8::Invalid;
            }
        }
        if (lead == 0xEF && text[i + 1] == 0xBF && text[i + 2] >= 0xBE) {
            return TUtf8::Invalid;
        }
        multiByte = true;
        i += length;
    }
    return multiByte ? TUtf8::Utf8 : TUtf8::Ascii;
}

// Markup and data in text, by how the text opens after blanks.
const char* MarkupKind(TText text) {
    std::size_t at = 0;
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) {
        ++at;
    }
    const auto opensWith = [&](std::string_view start) {
        if (!Has(text, at, start.size())) {
            return false;
        }
        for (std::size_t k = 0; k < start.size(); ++k) {
            const std::uint8_t byte = text[at + k];
            const std::uint8_t lower = byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
            if (lower != static_cast<std::uint8_t>(start[k])) {
                return false;
            }
        }
        return true;
    };
    if (opensWith("<!doctype html") || opensWith("<html")) {
        return "HTML";
    }
    if (opensWith("<?xml")) {
        return "XML";
    }
    // An object with a first key, or an array of objects, arrays or strings.
    if (at < text.size() && (text[at] == '{' || text[at] == '[')) {
        std::size_t next = at + 1;
        while (next < text.size() && (text[next] == ' ' || text[next] == '\t' ||
                                      text[next] == '\r' || text[next] == '\n')) {
            ++next;
        }
        if (next < text.size() &&
            (text[next] == '"' || (text[at] == '[' && (text[next] == '{' || text[next] == '[')))) {
            return "JSON";
        }
    }
    return nullptr;
}

// UTF-16 with its byte order mark, as Windows' Notepad ("Unicode"), PowerShell and regedit write
// it: every code unit after the mark a character of the blocks of the common scripts and signs,
// or tab, line feed, form feed or carriage return, and surrogates in pairs. A random unit falls
// in those blocks about half the time, so 12 of them after either mark pass about twice in 10^8
// tries, and the 31 of a head of 64 bytes about once in 10^12.
constexpr std::size_t MinUtf16Units = 12;

bool CommonUnit(std::uint32_t unit) {
    static constexpr std::uint32_t Blocks[][2] = {
        {0x0020, 0x007E}, {0x00A0, 0x024F},  // ASCII, Latin-1, Latin Extended
        {0x0370, 0x052F},                    // Greek, Cyrillic
        {0x0590, 0x06FF},                    // Hebrew, Arabic
        {0x0900, 0x0DFF},                    // the scripts of India and Sri Lanka
        {0x0E00, 0x0E7F},                    // Thai
        {0x2000, 0x214F},                    // punctuation, currency, letterlike
        {0x3000, 0x30FF}, {0x4E00, 0x9FFF},  // CJK signs, kana, ideographs
        {0xAC00, 0xD7A3},                    // Hangul
        {0xFF00, 0xFFEF},                    // full and half width forms
    };
    if (unit == '\t' || unit == '\n' || unit == '\f' || unit == '\r') {
        return true;
    }
    for (const auto& block : Blocks) {
        if (unit >= block[0] && unit <= block[1]) {
            return true;
        }
    }
    return false;
}

const char* Utf16Text(TText head, bool wholeFile) {
    const bool little = StartsWith(head, 0, "\xFF\xFE"sv);
    if ((!little && !StartsWith(head, 0, "\xFE\xFF"sv)) || (wholeFile && head.size() % 2 != 0)) {
        return nullptr;
    }
    const std::size_t units = (head.size() - 2) / 2;
    if (units < MinUtf16Units) {
        return nullptr;
    }
    for (std::size_t k = 0; k < units; ++k) {
        const std::size_t at = 2 + 2 * k;
        const std::uint32_t unit = little ? Le16(head, at) : Be16(head, at);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate, then a low one; cut by the end of a head that is not the file's.
            if (k + 1 == units) {
                return wholeFile ? nullptr : "texto UTF-16";
            }
            const std::uint32_t low = little ? Le16(head, at + 2) : Be16(head, at + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return nullptr;
            }
            ++k;
        } else if (!CommonUnit(unit)) {
            return nullptr;
        }
    }
    return "texto UTF-16";
}

// Text: no control characters but tab, line feed, form feed and carriage return. UTF-8 that has
// characters beyond ASCII, in any script, is text as it stands: random bytes are such UTF-8 less
// than once in 10^8 over 24 bytes. Other text is Windows-1252 when at least nine bytes in ten are
// ASCII, as in any text of a Latin script: random bytes are ASCII about once in three, so 24 of
// them pass about once in 10^8 tries. A UTF-8 byte order mark makes the text UTF-8 or nothing.
constexpr std::size_t MinTextBytes = 24;

std::string TextKind(TText head, bool wholeFile) {
    if (const char* utf16 = Utf16Text(head, wholeFile)) {
        return utf16;
    }
    const bool bom = StartsWith(head, 0, "\xEF\xBB\xBF"sv);
    const TText text = head.subspan(bom ? 3 : 0);
    if (text.size() < MinTextBytes) {
        return {};
    }
    std::size_t ascii = 0;
    for (const std::uint8_t byte : text) {
        const bool space = byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r';
        if ((byte < 0x20 && !space) || byte == 0x7F) {
            return {};
        }
        ascii += byte < 0x80 ? 1 : 0;
    }
    const char* markup = MarkupKind(text);
    switch (Utf8Kind(text, wholeFile)) {
        case TUtf8::Ascii:
            return markup != nullptr ? markup : bom ? "texto UTF-8" : "texto";
        case TUtf8::Utf8:
            return markup != nullptr ? markup : "texto UTF-8";
        case TUtf8::Invalid:
            break;
    }
    if (bom || ascii * 10 < text.size() * 9) {
        return {};
    }
    // Windows-1252 has no character at these bytes.
    for (const std::uint8_t byte : text) {
        if (byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D) {
            return {};
        }
    }
    return markup != nullptr ? markup : "texto Windows-1252";
}

// The binary kinds, each by its own magic; no two of them accept the same head.
using TKindTest = const char* (*)(TText head);
constexpr TKindTest BinaryKinds[] = {
    Pdf, Zip,       CompoundFile,   Rtf,         PostScript, Png,        Jpeg,
    Gif, Bmp,       Tiff,           Riff,        IsoMedia,   Mp3,        Matroska,
    Ogg, Flac,      Archive,        Gzip,        Bzip2,      Sqlite,     Elf,
    Pe,  JavaClass, PythonBytecode, LlvmBitcode, Font,       SystemFile,
};

// Bytes that repeat: a run of one value, or a short pattern over and over, as the empty sectors of
// a disk image, a sparse file or a database, or padding. No format of the table is needed to know
// such bytes for data rather than a wrong password's, which look random: random bytes hold a run
// of 32 equal bytes, or a stretch of 128 bytes with a period of at most 32, with a chance below
// 2^-200 in a head of 4 KiB.
constexpr std::size_t MinEqualRun = 32;
constexpr std::size_t MaxRepeatPeriod = 32;
constexpr std::size_t MinRepeatStretch = 128;

bool RepeatsItself(TText head) {
    for (std::size_t period = 1; period <= MaxRepeatPeriod; ++period) {
        // Bytes that equal the one a period before them, in a row; a stretch of n bytes has
        // n - period of them.
        const std::size_t needed = period == 1 ? MinEqualRun - 1 : MinRepeatStretch - period;
        std::size_t inARow = 0;
        for (std::size_t at = period; at < head.size(); ++at) {
            inARow = head[at] == head[at - period] ? inARow + 1 : 0;
            if (inARow == needed) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::string FileKindOf(const std::vector<std::uint8_t>& head, bool wholeFile) {
    const TText bytes(head);
    for (const TKindTest test : BinaryKinds) {
        if (const char* kind = test(bytes)) {
            return kind;
        }
    }
    std::string text = TextKind(bytes, wholeFile);
    if (text.empty() && RepeatsItself(bytes)) {
        text = "bloque de bytes repetidos";
    }
    return text;
}
