#include "progressdialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The bar counts in thousandths, so that a file of any length fits its int range.
constexpr int BarSteps = 1000;
constexpr int RefreshInterval = 200;  // ms

// A decimal number as Spanish writes it: one decimal, with a comma.
QString Decimal(double value) {
    return QString::number(value, 'f', 1).replace(u'.', u',');
}

}  // namespace

QString SpeedText(std::int64_t bytes, std::int64_t elapsedMs) {
    const QString prefix = QStringLiteral("Velocidad: ");
    if (elapsedMs <= 0) {
        return prefix + u'-';
    }
    const double perSecond = static_cast<double>(bytes) * 1000.0 / static_cast<double>(elapsedMs);
    if (perSecond >= 1e6) {
        return prefix + Decimal(perSecond / 1e6) + QStringLiteral(" MB/s");
    }
    return prefix + Decimal(perSecond / 1e3) + QStringLiteral(" kB/s");
}

QString TimeLeftText(std::int64_t done, std::int64_t total, std::int64_t elapsedMs) {
    const QString prefix = QStringLiteral("Tiempo restante: ");
    if (done <= 0 || elapsedMs <= 0 || total < done) {
        return prefix + QStringLiteral("calculando...");
    }
    // Rounded up, so that the last second shows as one second rather than none.
    const double left = static_cast<double>(total - done) * static_cast<double>(elapsedMs) /
                        static_cast<double>(done) / 1000.0;
    const auto seconds = static_cast<std::int64_t>(left + 0.999);
    if (seconds < 60) {
        return prefix + QStringLiteral("%1 s").arg(seconds);
    }
    if (seconds < 3600) {
        return prefix + QStringLiteral("%1 min %2 s")
                            .arg(seconds / 60)
                            .arg(seconds % 60, 2, 10, QChar(u'0'));
    }
    return prefix + QStringLiteral("%1 h %2 min")
                        .arg(seconds / 3600)
                        .arg((seconds % 3600) / 60, 2, 10, QChar(u'0'));
}

TProgressDialog::TProgressDialog(const QString& caption, const QString& undoCaption,
                                 TProgress& progress, QWidget* parent)
    : QDialog(parent),
      Caption(new QLabel(caption, this)),
      Bar(new QProgressBar(this)),
      Speed(new QLabel(this)),
      TimeLeft(new QLabel(this)),
      CancelButton(new QPushButton(QStringLiteral("Cancelar"), this)),
      Work(progress),
      WorkingCaption(caption),
      UndoCaption(undoCaption),
      ShownPhase(progress.Phase()),
      RefreshTimer(new QTimer(this)) {
    setWindowTitle(caption);
    // Not modal: a modal dialog would keep the desktop's close of the main window from reaching
    // it, and that close must cancel the work and end the program. The input to the main window
    // is held back meanwhile by its owner (RunInBackground).
    setWindowModality(Qt::NonModal);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint);
    // The caption holds a file's name, which is shown as it is, never taken for rich text.
    Caption->setTextFormat(Qt::PlainText);
    Caption->setMinimumWidth(320);
    Bar->setAccessibleName(QStringLiteral("Progreso"));
    Bar->setRange(0, BarSteps);
    Bar->setValue(0);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Caption);
    layout->addWidget(Bar);
    layout->addWidget(Speed);
    layout->addWidget(TimeLeft);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(CancelButton, &QPushButton::clicked, this, &TProgressDialog::reject);
    connect(RefreshTimer, &QTimer::timeout, this, &TProgressDialog::Refresh);
    RefreshTimer->start(RefreshInterval);
    PhaseClock.start();
    Refresh();
}

void TProgressDialog::Refresh() {
    const TProgress::TPhase phase = Work.Phase();
    if (phase != ShownPhase) {
        ShownPhase = phase;
        PhaseClock.restart();
        const QString& caption = phase == TProgress::TPhase::Undoing ? UndoCaption : WorkingCaption;
        Caption->setText(caption);
        setWindowTitle(caption);
    }
    const std::int64_t done = Work.Done();
    const std::int64_t total = Work.Total();
    Bar->setValue(total > 0 ? static_cast<int>(std::min(done, total) * BarSteps / total) : 0);
    const std::int64_t elapsed = PhaseClock.elapsed();
    Speed->setText(SpeedText(done, elapsed));
    TimeLeft->setText(TimeLeftText(done, total, elapsed));
    // A cancel asked elsewhere, by a close of the main window.
    if (Work.CancelRequested()) {
        ShowCancelling();
    }
}

void TProgressDialog::reject() {
    Work.RequestCancel();
    ShowCancelling();
}

void TProgressDialog::ShowCancelling() {
    CancelButton->setEnabled(false);
    CancelButton->setText(QStringLiteral("Cancelando..."));
}

void TProgressDialog::closeEvent(QCloseEvent* event) {
    reject();
    event->ignore();
}
