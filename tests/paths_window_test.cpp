// Paths as the window's routines meet them: names of any script in the file and the records
// folder, the start-up list of such names, quoted paths, names without an exact text, and on
// Windows a folder marked read-only.

#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <string>

#include "layout_reference.h"
#include "opendialog.h"
#include "paths.h"
#include "slow_files.h"
#include "testsupport.h"
#include "window_fixture.h"

namespace fs = std::filesystem;

namespace {

const QString Encrypted =
    QStringLiteral("Hecho. Archivo encriptado con el mismo nombre deloriginal.");
const QString Decrypted =
    QStringLiteral("Hecho. Archivo desencriptado con el mismo nombre deloriginal.");

TBytes Pattern(std::size_t size) {
    TBytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    return bytes;
}

// A path of the file layer as a path of the file system.
fs::path SystemPathOf(const std::string& filePath) {
#ifdef _WIN32
    return fs::path(std::u8string(filePath.begin(), filePath.end()));
#else
    return fs::path(filePath);
#endif
}

class PathsWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        Form->RecordFolder = PathText(Folder / "records");
    }
    // The file at the path the window's fields hold, with bytes; the path back.
    QString Write(const QString& path, const TBytes& bytes) {
        const fs::path file = SystemPathOf(FilePathOf(path));
        fs::create_directories(file.parent_path());
        WriteBytes(file, bytes);
        return path;
    }
    static TBytes Read(const QString& path) { return ReadBytes(SystemPathOf(FilePathOf(path))); }
    QString Here() const { return TextOfFilePath(PathText(Folder.Path())); }

    // Drags mime over the window and drops it there, as the desktop does.
    void Drop(QMimeData& mime) {
        const QPoint at(200, 100);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Form.get(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Form.get(), &drop);
    }
    // Confirms path in a Browse dialog, as its Open button does; false when it stayed open.
    bool Confirm(const QString& path) {
        TOpenDialog dialog(Form.get());
        dialog.selectFile(path);
        dialog.show();
        static_cast<QDialog&>(dialog).accept();
        return dialog.result() == QDialog::Accepted && !dialog.isVisible();
    }

    TTempFolder Folder;
};

// The profile of a Spanish user and a folder named in three scripts: the file is encrypted and
// decrypted through the buttons, its record made and removed in a records folder under that
// profile, and a half-done rewrite is named at start-up as the path reads.
TEST_F(PathsWindowTest, NamesOfAnyScriptInTheFileAndTheRecordsFolder) {
    const QString profile = Here() + QStringLiteral("/Users/Begoña");
    Form->RecordFolder = FilePathOf(profile + QStringLiteral("/AppData/Local/quarvel/rewrites"));
    const QString path = Write(Here() + QStringLiteral("/Año ñ é Привет 🔐/carta Muñoz 🔐.bin"),
                               AsPdf(Pattern(8192 + 16 + 5)));
    const TBytes plain = Read(path);
    {
        TReportWatch reports(Qt::Key_Return);
        Form->Edit1->setText(path);
        Form->Edit2->setText(QStringLiteral("contraseña"));
        Form->SpeedButton2->click();
        ASSERT_EQ(reports.Seen.size(), 1u);
        EXPECT_EQ(reports.Seen[0].Text, Encrypted);
        EXPECT_TRUE(SameBytes(Read(path), TReferenceLayout(PasswordKey("contrase\xF1"
                                                                       "a"))
                                              .Encrypt(plain)));
        Form->Edit1->setText(path);
        Form->Edit2->setText(QStringLiteral("contraseña"));
        Form->SpeedButton3->click();
        ASSERT_EQ(reports.Seen.size(), 2u);
        EXPECT_EQ(reports.Seen[1].Text, Decrypted);
        EXPECT_TRUE(SameBytes(Read(path), plain));
    }
    // The records folder was made under the profile, and is empty again.
    const fs::path records = SystemPathOf(Form->RecordFolder);
    ASSERT_TRUE(fs::is_directory(records)) << Form->RecordFolder;
    EXPECT_TRUE(fs::is_empty(records));

    // The disk goes away part-way through a file of two windows: the record stays.
    const QString large = Write(Here() + QStringLiteral("/Año ñ é Привет 🔐/grande 🔐.bin"),
                                Pattern(6 * 1024 * 1024 + 5));
    TSlowFileSystem slow;
    slow.Target = FilePathOf(large);
    slow.FailWritesFrom = 5 * 1024 * 1024;
    Form->Files = &slow;
    {
        TReportWatch reports;
        Form->Edit1->setText(large);
        Form->Edit2->setText(QStringLiteral("clave"));
        Form->SpeedButton2->click();
        ASSERT_EQ(reports.Seen.size(), 1u);
        ASSERT_EQ(reports.Seen[0].Icon, QMessageBox::Critical)
            << reports.Seen[0].Text.toStdString();
    }
    Form->Files = &PlatformFileSystem();
    {
        TForm1 next;
        next.RecordFolder = Form->RecordFolder;
        TReportWatch reports;
        next.ReportUnfinishedRewrites();
        ASSERT_EQ(reports.Seen.size(), 1u);
        EXPECT_TRUE(reports.Seen[0].Text.contains(QDir::toNativeSeparators(large) +
                                                  QStringLiteral(" (a medio encriptar)")) ||
                    reports.Seen[0].Text.contains(large + QStringLiteral(" (a medio encriptar)")))
            << reports.Seen[0].Text.toStdString();
    }
    {  // The same command finishes it, and the list is empty again.
        TReportWatch reports(Qt::Key_Return);
        Form->Edit1->setText(large);
        Form->Edit2->setText(QStringLiteral("clave"));
        Form->SpeedButton2->click();
        ASSERT_EQ(reports.Seen.size(), 1u);
        EXPECT_EQ(reports.Seen[0].Text, Encrypted);
        EXPECT_TRUE(SameBytes(
            Read(large),
            TReferenceLayout(PasswordKey("clave")).Encrypt(Pattern(6 * 1024 * 1024 + 5))));
        Form->ReportUnfinishedRewrites();
        EXPECT_EQ(reports.Seen.size(), 1u);
    }
}

