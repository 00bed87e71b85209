// The three file commands as the window runs them: which fields change, in which order, what the
// boxes say and where the focus goes. The file layout itself is checked in depth by the file
// command tests; here one independent computation of it shows that the window hands the right
// key and path to the routine.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QSignalSpy>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "layout_reference.h"
#include "testsupport.h"
#include "window_fixture.h"

namespace {

const QString OpenFailed = QStringLiteral("El archivo no puede ser abierto...");
const QString Encrypted =
    QStringLiteral("Hecho. Archivo encriptado con el mismo nombre deloriginal.");
const QString Decrypted =
    QStringLiteral("Hecho. Archivo desencriptado con el mismo nombre deloriginal.");
const QString Zeros = QStringLiteral("00000000000000000000000000000000");

// The encrypted form of plain under the single-byte password.
TBytes ReferenceEncrypt(const std::string& password, const TBytes& plain) {
    return TReferenceLayout(PasswordKey(password)).Encrypt(plain);
}

TBytes Pattern(std::size_t size) {
    TBytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return bytes;
}

class CommandsTest : public WindowTest {
  protected:
    // Writes the file in the test's folder; its path as the file field holds it.
    QString Write(const char* name, const TBytes& bytes) {
        WriteBytes(Folder / name, bytes);
        return FieldPath(Folder / name);
    }
    static TBytes Read(const QString& path) { return ReadBytes(SystemPath(path)); }
    // The texts the password field took, in order, from the spy's making on.
    static QStringList Texts(const QSignalSpy& spy) {
        QStringList texts;
        for (const QList<QVariant>& arguments : spy) {
            texts << arguments.at(0).toString();
        }
        return texts;
    }
    // What the fields held while a box was on the screen.
    struct TFieldsAtBox {
        QString File, Password;
    };
    void RecordFieldsAtBoxes(TReportWatch& reports) {
        reports.OnShown = [this] { AtBoxes.push_back({Form->Edit1->text(), Form->Edit2->text()}); };
    }
    void ExpectNoBusyCursor() { EXPECT_EQ(QApplication::overrideCursor(), nullptr); }

