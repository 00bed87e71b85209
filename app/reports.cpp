#include "reports.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringDecoder>
#include <QTimer>
#include <exception>

#include "filelayer.h"

namespace {

TReportObserver& Observer() {
    static TReportObserver observer;
    return observer;
}

void RunBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
            QWidget* parent = nullptr) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    // "OK" whatever the language Qt's own texts follow.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    if (Observer()) {
        // A zero timer fires from the box's own event loop, that is once exec() has shown it.
        QTimer::singleShot(0, &box, [&box] { Observer()(box); });
    }
    box.exec();
}

}  // namespace

void ShowInformation(const QString& message) {
    RunBox(QMessageBox::Information, QStringLiteral("Information"), message);
}

void ShowErrorReport(const QString& message) {
    RunBox(QMessageBox::Critical, ApplicationTitle(QCoreApplication::applicationFilePath()),
           ErrorReportText(message));
}

void ShowWarning(QWidget* parent, const QString& caption, const QString& message) {
    RunBox(QMessageBox::Warning, caption, message, parent);
}

void RunReported(const std::function<void()>& command) {
    try {
        command();
    } catch (const TFileError& error) {
        ShowErrorReport(FileErrorText(error.what()));
    } catch (const std::exception& error) {
        ShowErrorReport(QString::fromUtf8(error.what()));
    } catch (...) {
        ShowErrorReport(QStringLiteral("Error desconocido"));
    }
}

QString FileErrorText(const std::string& systemText) {
    return QStringLiteral("Error de archivo: ") +
           ErrorReportText(QString::fromStdString(systemText));
}

QString ErrorReportText(const QString& message) {
    if (message.isEmpty() || message.back() <= u'.') {
        return message;
    }
    return message + u'.';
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
