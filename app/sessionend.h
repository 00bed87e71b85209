#pragma once

#include <QAbstractNativeEventFilter>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

// The end of the user's session (logoff, restart, shutdown) while a command rewrites a file.
// Windows first asks every window whether the session may end (WM_QUERYENDSESSION); while a
// rewrite runs the program says no, and gives Windows the reason to show beside its name. When
// the session ends all the same (the user chose to end it regardless: WM_ENDSESSION), the rewrite
// is stopped and undone before the window answers, since Windows may end the process at any
// moment after that answer. Everything here runs on the window's thread.

// While it lives, the session's end is refused with reason, which Windows shows for window; when
// the session ends all the same, endNow is called, and returns only once the work is stopped and
// undone.
class TSessionEndBlock {
  public:
    TSessionEndBlock(QWidget& window, const QString& reason, std::function<void()> endNow);
    ~TSessionEndBlock();
    TSessionEndBlock(const TSessionEndBlock&) = delete;
    TSessionEndBlock& operator=(const TSessionEndBlock&) = delete;

    const QString Reason;
    const std::function<void()> EndNow;

  private:
    QWidget& Window;
    bool ReasonShown = false;
};

// Why the session's end is refused now (the reason of the latest block that lives), or nothing
// when it is not.
std::optional<QString> SessionEndRefusal();

// The session ends all the same: the EndNow of every block that lives, the latest first.
void EndSessionNow();

// Answers the system's messages of the session's end through the two above; the messages it
// leaves alone, and all of them while no block lives, go on to Qt. On Windows only: elsewhere it
// lets every event pass. Installed on the application by main, and owned there.
class TSessionEndFilter final : public QAbstractNativeEventFilter {
  public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
};
