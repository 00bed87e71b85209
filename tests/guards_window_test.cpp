// What the window does before it rewrites a file, so that a mistaken password or a second
// Encrypt never costs one: Encrypt asks for a new password again in a dialog of its own, and both
// commands ask when the file's first bytes speak against them (a wrong password, a file never
// encrypted, a file encrypted already under that password), before any byte is written; "Sí"
// then runs the command exactly as without the question. Every way the password field is emptied
// ends its undo history.

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "layout_reference.h"
#include "passwordconfirmation.h"
#include "progressdialog.h"
#include "rewrite.h"
#include "slow_files.h"
#include "testsupport.h"
#include "window_fixture.h"

namespace {

const QString Encrypted =
    QStringLiteral("Hecho. Archivo encriptado con el mismo nombre deloriginal.");
const QString Decrypted =
    QStringLiteral("Hecho. Archivo desencriptado con el mismo nombre deloriginal.");
const QString Differ = QStringLiteral("Las contraseñas no coinciden. No se ha cambiado nada.");
const QString Cancelled = QStringLiteral("Cancelado. El archivo se ha dejado como estaba.");
const QString WrongPasswordQuestion = QStringLiteral(
    "Con esta contraseña el archivo desencriptado no empieza como ningún tipo de archivo "
    "conocido: puede que la contraseña no sea la correcta. ¿Desencriptar de todos modos?");
const QString NotEncryptedQuestion = QStringLiteral(
    "El archivo ya es un PDF legible: puede que no esté encriptado. ¿Desencriptar de todos "
    "modos?");
const QString AlreadyEncryptedQuestion = QStringLiteral(
    "Con esta contraseña el archivo desencriptado empieza como un PDF: puede que ya esté "
    "encriptado con ella. ¿Encriptar de todos modos?");

// A PDF of one page, as tests/kinds/make-fixtures wrote it.
TBytes Pdf() {
    return ReadBytes(std::filesystem::path(QUARVEL_KINDS_DIR) / "page.pdf");
}

TBytes EncryptedUnder(const std::string& password, const TBytes& plain) {
    return TReferenceLayout(PasswordKey(password)).Encrypt(plain);
}
TBytes DecryptedUnder(const std::string& password, const TBytes& bytes) {
    return TReferenceLayout(PasswordKey(password)).Decrypt(bytes);
}

// Types text into widget key by key, as a keyboard would, whatever the characters.
void Type(QWidget* widget, const QString& text) {
    for (const QChar character : text) {
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(character),
                            Qt::NoModifier);
    }
}

// What the confirmation dialog looked like while it was on the screen.
struct TSeenConfirmation {
    QString Caption;
    QString Label;
    QStringList Buttons;
    QString DefaultButton;
    bool Modal;
    bool Masked;
    bool FieldHasFocus;
    int FieldActions;
    QString Family;
    int PixelSize;
    bool PasswordStillInTheWindow;
};

// Answers the confirmation dialog as a user would: types Typed with the keyboard, then presses
// Key there, or clicks the button captioned Click when one is named. Holds the text typed,
// sharing the field's characters, to see them overwritten.
class TConfirmationWatch {
  public:
    TConfirmationWatch() {
        SetConfirmationObserver([this](QDialog& dialog, QLineEdit& field) {
            QStringList buttons;
            QString defaultButton;
            for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
                buttons << button->text();
                if (button->isDefault()) {
                    defaultButton = button->text();
                }
            }
            const auto* label = dialog.findChild<QLabel*>();
            Seen.push_back({dialog.windowTitle(), label == nullptr ? QString() : label->text(),
                            buttons, defaultButton, dialog.isModal(),
                            field.echoMode() == QLineEdit::Password, dialog.focusWidget() == &field,
                            static_cast<int>(field.actions().size()), field.font().family(),
                            field.font().pixelSize(), !Form1->Edit2->text().isEmpty()});
            Type(&field, Typed);
            Shared = field.text();
            for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
                if (!Click.isEmpty() && button->text() == Click) {
                    QTest::mouseClick(button, Qt::LeftButton);
                    return;
                }
            }
            QTest::keyClick(&field, Key);
        });
    }
    // Back to the fixture's answer: the password field's text.
    ~TConfirmationWatch() {
        SetConfirmationObserver([](QDialog&, QLineEdit& field) {
            field.setText(Form1->Edit2->text());
            QTest::keyClick(&field, Qt::Key_Return);
        });
    }

    QString Typed;
    Qt::Key Key = Qt::Key_Return;
    QString Click;
    std::vector<TSeenConfirmation> Seen;
    QString Shared;
};

