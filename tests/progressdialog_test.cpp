// The progress dialog on its own: the texts it makes of a speed and a time left, and how it
// follows a TProgress and asks it to stop.

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "progressdialog.h"
#include "qt_environment.h"

namespace {

TEST(SpeedText, IsInDecimalUnitsWithOneDecimalAfterAComma) {
    const struct {
        std::int64_t Bytes, Ms;
        const char* Text;
    } cases[] = {
        {0, 0, "Velocidad: -"},
        {1000, -1, "Velocidad: -"},
        {0, 1000, "Velocidad: 0,0 kB/s"},
        {1500, 1000, "Velocidad: 1,5 kB/s"},
        {999'949, 1000, "Velocidad: 999,9 kB/s"},
        {1'000'000, 1000, "Velocidad: 1,0 MB/s"},
        {512LL << 20, 4000, "Velocidad: 134,2 MB/s"},
        {3'000'000'000LL, 1000, "Velocidad: 3000,0 MB/s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeedText(c.Bytes, c.Ms).toStdString(), c.Text) << c.Bytes << " " << c.Ms;
    }
}

TEST(TimeLeftText, FollowsTheSpeedSoFarRoundedUpToTheSecond) {
    const struct {
        std::int64_t Done, Total, Ms;
        const char* Text;
    } cases[] = {
        {0, 100, 1000, "Tiempo restante: calculando..."},
        {10, 100, 0, "Tiempo restante: calculando..."},
        {200, 100, 1000, "Tiempo restante: calculando..."},
        {100, 100, 1000, "Tiempo restante: 0 s"},
        {50, 100, 1000, "Tiempo restante: 1 s"},
        {99, 100, 1000, "Tiempo restante: 1 s"},
        {10, 100, 1000, "Tiempo restante: 9 s"},
        {1, 61, 1000, "Tiempo restante: 1 min 00 s"},
        {1, 126, 1000, "Tiempo restante: 2 min 05 s"},
        {1, 3601, 1000, "Tiempo restante: 1 h 00 min"},
        {1, 7561, 1000, "Tiempo restante: 2 h 06 min"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimeLeftText(c.Done, c.Total, c.Ms).toStdString(), c.Text)
            << c.Done << "/" << c.Total << " in " << c.Ms;
    }
}

TEST(ProgressDialog, ShowsTheWorkAsItGoesAndItsUndo) {
    TProgress progress;
    progress.Start(4000, TProgress::TPhase::Working);
    TProgressDialog dialog(QStringLiteral("Encriptando carta.txt"),
                           QStringLiteral("Deshaciendo los cambios en carta.txt"), progress,
                           nullptr);
    EXPECT_EQ(dialog.Caption->text(), QStringLiteral("Encriptando carta.txt"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Encriptando carta.txt"));
    EXPECT_EQ(dialog.Bar->value(), 0);
    // Not modal, so that a close of the main window reaches it meanwhile.
    EXPECT_FALSE(dialog.isModal());
    EXPECT_EQ(dialog.Bar->accessibleName(), QStringLiteral("Progreso"));

    progress.Advance(1000);
    dialog.Refresh();
    EXPECT_EQ(dialog.Bar->value(), dialog.Bar->maximum() / 4);
    EXPECT_TRUE(dialog.Speed->text().startsWith(QStringLiteral("Velocidad: ")));
    EXPECT_TRUE(dialog.TimeLeft->text().startsWith(QStringLiteral("Tiempo restante: ")));

    progress.Advance(3000);
    dialog.Refresh();
    EXPECT_EQ(dialog.Bar->value(), dialog.Bar->maximum());

    // The undo starts its own count.
    progress.Start(2000, TProgress::TPhase::Undoing);
    progress.Advance(500);
    dialog.Refresh();
    EXPECT_EQ(dialog.Caption->text(), QStringLiteral("Deshaciendo los cambios en carta.txt"));
    EXPECT_EQ(dialog.windowTitle(), dialog.Caption->text());
    EXPECT_EQ(dialog.Bar->value(), dialog.Bar->maximum() / 4);
}

// A file's name in the caption is shown as it is, whatever markup it holds.
TEST(ProgressDialog, ShowsTheCaptionAsPlainText) {
    TProgress progress;
    const QString caption = QStringLiteral("Encriptando <font color=red size=6>FALSO<br>texto.bin");
    TProgressDialog dialog(caption, caption, progress, nullptr);
    EXPECT_EQ(dialog.Caption->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.Caption->text(), caption);
    // One line of the label's font, as plain text lays it out.
    EXPECT_EQ(dialog.Caption->sizeHint().height(),
              QLabel(QStringLiteral("Encriptando")).sizeHint().height());
}

// Cancelar, Esc and the frame's close button each ask the work to stop; the dialog stays until
// its owner ends it, once the work has stopped. A cancel asked elsewhere shows the same way.
TEST(ProgressDialog, EveryWayOfClosingAsksTheWorkToStopAndKeepsTheDialog) {
    const std::function<void(TProgressDialog&, TProgress&)> ways[] = {
        [](TProgressDialog& dialog, TProgress&) {
            QTest::mouseClick(dialog.CancelButton, Qt::LeftButton);
        },
        [](TProgressDialog& dialog, TProgress&) { QTest::keyClick(&dialog, Qt::Key_Escape); },
        [](TProgressDialog& dialog, TProgress&) { dialog.close(); },
        [](TProgressDialog& dialog, TProgress& progress) {
            progress.RequestCancel();
            dialog.Refresh();
        },
    };
    for (const auto& way : ways) {
        TProgress progress;
        TProgressDialog dialog(QStringLiteral("Calculando el hash de a"), {}, progress, nullptr);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_FALSE(progress.CancelRequested());
        way(dialog, progress);
        EXPECT_TRUE(progress.CancelRequested());
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_FALSE(dialog.CancelButton->isEnabled());
        EXPECT_EQ(dialog.CancelButton->text(), QStringLiteral("Cancelando..."));
    }
}

}  // namespace
