#include <gtest/gtest.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTranslator>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "mainform.h"
#include "opendialog.h"
#include "reports.h"
#include "systemerrors.h"
#include "testsupport.h"
#include "window_fixture.h"

namespace {

// Calls step with every modal dialog that is shown while it lives (the open-file dialog and the
// warnings it raises), from inside that dialog's own event loop. Step closes the dialog.
class TDialogWatch : public QObject {
  public:
    explicit TDialogWatch(std::function<void(QDialog&)> step) : Step(std::move(step)) {
        qApp->installEventFilter(this);
    }
    int Shown = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (event->type() == QEvent::Show && dialog != nullptr && dialog->isModal()) {
            ++Shown;
            QTimer::singleShot(0, dialog, [this, dialog] {
                Step(*dialog);
                // A step that stopped on a failed assertion must not leave the test hanging.
                if (dialog->isVisible()) {
                    ADD_FAILURE() << "the dialog was left open";
                    dialog->reject();
                }
            });
        }
        return false;
    }

  private:
    std::function<void(QDialog&)> Step;
};

// Types path into the open-file dialog's name field and presses its Open button.
void ChooseInDialog(QDialog& dialog, const QString& path) {
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // As for a user, the name field has the focus while a name is entered. The offscreen
    // platform has no window manager to give the input back to the dialog after a warning.
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    name->setFocus();
    // Set rather than typed: typing opens the name completer's popup, which would take the click.
    name->setText(path);
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    QPushButton* open = buttons->button(QDialogButtonBox::Open);
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(open->isEnabled()) << path.toStdString();
    QTest::mouseClick(open, Qt::LeftButton);
}

QString WriteFile(const QString& path) {
    WriteBytes(SystemPath(path), {'a', 'b', 'c'});
    return path;
}

TEST_F(WindowTest, StartsEmptyWithHexadecimalChosenAndTheFocusInTheFileField) {
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Quarvel 1.0"));
    EXPECT_TRUE(Form->Edit1->text().isEmpty());
    EXPECT_TRUE(Form->Edit2->text().isEmpty());
    EXPECT_TRUE(Form->Edit3->text().isEmpty());
    EXPECT_TRUE(Form->radiohexHex->isChecked());
    EXPECT_EQ(Form->radiohex->ItemIndex(), 0);
    EXPECT_EQ(QApplication::focusWidget(), Form->Edit1);
    EXPECT_EQ(Form->OpenDialog1->InitialDir, DocumentsFolder());
    EXPECT_TRUE(Form->OpenDialog1->FileName.isEmpty());

    const QFontInfo font(Form->font());
    EXPECT_EQ(font.family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(font.pixelSize(), 11);

    const QImage icon(QStringLiteral(":/MAINICON"));
    EXPECT_EQ(icon.size(), QSize(32, 32));
    EXPECT_EQ(icon.format(), QImage::Format_Indexed8);
    EXPECT_FALSE(Form->windowIcon().isNull());
}

TEST_F(WindowTest, ControlsSitWhereTheLayoutPutsThemAndTheirCaptionsFit) {
    const struct {
        const char* Name;
        QRect Geometry;
        const char* Caption;
    } controls[] = {
        {"Label1", {8, 48, 57, 13}, "&Contraseña:"},
        {"Label2", {14, 16, 39, 13}, "&Archivo:"},
        {"Label3", {12, 93, 28, 13}, "Hash:"},
        {"SpeedButton1", {368, 8, 73, 33}, "&Buscar..."},
        {"SpeedButton2", {368, 48, 73, 33}, "&Encriptar"},
        {"SpeedButton3", {368, 88, 73, 33}, "&Desencriptar"},
        {"SpeedButton4", {200, 128, 73, 33}, "Crear &Hash"},
        {"SpeedButton5", {280, 128, 73, 33}, "Limpiar"},
        {"Label4", {392, 128, 45, 13}, "v4l3k0r7"},
        {"Label5", {392, 144, 42, 13}, "09.07.08"},
        {"Edit1", {71, 12, 282, 21}, ""},
        {"Edit2", {71, 42, 282, 21}, ""},
        {"Edit3", {71, 88, 282, 21}, ""},
        {"radiohex", {9, 118, 184, 42}, "Mostrar hash en:"},
    };
    for (const auto& control : controls) {
        SCOPED_TRACE(control.Name);
        auto* widget = Form->findChild<QWidget*>(QString::fromLatin1(control.Name));
        ASSERT_NE(widget, nullptr);
        const QString caption = QString::fromUtf8(control.Caption);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // Labels keep their corner and take the size of their text, which in the
            // metric-compatible font is close to the size it had in the original one.
            EXPECT_EQ(label->text(), caption);
            EXPECT_EQ(label->pos(), control.Geometry.topLeft());
            EXPECT_EQ(label->size(), label->sizeHint());
            EXPECT_NEAR(label->width(), control.Geometry.width(), 4);
            EXPECT_NEAR(label->height(), control.Geometry.height(), 1);
        } else {
            EXPECT_EQ(widget->geometry(), control.Geometry);
        }
        if (auto* button = qobject_cast<QToolButton*>(widget)) {
            EXPECT_EQ(button->text(), caption);
            EXPECT_TRUE(button->autoRaise());
            EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
            EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextOnly);
            EXPECT_TRUE(button->icon().isNull());
            // The caption fits inside the raised border that the button shows under the mouse.
            const int border = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
            EXPECT_LE(
                button->fontMetrics().horizontalAdvance(QString(caption).remove(u'&')) + 2 * border,
                button->width());
        }
        EXPECT_TRUE(widget->toolTip().isEmpty());
    }
    // The captions of the fields end before the fields begin.
    for (QLabel* label : {Form->Label1, Form->Label2, Form->Label3}) {
        EXPECT_LT(label->geometry().right(), Form->Edit1->x()) << label->text().toStdString();
    }
    EXPECT_FALSE(Form->Label4->isEnabled());
    EXPECT_FALSE(Form->Label5->isEnabled());
    EXPECT_EQ(Form->Label1->buddy(), Form->Edit2);
    EXPECT_EQ(Form->radiohex->title(), QStringLiteral("Mostrar hash en:"));

    // The two radio items side by side inside the group, each wide enough for its caption.
    EXPECT_EQ(Form->radiohexHex->text(), QStringLiteral("&Hexadecimal"));
    EXPECT_EQ(Form->radiohexBase64->text(), QStringLiteral("Base&64"));
    EXPECT_EQ(Form->radiohexHex->y(), Form->radiohexBase64->y());
    EXPECT_LE(Form->radiohexHex->geometry().right(), Form->radiohexBase64->x());
    EXPECT_LE(Form->radiohexBase64->geometry().right(), Form->radiohex->width());
    EXPECT_LE(Form->radiohexHex->geometry().bottom(), Form->radiohex->height());
    for (QRadioButton* item : {Form->radiohexHex, Form->radiohexBase64}) {
        EXPECT_LE(item->sizeHint().width(), item->width()) << item->text().toStdString();
    }

    EXPECT_EQ(Form->Edit2->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(Form->Edit3->isReadOnly());
}

