#pragma once

#include <QObject>

class QAction;
class QLineEdit;

// What a password field does beyond a masked line edit: it refuses characters without a byte of
// the password's code page (TPasswordValidator) and says so at the field and to a screen reader;
// a toggle inside it, at its end, shows the password in clear text until it is turned off; its
// text leaves no copy behind when it is cleared; and whenever the field becomes empty, however
// that happens (Clear, the user's own erasing, an undo), its undo history goes with the text, so
// that neither Ctrl+Z nor the toggle brings a password back.
class TPasswordField : public QObject {
    Q_OBJECT
  public:
    enum class TToggle { Shown, None };
    // Takes over field, which stays its owner's; TToggle::None leaves the toggle out.
    explicit TPasswordField(QLineEdit& field, TToggle toggle = TToggle::Shown);

    // Sets the field's text to "00000000000000000000000000000000", then to the empty text, which
    // also ends its undo history, and overwrites the characters it held. The field is then
    // masked again.
    void Clear();
    // Masks the field again: the toggle off.
    void Hide();

    // The toggle: checked while the password shows in clear text. Without a toggle, an action
    // that is not in the field.
    QAction* ShowToggle;

  private:
    void Rejected();
    // Gives the field an empty text with room for a long password, so that typing grows the text
    // in place and leaves no shorter copy of it in freed memory.
    void MakeRoom();

    QLineEdit& Field;
};

// Clears a password field once: at Now(), or when the guard goes, on every way out of the scope
// that holds it.
class TPasswordClear {
  public:
    explicit TPasswordClear(TPasswordField& field) : Field(field) {}
    ~TPasswordClear() { Now(); }
    TPasswordClear(const TPasswordClear&) = delete;
    TPasswordClear& operator=(const TPasswordClear&) = delete;

    void Now() {
        if (!Done) {
            Done = true;
            Field.Clear();
        }
    }

  private:
    TPasswordField& Field;
    bool Done = false;
};
