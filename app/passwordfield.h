#pragma once

#include <QObject>

class QAction;
class QLineEdit;

// What the password field does beyond a masked line edit: it refuses characters without a byte of
// the password's code page (TPasswordValidator) and says so at the field and to a screen reader;
// a toggle inside it, at its end, shows the password in clear text until it is turned off; and
// its text leaves no copy behind when it is cleared.
class TPasswordField : public QObject {
    Q_OBJECT
  public:
    // Takes over field, which stays the form's.
    explicit TPasswordField(QLineEdit& field);

    // Sets the field's text to "00000000000000000000000000000000", then to the empty text, which
    // also ends its undo history, and overwrites the characters it held. The field is then
    // masked again.
    void Clear();
    // Masks the field again: the toggle off.
    void Hide();

    // The toggle: checked while the password shows in clear text.
    QAction* ShowToggle;

  private:
    void Rejected();
    // Gives the field an empty text with room for a long password, so that typing grows the text
    // in place and leaves no shorter copy of it in freed memory.
    void MakeRoom();

    QLineEdit& Field;
};