TEST_F(WindowTest, HasAFixedSizeAtItsStoredPositionAndNoMaximiseButton) {
    // The stored position is the frame's; the client area is 451 x 168 inside it.
    EXPECT_EQ(Form->frameGeometry().topLeft(), QPoint(243, 134));
    EXPECT_EQ(Form->size(), QSize(451, 168));
    EXPECT_EQ(Form->minimumSize(), QSize(451, 168));
    EXPECT_EQ(Form->maximumSize(), QSize(451, 168));
    const Qt::WindowFlags flags = Form->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);

    Form->resize(800, 600);
    EXPECT_EQ(Form->size(), QSize(451, 168));
    Form->showMaximized();
    EXPECT_EQ(Form->size(), QSize(451, 168));
}

TEST_F(WindowTest, TabWalksTheFieldsThenTheRadioGroup) {
    const std::vector<QWidget*> order = {Form->Edit2, Form->Edit3, Form->radiohexHex, Form->Edit1};
    for (QWidget* expected : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected) << expected->objectName().toStdString();
    }
}

// Where a key is pressed from: with Alt in a field, or alone on an item of the radio group.
struct TKeyOrigin {
    const char* Name;
    QWidget* (*Focus)(TForm1& form);
    Qt::KeyboardModifiers Modifiers;
};

void PrintTo(const TKeyOrigin& origin, std::ostream* out) {
    *out << origin.Name;
}

class AcceleratorTest : public WindowTest, public ::testing::WithParamInterface<TKeyOrigin> {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        for (QToolButton* button : Buttons()) {
            QObject::connect(button, &QToolButton::clicked, button,
                             [this, button] { Clicked.push_back(button); });
        }
    }
    void Press(char key) {
        QWidget* const origin = GetParam().Focus(*Form);
        origin->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), origin);
        Clicked.clear();
        QTest::keyClick(origin, key, GetParam().Modifiers);
    }
    // A key that clicks a flat button clicks it at once, while the key is handled, so that its
    // command waits for nothing.
    void ExpectClickOf(QToolButton* clicked) {
        EXPECT_EQ(Clicked, std::vector<QToolButton*>{clicked});
        ExpectNoButtonDown();
    }
    void ExpectNoButtonPressed() {
        EXPECT_TRUE(Clicked.empty());
        ExpectNoButtonDown();
    }
    void ExpectNoButtonDown() {
        for (QToolButton* button : Buttons()) {
            EXPECT_FALSE(button->isDown()) << button->objectName().toStdString();
        }
    }
    std::vector<QToolButton*> Clicked;
};

TEST_P(AcceleratorTest, CMovesTheFocusToThePasswordField) {
    Press('c');
    EXPECT_EQ(QApplication::focusWidget(), Form->Edit2);
    ExpectNoButtonPressed();
}

TEST_P(AcceleratorTest, AMovesTheFocusToTheFileField) {
    Press('a');
    EXPECT_EQ(QApplication::focusWidget(), Form->Edit1);
    ExpectNoButtonPressed();
}

TEST_P(AcceleratorTest, BRunsBrowse) {
    Form->Edit1->setText(QStringLiteral("typed"));
    TDialogWatch watch([](QDialog& dialog) { dialog.reject(); });
    Press('b');
    EXPECT_EQ(watch.Shown, 1);
    ExpectClickOf(Form->SpeedButton1);
    EXPECT_EQ(Form->Edit1->text(), QStringLiteral("typed"));
}

TEST_P(AcceleratorTest, EAndDRunEncryptAndDecrypt) {
    Press('e');
    ExpectClickOf(Form->SpeedButton2);
    Press('d');
    ExpectClickOf(Form->SpeedButton3);
}

TEST_P(AcceleratorTest, HRunsCreateHashAndLeavesTheRadioChoice) {
    Form->radiohexBase64->click();
    QSignalSpy toggles(Form->radiohexHex, &QRadioButton::toggled);
    Press('h');
    ExpectClickOf(Form->SpeedButton4);
    EXPECT_EQ(toggles.count(), 0);
    EXPECT_EQ(Form->radiohex->ItemIndex(), 1);
}