// Explorer's "Copiar como ruta de acceso" puts the path between double quotes.
TEST_F(PathsWindowTest, APathBetweenDoubleQuotesIsTakenWithoutThem) {
    const TBytes plain = AsPdf(Pattern(100));
    const QString path = Write(Here() + QStringLiteral("/Documentos de Begoña/carta.txt"), plain);
    const QString quoted = u'"' + QDir::toNativeSeparators(path) + u'"';

    TReportWatch reports(Qt::Key_Return);
    Form->Edit1->setText(quoted);
    Form->SpeedButton4->click();
    EXPECT_TRUE(reports.Seen.empty());
    EXPECT_EQ(Form->Edit3->text(),
              QString::fromStdString(DigestHexText(OpenSslSha1(plain.data(), plain.size()))));

    Form->Edit2->setText(QStringLiteral("clave"));
    Form->SpeedButton2->click();
    ASSERT_EQ(reports.Seen.size(), 1u);
    EXPECT_EQ(reports.Seen[0].Text, Encrypted);
    EXPECT_TRUE(SameBytes(Read(path), TReferenceLayout(PasswordKey("clave")).Encrypt(plain)));
    Form->Edit1->setText(quoted);
    Form->Edit2->setText(QStringLiteral("clave"));
    Form->SpeedButton3->click();
    ASSERT_EQ(reports.Seen.size(), 2u);
    EXPECT_EQ(reports.Seen[1].Text, Decrypted);
    EXPECT_TRUE(SameBytes(Read(path), plain));
}

