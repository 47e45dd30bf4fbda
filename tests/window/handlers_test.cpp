// Keys, closing, the work handlers, the window operations the engine uses,
// and stopping the running application when the window is shown.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <QtTest/QTest>

#include <csignal>
#include <functional>
#include <optional>
#include <stdexcept>

#include "tests/support/child_process.h"
#include "tests/window/window_fixture.h"
#include "update/built_in_names.h"
#include "window/Unit1.h"

namespace {

using window_testing::BoxWatcher;
using window_testing::ShowActive;
using window_testing::Status;
using window_testing::TestDates;
using window_testing::WindowFixture;

class WindowKeysTest : public WindowFixture {};

// The manifest is not served here, so a check that starts asks the server
// once and ends with the failure text.
TEST_F(WindowKeysTest, KeysActOnlyThroughTheVisibleButtonsAndTheCloseKey) {
  const struct {
    const char* what;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int button;  // the button the key clicks, 0 for none
    bool check_started;
    bool closed;
  } cases[] = {
      {"Enter right after start-up", Qt::Key_Return, Qt::NoModifier, 1, true, false},
      {"Alt+C", Qt::Key_C, Qt::AltModifier, 1, true, false},
      {"Esc", Qt::Key_Escape, Qt::NoModifier, 0, false, false},
      {"Alt+D, the hidden button's key", Qt::Key_D, Qt::AltModifier, 0, false, false},
      {"Alt+X", Qt::Key_X, Qt::AltModifier, 3, false, true},
      {"Alt+F4", Qt::Key_F4, Qt::AltModifier, 0, false, true},
  };
  for (const auto& c : cases) {
    auto form = MakeForm();
    BoxWatcher boxes(form.get());
    ShowActive(*form);
    QPushButton* buttons[] = {nullptr, form->Button1, form->Button2, form->Button3};
    bool pressed[4] = {};
    bool clicked[4] = {};
    for (int i = 1; i <= 3; ++i) {
      QObject::connect(buttons[i], &QPushButton::pressed, [&pressed, i] { pressed[i] = true; });
      QObject::connect(buttons[i], &QPushButton::clicked, [&clicked, i] { clicked[i] = true; });
    }
    const int asked_before = server_.Requests(update::kManifestPath);

    QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
    if (c.button != 0 && !clicked[c.button]) {
      // An access key presses the button at once and releases it a moment
      // later, as a click.
      ASSERT_TRUE(pressed[c.button]) << c.what << ": Button" << c.button << " was not pressed";
      QEventLoop until_clicked;
      QObject::connect(buttons[c.button], &QPushButton::clicked, &until_clicked, &QEventLoop::quit);
      until_clicked.exec();
    }

    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(pressed[i] || clicked[i], i == c.button) << c.what << ": Button" << i;
    }
    EXPECT_EQ(server_.Requests(update::kManifestPath) - asked_before, c.check_started ? 1 : 0)
        << c.what;
    EXPECT_EQ(Status(*form), c.check_started ? "检测升级文件失败!" : "就绪...") << c.what;
    EXPECT_TRUE(form->Button1->isEnabled()) << c.what << ": a failed check can be retried";
    EXPECT_EQ(form->isVisible(), !c.closed) << c.what;
    EXPECT_TRUE(boxes.boxes().empty()) << c.what;
  }
}

TEST_F(WindowKeysTest, ClosingWithNothingRunningEndsTheProgram) {
  const struct {
    const char* what;
    std::function<void(TForm1&)> close;
  } cases[] = {
      {"Button3", [](TForm1& form) { form.Button3->click(); }},
      {"the frame's close box", [](TForm1& form) { form.windowHandle()->close(); }},
      {"Alt+F4", [](TForm1& form) { QTest::keyClick(&form, Qt::Key_F4, Qt::AltModifier); }},
      {"Alt+X", [](TForm1& form) { QTest::keyClick(&form, Qt::Key_X, Qt::AltModifier); }},
  };
  for (const auto& c : cases) {
    auto form = MakeForm();
    ShowActive(*form);
    QTimer::singleShot(0, form.get(), [&] { c.close(*form); });
    // Returns only when closing the window ended the application's loop.
    EXPECT_EQ(QApplication::exec(), 0) << c.what;
    EXPECT_FALSE(form->isVisible()) << c.what;
  }
}