// Calls step from the window's thread once a progress dialog is on the screen.
class TProgressShown : public QObject {
  public:
    explicit TProgressShown(std::function<void(TProgressDialog&)> step) : Step(std::move(step)) {
        qApp->installEventFilter(this);
    }
    ~TProgressShown() override { qApp->removeEventFilter(this); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<TProgressDialog*>(watched);
        if (event->type() == QEvent::Show && dialog != nullptr) {
            QTimer::singleShot(0, dialog, [this, dialog] { Step(*dialog); });
        }
        return false;
    }

  private:
    std::function<void(TProgressDialog&)> Step;
};

class GuardsTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        Form->RecordFolder = PathText(Folder / "records");
    }
    QString Write(const char* name, const TBytes& bytes) {
        WriteBytes(Folder / name, bytes);
        return FieldPath(Folder / name);
    }
    static TBytes Read(const QString& path) { return ReadBytes(SystemPath(path)); }
    bool HasRecord(const QString& path) const {
        TRewriteOptions options;
        options.RecordFolder = Form->RecordFolder;
        return UnfinishedRewriteOf(SystemPath(path).string(), options).has_value();
    }
    // Types the password into its field with the keyboard, as a user does.
    void TypePassword(const QString& password) {
        Form->Edit2->setFocus();
        Type(Form->Edit2, password);
        ASSERT_EQ(Form->Edit2->text(), password);
    }
    // The password field holds nothing, and nothing brings its last text back: the toggle on,
    // the field undoes and redoes in full (masked, Qt lets an undo only clear it), and there is
    // nothing to undo or redo.
    void ExpectNothingToBringBack(const std::string& what) {
        EXPECT_EQ(Form->Edit2->text(), QString()) << what;
        Form->PasswordField->ShowToggle->setChecked(true);
        EXPECT_FALSE(Form->Edit2->isUndoAvailable()) << what;
        EXPECT_FALSE(Form->Edit2->isRedoAvailable()) << what;
        Form->Edit2->setFocus();
        QTest::keyClick(Form->Edit2, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(Form->Edit2, Qt::Key_Y, Qt::ControlModifier);
        QTest::keyClick(Form->Edit2, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(Form->Edit2->displayText(), QString()) << what;
        Form->PasswordField->Hide();
    }

    TTempFolder Folder;
};

// --- the confirmation of a new password ------------------------------------------------------

TEST_F(GuardsTest, TheSamePasswordTwiceEncryptsInADialogOfItsOwn) {
    const TBytes plain = Pdf();
    const QString path = Write("carta.pdf", plain);
    Form->Edit1->setText(path);
    TypePassword(QStringLiteral("contraseña"));
    TConfirmationWatch confirmation;
    confirmation.Typed = QStringLiteral("contraseña");
    TReportWatch reports(Qt::Key_Return);

    Form->SpeedButton2->click();

    ASSERT_EQ(confirmation.Seen.size(), 1u);
    const TSeenConfirmation& seen = confirmation.Seen[0];
    EXPECT_EQ(seen.Caption, QStringLiteral("Quarvel 1.0"));
    EXPECT_EQ(seen.Label, QStringLiteral("&Repita la contraseña:"));
    EXPECT_EQ(seen.Buttons, (QStringList{"Aceptar", "Cancelar"}));
    EXPECT_EQ(seen.DefaultButton, QStringLiteral("Aceptar"));
    EXPECT_TRUE(seen.Modal);
    EXPECT_TRUE(seen.Masked);
    EXPECT_TRUE(seen.FieldHasFocus);
    EXPECT_EQ(seen.FieldActions, 0) << "no toggle shows the second password";
    EXPECT_EQ(seen.Family, Form->font().family());
    EXPECT_EQ(seen.PixelSize, 11);
    EXPECT_TRUE(seen.PasswordStillInTheWindow);
    // Exactly Encrypt's bytes, its one box, and the text typed in the dialog overwritten.
    EXPECT_TRUE(SameBytes(Read(path), EncryptedUnder("contrase\xF1"
                                                     "a",
                                                     plain)));
    ASSERT_EQ(reports.Seen.size(), 1u);
    EXPECT_EQ(reports.Seen[0].Text, Encrypted);
    EXPECT_EQ(confirmation.Shared, QString(10, QChar(0)));
    EXPECT_EQ(Form->Edit1->text(), QString());
    ExpectNothingToBringBack("after Encrypt");
}

// A typo in either text, Esc, Cancelar or the dialog's close: no byte changes and no record is
// made; the password field is emptied and has the focus, for the password to be typed anew.
TEST_F(GuardsTest, ADifferingOrCancelledConfirmationChangesNothing) {
    const struct {
        const char* Name;
        QString Typed;
        Qt::Key Key;
        QString Click;
        bool Says;  // the information box says the texts differ
    } cases[] = {
        {"a typo", QStringLiteral("clavr"), Qt::Key_Return, {}, true},
        {"nothing typed", {}, Qt::Key_Return, {}, true},
        {"one more letter", QStringLiteral("claves"), Qt::Key_Enter, {}, true},
        {"Esc", QStringLiteral("clave"), Qt::Key_Escape, {}, false},
        {"Cancelar", QStringLiteral("clave"), Qt::Key_Return, QStringLiteral("Cancelar"), false},
    };
    const TBytes plain = Pdf();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = Write("carta.pdf", plain);
        Form->Edit1->setText(path);
        Form->Edit3->setText(QStringLiteral("0x00"));
        TypePassword(QStringLiteral("clave"));
        TConfirmationWatch confirmation;
        confirmation.Typed = c.Typed;
        confirmation.Key = c.Key;
        confirmation.Click = c.Click;
        TReportWatch reports;

        Form->SpeedButton2->click();

        ASSERT_EQ(confirmation.Seen.size(), 1u);
        EXPECT_TRUE(SameBytes(Read(path), plain));
        EXPECT_FALSE(HasRecord(path));
        if (c.Says) {
            ASSERT_EQ(reports.Seen.size(), 1u);
            EXPECT_EQ(reports.Seen[0].Text, Differ);
            EXPECT_EQ(reports.Seen[0].Caption, QStringLiteral("Information"));
        } else {
            EXPECT_TRUE(reports.Seen.empty());
        }
        EXPECT_EQ(confirmation.Shared, QString(c.Typed.size(), QChar(0)));
        EXPECT_EQ(Form->Edit1->text(), path);
        EXPECT_EQ(Form->Edit3->text(), QStringLiteral("0x00"));
        EXPECT_EQ(Form->focusWidget(), Form->Edit2);
        ExpectNothingToBringBack(c.Name);
    }
}