#ifndef _WIN32
// A Latin-1 name beside its look-alike, whose name holds U+FFFD: both show as "caf\uFFFD.bin".
// Browse, a drop and the file field refuse that text, and neither file is touched.
TEST_F(PathsWindowTest, ANameThatIsNotUtf8IsRefusedNeverReplacedByItsLookAlike) {
    const TBytes latin1Bytes = Pattern(40);
    const TBytes lookAlikeBytes = Pattern(50);
    WriteBytes(Folder / "caf\xE9.bin", latin1Bytes);
    WriteBytes(Folder / "caf\xEF\xBF\xBD.bin", lookAlikeBytes);
    const QString shown = Here() + QStringLiteral("/caf\uFFFD.bin");
    ASSERT_EQ(TextOfFilePath(PathText(Folder / "caf\xE9.bin")), shown);
    const QString refusal = NameRefusalText(shown);
    EXPECT_TRUE(refusal.startsWith(shown + u'\n')) << refusal.toStdString();

    {  // Browse: the warning, and the dialog stays open.
        TReportWatch reports;
        EXPECT_FALSE(Confirm(shown));
        ASSERT_EQ(reports.Seen.size(), 1u);
        EXPECT_EQ(reports.Seen[0].Icon, QMessageBox::Warning);
        EXPECT_EQ(reports.Seen[0].Text, refusal);
    }
    {  // A drop from a file manager, which sends the name's bytes percent-encoded.
        Form->Edit1->setText(QStringLiteral("typed"));
        TReportWatch reports;
        auto mime = std::make_unique<QMimeData>();
        const QByteArray url =
            "file://" +
            QByteArray::fromStdString(PathText(Folder / "caf\xE9.bin")).toPercentEncoding("/");
        mime->setUrls({QUrl::fromEncoded(url)});
        Drop(*mime);
        ASSERT_EQ(reports.Seen.size(), 1u);
        EXPECT_EQ(reports.Seen[0].Text, refusal);
        EXPECT_EQ(Form->Edit1->text(), QStringLiteral("typed"));
    }
    {  // The text in the file field: every command refuses it before any work.
        TReportWatch reports;
        for (QToolButton* command : {Form->SpeedButton2, Form->SpeedButton3, Form->SpeedButton4}) {
            Form->Edit1->setText(shown);
            Form->Edit2->setText(QStringLiteral("clave"));
            Form->Edit3->setText(QStringLiteral("antes"));
            command->click();
            EXPECT_EQ(Form->Edit3->text(), QStringLiteral("antes"));
        }
        ASSERT_EQ(reports.Seen.size(), 3u);
        for (const TSeenBox& box : reports.Seen) {
            EXPECT_EQ(box.Icon, QMessageBox::Critical);
            EXPECT_EQ(box.Text, ErrorReportText(refusal));
        }
    }
    EXPECT_TRUE(SameBytes(ReadBytes(Folder / "caf\xE9.bin"), latin1Bytes));
    EXPECT_TRUE(SameBytes(ReadBytes(Folder / "caf\xEF\xBF\xBD.bin"), lookAlikeBytes));

    {  // Alone, the Latin-1 name is refused as well, rather than the drop going unanswered.
        fs::remove(Folder / "caf\xEF\xBF\xBD.bin");
        TReportWatch reports;
        auto mime = std::make_unique<QMimeData>();
        mime->setUrls({QUrl::fromLocalFile(shown)});
        Drop(*mime);
        ASSERT_EQ(reports.Seen.size(), 1u);
        EXPECT_EQ(reports.Seen[0].Text, refusal);
        // The look-alike's own name, alone in its folder, is its exact text.
        fs::remove(Folder / "caf\xE9.bin");
        WriteBytes(Folder / "caf\xEF\xBF\xBD.bin", lookAlikeBytes);
        EXPECT_TRUE(Confirm(shown));
        EXPECT_EQ(reports.Seen.size(), 1u);
    }
}
#endif

#ifdef _WIN32
// A folder's read-only attribute marks it as customised (Documents has it); the files in it can
// be rewritten, so Browse and a drop take them and Encrypt rewrites them. The file's own mark is
// a refusal. Wine ignores SetFileAttributes for a folder and shows the attribute where the Linux
// folder lacks write permission, so tests/with_readonly_folder.sh makes such a folder, with
// carta.txt in it, and names it in QUARVEL_READONLY_FOLDER (ctest's
// paths_window_test.ReadOnlyFolder).
TEST_F(PathsWindowTest, AFolderMarkedReadOnlyIsNoRefusalButTheFilesOwnMarkIs) {
    const QString folder = qEnvironmentVariable("QUARVEL_READONLY_FOLDER");
    if (folder.isEmpty()) {
        GTEST_SKIP() << "run by ctest's paths_window_test.ReadOnlyFolder";
    }
    const QString path = folder + QStringLiteral("\\carta.txt");
    const std::wstring wideFolder = folder.toStdWString();
    ASSERT_NE(GetFileAttributesW(wideFolder.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    ASSERT_EQ(GetFileAttributesW(path.toStdWString().c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    // Qt itself takes the folder for one that cannot be written.
    EXPECT_FALSE(QFileInfo(folder).isWritable());

    EXPECT_EQ(WriteProtection(QFileInfo(path)), QString());
    TReportWatch reports(Qt::Key_Return);
    EXPECT_TRUE(Confirm(path));
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls({QUrl::fromLocalFile(QDir::fromNativeSeparators(path))});
    Drop(*mime);
    EXPECT_TRUE(reports.Seen.empty());
    EXPECT_EQ(Form->Edit1->text(), path);
    const TBytes plain = Read(path);
    Form->Edit2->setText(QStringLiteral("clave"));
    Form->SpeedButton2->click();
    ASSERT_EQ(reports.Seen.size(), 1u);
    EXPECT_EQ(reports.Seen[0].Text, Encrypted);
    EXPECT_TRUE(SameBytes(Read(path), TReferenceLayout(PasswordKey("clave")).Encrypt(plain)));

    // The file's own read-only attribute, which Wine keeps for files.
    const QString marked = Write(Here() + QStringLiteral("/marcado.txt"), Pattern(10));
    const std::wstring wideMarked = QDir::toNativeSeparators(marked).toStdWString();
    ASSERT_TRUE(SetFileAttributesW(wideMarked.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(Confirm(marked));
    ASSERT_EQ(reports.Seen.size(), 2u);
    EXPECT_EQ(reports.Seen[1].Text, WriteProtection(QFileInfo(marked)));
    EXPECT_TRUE(reports.Seen[1].Text.contains(QStringLiteral("de solo lectura")));
    SetFileAttributesW(wideMarked.c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif

}  // namespace