class WindowOperationsTest : public WindowFixture {};

TEST_F(WindowOperationsTest, RowsReadBackWhatWasWrittenAndWhatTheUserChanged) {
  auto form = MakeForm();
  // The manifest's SHA256 and Bytes values, a compressed copy's ZstdURL and
  // ZstdBytes and a patch's PatchBase, PatchURL and PatchBytes ride along in
  // the row unseen.
  const update::UpdateRow first{
      true, "a.txt", {"1 KB", "2024-05-01", "http://h/a", "未下载"}, std::string(64, 'F'), "1024"};
  const update::UpdateRow second{.checked = false,
                                 .caption = "子目录\\b.dat",
                                 .texts = {"", "", "", "未下载"},
                                 .sha256 = "not hex",
                                 .bytes = "-1",
                                 .zstd_url = "http://h/b.zst",
                                 .zstd_bytes = "377",
                                 .patch_base = std::string(64, 'a'),
                                 .patch_url = "http://h/b.patch",
                                 .patch_bytes = "61"};
  form->AppendRow(first);
  form->AppendRow(second);
  ASSERT_EQ(form->RowCount(), 2);
  EXPECT_EQ(form->ReadRow(0), first);
  EXPECT_EQ(form->ReadRow(1), second) << "non-ASCII text and backslashes come back unchanged";

  // A manifest in a legacy code page ("账本.dat" in GB2312) is no UTF-8: the
  // list cannot show it as it is, but the pass must get the very bytes back.
  const update::UpdateRow legacy{true, "\xd5\xca\xb1\xbe.dat", {"\xb4\xf3", "", "", "未下载"}};
  form->AppendRow(legacy);
  EXPECT_EQ(form->ReadRow(2), legacy) << "bytes that do not decode come back unchanged";
  form->ClearRows();
  form->AppendRow(first);
  form->AppendRow(second);

  form->SetRowText(0, update::UpdateRow::kStatus, "下载中");
  EXPECT_EQ(form->ListView1->topLevelItem(0)->text(4).toStdString(), "下载中");
  EXPECT_EQ(form->ReadRow(0).texts[update::UpdateRow::kStatus], "下载中");

  // The user unticks a row and renames another while the pass services the
  // window.
  form->ListView1->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  form->ListView1->topLevelItem(1)->setText(0, "c.txt");
  EXPECT_FALSE(form->ReadRow(0).checked);
  update::UpdateRow renamed = second;
  renamed.caption = "c.txt";
  EXPECT_EQ(form->ReadRow(1), renamed) << "a renamed row keeps its hidden values";

  EXPECT_THROW(form->ReadRow(2), std::out_of_range);
  EXPECT_THROW(form->SetRowText(-1, update::UpdateRow::kStatus, "完成"), std::out_of_range);

  form->ClearRows();
  EXPECT_EQ(form->RowCount(), 0);
}

TEST_F(WindowOperationsTest, BarsButtonsAndStatusFollowTheEngine) {
  auto form = MakeForm();
  form->SetProgressBar2Max(3);
  form->SetProgressBar2Position(form->ProgressBar2Position() + 1);
  form->SetProgressBar2Position(form->ProgressBar2Position() + 1);
  EXPECT_EQ(form->ProgressBar2->maximum(), 3);
  EXPECT_EQ(form->ProgressBar2Position(), 2);

  form->SetButton1Enabled(false);
  form->SetButton2Enabled(false);
  EXPECT_FALSE(form->Button1->isEnabled());
  EXPECT_FALSE(form->Button2->isEnabled());
  form->SetStatusText("分析升级文件...");
  EXPECT_EQ(Status(*form), "分析升级文件...");

  // Why a check refused the manifest shows when the pointer rests on the
  // status bar, until the next check clears it.
  form->SetStatusToolTip("manifest signature refused (rollback): older");
  EXPECT_EQ(form->StatusBar1->toolTip().toStdString(),
            "manifest signature refused (rollback): older");
  form->SetStatusToolTip("");
  EXPECT_TRUE(form->StatusBar1->toolTip().isEmpty());
}

