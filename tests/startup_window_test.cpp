// The window as the program starts it: everything but Browse's file dialog before the first
// frame, the dialog once that frame is painted, or at Browse if that comes first.

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QTest>
#include <QTimer>
#include <memory>
#include <vector>

#include "mainform.h"
#include "opendialog.h"
#include "qt_environment.h"

namespace {

// Whether the window's dialog existed at each paint of the window itself.
class TPaintWatch : public QObject {
  public:
    explicit TPaintWatch(TForm1& form) : Form(form) { form.installEventFilter(this); }
    std::vector<bool> DialogAtPaint;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &Form && event->type() == QEvent::Paint) {
            DialogAtPaint.push_back(Form.OpenDialog1 != nullptr);
        }
        return false;
    }

  private:
    TForm1& Form;
};

TEST(StartUpWindow, TheDialogFollowsTheFirstFrameWithItsFolder) {
    TForm1 form(nullptr, TForm1::TStart::DialogAfterFirstPaint);
    Form1 = &form;
    EXPECT_EQ(form.OpenDialog1, nullptr);
    TPaintWatch watch(form);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTRY_VERIFY(form.OpenDialog1 != nullptr);
    ASSERT_FALSE(watch.DialogAtPaint.empty());
    EXPECT_FALSE(watch.DialogAtPaint.front()) << "the dialog was built before the first frame";
    EXPECT_EQ(form.OpenDialog1->InitialDir, DocumentsFolder());
    EXPECT_TRUE(form.OpenDialog1->FileName.isEmpty());
    EXPECT_FALSE(form.OpenDialog1->isVisible());
    // A later paint builds no second dialog.
    TOpenDialog* const dialog = form.OpenDialog1;
    form.repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.OpenDialog1, dialog);
    EXPECT_EQ(form.findChildren<TOpenDialog*>().size(), 1);
    Form1 = nullptr;
}

// Browse on a window never painted (started hidden) builds the dialog then, with its folder,
// and shows it.
TEST(StartUpWindow, BrowseBeforeTheFirstFrameBuildsTheDialog) {
    TForm1 form(nullptr, TForm1::TStart::DialogAfterFirstPaint);
    Form1 = &form;
    ASSERT_EQ(form.OpenDialog1, nullptr);
    QString shownIn;
    bool shown = false;
    QTimer::singleShot(0, &form, [&] {
        ASSERT_NE(form.OpenDialog1, nullptr);
        shown = form.OpenDialog1->isVisible();
        shownIn = form.OpenDialog1->directory().absolutePath() + u'/';
        form.OpenDialog1->reject();
    });
    form.SpeedButton1Click();
    EXPECT_TRUE(shown);
    EXPECT_EQ(shownIn, QDir(DocumentsFolder()).absolutePath() + u'/');
    EXPECT_TRUE(form.Edit1->text().isEmpty());
    EXPECT_EQ(form.findChildren<TOpenDialog*>().size(), 1);
    Form1 = nullptr;
}

}  // namespace