// The empty-password question comes first, and its "Sí" is the confirmation; Decrypt asks for
// no confirmation at all.
TEST_F(GuardsTest, OnlyANewPasswordThatIsNotEmptyIsConfirmed) {
    const TBytes plain = Pdf();
    const QString path = Write("carta.pdf", plain);
    TConfirmationWatch confirmation;
    confirmation.Key = Qt::Key_Escape;
    {
        // Empty, "No": nothing else is asked.
        Form->Edit1->setText(path);
        TReportWatch reports(Qt::Key_Return);
        Form->SpeedButton2->click();
        ASSERT_EQ(reports.Seen.size(), 1u);
        EXPECT_TRUE(reports.Seen[0].Text.startsWith(QStringLiteral("No ha escrito ninguna")));
        EXPECT_TRUE(confirmation.Seen.empty());
        EXPECT_TRUE(SameBytes(Read(path), plain));
    }
    {
        // Empty, "Sí": Encrypt under the empty password at once.
        TReportWatch reports(Qt::Key_Return);
        reports.Press = QStringLiteral("Sí");
        Form->SpeedButton2->click();
        EXPECT_TRUE(confirmation.Seen.empty());
        ASSERT_EQ(reports.Seen.size(), 2u);
        EXPECT_EQ(reports.Seen[1].Text, Encrypted);
        EXPECT_TRUE(SameBytes(Read(path), EncryptedUnder("", plain)));
    }
    {
        Form->Edit1->setText(path);
        TypePassword(QStringLiteral("clave"));
        TReportWatch reports(Qt::Key_Return);
        reports.Press = QStringLiteral("Sí");
        Form->SpeedButton3->click();
        EXPECT_TRUE(confirmation.Seen.empty());
        ASSERT_FALSE(reports.Seen.empty());
        EXPECT_EQ(reports.Seen.back().Text, Decrypted);
        EXPECT_TRUE(SameBytes(Read(path), DecryptedUnder("clave", EncryptedUnder("", plain))));
    }
}

