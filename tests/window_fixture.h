#pragma once

// What the window tests share: the one QApplication (qt_environment.h), the watch on the
// information box and the error report, and a fixture that shows a fresh main window. Included
// by the one source file of each window test program.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "mainform.h"
#include "passwordconfirmation.h"
#include "qt_environment.h"
#include "reports.h"

// Lets GoogleTest print texts in its failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// A path of the file system as the window's fields hold it, and back.
inline QString FieldPath(const std::filesystem::path& path) {
#ifdef _WIN32
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(path.c_str());
#endif
}
inline std::filesystem::path SystemPath(const QString& path) {
#ifdef _WIN32
    return path.toStdWString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

// bytes behind the magic of a PDF: a kind of file that the judgement before Encrypt and Decrypt
// knows, so that neither command asks about it, encrypted under the right password or not.
inline std::vector<std::uint8_t> AsPdf(std::vector<std::uint8_t> bytes) {
    constexpr char Magic[] = "%PDF-1.4\n";
    std::copy(Magic, Magic + std::min(bytes.size(), sizeof Magic - 1), bytes.begin());
    return bytes;
}

namespace {

// What one information box or error report looked like when it was on the screen.
struct TSeenBox {
    QString Caption;
    QString Text;
    QMessageBox::Icon Icon;
    QStringList Buttons;  // the captions, "&" removed
    bool OkIsDefault;     // the default button and the Esc button are the single OK
    bool OkAnswersEscape;
    QString DefaultButton;  // the captions of the default and the Esc button, "&" removed
    QString EscapeButton;
    Qt::TextFormat Format;
    bool ApplicationModal;
    QPoint Centre;
    QPoint ScreenCentre;
};

// Watches the reports through their seam: records each box and closes it with closingKey, or by
// its button captioned Press where it has one (a question's "Sí").
class TReportWatch {
  public:
    explicit TReportWatch(Qt::Key closingKey = Qt::Key_Escape) {
        SetReportObserver([this, closingKey](QMessageBox& box) {
            QStringList captions;
            for (QAbstractButton* button : box.buttons()) {
                captions << button->text().remove(u'&');
            }
            Seen.push_back({box.windowTitle(), box.text(), box.icon(), captions,
                            box.defaultButton() == box.button(QMessageBox::Ok),
                            box.escapeButton() == box.button(QMessageBox::Ok),
                            Caption(box.defaultButton()), Caption(box.escapeButton()),
                            box.textFormat(), box.windowModality() == Qt::ApplicationModal,
                            box.frameGeometry().center(),
                            box.screen()->availableGeometry().center()});
            if (OnShown) {
                OnShown();
            }
            for (QAbstractButton* button : box.buttons()) {
                if (!Press.isEmpty() && button->text().remove(u'&') == Press) {
                    button->click();
                    return;
                }
            }
            QTest::keyClick(&box, closingKey);
        });
    }
    ~TReportWatch() { SetReportObserver({}); }
    static QString Caption(QAbstractButton* button) {
        return button == nullptr ? QString() : button->text().remove(u'&');
    }
    std::vector<TSeenBox> Seen;
    // Called while each box is on the screen, before it is closed.
    std::function<void()> OnShown;
    QString Press;
};

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Form = std::make_unique<TForm1>();
        Form1 = Form.get();
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
        // Encrypt asks for the password again; unless a test answers otherwise, it is typed as
        // the password field holds it.
        SetConfirmationObserver([](QDialog&, QLineEdit& field) {
            field.setText(Form1->Edit2->text());
            QTest::keyClick(&field, Qt::Key_Return);
        });
    }
    void TearDown() override {
        SetConfirmationObserver({});
        Form.reset();
        Form1 = nullptr;
    }

    // The buttons that a key may click.
    std::vector<QToolButton*> Buttons() const {
        return {Form->SpeedButton1, Form->SpeedButton2, Form->SpeedButton3, Form->SpeedButton4,
                Form->SpeedButton5};
    }

    std::unique_ptr<TForm1> Form;
};

}  // namespace