TEST_P(AcceleratorTest, SixFocusesAndSelectsBase64) {
    Press('6');
    EXPECT_EQ(QApplication::focusWidget(), Form->radiohexBase64);
    ExpectNoButtonPressed();
    if (!Form->radiohexBase64->isChecked()) {
        QSignalSpy spy(Form->radiohexBase64, &QRadioButton::toggled);
        ASSERT_TRUE(spy.wait());
    }
    EXPECT_EQ(Form->radiohex->ItemIndex(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AcceleratorTest,
    ::testing::Values(
        TKeyOrigin{"AltInTheHashField", [](TForm1& f) -> QWidget* { return f.Edit3; },
                   Qt::AltModifier},
        TKeyOrigin{"AltOnHexadecimal", [](TForm1& f) -> QWidget* { return f.radiohexHex; },
                   Qt::AltModifier},
        // With Shift too, the accelerator acts: a capital letter is not typed instead.
        TKeyOrigin{"AltShiftInTheFileField", [](TForm1& f) -> QWidget* { return f.Edit1; },
                   Qt::AltModifier | Qt::ShiftModifier},
        TKeyOrigin{"AltShiftInThePasswordField", [](TForm1& f) -> QWidget* { return f.Edit2; },
                   Qt::AltModifier | Qt::ShiftModifier},
        TKeyOrigin{"AltShiftOnBase64", [](TForm1& f) -> QWidget* { return f.radiohexBase64; },
                   Qt::AltModifier | Qt::ShiftModifier},
        TKeyOrigin{"AloneOnHexadecimal", [](TForm1& f) -> QWidget* { return f.radiohexHex; },
                   Qt::NoModifier},
        TKeyOrigin{"AloneOnBase64", [](TForm1& f) -> QWidget* { return f.radiohexBase64; },
                   Qt::NoModifier}),
    [](const ::testing::TestParamInfo<TKeyOrigin>& info) { return info.param.Name; });

// QTest::keyClicks knows only ASCII; this types any character of the BMP.
void Type(QWidget* widget, const QString& text) {
    for (const QChar character : text) {
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(character),
                            Qt::NoModifier);
    }
}

TEST_F(WindowTest, PlainCharactersInAFieldAreTypedNotAccelerators) {
    QTest::keyClicks(Form->Edit1, QStringLiteral("cabedh6"));
    EXPECT_EQ(Form->Edit1->text(), QStringLiteral("cabedh6"));
    EXPECT_EQ(QApplication::focusWidget(), Form->Edit1);
    for (QToolButton* button : Buttons()) {
        EXPECT_FALSE(button->isDown()) << button->objectName().toStdString();
    }
    EXPECT_EQ(Form->radiohex->ItemIndex(), 0);
}

TEST_F(WindowTest, PasswordFieldTakesOnlyWindows1252Characters) {
    Type(Form->Edit2, QString::fromUtf8("añ€"));
    EXPECT_EQ(Form->Edit2->text(), QString::fromUtf8("añ€"));
    EXPECT_NE(Form->Edit2->displayText(), Form->Edit2->text());

    Type(Form->Edit2, QString::fromUtf8("Ω"));
    EXPECT_EQ(Form->Edit2->text(), QString::fromUtf8("añ€"));

    QApplication::clipboard()->setText(QString::fromUtf8("bΩc"));
    Form->Edit2->paste();
    EXPECT_EQ(Form->Edit2->text(), QString::fromUtf8("añ€"));
    QApplication::clipboard()->setText(QString::fromUtf8("“b”"));
    Form->Edit2->paste();
    EXPECT_EQ(Form->Edit2->text(), QString::fromUtf8("añ€“b”"));
}

// The field's text grows in place as a password is typed, so that no shorter copy of it is left
// in freed memory on the way.
TEST_F(WindowTest, ThePasswordFieldHasRoomForWhatIsTyped) {
    Form->Edit2->setFocus();
    QTest::keyClick(Form->Edit2, 'a');
    const QChar* const buffer = Form->Edit2->text().constData();
    QTest::keyClicks(Form->Edit2, QString(200, u'b'));
    EXPECT_EQ(Form->Edit2->text().size(), 201);
    EXPECT_EQ(Form->Edit2->text().constData(), buffer);
}

TEST_F(WindowTest, HashFieldCanBeCopiedButNotTyped) {
    Form->Edit3->setText(QStringLiteral("0xDA39"));
    Form->Edit3->setFocus();
    QTest::keyClicks(Form->Edit3, QStringLiteral("zz"));
    EXPECT_EQ(Form->Edit3->text(), QStringLiteral("0xDA39"));
    Form->Edit3->selectAll();
    Form->Edit3->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("0xDA39"));
}

class BrowseTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        Form->Edit1->setText(QStringLiteral("typed path"));
        Form->Edit2->setText(QStringLiteral("password"));
        Form->Edit3->setText(QStringLiteral("0x00"));
        Form->Edit2->setFocus();
    }
    // Clicks Browse; returns once the dialog is closed and the window has the input again.
    void Browse() {
        QTest::mouseClick(Form->SpeedButton1, Qt::LeftButton);
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    }
    void ExpectOnlyFileFieldIs(const QString& text) {
        EXPECT_EQ(Form->Edit1->text(), text);
        EXPECT_EQ(Form->Edit2->text(), QStringLiteral("password"));
        EXPECT_EQ(Form->Edit3->text(), QStringLiteral("0x00"));
        EXPECT_EQ(Form->focusWidget(), Form->Edit2);
    }
    TTempFolder Folder;
};

