#pragma once

// The new password once more, before Encrypt: a mistyped password would otherwise be gone with
// the field's text, and the file encrypted under a text nobody knows.

#include <QString>
#include <functional>

class QDialog;
class QLineEdit;
class QWidget;

enum class TConfirmation { Same, Different, Cancelled };

// Asks for password again in a small modal dialog over parent, captioned and lettered as parent
// is: one masked field with the focus, "Aceptar" (also Enter) and "Cancelar" (also Esc and the
// close button). Same when the text typed there is password. The text typed is overwritten and
// its undo history ended when the dialog goes, whatever the answer.
TConfirmation ConfirmPassword(QWidget& parent, const QString& password);

// The seam through which tests answer the dialog, as reports.h's for the boxes: when set, the
// observer is called with the dialog and its field from inside its modal loop, once it is on the
// screen. The program never sets one; an empty function removes it.
using TConfirmationObserver = std::function<void(QDialog& dialog, QLineEdit& field)>;
void SetConfirmationObserver(TConfirmationObserver observer);