    TTempFolder Folder;
    std::vector<TFieldsAtBox> AtBoxes;
};

TEST_F(CommandsTest, WithAnEmptyFileFieldNoCommandDoesAnything) {
    for (QToolButton* button : {Form->SpeedButton2, Form->SpeedButton3, Form->SpeedButton4}) {
        Form->Edit2->setText(QStringLiteral("clave"));
        Form->Edit3->setText(QStringLiteral("shown before"));
        Form->Edit2->setFocus();
        TReportWatch reports;
        button->click();
        EXPECT_TRUE(reports.Seen.empty()) << button->objectName().toStdString();
        EXPECT_EQ(Form->Edit2->text(), QStringLiteral("clave"));
        EXPECT_EQ(Form->Edit3->text(), QStringLiteral("shown before"));
        EXPECT_EQ(Form->focusWidget(), Form->Edit2);
    }
}

TEST_F(CommandsTest, EncryptWritesTheLayoutThenClearsTheFieldsBeforeItsMessage) {
    // Two whole blocks and a tail of 7 bytes; "ñ" is the single byte F1 of the key's text.
    const TBytes plain = Pattern(39);
    const QString path = Write("carta.txt", plain);
    Form->Edit1->setText(path);
    Form->Edit2->setText(QStringLiteral("contraseña"));
    Form->Edit3->setText(QStringLiteral("kept"));
    Form->Edit2->setFocus();
    QSignalSpy passwordTexts(Form->Edit2, &QLineEdit::textChanged);
    TReportWatch reports(Qt::Key_Return);
    RecordFieldsAtBoxes(reports);

    Form->SpeedButton2->click();

    EXPECT_EQ(Read(path), ReferenceEncrypt("contrase\xF1"
                                           "a",
                                           plain));
    ASSERT_EQ(reports.Seen.size(), 1u);
    EXPECT_EQ(reports.Seen[0].Caption, QStringLiteral("Information"));
    EXPECT_EQ(reports.Seen[0].Text, Encrypted);
    ASSERT_EQ(AtBoxes.size(), 1u);
    EXPECT_EQ(AtBoxes[0].File, QString());
    EXPECT_EQ(AtBoxes[0].Password, QString());
    EXPECT_EQ(Texts(passwordTexts), (QStringList{Zeros, QString()}));
    EXPECT_EQ(Form->Edit3->text(), QStringLiteral("kept"));
    EXPECT_EQ(Form->focusWidget(), Form->Edit1);
    ExpectNoBusyCursor();
}

TEST_F(CommandsTest, DecryptUndoesEncryptUnderTheSamePasswordEmptyOneIncluded) {
    for (const QString& password : {QString(), QStringLiteral("Ünïcødé €")}) {
        const TBytes plain = Pattern(8192 + 16 + 5);
        const QString path = Write("datos.bin", plain);
        TReportWatch reports(Qt::Key_Return);
        for (QToolButton* command : {Form->SpeedButton2, Form->SpeedButton3}) {
            Form->Edit1->setText(path);
            Form->Edit2->setText(password);
            command->click();
        }
        EXPECT_EQ(Read(path), plain);
        ASSERT_EQ(reports.Seen.size(), 2u);
        EXPECT_EQ(reports.Seen[0].Text, Encrypted);
        EXPECT_EQ(reports.Seen[1].Text, Decrypted);
    }
}

TEST_F(CommandsTest, AFileThatCannotBeOpenedKeepsThePathAndEmptiesThePasswordAfterTheBox) {
    const QString fifo = FieldPath(Folder / "pipe");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString missing = FieldPath(Folder / "missing.bin");
    for (const QString& path : {missing, FieldPath(Folder.Path()), fifo}) {
        for (QToolButton* command : {Form->SpeedButton2, Form->SpeedButton3}) {
            Form->Edit1->setText(path);
            Form->Edit2->setText(QStringLiteral("clave"));
            Form->Edit2->setFocus();
            AtBoxes.clear();
            QSignalSpy passwordTexts(Form->Edit2, &QLineEdit::textChanged);
            TReportWatch reports;
            RecordFieldsAtBoxes(reports);

            command->click();

            ASSERT_EQ(reports.Seen.size(), 1u) << path.toStdString();
            EXPECT_EQ(reports.Seen[0].Text, OpenFailed);
            ASSERT_EQ(AtBoxes.size(), 1u);
            EXPECT_EQ(AtBoxes[0].File, path);
            EXPECT_EQ(AtBoxes[0].Password, QStringLiteral("clave"));
            EXPECT_EQ(Texts(passwordTexts), (QStringList{Zeros, QString()}));
            EXPECT_EQ(Form->Edit1->text(), path);
            EXPECT_EQ(Form->focusWidget(), Form->Edit2);
            ExpectNoBusyCursor();
        }
    }
    EXPECT_FALSE(QFile::exists(missing));
}

// A write that the system refuses part-way: the file-size limit stops the write of the second
// chunk. The error report shows the system's description; the fields stay as they were.
TEST_F(CommandsTest, AnIOErrorPartWayGoesToTheErrorReportAndLeavesTheFields) {
    const TBytes plain = Pattern(3 * 8192);
    const QString path = Write("grande.bin", plain);
    Form->Edit1->setText(path);
    Form->Edit2->setText(QStringLiteral("clave"));
    TReportWatch reports;

    {
        TFileSizeLimit limit(8192 + 100);
        ASSERT_TRUE(limit.Set) << std::strerror(errno);
        Form->SpeedButton2->click();
    }

    ASSERT_EQ(reports.Seen.size(), 1u);
    EXPECT_EQ(reports.Seen[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(reports.Seen[0].Caption, QStringLiteral("commands_window_test"));
    EXPECT_EQ(reports.Seen[0].Text, QString::fromUtf8(std::strerror(EFBIG)) + u'.');
    EXPECT_EQ(Form->Edit1->text(), path);
    EXPECT_EQ(Form->Edit2->text(), QStringLiteral("clave"));
    ExpectNoBusyCursor();

    // What was rewritten before the limit has been undone.
    EXPECT_EQ(Read(path), plain);
}

// The field refuses such characters as they are typed or pasted; a text set around the field
// must not quietly become another key.
TEST_F(CommandsTest, APasswordOutsideTheCodePageIsReportedAndTheFileLeftAlone) {
    const TBytes plain = Pattern(40);
    const QString path = Write("texto.bin", plain);
    Form->Edit1->setText(path);
    Form->Edit2->setText(QStringLiteral("Ω"));
    TReportWatch reports;
    Form->SpeedButton2->click();
    ASSERT_EQ(reports.Seen.size(), 1u);
    EXPECT_EQ(reports.Seen[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(Read(path), plain);
    EXPECT_EQ(Form->Edit2->text(), QStringLiteral("Ω"));
}

TEST_F(CommandsTest, CreateHashShowsTheChosenFormAndNothingElseChanges) {
    const struct {
        const char* Content;
        int Item;
        const char* Shown;
    } cases[] = {
        {"", 0, "0xDA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"", 1, "2jmj7l5rSw0yVb/vlWAYkK/YBwk="},
        {"abc", 0, "0xA9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abc", 1, "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
    };
    for (const auto& c : cases) {
        const std::string content = c.Content;
        const QString path = Write("hash.txt", TBytes(content.begin(), content.end()));
        (c.Item == 0 ? Form->radiohexHex : Form->radiohexBase64)->click();
        Form->Edit1->setText(path);
        Form->Edit2->setText(QStringLiteral("clave"));
        Form->Edit2->setFocus();
        TReportWatch reports;
        Form->SpeedButton4->click();
        EXPECT_EQ(Form->Edit3->text(), QString::fromLatin1(c.Shown));
        EXPECT_TRUE(reports.Seen.empty());
        EXPECT_EQ(Form->Edit1->text(), path);
        EXPECT_EQ(Form->Edit2->text(), QStringLiteral("clave"));
        EXPECT_EQ(Form->radiohex->ItemIndex(), c.Item);
        EXPECT_EQ(Form->focusWidget(), Form->Edit2);
        ExpectNoBusyCursor();
    }
}

TEST_F(CommandsTest, SwitchingTheFormAppliesFromTheNextCreateHash) {
    const QString path = Write("abc.txt", TBytes{'a', 'b', 'c'});
    Form->Edit1->setText(path);
    Form->SpeedButton4->click();
    Form->radiohexBase64->click();
    EXPECT_EQ(Form->Edit3->text(), QStringLiteral("0xA9993E364706816ABA3E25717850C26C9CD0D89D"));
    Form->SpeedButton4->click();
    EXPECT_EQ(Form->Edit3->text(), QStringLiteral("qZk+NkcGgWq6PiVxeFDCbJzQ2J0="));
}

TEST_F(CommandsTest, CreateHashOfAFileThatCannotBeOpenedKeepsTheShownText) {
    Form->Edit3->setText(QStringLiteral("0xA9993E364706816ABA3E25717850C26C9CD0D89D"));
    for (const QString& path : {FieldPath(Folder / "missing"), FieldPath(Folder.Path())}) {
        Form->Edit1->setText(path);
        TReportWatch reports;
        Form->SpeedButton4->click();
        ASSERT_EQ(reports.Seen.size(), 1u);
        EXPECT_EQ(reports.Seen[0].Text, OpenFailed);
        EXPECT_EQ(Form->Edit3->text(),
                  QStringLiteral("0xA9993E364706816ABA3E25717850C26C9CD0D89D"));
        EXPECT_EQ(Form->Edit1->text(), path);
    }
}

// Hashing only reads, so a file that may not be written is hashed all the same.
TEST_F(CommandsTest, CreateHashReadsAReadOnlyFile) {
    const QString path = Write("solo-lectura.txt", TBytes{'a', 'b', 'c'});
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
    Form->Edit1->setText(path);
    Form->SpeedButton4->click();
    EXPECT_EQ(Form->Edit3->text(), QStringLiteral("0xA9993E364706816ABA3E25717850C26C9CD0D89D"));
}

TEST(HashString, IsTheDigestOfTheTextsBytes) {
    const struct {
        std::string Text;
        const char* Hex;
    } cases[] = {
        {"", "0xDA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abc", "0xA9993E364706816ABA3E25717850C26C9CD0D89D"},
        {std::string("a\0b", 3), nullptr},  // a zero byte is a byte like any other
    };
    for (const auto& c : cases) {
        TSHA1Digest digest;
        HashString(c.Text, digest);
        EXPECT_EQ(digest, OpenSslSha1(c.Text.data(), c.Text.size()));
        if (c.Hex != nullptr) {
            EXPECT_EQ(DigestHexText(digest), c.Hex);
        }
    }
}

}  // namespace
