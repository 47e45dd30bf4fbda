// Whole update runs through the window: check, pass, boxes, files, the
// record, and the end of the program, against a loopback server.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/app_dir.h"
#include "platform/ini_file.h"
#include "tests/window/window_fixture.h"
#include "update/built_in_names.h"
#include "window/Unit1.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;
using window_testing::BoxWatcher;
using window_testing::SeenBox;
using window_testing::ShowActive;
using window_testing::Status;
using window_testing::WindowFixture;

std::vector<std::string> Statuses(const TForm1& form) {
  std::vector<std::string> statuses;
  statuses.reserve(static_cast<std::size_t>(form.RowCount()));
  for (int i = 0; i < form.RowCount(); ++i) {
    statuses.push_back(form.ReadRow(i).texts[update::UpdateRow::kStatus]);
  }
  return statuses;
}

// Every value a bar takes, with the maximum it had then.
struct BarTrace {
  explicit BarTrace(QProgressBar* bar) {
    QObject::connect(bar, &QProgressBar::valueChanged, [this, bar](int value) {
      values.push_back(value);
      full.push_back(value == bar->maximum());
    });
  }
  // Whether the bar stood at its end with the given maximum.
  bool ReachedEndOf(int maximum) const {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i] == maximum && full[i]) return true;
    }
    return false;
  }
  std::vector<int> values;
  std::vector<bool> full;
};

// Clicks Button1 from the application's loop, as the user does, and runs
// that loop until the program would end.
int RunCheckFromTheLoop(TForm1& form) {
  QTimer::singleShot(0, &form, [&form] { form.Button1->click(); });
  return QApplication::exec();
}

class UpdateRunTest : public WindowFixture {
 protected:
  std::string Record(const std::string& section) const {
    return platform::IniFile(dir_.File(update::kRecordName)).ReadString(section, "Date");
  }
};

TEST_F(UpdateRunTest, ChecksDownloadsRecordsAndEndsTheProgram) {
  const std::string a_body(3000, 'a');
  const std::string c_body(5000, 'c');
  const std::string manifest = Section("one", "a.txt", "2024-05-01", "/files/a.txt") +
                               Section("two", "b.dat", "2024-01-01", "/files/b.dat") +
                               Section("three", "gone.txt", "2024-05-02", "/files/gone.txt") +
                               Section("four", "sub\\c.bin", "2024-05-03", "/files/c.bin");
  PutManifest(manifest);
  server_.Put("/files/a.txt", a_body);
  server_.Put("/files/b.dat", "b");
  server_.Put("/files/c.bin", c_body);
  WriteFileBytes(dir_.File("update.ini"), "[b_dat]\r\nDate=2024-03-01\r\n");
  WriteFileBytes(dir_.File("gone.txt"), "old");
  std::filesystem::create_directory(dir_.File("sub"));

  auto form = MakeForm();
  BoxWatcher boxes(form.get());
  BarTrace current(form->ProgressBar1);
  BarTrace overall(form->ProgressBar2);
  ShowActive(*form);

  EXPECT_EQ(RunCheckFromTheLoop(*form), 0);

  EXPECT_FALSE(form->isVisible()) << "the window closed after the completion box";
  ASSERT_EQ(boxes.boxes().size(), 1u);
  const SeenBox& done = boxes.boxes().front();
  EXPECT_EQ(done.text.toStdString(), "升级已完成");
  EXPECT_EQ(done.caption.toStdString(), "信息");
  EXPECT_EQ(done.icon, QMessageBox::NoIcon);
  EXPECT_TRUE(done.form_visible) << "the box comes while the window is still up";

  ASSERT_EQ(form->RowCount(), 3) << "only the newer files are listed";
  const update::UpdateRow first = form->ReadRow(0);
  EXPECT_EQ(first.caption, "a.txt");
  EXPECT_EQ(first.texts[update::UpdateRow::kSize], "1 KB");
  EXPECT_EQ(first.texts[update::UpdateRow::kDate], "2024-05-01");
  EXPECT_EQ(first.texts[update::UpdateRow::kAddress], server_.Url("/files/a.txt"));
  EXPECT_EQ(form->ReadRow(2).caption, "sub\\c.bin");
  EXPECT_EQ(Statuses(*form), (std::vector<std::string>{"完成", "失败", "完成"}));

  EXPECT_EQ(ReadFileBytes(dir_.File("a.txt")), a_body);
  EXPECT_EQ(ReadFileBytes(dir_.File("sub/c.bin")), c_body);
  EXPECT_EQ(ReadFileBytes(dir_.File("gone.txt")), "old") << "a failed download keeps the file";
  EXPECT_FALSE(std::filesystem::exists(dir_.File("b.dat")));
  EXPECT_EQ(ReadFileBytes(dir_.File("tmp.ini")), manifest);

  EXPECT_EQ(Record("a_txt"), "2024-05-01");
  EXPECT_EQ(Record("sub\\c_bin"), "2024-05-03");
  EXPECT_EQ(Record("gone_txt"), "");
  EXPECT_EQ(Record("b_dat"), "2024-03-01");

  EXPECT_EQ(overall.values, (std::vector<int>{1, 2, 3, 0}));
  EXPECT_EQ(form->ProgressBar2->maximum(), 3);
  for (const int size : {3000, 5000}) {
    EXPECT_TRUE(current.ReachedEndOf(size)) << "bar 1 ran to the end of a body of " << size;
  }
  EXPECT_EQ(form->ProgressBar1->value(), 0);
  EXPECT_EQ(Status(*form), "就绪...");
  EXPECT_TRUE(form->Button1->isEnabled());
}

