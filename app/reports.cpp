#include "reports.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringDecoder>
#include <QTimer>
#include <exception>

#include "filelayer.h"
#include "systemerrors.h"

namespace {

TReportObserver& Observer() {
    static TReportObserver observer;
    return observer;
}

// Shows the box modally and returns the button that closed it. Every text is shown as plain
// text: a box guesses rich text by itself, and a file's name or a system's text could then paint
// or lay out the box.
QAbstractButton* RunBox(QMessageBox& box, const QString& text) {
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    if (Observer()) {
        // A zero timer fires from the box's own event loop, that is once exec() has shown it.
        QTimer::singleShot(0, &box, [&box] { Observer()(box); });
    }
    box.exec();
    return box.clickedButton();
}

// A box with one button that is the default one and also answers Esc.
void RunSingleButtonBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
                        const QString& buttonText, QWidget* parent = nullptr) {
    QMessageBox box(icon, caption, QString(), QMessageBox::Ok, parent);
    box.button(QMessageBox::Ok)->setText(buttonText);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    RunBox(box, text);
}

// "OK" whatever the language Qt's own texts follow.
const QString OkText = QStringLiteral("OK");

}  // namespace

void ShowInformation(const QString& message) {
    RunSingleButtonBox(QMessageBox::Information, QStringLiteral("Information"), message, OkText);
}

void ShowErrorReport(const QString& message) {
    RunSingleButtonBox(QMessageBox::Critical,
                       ApplicationTitle(QCoreApplication::applicationFilePath()),
                       ErrorReportText(message), OkText);
}

void ShowWarning(QWidget* parent, const QString& caption, const QString& message) {
    RunSingleButtonBox(QMessageBox::Warning, caption, message, QStringLiteral("Aceptar"), parent);
}

bool AskYesNo(const QString& caption, const QString& question) {
    QMessageBox box(QMessageBox::Question, caption, QString(), QMessageBox::Yes | QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&Sí"));
    box.button(QMessageBox::No)->setText(QStringLiteral("&No"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return RunBox(box, question) == box.button(QMessageBox::Yes);
}

void RunReported(const std::function<void()>& command) {
    try {
        command();
    } catch (const TFileError& error) {
        ShowErrorReport(FileErrorText(error.Code, error.what()));
    } catch (const std::exception& error) {
        ShowErrorReport(QString::fromUtf8(error.what()));
    } catch (...) {
        ShowErrorReport(QStringLiteral("Error desconocido"));
    }
}

QString ApplicationTitle(const QString& executablePath) {
    QString name = executablePath.mid(executablePath.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0) {
        name.truncate(dot);
    }
    return name.left(1) + name.mid(1).toLower();
}

void SetReportObserver(TReportObserver observer) {
    Observer() = std::move(observer);
}
