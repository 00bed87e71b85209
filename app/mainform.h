#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "backgroundwork.h"
#include "filecommands.h"
#include "filesystem.h"
#include "opendialog.h"
#include "passwordfield.h"
#include "passwordkey.h"
#include "paths.h"
#include "progress.h"
#include "rewrite.h"
#include "sha1.h"
#include "ui_mainform.h"

class QKeyEvent;
class QMimeData;

// The main window. Its controls come from mainform.ui and keep their designer names; the window
// keeps no data of its own beyond the texts of its fields and the choice in radiohex.
class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT
  public:
    // How much of the window is built before it is first shown: all of it, or all but Browse's
    // file dialog, which then follows once the first frame is painted (the program: Qt's dialog
    // takes longer to build than the rest of the window together), or at Browse if that is
    // sooner.
    enum class TStart { Complete, DialogAfterFirstPaint };
    explicit TForm1(QWidget* parent = nullptr, TStart start = TStart::Complete);

    // Null until built (TStart::DialogAfterFirstPaint).
    TOpenDialog* OpenDialog1 = nullptr;

    // Where the file commands work: the file layer, the folder of the rewrite records, and how
    // long a command runs before its progress dialog appears. Tests point them elsewhere.
    TFileSystem* Files;
    std::string RecordFolder;
    std::chrono::milliseconds ProgressDelay{500};

    // The handlers, bound to their buttons in the constructor.
    void FormCreate();
    void SpeedButton1Click();  // Browse
    void SpeedButton2Click();  // Encrypt
    void SpeedButton3Click();  // Decrypt
    void SpeedButton4Click();  // Create Hash
    void SpeedButton5Click();  // Clear

    // The file the program was started with ("quarvel PATH", "Open with" of the desktop): in the
    // file field, unchanged as a typed path would be, with the focus on the password.
    void OpenWith(const QString& path);
    // Once at start-up: names the files that a command left half rewritten, and what to do.
    void ReportUnfinishedRewrites();

    // The password field's toggle and clearing (the field itself is Edit2).
    TPasswordField* PasswordField;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    // Builds OpenDialog1 and gives it its folder (FormCreate), unless it is there already.
    void CreateOpenDialog();
    bool DialogAwaitsPaint = false;
    bool OfferAccelerator(const QString& character);
    // Encrypt and Decrypt: the same steps, apart from the direction and the completion message.
    void CryptCommand(TCipherDirection direction, const QString& completionMessage);
    // Tells the user how the rewrite of the file at path under key ended, and sets the fields and
    // the focus to match; for a record that the file no longer fits, offers to forget it.
    void ReportRewrite(const TRewriteResult& result, const QString& completionMessage,
                       const std::string& path, const TSHA1Digest& key);
    void OfferToForget(const TRewriteResult& changed, const std::string& path,
                       const TSHA1Digest& key);
    // The digest of the file's bytes as they are; false when it cannot be opened, after the
    // information box has said so, or when the user cancelled.
    bool HashFile(const std::string& fileName, TSHA1Digest& digest);
    // Runs work off the window's thread, as RunInBackground does; a close of the window meanwhile
    // cancels it, and so does the session's end, which is refused meanwhile with
    // sessionEndReason unless that is empty.
    void RunFileWork(const QString& caption, const QString& undoCaption,
                     const QString& sessionEndReason, const std::function<void(TProgress&)>& work);
    TRewriteOptions RewriteOptions(TProgress* progress) const;
    // After Create Hash: the hash field's mark of whether the clipboard holds the same digest,
    // when it holds one; and its end, once the field's text changes.
    void MarkHashAgainstClipboard(const TSHA1Digest& digest);
    void ClearHashMark();
    // Moves the window inside the available part of its screen, when it does not fit there.
    void KeepOnScreen();
    // The path of the one existing local file that mime carries (or of one whose name has no
    // exact text, which the drop refuses), or an empty text.
    static QString DroppedFile(const QMimeData* mime);

    // The progress of the command that runs, if one does.
    TProgress* Running = nullptr;
    // The window was asked to close while a command ran; it closes once the command has ended.
    bool CloseRequested = false;
    // Where the window stands: shown once, and moved inside the screen with its frame known.
    bool ShownBefore = false;
    bool FramedOnScreen = false;
};

// The one main window: set at start, valid until the program ends.
extern TForm1* Form1;

// The file the program was started with, from its arguments after the toolkit took its own: the
// one argument, also after "--"; an empty text for none or for more than one.
QString FileArgument(const QStringList& arguments);

// Where a window whose frame is frame goes on a screen whose free part is available: where it is
// when it fits there; else moved the least that brings it inside, or to the top left corner of
// available where it is larger.
QPoint PositionOnScreen(const QRect& frame, const QRect& available);
