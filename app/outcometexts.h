#pragma once

// How the window and the command line say what became of a file's Encrypt or Decrypt, in the
// same Spanish words: the window in its boxes, the command line after the file's name. Only the
// completion itself is each program's own (the window's fixed texts).

#include <QString>

#include "rewrite.h"

// The message for every outcome but Completed, which is empty: for NotOpened, WrongPassword,
// Cancelled, Changed, OtherVersion, Busy, Damaged and Ambiguous the whole message; for NoRecord
// and the failures, the file error's report followed by what became of the file; for Untrusted,
// the refusal followed by the same. Then RewriteNoticeText.
QString RewriteOutcomeText(const TRewriteResult& result);

// What is said besides any outcome: a sentence for another file's record left as it was, one for
// a record that could not be removed, each after a space; empty when there is neither. The
// message of Completed, each program's own, is followed by it.
QString RewriteNoticeText(const TRewriteResult& result);

// What to do about a file that a command left half rewritten in direction.
QString HalfDoneAdvice(TCipherDirection direction);

// What a file's record says of it, for a command that goes on all the same (Create Hash): the
// half-rewritten file's advice, another process at work on it, a damaged record, another
// version's record.
QString RecordNotice(const TUnfinishedRewrite& file);

// How a file of a list of unfinished operations stands, in brackets: "(a medio encriptar)", ...
QString UnfinishedStateText(const TUnfinishedRewrite& file);
