#pragma once

#include <QString>
#include <QWidget>
#include <string>
#include <string_view>

#include "filecommands.h"
#include "opendialog.h"
#include "sha1.h"
#include "ui_mainform.h"

class QKeyEvent;

// The main window. Its controls come from mainform.ui and keep their designer names; the window
// keeps no data of its own beyond the texts of its fields and the choice in radiohex.
class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT
  public:
    explicit TForm1(QWidget* parent = nullptr);

    TOpenDialog* OpenDialog1;

    // The handlers, bound to their buttons in the constructor.
    void FormCreate();
    void SpeedButton1Click();  // Browse
    void SpeedButton2Click();  // Encrypt
    void SpeedButton3Click();  // Decrypt
    void SpeedButton4Click();  // Create Hash
    void SpeedButton5Click();  // Clear

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool OfferAccelerator(const QString& character);
    // Encrypt and Decrypt: the same steps, apart from the direction and the completion message.
    void CryptCommand(TCipherDirection direction, const QString& completionMessage);
    // Overwrites the password field before it is emptied, so the text does not linger in it.
    void ClearPassword();
};

// The one main window: set at start, valid until the program ends.
extern TForm1* Form1;

// The SHA-1 digest of a single-byte text: one byte per character, no terminator.
void HashString(std::string_view text, TSHA1Digest& digest);

// The SHA-1 digest of the whole content of the file fileName. False when the file cannot be
// opened; the information box has then told the user, and digest is left as it was.
bool HashFile(const std::string& fileName, TSHA1Digest& digest);