TEST_F(UpdateRunTest, NothingNewerSaysSoAndLeavesOnlyClosing) {
  PutManifest(Section("one", "a.txt", "2024-01-01", "/files/a.txt") +
              Section("two", "b.txt", "2023-12-31", "/files/b.txt"));
  WriteFileBytes(dir_.File("update.ini"),
                 "[a_txt]\r\nDate=2024-01-01\r\n[b_txt]\r\nDate=2024-01-01\r\n");
  auto form = MakeForm();
  BoxWatcher boxes(form.get());
  ShowActive(*form);

  form->Button1->click();

  ASSERT_EQ(boxes.boxes().size(), 1u);
  const SeenBox& box = boxes.boxes().front();
  EXPECT_EQ(box.text.toStdString(), "已是最新版本，无须升级");
  EXPECT_EQ(box.caption.toStdString(), "信息");
  EXPECT_EQ(box.icon, QMessageBox::NoIcon);
  EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_TRUE(box.modal);
  EXPECT_EQ(box.parent, form.get());
  EXPECT_EQ(form->RowCount(), 0);
  EXPECT_EQ(Status(*form), "就绪...");
  EXPECT_FALSE(form->Button1->isEnabled());
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(server_.Requests("/files/a.txt"), 0);
}

TEST_F(UpdateRunTest, FailureLeavingTheCheckIsShownAndTheWindowStaysAsLeft) {
  PutManifest(Section("one", "a.txt", "2024-05-01", "/files/a.txt") +
              Section("two", "b.txt", "2024-05-02", "/files/b.txt"));
  server_.Put("/files/a.txt", "new a");
  server_.Put("/files/b.txt", "new b");
  // A directory where the record should be: no one, root included, can
  // write the record there.
  std::filesystem::create_directory(dir_.File("update.ini"));
  auto form = MakeForm();
  BoxWatcher boxes(form.get());
  ShowActive(*form);

  form->Button1->click();

  ASSERT_EQ(boxes.boxes().size(), 1u) << "one error box, no completion box";
  const SeenBox& error = boxes.boxes().front();
  EXPECT_EQ(error.icon, QMessageBox::Critical);
  EXPECT_EQ(error.text.toStdString(), "Unable to write to " + dir_.File("update.ini"));
  EXPECT_EQ(error.parent, form.get());
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(Status(*form), "正在下载升级文件...");
  EXPECT_FALSE(form->Button1->isEnabled());
  // The record is written for the files that arrived together, before the
  // pass waits for another: b.txt is in place and shown unrecorded when it
  // had arrived with a.txt, and neither asked for nor shown otherwise.
  const std::vector<std::string> statuses = Statuses(*form);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], "未记录");
  EXPECT_EQ(ReadFileBytes(dir_.File("a.txt")), "new a");
  if (statuses[1] == "未记录") {
    EXPECT_EQ(ReadFileBytes(dir_.File("b.txt")), "new b");
  } else {
    EXPECT_EQ(statuses[1], "未下载");
    EXPECT_FALSE(std::filesystem::exists(dir_.File("b.txt")));
  }

  // Back in the loop with no handler running, closing is immediate again.
  form->Button3->click();
  EXPECT_FALSE(form->isVisible());
}