TEST_F(BrowseTest, ConfirmingReplacesTheFileFieldAndTheNextBrowseProposesIt) {
    const QString first = WriteFile(FieldPath(Folder / "first.bin"));
    TDialogWatch watch([&](QDialog& dialog) {
        auto& files = static_cast<QFileDialog&>(dialog);
        EXPECT_EQ(files.windowTitle(), QStringLiteral("Open"));
        EXPECT_EQ(files.fileMode(), QFileDialog::ExistingFile);
        EXPECT_TRUE(files.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_TRUE(files.isSizeGripEnabled());
        if (watch.Shown == 1) {
            EXPECT_EQ(files.directory().absolutePath() + u'/', DocumentsFolder());
            ChooseInDialog(dialog, first);
        } else {
            // The dialog's own paths are Qt's, with "/".
            EXPECT_EQ(files.selectedFiles(), QStringList{QDir::fromNativeSeparators(first)});
            EXPECT_EQ(files.directory().absolutePath(),
                      QDir::fromNativeSeparators(FieldPath(Folder.Path())));
            dialog.reject();
        }
    });
    Browse();
    ExpectOnlyFileFieldIs(first);

    Form->Edit1->setText(QStringLiteral("typed again"));
    Browse();
    EXPECT_EQ(watch.Shown, 2);
    ExpectOnlyFileFieldIs(QStringLiteral("typed again"));
    EXPECT_EQ(Form->OpenDialog1->FileName, first);
}

#ifndef _WIN32
// Sets an environment variable while it lives, and restores what it was.
class TEnvironmentVariable {
  public:
    TEnvironmentVariable(const char* name, const QByteArray& value)
        : Name(name), Was(qgetenv(name)), WasSet(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~TEnvironmentVariable() {
        if (WasSet) {
            qputenv(Name, Was);
        } else {
            qunsetenv(Name);
        }
    }
    TEnvironmentVariable(const TEnvironmentVariable&) = delete;
    TEnvironmentVariable& operator=(const TEnvironmentVariable&) = delete;

  private:
    const char* Name;
    QByteArray Was;
    bool WasSet;
};

// Before any file is chosen, Browse starts in the user's Documents as the desktop names it, and
// in the home folder where that folder does not exist; never in the program's own folder.
TEST_F(BrowseTest, StartsInTheUsersDocumentsOrElseInTheHomeFolder) {
    const QString home = FieldPath(Folder.Path());
    const TEnvironmentVariable homeVariable("HOME", QFile::encodeName(home));
    const TEnvironmentVariable config("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
    ASSERT_TRUE(QDir(home).mkpath(QStringLiteral(".config")));
    const auto userDirs = [&](const char* line) {
        QFile file(home + QStringLiteral("/.config/user-dirs.dirs"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(line);
    };
    EXPECT_EQ(DocumentsFolder(), home + u'/');
    ASSERT_TRUE(QDir(home).mkdir(QStringLiteral("Documents")));
    EXPECT_EQ(DocumentsFolder(), home + QStringLiteral("/Documents/"));
    // A Spanish desktop's folder, named by xdg-user-dirs; missing, then made.
    userDirs("XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n");
    EXPECT_EQ(DocumentsFolder(), home + u'/');
    ASSERT_TRUE(QDir(home).mkdir(QStringLiteral("Documentos")));
    EXPECT_EQ(DocumentsFolder(), home + QStringLiteral("/Documentos/"));

    // The window takes it when it is made (FormCreate), and the dialog opens there.
    Form->FormCreate();
    Form->Edit1->clear();
    QString shown;
    TDialogWatch watch([&](QDialog& dialog) {
        shown = static_cast<QFileDialog&>(dialog).directory().absolutePath();
        dialog.reject();
    });
    Browse();
    EXPECT_EQ(shown, home + QStringLiteral("/Documentos"));
}
#endif

TEST_F(BrowseTest, CancellingChangesNothing) {
    TDialogWatch watch([](QDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); });
    Browse();
    EXPECT_EQ(watch.Shown, 1);
    ExpectOnlyFileFieldIs(QStringLiteral("typed path"));
    EXPECT_TRUE(Form->OpenDialog1->FileName.isEmpty());
}

TEST_F(BrowseTest, RefusesAFileThatCannotBeRewrittenAndStaysOpen) {
    const QString readOnly = WriteFile(FieldPath(Folder / "read-only.bin"));
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadUser));
    const QString lockedFolder = FieldPath(Folder / "locked");
    ASSERT_TRUE(QDir().mkdir(lockedFolder));
    const QString inLockedFolder = WriteFile(lockedFolder + QStringLiteral("/inside.bin"));
    ASSERT_TRUE(QFile::setPermissions(
        lockedFolder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser | QFile::ExeUser));
    const QString missing = FieldPath(Folder / "missing.bin");

    QStringList warnings;
    TDialogWatch watch([&](QDialog& dialog) {
        if (auto* warning = qobject_cast<QMessageBox*>(&dialog)) {
            warnings << warning->text();
            EXPECT_TRUE(Form->OpenDialog1->isVisible());
            warning->accept();
            return;
        }
#ifdef _WIN32
        // A folder's write protection is its access list there, which Wine does not keep:
        // only the read-only file is offered.
        for (const QString& path : {readOnly}) {
#else
        for (const QString& path : {readOnly, inLockedFolder}) {
#endif
            ChooseInDialog(dialog, path);
            EXPECT_TRUE(dialog.isVisible()) << path.toStdString();
        }
        // A missing name: QFileDialog's own warning.
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // Typing in the name field deselects the list's files only while the field has the
        // keyboard focus, which a dialog under Wine without a window manager never gets.
        dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"))->clearSelection();
        name->setText(missing);
        QTest::keyClick(name, Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible());
        dialog.reject();
    });
    Browse();
#ifdef _WIN32
    ASSERT_EQ(warnings.size(), 2) << warnings.join(u'|').toStdString();
#else
    ASSERT_EQ(warnings.size(), 3) << warnings.join(u'|').toStdString();
    EXPECT_TRUE(warnings[1].startsWith(inLockedFolder)) << warnings[1].toStdString();
    EXPECT_TRUE(warnings[1].contains(QStringLiteral("carpeta protegida contra escritura")));
#endif
    EXPECT_TRUE(warnings[0].startsWith(readOnly)) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("de solo lectura")));
    EXPECT_TRUE(warnings.back().contains(QStringLiteral("not found")))
        << warnings.back().toStdString();
    ExpectOnlyFileFieldIs(QStringLiteral("typed path"));

    QFile::setPermissions(lockedFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Alt with a character that no control owns types nothing, wherever the focus is: a slip next to
// Alt+E must not add an unseen character to the password.
TEST_F(WindowTest, AltWithAKeyNoControlOwnsTypesNothing) {
    const struct {
        char Key;
        Qt::KeyboardModifiers Modifiers;
    } keys[] = {
        {'r', Qt::AltModifier}, {'z', Qt::AltModifier}, {'z', Qt::AltModifier | Qt::ShiftModifier},
        {'1', Qt::AltModifier}, {'.', Qt::AltModifier}, {'q', Qt::AltModifier | Qt::KeypadModifier},
    };
    const std::vector<QWidget*> places = {Form->Edit1, Form->Edit2, Form->Edit3, Form->radiohexHex,
                                          Form->radiohexBase64};
    for (QWidget* place : places) {
        for (const auto& key : keys) {
            SCOPED_TRACE(place->objectName().toStdString() + " " + key.Key);
            Form->Edit1->setText(QStringLiteral("ruta"));
            Form->Edit2->setText(QStringLiteral("clave"));
            Form->Edit3->setText(QStringLiteral("0x00"));
            Form->radiohexHex->click();
            place->setFocus();
            QTest::keyClick(place, key.Key, key.Modifiers);
            EXPECT_EQ(Form->Edit1->text(), QStringLiteral("ruta"));
            EXPECT_EQ(Form->Edit2->text(), QStringLiteral("clave"));
            EXPECT_EQ(Form->Edit3->text(), QStringLiteral("0x00"));
            EXPECT_EQ(QApplication::focusWidget(), place);
            EXPECT_EQ(Form->radiohex->ItemIndex(), 0);
            for (QToolButton* button : Buttons()) {
                EXPECT_FALSE(button->isDown()) << button->objectName().toStdString();
            }
        }
    }
}

// AltGr is not Alt: Windows reports it as Ctrl+Alt, X11 as the group switch. Its characters are
// typed, "@", "€" and "\" of the Spanish keyboard among them, the letters of accelerators too.
TEST_F(WindowTest, AltGrCombinationsStillType) {
    const struct {
        Qt::Key Key;
        const char* Text;
        Qt::KeyboardModifiers Modifiers;
    } keys[] = {
        {Qt::Key_2, "@", Qt::ControlModifier | Qt::AltModifier},
        {Qt::Key_E, "€", Qt::ControlModifier | Qt::AltModifier},
        {Qt::Key_Backslash, "\\", Qt::ControlModifier | Qt::AltModifier},
        {Qt::Key_2, "@", Qt::GroupSwitchModifier},
        {Qt::Key_E, "€", Qt::GroupSwitchModifier | Qt::AltModifier},
        {Qt::Key_Backslash, "\\", Qt::GroupSwitchModifier},
    };
    for (QLineEdit* field : {Form->Edit1, Form->Edit2}) {
        field->clear();
        field->setFocus();
        QString expected;
        for (const auto& key : keys) {
            QTest::sendKeyEvent(QTest::Click, field, key.Key, QString::fromUtf8(key.Text),
                                key.Modifiers);
            expected += QString::fromUtf8(key.Text);
        }
        EXPECT_EQ(field->text(), expected) << field->objectName().toStdString();
        for (QToolButton* button : Buttons()) {
            EXPECT_FALSE(button->isDown()) << button->objectName().toStdString();
        }
    }
}

// A refused character is said at the field, typed or pasted; a taken one says nothing.
TEST_F(WindowTest, ThePasswordFieldSaysWhenItRefusesACharacter) {
    const QString tip = QStringLiteral("Carácter no admitido en la contraseña");
    Form->Edit2->setFocus();
    Type(Form->Edit2, QStringLiteral("añ"));
    EXPECT_FALSE(QToolTip::isVisible());

    Type(Form->Edit2, QStringLiteral("Ω"));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), tip);
    EXPECT_EQ(Form->Edit2->text(), QStringLiteral("añ"));
    QToolTip::hideText();

    for (const char* pasted : {"contraseña✓", "пароль", "clave😀"}) {
        QToolTip::hideText();
        QApplication::clipboard()->setText(QString::fromUtf8(pasted));
        Form->Edit2->paste();
        EXPECT_TRUE(QToolTip::isVisible()) << pasted;
        EXPECT_EQ(QToolTip::text(), tip);
        EXPECT_EQ(Form->Edit2->text(), QStringLiteral("añ"));
    }
    QToolTip::hideText();
}

TEST_F(WindowTest, AssistiveTechnologyKnowsTheFieldsByNameAndTheHashFieldAsReadOnly) {
    const struct {
        QWidget* Field;
        const char* Name;
        bool ReadOnly;
    } fields[] = {
        {Form->Edit1, "Archivo:", false},
        {Form->Edit2, "Contraseña:", false},
        {Form->Edit3, "Hash", true},
    };
    for (const auto& field : fields) {
        QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(field.Field);
        ASSERT_NE(shown, nullptr);
        SCOPED_TRACE(field.Name);
        EXPECT_EQ(shown->text(QAccessible::Name), QString::fromUtf8(field.Name));
        EXPECT_EQ(shown->role(), QAccessible::EditableText);
        EXPECT_EQ(shown->state().readOnly, field.ReadOnly);
        EXPECT_EQ(shown->state().editable, !field.ReadOnly);
    }
    // The hash field's text is there to read, select and copy.
    Form->Edit3->setText(QStringLiteral("0xA9993E364706816ABA3E25717850C26C9CD0D89D"));
    QAccessibleInterface* hash = QAccessible::queryAccessibleInterface(Form->Edit3);
    QAccessibleTextInterface* text = hash->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(hash->text(QAccessible::Value), Form->Edit3->text());
    EXPECT_EQ(text->characterCount(), 42);
    EXPECT_EQ(text->text(0, 4), QStringLiteral("0xA9"));
    text->setSelection(0, 2, 42);
    EXPECT_EQ(Form->Edit3->selectedText(), Form->Edit3->text().mid(2));
    EXPECT_EQ(text->selectionCount(), 1);
    EXPECT_FALSE(text->characterRect(0).isEmpty());
}

// The notice of a refused character is also the field's accessible description while it
// stands, which a screen reader on the field reads out as it changes; the next taken edit ends
// it. (Offscreen there is no accessibility bridge to hear the change itself.)
TEST_F(WindowTest, AScreenReaderHearsWhenThePasswordFieldRefusesACharacter) {
    const QString tip = QStringLiteral("Carácter no admitido en la contraseña");
    Form->Edit2->setFocus();
    for (const char* refused : {"Ω", "пароль"}) {
        Type(Form->Edit2, QString::fromUtf8(refused));
        EXPECT_EQ(Form->Edit2->accessibleDescription(), tip) << refused;
        EXPECT_EQ(
            QAccessible::queryAccessibleInterface(Form->Edit2)->text(QAccessible::Description),
            tip);
    }
    QToolTip::hideText();
    Type(Form->Edit2, QStringLiteral("a"));
    EXPECT_EQ(Form->Edit2->accessibleDescription(), QString());
}

// The toggle at the end of the password field shows the password until it is turned off, and
// every command turns it off.
TEST_F(WindowTest, ThePasswordShowsOnlyWhileItsToggleIsOnUntilTheNextCommand) {
    QAction* toggle = Form->PasswordField->ShowToggle;
    ASSERT_TRUE(Form->Edit2->actions().contains(toggle));
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(Form->Edit2->echoMode(), QLineEdit::Password);
    EXPECT_EQ(toggle->text(), QStringLiteral("Mostrar la contraseña"));
    EXPECT_FALSE(toggle->icon().isNull());

    Form->Edit2->setText(QStringLiteral("clave"));
    toggle->trigger();
    EXPECT_EQ(Form->Edit2->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(Form->Edit2->displayText(), QStringLiteral("clave"));
    EXPECT_EQ(toggle->text(), QStringLiteral("Ocultar la contraseña"));
    toggle->trigger();
    EXPECT_EQ(Form->Edit2->echoMode(), QLineEdit::Password);

    for (QToolButton* command : {Form->SpeedButton4, Form->SpeedButton5}) {
        toggle->trigger();
        ASSERT_EQ(Form->Edit2->echoMode(), QLineEdit::Normal);
        TReportWatch reports;
        command->click();
        EXPECT_FALSE(toggle->isChecked()) << command->objectName().toStdString();
        EXPECT_EQ(Form->Edit2->echoMode(), QLineEdit::Password);
    }
}

#ifdef __linux__
// The window, once made, has kept the process out of core dumps and crash collectors.
TEST_F(WindowTest, TheProcessMakesNoCoreDump) {
    EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    rlimit core{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
    EXPECT_EQ(core.rlim_cur, rlim_t{0});
}
#endif

TEST(PositionOnScreen, KeepsAPositionThatFitsAndMovesTheWindowInsideOtherwise) {
    const QRect screen(0, 0, 1280, 800);
    const struct {
        QRect Frame, Available;
        QPoint Position;
    } cases[] = {
        {{243, 134, 457, 194}, screen, {243, 134}},
        {{243, 134, 457, 194}, {0, 0, 700, 328}, {243, 134}},  // just fits
        // A scale of 2 on 1280 x 800: 640 x 400 with a panel of 28 at the top.
        {{243, 134, 457, 194}, {0, 28, 640, 372}, {183, 134}},
        {{243, 134, 457, 194}, {0, 28, 640, 300}, {183, 134}},
        {{243, 134, 457, 194}, {0, 0, 600, 250}, {143, 56}},
        {{243, 134, 457, 194}, {300, 200, 800, 600}, {300, 200}},  // a panel at the left and top
        {{-50, -20, 457, 194}, screen, {0, 0}},
        {{243, 134, 457, 194}, {0, 0, 400, 150}, {0, 0}},           // larger than the screen
        {{243, 134, 457, 194}, {1280, 0, 1024, 768}, {1280, 134}},  // a second screen
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PositionOnScreen(c.Frame, c.Available), c.Position)
            << c.Available.x() << "," << c.Available.y() << " " << c.Available.width() << "x"
            << c.Available.height();
    }
}

TEST(FileArgument, IsTheOneArgumentLeftAfterTheToolkitsOwn) {
    const struct {
        QStringList Arguments;
        const char* File;
    } cases[] = {
        {{"quarvel"}, ""},
        {{"quarvel", "/home/ana/carta.txt"}, "/home/ana/carta.txt"},
        {{"quarvel", "relativa con espacios.bin"}, "relativa con espacios.bin"},
        {{"quarvel", "--", "-empieza-con-guion"}, "-empieza-con-guion"},
        {{"quarvel", "uno", "dos"}, ""},
        {{"quarvel", "--"}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileArgument(c.Arguments), QString::fromUtf8(c.File))
            << c.Arguments.join(u' ').toStdString();
    }
}

TEST_F(WindowTest, OpenWithPutsThePathInTheFileFieldAndFocusesThePassword) {
    Form->OpenWith(QStringLiteral("/home/ana/carta.txt"));
    EXPECT_EQ(Form->Edit1->text(), QStringLiteral("/home/ana/carta.txt"));
    EXPECT_EQ(QApplication::focusWidget(), Form->Edit2);
}

class DropTest : public WindowTest {
  protected:
    // Drags mime over the window and drops it there, as the desktop does; true when the window
    // accepted the drag.
    bool Drop(QMimeData& mime) {
        const QPoint at(200, 100);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Form.get(), &enter);
        if (!enter.isAccepted()) {
            return false;
        }
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Form.get(), &drop);
        return true;
    }
    static std::unique_ptr<QMimeData> Urls(const QList<QUrl>& urls) {
        auto mime = std::make_unique<QMimeData>();
        mime->setUrls(urls);
        return mime;
    }
    void ExpectUnchanged() {
        EXPECT_EQ(Form->Edit1->text(), QStringLiteral("typed"));
        EXPECT_EQ(Form->focusWidget(), Form->Edit3);
    }
    void SetUp() override {
        WindowTest::SetUp();
        Form->Edit1->setText(QStringLiteral("typed"));
        Form->Edit3->setFocus();
    }
    TTempFolder Folder;
};

