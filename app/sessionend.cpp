#include "sessionend.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <QWidget>
#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The blocks that live, in the order they were made. Only the window's thread touches it.
std::vector<TSessionEndBlock*>& Blocks() {
    static std::vector<TSessionEndBlock*> blocks;
    return blocks;
}

}  // namespace

TSessionEndBlock::TSessionEndBlock(QWidget& window, const QString& reason,
                                   std::function<void()> endNow)
    : Reason(reason), EndNow(std::move(endNow)), Window(window) {
    Blocks().push_back(this);
#ifdef _WIN32
    // Only a reason on the screen depends on this: the refusal is the answer to
    // WM_QUERYENDSESSION, which Windows asks for whether or not it has a reason to show (Wine
    // keeps none, and says so with ERROR_CALL_NOT_IMPLEMENTED).
    ReasonShown = ShutdownBlockReasonCreate(reinterpret_cast<HWND>(Window.winId()),
                                            reinterpret_cast<LPCWSTR>(Reason.utf16())) != FALSE;
#endif
}

TSessionEndBlock::~TSessionEndBlock() {
    auto& blocks = Blocks();
    blocks.erase(std::remove(blocks.begin(), blocks.end(), this), blocks.end());
#ifdef _WIN32
    if (ReasonShown) {
        ShutdownBlockReasonDestroy(reinterpret_cast<HWND>(Window.winId()));
    }
#endif
}

std::optional<QString> SessionEndRefusal() {
    const auto& blocks = Blocks();
    if (blocks.empty()) {
        return std::nullopt;
    }
    return blocks.back()->Reason;
}

void EndSessionNow() {
    // A copy: a block that ends meanwhile would change the list under the loop.
    const std::vector<TSessionEndBlock*> blocks = Blocks();
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
        (*block)->EndNow();
    }
}

bool TSessionEndFilter::nativeEventFilter(const QByteArray& eventType, void* message,
                                          qintptr* result) {
#ifdef _WIN32
    if (eventType != "windows_generic_MSG") {
        return false;
    }
    const MSG& windowsMessage = *static_cast<const MSG*>(message);
    switch (windowsMessage.message) {
        case WM_QUERYENDSESSION:
            // Windows asks each top-level window of the program; every one says no alike.
            if (SessionEndRefusal()) {
                *result = FALSE;
                return true;
            }
            return false;
        case WM_ENDSESSION:
            // TRUE: the session ends, refused or not; FALSE: it goes on, as some program
            // (this one, perhaps) refused.
            if (windowsMessage.wParam != FALSE) {
                EndSessionNow();
            }
            // Qt's own handling follows: it tells the application to quit.
            return false;
        default:
            return false;
    }
#else
    (void)eventType;
    (void)message;
    (void)result;
    return false;
#endif
}
