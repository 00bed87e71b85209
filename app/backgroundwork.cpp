#include "backgroundwork.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "progressdialog.h"
#include "sessionend.h"

namespace {

// The busy cursor while work runs; restored on every way out, before any box is shown.
class TBusyCursor {
  public:
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Swallows the user's input to one window and its controls while it lives, as a modal dialog
// would; events that only repaint or inform the window pass. A close of the window (its close
// button, the desktop's close, Windows' WM_CLOSE) still reaches it, which decides what a close
// means meanwhile.
class TInputBlock : public QObject {
  public:
    explicit TInputBlock(QWidget& window) : Window(window) { qApp->installEventFilter(this); }
    ~TInputBlock() override { qApp->removeEventFilter(this); }
    TInputBlock(const TInputBlock&) = delete;
    TInputBlock& operator=(const TInputBlock&) = delete;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!IsInput(event->type())) {
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || widget->window() != &Window) {
            return false;
        }
        // An accepted override keeps the key from being tried as a shortcut, such as Alt+E;
        // the key press that follows is then swallowed here too, and left unaccepted, so that
        // the platform does with it what it does with a key no window takes: Alt+F4 on
        // Windows still asks the window to close.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
        } else if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            event->ignore();
        }
        return true;
    }

  private:
    static bool IsInput(QEvent::Type type) {
        switch (type) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            // The flat buttons would rise under the mouse as if they took a click.
            case QEvent::Enter:
            case QEvent::HoverEnter:
            case QEvent::HoverMove:
            case QEvent::Wheel:
            case QEvent::ContextMenu:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::InputMethod:
                return true;
            default:
                return false;
        }
    }
    QWidget& Window;
};

}  // namespace

void RunInBackground(const std::function<void()>& work, TProgress& progress,
                     const TWorkDisplay& display, QWidget& window) {
    TBusyCursor busy;
    TInputBlock block(window);
    QEventLoop loop;
    std::atomic<bool> ended{false};
    std::exception_ptr failure;

    std::unique_ptr<TProgressDialog> dialog;
    QTimer delay;
    delay.setSingleShot(true);
    QObject::connect(&delay, &QTimer::timeout, &loop, [&] {
        if (ended.load()) {
            return;
        }
        dialog = std::make_unique<TProgressDialog>(display.Caption, display.UndoCaption, progress,
                                                   &window);
        QApplication::changeOverrideCursor(Qt::BusyCursor);
        dialog->show();
        // The keyboard goes to the dialog, as Esc there cancels; the window takes none meanwhile.
        dialog->activateWindow();
    });
    delay.start(display.ProgressDelay);

    // Made before the work starts, so that no byte is rewritten while the session may end. The
    // work needs nothing of this thread, so holding the thread until the work has ended is safe.
    std::optional<TSessionEndBlock> sessionEnd;
    if (!display.SessionEndReason.isEmpty()) {
        sessionEnd.emplace(window, display.SessionEndReason, [&] {
            progress.RequestCancel();
            window.close();
            ended.wait(false);
        });
    }

    // The thread tells the loop through a queued call, which waits in the loop's queue when the
    // work ends before the loop has begun.
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        ended.store(true);
        ended.notify_all();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // The loop ends early only when the application is told to quit (QCoreApplication::exit, as
    // when the session ends): the work is then cancelled, and undone, before the program ends.
    if (!ended.load()) {
        progress.RequestCancel();
    }
    worker.join();
    delay.stop();
    dialog.reset();
    if (failure) {
        std::rethrow_exception(failure);
    }
}
