#pragma once

#include <QString>
#include <chrono>
#include <functional>

#include "progress.h"

class QWidget;

// How a command's file work is shown while it runs.
struct TWorkDisplay {
    // What the work does ("Encriptando carta.txt"), and what it does while it undoes.
    QString Caption;
    QString UndoCaption;
    // The progress dialog appears once the work has taken this long; shorter work shows nothing.
    std::chrono::milliseconds ProgressDelay{500};
    // Why the session may not end while the work runs, as the system shows it (TSessionEndBlock);
    // empty for work that changes no file, which the session's end may cut short.
    QString SessionEndReason{};
};

// Runs work on a thread of its own and returns when it has ended. Meanwhile the calling thread,
// the window's, keeps handling events in a local loop, so the window repaints and answers the
// desktop, but window takes no input; the busy cursor shows, and after the delay the progress
// dialog, whose Cancelar asks progress to stop. The dialog is not modal, so that a close of
// window still reaches it (what that does is window's choice); when the application quits
// meanwhile, progress is asked to stop and the work is waited for. With a SessionEndReason, the
// session's end is refused while the work runs; when it comes all the same, progress is asked to
// stop, then window is closed, as its user would close it, and the system's message is answered
// only once the work has ended. An exception that escapes work is thrown again here, on the
// calling thread, once the thread has ended.
void RunInBackground(const std::function<void()>& work, TProgress& progress,
                     const TWorkDisplay& display, QWidget& window);