// --- what the file's first bytes say -----------------------------------------------------------

// Each mistake is asked about once the password field is empty and before any byte is written,
// with "No" the default; "No" (Enter or Esc) leaves the file and makes no record, "Sí" runs the
// command to exactly the bytes it writes without the question.
TEST_F(GuardsTest, AFileWhoseFirstBytesSpeakAgainstTheCommandIsAskedAbout) {
    const TBytes pdf = Pdf();
    const TBytes encryptedPdf = EncryptedUnder("clave", pdf);
    const struct {
        const char* Name;
        bool Encrypt;
        TBytes Before;
        QString Password;
        QString Question;
        TBytes AfterYes;
    } cases[] = {
        {"a wrong password on an encrypted PDF", false, encryptedPdf, QStringLiteral("otra"),
         WrongPasswordQuestion, DecryptedUnder("otra", encryptedPdf)},
        {"Decrypt of a PDF never encrypted", false, pdf, QStringLiteral("clave"),
         NotEncryptedQuestion, DecryptedUnder("clave", pdf)},
        {"Encrypt of a PDF encrypted already under the password", true, encryptedPdf,
         QStringLiteral("clave"), AlreadyEncryptedQuestion, EncryptedUnder("clave", encryptedPdf)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QToolButton* command = c.Encrypt ? Form->SpeedButton2 : Form->SpeedButton3;
        const QString path = Write("documento.pdf", c.Before);
        for (const Qt::Key no : {Qt::Key_Return, Qt::Key_Escape}) {
            Form->Edit1->setText(path);
            TypePassword(c.Password);
            TReportWatch reports(no);
            bool untouchedAtTheQuestion = false;
            QString passwordAtTheQuestion = QStringLiteral("not seen");
            reports.OnShown = [&] {
                untouchedAtTheQuestion = SameBytes(Read(path), c.Before) && !HasRecord(path);
                passwordAtTheQuestion = Form->Edit2->text();
            };

            command->click();

            ASSERT_EQ(reports.Seen.size(), 1u);
            const TSeenBox& question = reports.Seen[0];
            EXPECT_EQ(question.Text, c.Question);
            EXPECT_EQ(question.Caption, QStringLiteral("Quarvel 1.0"));
            EXPECT_EQ(question.Icon, QMessageBox::Question);
            EXPECT_EQ(question.Buttons, (QStringList{"Sí", "No"}));
            EXPECT_EQ(question.DefaultButton, QStringLiteral("No"));
            EXPECT_EQ(question.EscapeButton, QStringLiteral("No"));
            EXPECT_TRUE(untouchedAtTheQuestion);
            EXPECT_EQ(passwordAtTheQuestion, QString());
            EXPECT_TRUE(SameBytes(Read(path), c.Before));
            EXPECT_FALSE(HasRecord(path));
            EXPECT_EQ(Form->Edit1->text(), path);
            EXPECT_EQ(Form->focusWidget(), Form->Edit2);
            ExpectNothingToBringBack(c.Name);
        }

        Form->Edit1->setText(path);
        TypePassword(c.Password);
        TReportWatch reports(Qt::Key_Return);
        reports.Press = QStringLiteral("Sí");
        command->click();
        ASSERT_EQ(reports.Seen.size(), 2u);
        EXPECT_EQ(reports.Seen[0].Text, c.Question);
        EXPECT_EQ(reports.Seen[1].Text, c.Encrypt ? Encrypted : Decrypted);
        EXPECT_TRUE(SameBytes(Read(path), c.AfterYes));
        EXPECT_FALSE(HasRecord(path));
        EXPECT_EQ(Form->Edit1->text(), QString());
        EXPECT_EQ(Form->focusWidget(), Form->Edit1);
    }
}

// The right password on a file of a known kind, Encrypt of a file of no known kind, and a file
// too short to tell: the command runs as it always did, with its one box.
TEST_F(GuardsTest, NothingIsAskedWhereTheFirstBytesSayNothingAgainstTheCommand) {
    const TBytes pdf = Pdf();
    const TBytes random = RandomBytes(5000, 24);
    const TBytes shortRandom = RandomBytes(63, 24);
    const struct {
        const char* Name;
        bool Encrypt;
        TBytes Before;
        TBytes After;
    } cases[] = {
        {"Decrypt of an encrypted PDF", false, EncryptedUnder("clave", pdf), pdf},
        {"Encrypt of a PDF", true, pdf, EncryptedUnder("clave", pdf)},
        {"Encrypt of bytes of no known kind", true, random, EncryptedUnder("clave", random)},
        {"Decrypt of 63 bytes of no known kind", false, shortRandom,
         DecryptedUnder("clave", shortRandom)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = Write("archivo.bin", c.Before);
        Form->Edit1->setText(path);
        TypePassword(QStringLiteral("clave"));
        TReportWatch reports(Qt::Key_Return);
        (c.Encrypt ? Form->SpeedButton2 : Form->SpeedButton3)->click();
        ASSERT_EQ(reports.Seen.size(), 1u);
        EXPECT_EQ(reports.Seen[0].Text, c.Encrypt ? Encrypted : Decrypted);
        EXPECT_TRUE(SameBytes(Read(path), c.After));
    }
}

// Cancelar while the first bytes are read ends the command there, as a cancel does: no question,
// the file as it was.
TEST_F(GuardsTest, CancelWhileTheFirstBytesAreReadAsksNothing) {
    const TBytes pdf = Pdf();
    const QString path = Write("documento.pdf", pdf);
    TSlowFileSystem slow;
    slow.Target = SystemPath(path).string();
    slow.Hold(0);
    Form->Files = &slow;
    Form->ProgressDelay = std::chrono::milliseconds(0);
    Form->Edit1->setText(path);
    TypePassword(QStringLiteral("clave"));
    int shown = 0;
    TProgressShown progress([&](TProgressDialog& dialog) {
        ++shown;
        EXPECT_EQ(dialog.Caption->text(), QStringLiteral("Desencriptando documento.pdf"));
        QTest::mouseClick(dialog.CancelButton, Qt::LeftButton);
        slow.Release();
    });
    TReportWatch reports;

    Form->SpeedButton3->click();

    EXPECT_EQ(shown, 1);
    ASSERT_EQ(reports.Seen.size(), 1u);
    EXPECT_EQ(reports.Seen[0].Text, Cancelled);
    EXPECT_TRUE(SameBytes(Read(path), pdf));
    EXPECT_FALSE(HasRecord(path));
    ExpectNothingToBringBack("after the cancel");
    Form->Files = &PlatformFileSystem();
}

// --- the password field's undo history ----------------------------------------------------------

// However the field is emptied, what it held is gone from its undo history too.
TEST_F(GuardsTest, EveryWayOfEmptyingThePasswordFieldEndsItsUndoHistory) {
    const QString path = Write("carta.pdf", Pdf());
    const struct {
        const char* Name;
        std::function<void()> Empty;
    } cases[] = {
        {"Limpiar", [&] { QTest::mouseClick(Form->SpeedButton5, Qt::LeftButton); }},
        {"Backspace, character by character",
         [&] {
             for (int i = 0; i < 7; ++i) {
                 QTest::keyClick(Form->Edit2, Qt::Key_Backspace);
             }
         }},
        {"everything selected, then Delete",
         [&] {
             QTest::keyClick(Form->Edit2, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(Form->Edit2, Qt::Key_Delete);
         }},
        {"undone to nothing",
         [&] {
             for (int i = 0; i < 7; ++i) {
                 QTest::keyClick(Form->Edit2, Qt::Key_Z, Qt::ControlModifier);
             }
         }},
        {"the empty-password question's No",
         [&] {
             QTest::keyClick(Form->Edit2, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(Form->Edit2, Qt::Key_Backspace);
             Form->Edit1->setText(path);
             TReportWatch reports(Qt::Key_Escape);
             Form->SpeedButton2->click();
             EXPECT_EQ(reports.Seen.size(), 1u);
         }},
        {"the confirmation's Cancelar",
         [&] {
             Form->Edit1->setText(path);
             TConfirmationWatch confirmation;
             confirmation.Click = QStringLiteral("Cancelar");
             TReportWatch reports;
             Form->SpeedButton2->click();
             EXPECT_EQ(confirmation.Seen.size(), 1u);
             EXPECT_TRUE(reports.Seen.empty());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Typed, the field has a history like any other.
        TypePassword(QStringLiteral("secreto"));
        ASSERT_TRUE(Form->Edit2->isUndoAvailable());
        c.Empty();
        ExpectNothingToBringBack(c.Name);
    }
    EXPECT_TRUE(SameBytes(Read(path), Pdf()));
}

}  // namespace
