#pragma once

// What a file's first bytes say before Encrypt or Decrypt rewrites it under a key: whether the
// file is probably not encrypted, probably encrypted already under that key, or decrypts under
// it to nothing known, so probably under another password. The file format carries no check
// value, so this is the only warning of a mistaken password or of a second Encrypt; the window
// asks before it goes on, the command line refuses unless told to go on. The head is read and
// rewritten in memory only (filehead.h), and judged by its kinds (filekinds.h).

#include <cstdint>
#include <string>

#include "filehead.h"
#include "recordformat.h"
#include "rewrite.h"
#include "sha1.h"
#include "twofish.h"

// Below this length a file is not judged: a head of a few bytes proves nothing either way, and
// magic numbers or text need more bytes than that to be told from chance.
inline constexpr std::int64_t JudgedFileBytes = 64;

enum class TFileVerdict {
    // Nothing speaks against the command (also: a file too short to tell, or not judged at all).
    Plausible,
    // Decrypt: the file as it stands is already of a known kind.
    NotEncrypted,
    // Decrypt: decrypted under the key, the head is of no known kind.
    WrongPassword,
    // Encrypt: the file is of no known kind, and decrypted under the key it is of one.
    AlreadyEncrypted,
};

struct TFileJudgement {
    TFileVerdict Verdict = TFileVerdict::Plausible;
    // The kind the verdict names: the head's as it stands (NotEncrypted), or decrypted under the
    // key (AlreadyEncrypted); empty otherwise.
    std::string Kind;
};

// The verdict on head before direction runs under the context keyed by KeyFileContext, which is
// only read: as it stands, and decrypted under the key in memory.
TFileJudgement JudgeFileHead(const TFileHead& head, const TTwofishContext& keyed,
                             TCipherDirection direction);

// Reads the head of the file at path through options' file layer and judges it. Plausible, with
// nothing read, for a file that has a rewrite record of any kind, since the record decides what
// the command does there (the same command finishes its work, the opposite one undoes it); and
// Plausible for a file that cannot be opened or read, as the command then says why itself.
TFileJudgement JudgeFile(const std::string& path, const TSHA1Digest& key,
                         TCipherDirection direction, const TRewriteOptions& options);

// What the verdict says, in Spanish, as one or two sentences; empty for Plausible. For example
// "El archivo ya es un PDF legible: puede que no esté encriptado."
std::string FileJudgementText(const TFileJudgement& judgement);
