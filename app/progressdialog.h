#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <cstdint>

#include "progress.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// The dialog that shows how far a command's file work has got: what it does, a bar, the speed,
// the time left and "Cancelar". It reads the work's TProgress on a timer of its own and never
// waits for the work. Cancelar, Esc and the close button of its frame all ask the work to stop;
// the dialog stays until its owner, who waits for the work, destroys it. It is not modal (see
// RunInBackground for what holds the main window's input meanwhile).
class TProgressDialog : public QDialog {
    Q_OBJECT
  public:
    // caption: what the work does, such as "Encriptando carta.txt"; undoCaption: what it does
    // once it undoes its work after a cancel or a failure.
    TProgressDialog(const QString& caption, const QString& undoCaption, TProgress& progress,
                    QWidget* parent);

    // Shows the progress as it is now.
    void Refresh();

    QLabel* Caption;
    QProgressBar* Bar;
    QLabel* Speed;
    QLabel* TimeLeft;
    QPushButton* CancelButton;

  public slots:
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // "Cancelando..." on a button that no longer takes a click.
    void ShowCancelling();

    TProgress& Work;
    const QString WorkingCaption;
    const QString UndoCaption;
    TProgress::TPhase ShownPhase;
    // Since the phase shown began: the speed is that of the phase.
    QElapsedTimer PhaseClock;
    QTimer* RefreshTimer;
};

// "Velocidad: 12,3 MB/s" for bytes done in elapsedMs; a dash before any time has passed.
QString SpeedText(std::int64_t bytes, std::int64_t elapsedMs);
// "Tiempo restante: 1 min 05 s" at the speed so far; "calculando..." while nothing is done yet.
QString TimeLeftText(std::int64_t done, std::int64_t total, std::int64_t elapsedMs);