TEST_F(WindowOperationsTest, WorkHandlersMoveTheCurrentDownloadBar) {
  auto form = MakeForm();
  QProgressBar* bar = form->ProgressBar1;

  form->IdHTTP1WorkBegin(1000);
  EXPECT_EQ(bar->maximum(), 1000);
  EXPECT_EQ(bar->value(), 0);
  form->IdHTTP1Work(400);
  EXPECT_EQ(bar->value(), 400);
  form->IdHTTP1WorkEnd();
  EXPECT_EQ(bar->value(), 0);

  form->IdHTTP1WorkBegin(platform::HttpWorkHandlers::kUnknownLength);
  EXPECT_EQ(bar->maximum(), 0) << "no length announced: a busy bar";
  form->IdHTTP1WorkEnd();
  EXPECT_GT(bar->maximum(), 0) << "the busy bar stops with the transfer";
  EXPECT_EQ(bar->value(), 0);

  // The work handler services the window.
  bool serviced = false;
  QTimer::singleShot(0, form.get(), [&serviced] { serviced = true; });
  form->IdHTTP1Work(1);
  EXPECT_TRUE(serviced);
}

TEST_F(WindowOperationsTest, InformationBoxIsModalOwnedAndPlain) {
  auto form = MakeForm();
  BoxWatcher boxes(form.get());
  ShowActive(*form);
  form->ShowInformation("升级已完成", "信息");
  ASSERT_EQ(boxes.boxes().size(), 1u);
  const window_testing::SeenBox& box = boxes.boxes().front();
  EXPECT_EQ(box.caption.toStdString(), "信息");
  EXPECT_EQ(box.text.toStdString(), "升级已完成");
  EXPECT_EQ(box.icon, QMessageBox::NoIcon);
  EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_TRUE(box.modal);
  EXPECT_EQ(box.parent, form.get());
}

TEST_F(WindowOperationsTest, ClickButton2RunsThePassThoughTheButtonIsHiddenAndDisabled) {
  auto form = MakeForm();
  BoxWatcher boxes(form.get());
  ShowActive(*form);
  form->AppendRow({true, "a.txt", {"", "2024-05-01", server_.Url("/files/a.txt"), "未下载"}});
  form->SetButton2Enabled(false);
  ASSERT_FALSE(form->Button2->isVisible());

  form->ClickButton2();

  EXPECT_EQ(server_.Requests("/files/a.txt"), 1);
  EXPECT_EQ(form->ReadRow(0).texts[update::UpdateRow::kStatus], "失败") << "the server has no file";
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes().front().text.toStdString(), "升级已完成");
  EXPECT_FALSE(form->isVisible()) << "with no handler running, the pass's close is immediate";
}

class FormShowTest : public WindowFixture {};

TEST_F(FormShowTest, ShowingTheWindowEndsTheRunningApplication) {
  const std::string image = dir_.File(window_testing::TestApplicationImage());
  testing_support::CopyExecutable("/bin/sleep", image);
  auto running = testing_support::ChildProcess::Start(image, {"3600"});

  auto form = MakeForm();
  form->show();
  // show() returns once the window is mapped, and FormShow ran before that:
  // it asked the application to close (sleep ends on it) and waited for it.
  const std::optional<int> status = running.TryWait();
  ASSERT_TRUE(status.has_value()) << "the application still runs";
  EXPECT_TRUE(testing_support::KilledBy(*status, SIGTERM))
      << "shown: " << testing_support::DescribeWaitStatus(*status);
}

}  // namespace
