#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QtTest/QTest>

#include <unistd.h>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/file_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_dates.h"
#include "update/built_in_names.h"
#include "update/dates.h"
#include "update/engine.h"
#include "window/Unit1.h"

namespace window_testing {

// What a message box showed when it came up.
struct SeenBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  bool modal = false;
  QWidget* parent = nullptr;
  bool form_visible = false;  // whether the update window was on screen meanwhile
};

// Answers every message box that comes up with its OK button, as a user
// would, and keeps what each showed. Boxes run their own event loop, in which
// this watcher's timer keeps firing.
class BoxWatcher {
 public:
  explicit BoxWatcher(const QWidget* form) : form_(form) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(5);
  }

  const std::vector<SeenBox>& boxes() const { return boxes_; }

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    boxes_.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                      box->isModal(), box->parentWidget(), form_ != nullptr && form_->isVisible()});
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
      ok->click();
    } else {
      box->reject();
    }
  }

  const QWidget* form_;
  QTimer timer_;
  std::vector<SeenBox> boxes_;
};

// The application image name a test's window stops when shown: unique to
// this test process, so showing a window never touches a process that the
// test did not start.
inline std::string TestApplicationImage() {
  return "kelvane-window-test-" + std::to_string(getpid()) + ".dll";
}

// A program directory that is always dir.
inline std::function<std::string()> FixedAppDir(std::string dir) {
  return [dir = std::move(dir)] { return dir; };
}

// Dates as these tests write them, with a fixed today.
inline update::DateSettings TestDates() {
  return testing_support::PinnedDates(update::ShortDateFormat::FromPattern("%Y-%m-%d"),
                                      {2024, 5, 10});
}

// What a test's window runs the engine with: its own manifest address and
// program directory, and an application image no other process carries.
inline update::EngineSettings TestSettings(std::string manifest_url,
                                           std::function<std::string()> app_dir,
                                           update::DateSettings dates = TestDates()) {
  return update::EngineSettings{.manifest_url = std::move(manifest_url),
                                .dates = std::move(dates),
                                .app_dir = std::move(app_dir),
                                .application_image = TestApplicationImage()};
}

// The text the status bar shows.
inline std::string Status(const TForm1& form) {
  return form.StatusBar1->currentMessage().toStdString();
}

// Shows the window and waits until it has the keyboard, as after start-up.
inline void ShowActive(TForm1& form) {
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
}

// A program directory, a server and an update window checking against them.
class WindowFixture : public ::testing::Test {
 protected:
  std::unique_ptr<TForm1> MakeForm() { return MakeForm(FixedAppDir(dir_.dir())); }
  std::unique_ptr<TForm1> MakeForm(std::function<std::string()> app_dir) {
    return std::make_unique<TForm1>(
        TestSettings(server_.Url(update::kManifestPath), std::move(app_dir)));
  }
  void PutManifest(const std::string& text) { server_.Put(update::kManifestPath, text); }
  // One manifest section for a file the server holds at /files/<name>.
  std::string Section(const std::string& section, const std::string& name, const std::string& date,
                      const std::string& path) const {
    return "[" + section + "]\r\nName=" + name + "\r\nDate=" + date +
           "\r\nSize=1 KB\r\nURL=" + server_.Url(path) + "\r\n";
  }

  testing_support::TempDir dir_;
  testing_support::FileServer server_;
};

}  // namespace window_testing
