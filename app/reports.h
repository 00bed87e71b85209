#pragma once

#include <QString>
#include <functional>
#include <string>

class QMessageBox;
class QWidget;

// The boxes in which the program speaks to the user. The information box, the error report and
// the question are modal QMessageBoxes without a parent, so they are centred on the screen and
// block every window until closed. Every box shows its text as plain text, as it is.

// The information box: caption "Information", information icon, one "OK" button that is the
// default button and also answers Esc. Returns once the box is closed, however it was closed.
void ShowInformation(const QString& message);

// The default error report: error icon, one "OK" button, captioned with the application title
// (not the window's title) and with the text that ErrorReportText makes of message.
void ShowErrorReport(const QString& message);

// The warning of a refused choice of file: warning icon, one "Aceptar" button, over parent (the
// open-file dialog, or the window on which a file was dropped), which stays open beneath it.
void ShowWarning(QWidget* parent, const QString& caption, const QString& message);

// A question: question icon, the buttons "Sí" and "No"; "No" is the default button and also
// answers Esc, so that only a deliberate "Sí" goes on. True for "Sí".
bool AskYesNo(const QString& caption, const QString& question);

// Runs command; an exception that escapes it ends it there and is shown in the error report,
// after which the caller goes on. A file error is shown as FileErrorText makes it. Every handler of
// the window runs through here, so that no exception ever unwinds through Qt's own frames.
void RunReported(const std::function<void()>& command);

// The report of a failure of the file layer: a Spanish lead, then the failure as
// SystemErrorText words it (a common system error in Spanish, any other in the system's words,
// or the layer's own Spanish sentence), as ErrorReportText ends it. By its text alone, as a
// rewrite's result gives it, or by the layer's code and text.
QString FileErrorText(const std::string& systemText);
QString FileErrorText(int code, const std::string& systemText);

// message with a "." appended, unless it is empty or ends in "." or in a character that sorts
// before it (a space, "!", ")", ",", "-", ...).
QString ErrorReportText(const QString& message);

// The title the program goes by: the file name of executablePath (after the last "/"), cut at
// its first ".", with every character after the first in lower case.
QString ApplicationTitle(const QString& executablePath);

// The seam through which tests watch the boxes: when set, the observer is called with each box
// from inside its modal loop, once the box is on the screen, and may inspect and close it. The
// program never sets one; an empty function removes it.
using TReportObserver = std::function<void(QMessageBox& box)>;
void SetReportObserver(TReportObserver observer);
