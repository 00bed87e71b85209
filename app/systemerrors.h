#pragma once

#include <QString>
#include <string>

// The words in which the program names a failure of the system. The common ones are said in
// Spanish whatever language the system speaks, as the sentences around them are Spanish; the
// rest keep the system's own words. Plain functions, for the window and the command line alike.

// The Spanish text of a system error code (errno on POSIX, GetLastError on Windows) of one of
// the common kinds: no such file or folder, permission denied, no space left, a read-only file
// system, an input/output error, a busy file or device, and on Windows a file that another
// program holds (open without sharing, or locked). Empty for every other code.
QString SpanishSystemError(int code);

// What to show of a failure of the file layer given as its code and the system's text of it:
// the Spanish text of the code where there is one, else the text as it is.
QString SystemErrorText(int code, const std::string& systemText);

// The same for a failure known only by its text, as a rewrite's result carries it: where the text
// is the system's own description of one of the common codes (TFileError::FromCode), that code's
// Spanish text; any other text (another error, the file layer's own sentence) as it is.
QString SystemErrorText(const std::string& systemText);

// The report of a failure of the file layer: a Spanish lead, then the failure as
// SystemErrorText words it (a common system error in Spanish, any other in the system's words,
// or the layer's own Spanish sentence), as ErrorReportText ends it. By its text alone, as a
// rewrite's result gives it, or by the layer's code and text.
QString FileErrorText(const std::string& systemText);
QString FileErrorText(int code, const std::string& systemText);

// message with a "." appended, unless it is empty or ends in "." or in a character that sorts
// before it (a space, "!", ")", ",", "-", ...).
QString ErrorReportText(const QString& message);
