#pragma once

#include <QFileDialog>
#include <QString>

class QFileInfo;

// The open-file dialog of Browse. It is Qt's own dialog rather than the platform's, so that the
// settings below hold everywhere: only an existing file can be chosen, a file that cannot be
// rewritten in place is refused with a warning while the dialog stays open, no filter, the
// default title, resizable.
class TOpenDialog : public QFileDialog {
    Q_OBJECT
  public:
    explicit TOpenDialog(QWidget* parent);

    // The folder shown while no file has been chosen yet (DocumentsFolder, from FormCreate).
    QString InitialDir;
    // The full path confirmed last, proposed again the next time the dialog opens.
    QString FileName;

    // Shows the dialog modally. True when the user confirmed a file, which is then in FileName;
    // false when the user cancelled, with FileName unchanged.
    bool Execute();

  protected:
    void accept() override;
};

// Where Browse starts before any file has been chosen: the user's Documents folder (on Linux the
// one xdg-user-dirs names, "Documentos" on a Spanish desktop), or the home folder where there is
// none. With "/" as separator and one at the end.
QString DocumentsFolder();

// Why the file at path may not be chosen (in the dialog or by a drop), or an empty text when it
// may: its name has no exact text (NameRefusal), or it is a file that cannot be rewritten in
// place (WriteProtection). A path that is no file is left to the caller.
QString ChoiceRefusal(const QString& path);

// The refusal of a path that does not stand for one file (NamesOneFile), or an empty text.
QString NameRefusal(const QString& path);
// That refusal's text, for a path already known not to stand for one file.
QString NameRefusalText(const QString& path);

// Why the file may not be chosen for rewriting in place, or an empty text when it may.
// POSIX: a file or folder counts as write-protected when the current user may not write it, and
// also when its mode grants writing to nobody: that is the "marked read-only" of the file systems
// that have such a mark, and it holds even for root, who may write anything.
// Windows: only what stops a rewrite there counts: the file's own read-only attribute, an access
// list that denies writing it, a read-only volume. A folder's read-only attribute only marks the
// folder as customised (Documents, Favorites, ...), and the rewrite creates nothing in the folder.
QString WriteProtection(const QFileInfo& file);