// Without a program directory there is nowhere to put files: the check shows
// the error before it fetches or writes anything, the working directory
// included, and the window stays as it was.
TEST_F(UpdateRunTest, AProgramDirectoryThatCannotBeFoundIsShownAndNothingIsFetched) {
  PutManifest(Section("one", "a.txt", "2024-05-01", "/files/a.txt"));
  const std::string link = dir_.File("no-such-link");
  auto form = MakeForm([link] { return platform::AppDirFromLink(link); });
  BoxWatcher boxes(form.get());
  ShowActive(*form);

  form->Button1->click();

  ASSERT_EQ(boxes.boxes().size(), 1u);
  const SeenBox& error = boxes.boxes().front();
  EXPECT_EQ(error.icon, QMessageBox::Critical);
  EXPECT_EQ(error.text.toStdString(),
            "Cannot read the program's path from " + link + ": No such file or directory");
  EXPECT_EQ(server_.Requests(update::kManifestPath), 0);
  EXPECT_TRUE(testing_support::EntriesIn(dir_.path()).empty());
  EXPECT_EQ(Status(*form), "就绪...");
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_TRUE(form->isVisible());
}

TEST_F(UpdateRunTest, ClosingDuringThePassWaitsForThePassToEnd) {
  const struct {
    const char* what;
    std::function<void(TForm1&)> close;
  } cases[] = {
      {"the frame's close box", [](TForm1& form) { form.windowHandle()->close(); }},
      {"Button3", [](TForm1& form) { form.Button3->click(); }},
      {"Alt+F4", [](TForm1& form) { QTest::keyClick(&form, Qt::Key_F4, Qt::AltModifier); }},
  };
  PutManifest(Section("one", "a.txt", "2024-05-01", "/files/a.txt") +
              Section("two", "b.txt", "2024-05-02", "/files/b.txt") +
              Section("three", "c.txt", "2024-05-03", "/files/c.txt"));
  for (const char* name : {"a", "b", "c"}) {
    server_.Put(std::string("/files/") + name + ".txt", std::string("new ") + name);
  }
  for (const auto& c : cases) {
    std::filesystem::remove(dir_.File("update.ini"));
    auto form = MakeForm();
    BoxWatcher boxes(form.get());
    ShowActive(*form);
    // Close while the window is serviced after the first file.
    bool asked = false;
    bool visible_after_asking = false;
    QObject::connect(form->ProgressBar2, &QProgressBar::valueChanged, form.get(), [&](int value) {
      if (value != 1 || asked) return;
      asked = true;
      QTimer::singleShot(0, form.get(), [&] {
        c.close(*form);
        visible_after_asking = form->isVisible();
      });
    });

    EXPECT_EQ(RunCheckFromTheLoop(*form), 0) << c.what;

    EXPECT_TRUE(asked) << c.what;
    EXPECT_TRUE(visible_after_asking) << c.what << ": the window stays up while the pass runs";
    EXPECT_EQ(Statuses(*form), (std::vector<std::string>{"完成", "完成", "完成"}))
        << c.what << ": the later files are still fetched";
    EXPECT_EQ(Record("c_txt"), "2024-05-03") << c.what;
    ASSERT_EQ(boxes.boxes().size(), 1u) << c.what;
    EXPECT_EQ(boxes.boxes().front().text.toStdString(), "升级已完成") << c.what;
    EXPECT_TRUE(boxes.boxes().front().form_visible) << c.what;
    EXPECT_FALSE(form->isVisible()) << c.what << ": closed once the handlers returned";
  }
}

}  // namespace
