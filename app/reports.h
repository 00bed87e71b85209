#pragma once

#include <QString>
#include <functional>
#include <string>

#include "systemerrors.h"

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

// The title the program goes by: the file name of executablePath (after the last "/"), cut at
// its first ".", with every character after the first in lower case.
QString ApplicationTitle(const QString& executablePath);

// The seam through which tests watch the boxes: when set, the observer is called with each box
// from inside its modal loop, once the box is on the screen, and may inspect and close it. The
// program never sets one; an empty function removes it.
using TReportObserver = std::function<void(QMessageBox& box)>;
void SetReportObserver(TReportObserver observer);