TEST_F(DropTest, OneLocalFileGoesToTheFileFieldAndTheFocusToThePassword) {
    const QString file = WriteFile(FieldPath(Folder / "soltado con espacio.txt"));
    TReportWatch reports;
    auto mime = Urls({QUrl::fromLocalFile(file)});
    EXPECT_TRUE(Drop(*mime));
    EXPECT_EQ(Form->Edit1->text(), file);
    EXPECT_EQ(QApplication::focusWidget(), Form->Edit2);
    EXPECT_TRUE(reports.Seen.empty());
    // The fields leave a drop to the window, so a drop on them is the same drop.
    for (QLineEdit* field : {Form->Edit1, Form->Edit2, Form->Edit3}) {
        EXPECT_FALSE(field->acceptDrops()) << field->objectName().toStdString();
    }
}

TEST_F(DropTest, SeveralFilesAFolderAMissingFileOrNoFileDoNothing) {
    const QString one = WriteFile(FieldPath(Folder / "uno.txt"));
    const QString two = WriteFile(FieldPath(Folder / "dos.txt"));
    std::vector<std::unique_ptr<QMimeData>> drops;
    drops.push_back(Urls({QUrl::fromLocalFile(one), QUrl::fromLocalFile(two)}));
    drops.push_back(Urls({QUrl::fromLocalFile(FieldPath(Folder.Path()))}));
    drops.push_back(Urls({QUrl::fromLocalFile(FieldPath(Folder / "falta.txt"))}));
    drops.push_back(Urls({QUrl(QStringLiteral("https://example.org/carta.txt"))}));
    drops.push_back(Urls({}));
    drops.push_back(std::make_unique<QMimeData>());
    drops.back()->setText(one);
    TReportWatch reports;
    for (const auto& mime : drops) {
        EXPECT_FALSE(Drop(*mime)) << mime->formats().join(u' ').toStdString();
        ExpectUnchanged();
    }
    EXPECT_TRUE(reports.Seen.empty());
}

TEST_F(DropTest, AReadOnlyFileIsRefusedWithTheWarningOfBrowse) {
    const QString file = WriteFile(FieldPath(Folder / "solo-lectura.txt"));
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadUser));
    TReportWatch reports;
    auto mime = Urls({QUrl::fromLocalFile(file)});
    Drop(*mime);
    ASSERT_EQ(reports.Seen.size(), 1u);
    EXPECT_EQ(reports.Seen[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(reports.Seen[0].Text, WriteProtection(QFileInfo(file)));
    EXPECT_TRUE(reports.Seen[0].Text.contains(QStringLiteral("de solo lectura")));
    ExpectUnchanged();
}

TEST_F(BrowseTest, TheDialogListsHiddenFiles) {
    const QString hidden = WriteFile(FieldPath(Folder / ".oculto"));
    Form->OpenDialog1->InitialDir = FieldPath(Folder.Path());
    bool listed = false;
    TDialogWatch watch([&](QDialog& dialog) {
        auto* model = dialog.findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        if (!model->index(hidden).isValid()) {
            QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
            loaded.wait();
        }
        listed = model->index(hidden).isValid();
        dialog.reject();
    });
    Browse();
    EXPECT_TRUE(listed);
}

TEST_F(WindowTest, ClearEmptiesTheThreeFieldsInOrderAndKeepsTheRest) {
    Form->Edit1->setText(QStringLiteral("/some/file"));
    Form->Edit2->setText(QStringLiteral("secret"));
    Form->Edit3->setText(QStringLiteral("0x12"));
    Form->radiohexBase64->click();
    Form->OpenDialog1->FileName = QStringLiteral("/chosen/before");
    QStringList emptied;
    for (QLineEdit* field : {Form->Edit1, Form->Edit2, Form->Edit3}) {
        QObject::connect(field, &QLineEdit::textChanged, field,
                         [&emptied, field] { emptied << field->objectName(); });
    }
    TReportWatch reports;

    QTest::mouseClick(Form->SpeedButton5, Qt::LeftButton);
    EXPECT_EQ(emptied, (QStringList{"Edit1", "Edit2", "Edit3"}));
    EXPECT_TRUE(Form->Edit1->text().isEmpty());
    EXPECT_TRUE(Form->Edit2->text().isEmpty());
    EXPECT_TRUE(Form->Edit3->text().isEmpty());
    EXPECT_EQ(Form->radiohex->ItemIndex(), 1);
    EXPECT_EQ(Form->OpenDialog1->FileName, QStringLiteral("/chosen/before"));

    // Again on empty fields: nothing changes.
    QTest::mouseClick(Form->SpeedButton5, Qt::LeftButton);
    EXPECT_EQ(emptied.size(), 3);
    EXPECT_TRUE(reports.Seen.empty());
}

TEST_F(WindowTest, ClosingTheWindowEndsTheEventLoopWithExitCodeZero) {
    QTimer::singleShot(0, Form.get(), &QWidget::close);
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST(InformationBox, IsModalCentredWithOneOkThatAnswersEnterAndEsc) {
    for (Qt::Key closingKey : {Qt::Key_Return, Qt::Key_Escape}) {
        TReportWatch reports(closingKey);
        ShowInformation(QStringLiteral("El archivo no puede ser abierto..."));
        ASSERT_EQ(reports.Seen.size(), 1u);
        const TSeenBox& box = reports.Seen[0];
        EXPECT_EQ(box.Caption, QStringLiteral("Information"));
        EXPECT_EQ(box.Text, QStringLiteral("El archivo no puede ser abierto..."));
        EXPECT_EQ(box.Icon, QMessageBox::Information);
        EXPECT_EQ(box.Buttons, QStringList{QStringLiteral("OK")});
        EXPECT_TRUE(box.OkIsDefault);
        EXPECT_TRUE(box.OkAnswersEscape);
        EXPECT_TRUE(box.ApplicationModal);
#ifndef _WIN32  // Wine without a window manager does not know the frame when Qt centres the box
        EXPECT_LE((box.Centre - box.ScreenCentre).manhattanLength(), 2);
#endif
    }
}

// Qt's own texts follow the system's language; the boxes' captions and buttons do not.
TEST(InformationBox, KeepsItsCaptionAndButtonsInASpanishSystem) {
    QTranslator spanish;
    ASSERT_TRUE(spanish.load(QStringLiteral("qtbase_es"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    QCoreApplication::installTranslator(&spanish);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancelar"));
    TReportWatch reports;
    ShowInformation(QStringLiteral("Hecho."));
    ShowErrorReport(QStringLiteral("Disco lleno"));
    ShowWarning(nullptr, QStringLiteral("Abrir"), QStringLiteral("solo lectura"));
    AskYesNo(QStringLiteral("Quarvel 1.0"), QStringLiteral("¿Seguro?"));
    QCoreApplication::removeTranslator(&spanish);
    ASSERT_EQ(reports.Seen.size(), 4u);
    EXPECT_EQ(reports.Seen[0].Caption, QStringLiteral("Information"));
    EXPECT_EQ(reports.Seen[0].Buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(reports.Seen[1].Buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(reports.Seen[2].Buttons, QStringList{QStringLiteral("Aceptar")});
    EXPECT_EQ(reports.Seen[3].Buttons, (QStringList{QStringLiteral("Sí"), QStringLiteral("No")}));
}

// Only a deliberate "Sí" goes on: Enter and Esc both answer "No".
TEST(Question, AsksWithSiAndNoWhereNoIsTheDefault) {
    const struct {
        Qt::Key Key;
        const char* Press;
        bool Answer;
    } ways[] = {{Qt::Key_Return, "", false},  {Qt::Key_Escape, "", false},
                {Qt::Key_S, "", true},        {Qt::Key_N, "", false},
                {Qt::Key_Escape, "Sí", true}, {Qt::Key_Escape, "No", false}};
    for (const auto& way : ways) {
        TReportWatch reports(way.Key);
        reports.Press = QString::fromUtf8(way.Press);
        EXPECT_EQ(AskYesNo(QStringLiteral("Quarvel 1.0"), QStringLiteral("¿Seguir?")), way.Answer)
            << way.Key << " " << way.Press;
        ASSERT_EQ(reports.Seen.size(), 1u);
        const TSeenBox& box = reports.Seen[0];
        EXPECT_EQ(box.Caption, QStringLiteral("Quarvel 1.0"));
        EXPECT_EQ(box.Icon, QMessageBox::Question);
        EXPECT_EQ(box.DefaultButton, QStringLiteral("No"));
        EXPECT_EQ(box.EscapeButton, QStringLiteral("No"));
        EXPECT_TRUE(box.ApplicationModal);
    }
}

// A box guesses rich text by itself; a file's name or a system's text is shown as it is.
TEST(Boxes, ShowTheirTextAsPlainText) {
    const QString rich = QStringLiteral("<font color=red size=6>FALSO<br>texto.bin");
    TReportWatch reports;
    ShowInformation(rich);
    ShowErrorReport(rich);
    ShowWarning(nullptr, QStringLiteral("Abrir"), rich);
    AskYesNo(QStringLiteral("Quarvel 1.0"), rich);
    ASSERT_EQ(reports.Seen.size(), 4u);
    for (const TSeenBox& box : reports.Seen) {
        EXPECT_EQ(box.Format, Qt::PlainText) << box.Caption.toStdString();
        EXPECT_TRUE(box.Text.startsWith(rich)) << box.Text.toStdString();
    }
}

TEST(ErrorReport, ShowsAnEscapedErrorUnderTheApplicationTitleAndGoesOn) {
    TForm1 window;
    TReportWatch reports;
    bool restOfCommandRan = false;
    RunReported([&] {
        throw std::runtime_error("Disco lleno");
        restOfCommandRan = true;
    });
    EXPECT_FALSE(restOfCommandRan);
    RunReported([] { throw 42; });
    RunReported([&] { restOfCommandRan = true; });
    EXPECT_TRUE(restOfCommandRan);

    ASSERT_EQ(reports.Seen.size(), 2u);
    for (const TSeenBox& box : reports.Seen) {
        EXPECT_EQ(box.Caption, QStringLiteral("window_test"));
        EXPECT_NE(box.Caption, window.windowTitle());
        EXPECT_EQ(box.Icon, QMessageBox::Critical);
        EXPECT_EQ(box.Buttons, QStringList{QStringLiteral("OK")});
        EXPECT_TRUE(box.ApplicationModal);
    }
    EXPECT_EQ(reports.Seen[0].Text, QStringLiteral("Disco lleno."));
    EXPECT_EQ(reports.Seen[1].Text, QStringLiteral("Error desconocido."));
}

TEST(ErrorReportText, AppendsAFullStopUnlessTheLastCharacterSortsUpToIt) {
    const struct {
        const char* Message;
        const char* Shown;
    } cases[] = {
        {"", ""},
        {"Access denied", "Access denied."},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"I/O error (5)", "I/O error (5)"},
        {"list,", "list,"},
        {"trailing space ", "trailing space "},
        {"dash-", "dash-"},     // "-" sorts just before "."
        {"slash/", "slash/."},  // "/" sorts just after it
        {"año", "año."},
        {".", "."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorReportText(QString::fromUtf8(c.Message)), QString::fromUtf8(c.Shown))
            << c.Message;
    }
}

// The common system errors in Spanish whatever the system's language, by the layer's code or by
// the system's own text of it, as a rewrite's result carries it; the rest in the system's words.
TEST(FileErrorText, SaysTheCommonErrorsInSpanishAndKeepsTheRestAsTheSystemSaysThem) {
    const struct {
        int Code;
        const char* Spanish;
    } common[] = {
#ifdef _WIN32
        {2, "No existe el archivo o la carpeta"},                      // ERROR_FILE_NOT_FOUND
        {3, "No existe el archivo o la carpeta"},                      // ERROR_PATH_NOT_FOUND
        {5, "Permiso denegado"},                                       // ERROR_ACCESS_DENIED
        {112, "No queda espacio en el disco"},                         // ERROR_DISK_FULL
        {39, "No queda espacio en el disco"},                          // ERROR_HANDLE_DISK_FULL
        {19, "El disco o el sistema de archivos es de solo lectura"},  // ERROR_WRITE_PROTECT
        {1117, "Error de entrada/salida"},                             // ERROR_IO_DEVICE
        {31, "Error de entrada/salida"},                               // ERROR_GEN_FAILURE
        {32, "El archivo está abierto en otro programa"},              // ERROR_SHARING_VIOLATION
        {33, "El archivo está abierto en otro programa"},              // ERROR_LOCK_VIOLATION
        {170, "El archivo o el dispositivo está ocupado"},             // ERROR_BUSY
#else
        {ENOENT, "No existe el archivo o la carpeta"},
        {EACCES, "Permiso denegado"},
        {EPERM, "Operación no permitida"},
        {ENOSPC, "No queda espacio en el disco"},
        {EROFS, "El disco o el sistema de archivos es de solo lectura"},
        {EIO, "Error de entrada/salida"},
        {EBUSY, "El archivo o el dispositivo está ocupado"},
        {ETXTBSY, "El archivo o el dispositivo está ocupado"},
#endif
    };
    for (const auto& c : common) {
        const std::string system = SystemDescription(c.Code);
        const QString shown =
            QStringLiteral("Error de archivo: ") + QString::fromUtf8(c.Spanish) + u'.';
        EXPECT_EQ(SpanishSystemError(c.Code), QString::fromUtf8(c.Spanish)) << c.Code;
        EXPECT_EQ(FileErrorText(c.Code, system), shown) << c.Code;
        EXPECT_EQ(FileErrorText(system), shown) << system;
    }

#ifdef _WIN32
    const int uncommon = 87;  // ERROR_INVALID_PARAMETER
#else
    const int uncommon = EFBIG;
#endif
    const std::string uncommonText = SystemDescription(uncommon);
    EXPECT_EQ(SpanishSystemError(uncommon), QString());
    EXPECT_EQ(FileErrorText(uncommon, uncommonText),
              QStringLiteral("Error de archivo: ") +
                  ErrorReportText(QString::fromStdString(uncommonText)));

    const struct {
        const char* Text;
        const char* Shown;
    } texts[] = {
        {"Acceso denegado.", "Error de archivo: Acceso denegado."},
        {"el archivo se ha acortado mientras se trabajaba en él",
         "Error de archivo: el archivo se ha acortado mientras se trabajaba en él."},
        {"", "Error de archivo: "},
    };
    for (const auto& c : texts) {
        EXPECT_EQ(FileErrorText(c.Text), QString::fromUtf8(c.Shown)) << c.Text;
    }
}

TEST(ApplicationTitle, IsTheFileNameCutAtItsFirstDotWithTheRestInLowerCase) {
    const struct {
        const char* Path;
        const char* Title;
    } cases[] = {
        {"/usr/local/bin/quarvel", "quarvel"},
        {"/opt/QUARVEL.EXE", "Quarvel"},
        {"/home/ana/My.Tool.v2.exe", "My"},
        {"/home/ana/dir.with.dots/CryptTool", "Crypttool"},
        {"relative/ÉCOLE", "École"},
        {"Bare", "Bare"},
        {"/home/ana/.hidden", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApplicationTitle(QString::fromUtf8(c.Path)), QString::fromUtf8(c.Title))
            << c.Path;
    }
}

}  // namespace
