// The update window as it comes up: its members, layout, texts, list
// columns, focus and frame.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <string>

#include "tests/window/window_fixture.h"
#include "update/built_in_names.h"
#include "window/Unit1.h"

namespace {

using window_testing::ShowActive;

// Built with settings whose manifest URL is port 9 on the loopback address and whose application
// directory does not exist, so no test server is involved; gtest constructs a fresh form_ for each
// test.
class WindowLayoutTest : public ::testing::Test {
 protected:
  TForm1 form_{
      window_testing::TestSettings(std::string("http://127.0.0.1:9") + update::kManifestPath,
                                   window_testing::FixedAppDir("/nonexistent/"))};
};

// Each control must be non-null, be named after its member through objectName, be of the expected
// Qt class by inherits(), be a direct child of the form, and be the widget findChild returns for
// that name.
TEST_F(WindowLayoutTest, MembersAreTheStoredControlsInDeclarationOrder) {
  const struct {
    const char* name;
    QWidget* widget;
    const char* kind;
  } members[] = {
      {"Button1", form_.Button1, "QPushButton"},
      {"Button2", form_.Button2, "QPushButton"},
      {"Button3", form_.Button3, "QPushButton"},
      {"ProgressBar1", form_.ProgressBar1, "QProgressBar"},
      {"ProgressBar2", form_.ProgressBar2, "QProgressBar"},
      {"Label1", form_.Label1, "QLabel"},
      {"Label2", form_.Label2, "QLabel"},
      {"Label3", form_.Label3, "QLabel"},
      {"StatusBar1", form_.StatusBar1, "QStatusBar"},
      {"ListView1", form_.ListView1, "QTreeWidget"},
  };
  for (const auto& m : members) {
    ASSERT_NE(m.widget, nullptr) << m.name;
    EXPECT_EQ(m.widget->objectName(), m.name);
    EXPECT_TRUE(m.widget->inherits(m.kind)) << m.name << " is a " << m.kind;
    EXPECT_EQ(m.widget->parentWidget(), &form_) << m.name;
    EXPECT_EQ(form_.findChild<QWidget*>(m.name), m.widget) << m.name;
  }
  // Declaration order is address order within the object.
  const char* const order[] = {
      reinterpret_cast<const char*>(&form_.Button1),
      reinterpret_cast<const char*>(&form_.Button2),
      reinterpret_cast<const char*>(&form_.Button3),
      reinterpret_cast<const char*>(&form_.ProgressBar1),
      reinterpret_cast<const char*>(&form_.ProgressBar2),
      reinterpret_cast<const char*>(&form_.Label1),
      reinterpret_cast<const char*>(&form_.Label2),
      reinterpret_cast<const char*>(&form_.Label3),
      reinterpret_cast<const char*>(&form_.StatusBar1),
      reinterpret_cast<const char*>(&form_.ListView1),
      reinterpret_cast<const char*>(&form_.IdHTTP1),
  };
  // Compares neighbours only, so ten comparisons cover all eleven members; a failure at i = 1
  // means Button2 lies at a lower address than Button1.
  for (std::size_t i = 1; i < std::size(order); ++i) {
    EXPECT_LT(order[i - 1], order[i]) << "member " << i << " is declared out of order";
  }
}

// Rectangles are in pixels relative to the form; for example, Button3 runs from x 352 to 475, ten
// pixels short of the 485-pixel width, and StatusBar1 spans y 328 to 347, the form's full height.
TEST_F(WindowLayoutTest, ControlsSitWhereTheLayoutPutsThem) {
  const struct {
    const char* name;
    QWidget* widget;
    QRect geometry;
  } cases[] = {
      {"Label1", form_.Label1, {8, 16, 84, 12}},
      {"ListView1", form_.ListView1, {8, 32, 465, 161}},
      {"Label2", form_.Label2, {8, 200, 84, 12}},
      {"ProgressBar1", form_.ProgressBar1, {8, 216, 465, 16}},
      {"Label3", form_.Label3, {8, 240, 84, 12}},
      {"ProgressBar2", form_.ProgressBar2, {8, 256, 465, 16}},
      {"Button1", form_.Button1, {8, 288, 137, 33}},
      {"Button2", form_.Button2, {176, 288, 137, 33}},
      {"Button3", form_.Button3, {352, 288, 123, 33}},
      {"StatusBar1", form_.StatusBar1, {0, 328, 485, 19}},
  };
  ShowActive(form_);
  for (const auto& c : cases) {
    EXPECT_EQ(c.widget->geometry(), c.geometry) << c.name;
  }
  // With the minimum and maximum both equal to the size, neither the user nor a layout can change
  // it.
  EXPECT_EQ(form_.size(), QSize(485, 347));
  EXPECT_EQ(form_.minimumSize(), QSize(485, 347)) << "the window cannot be resized";
  EXPECT_EQ(form_.maximumSize(), QSize(485, 347)) << "the window cannot be resized";
}

// Every text is read while the table is built, before anything is shown, so these are the texts
// the constructor sets; "&C", "&D" and "&X" give Qt's Alt+C, Alt+D and Alt+X access keys.
TEST_F(WindowLayoutTest, TextsAreTheWindowsOwn) {
  const struct {
    const char* what;
    QString shown;
    const char* expected;
  } cases[] = {
      {"caption", form_.windowTitle(), "Moltaro软件--在线升级。"},
      {"Label1", form_.Label1->text(), "升级文件列表："},
      {"Label2", form_.Label2->text(), "当前下载进度："},
      {"Label3", form_.Label3->text(), "总体下载进度："},
      {"Button1", form_.Button1->text(), "获取更新(&C)"},
      {"Button2", form_.Button2->text(), "下载升级文件(&D)"},
      {"Button3", form_.Button3->text(), "关闭(&X)"},
      {"status bar", form_.StatusBar1->currentMessage(), "就绪..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.shown.toStdString(), c.expected) << c.what;
  }
}

// The four fixed columns take 88 + 50 + 72 + 50 = 260 pixels, and the address column takes the
// rest of the viewport; a 461-pixel viewport, for instance, would leave it 201.
TEST_F(WindowLayoutTest, ListShowsFiveColumnsFillingItsInnerWidth) {
  const struct {
    const char* caption;
    int width;  // 0: what the other columns leave
  } columns[] = {{"文件名", 88}, {"大小", 50}, {"日期", 72}, {"地址", 0}, {"状态", 50}};
  ShowActive(form_);
  QTreeWidget* list = form_.ListView1;
  ASSERT_EQ(list->columnCount(), 5);
  // The viewport is read after showing, since its width is the list's width less its frame and any
  // scroll bar.
  const int inner = list->viewport()->width();
  int total = 0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(list->headerItem()->text(i).toStdString(), columns[i].caption) << "column " << i;
    const int expected = columns[i].width > 0 ? columns[i].width : inner - 260;
    EXPECT_EQ(list->columnWidth(i), expected) << columns[i].caption;
    total += list->columnWidth(i);
  }
  // A column total above the viewport width would bring up a horizontal scroll bar, and a total
  // below it would leave a gap after the last column.
  EXPECT_EQ(total, inner) << "the columns fill the list without a horizontal scroll bar";
  EXPECT_GT(list->columnWidth(3), 100) << "the address column keeps a usable width";
}

// The header accepts clicks while sorting is off, so a click must leave the rows in insertion
// order, with b.txt still ahead of a.txt.
TEST_F(WindowLayoutTest, ListIsAReportOfTickableSingleSelectedRows) {
  QTreeWidget* list = form_.ListView1;
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_FALSE(list->rootIsDecorated());
  EXPECT_FALSE(list->isSortingEnabled());
  EXPECT_TRUE(list->header()->sectionsClickable());

  form_.AppendRow({true, "b.txt", {"1 KB", "2024-01-02", "http://x/b", "未下载"}});
  form_.AppendRow({false, "a.txt", {"2 KB", "2024-01-01", "http://x/a", "未下载"}});
  ShowActive(form_);
  // Clicks 10 pixels into the first header section, 5 pixels down, well inside the header.
  QTest::mouseClick(list->header()->viewport(), Qt::LeftButton, {},
                    QPoint(list->header()->sectionViewportPosition(0) + 10, 5));
  EXPECT_EQ(form_.ReadRow(0).caption, "b.txt") << "a header click does not sort";

  for (int row = 0; row < 2; ++row) {
    const QTreeWidgetItem* item = list->topLevelItem(row);
    EXPECT_TRUE(item->flags() & Qt::ItemIsUserCheckable) << "row " << row << " has a check box";
  }
  EXPECT_EQ(list->topLevelItem(0)->checkState(0), Qt::Checked);
  EXPECT_EQ(list->topLevelItem(1)->checkState(0), Qt::Unchecked);
}

TEST_F(WindowLayoutTest, OnlyTheCaptionIsEditedInPlace) {
  form_.AppendRow({true, "a.txt", {"1 KB", "2024-01-02", "http://x/a", "未下载"}});
  ShowActive(form_);
  QTreeWidget* list = form_.ListView1;
  for (int column = 0; column < 5; ++column) {
    const QModelIndex index = list->model()->index(0, column);
    const QRect cell = list->visualRect(index);
    // Clear of the check box, inside the cell; a click, then the double click.
    const QPoint point(cell.right() - 4, cell.center().y());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, point);
    // After a double click the focus sits on a QLineEdit only when an in-place editor opened; on
    // the other columns it stays on the view and the cast gives null.
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    EXPECT_EQ(editor != nullptr, column == 0) << "double click on column " << column;
    if (editor != nullptr) {
      // Selecting everything first makes the typed name replace the old caption rather than join
      // it.
      editor->selectAll();
      QTest::keyClicks(editor, "renamed.txt");
      QTest::keyClick(editor, Qt::Key_Return);
      QCoreApplication::processEvents();  // the view takes the text in a posted call
      EXPECT_EQ(form_.ReadRow(0).caption, "renamed.txt") << "the pass reads the edited name";
    }
  }

  // F2 edits the current row's caption as well.
  list->setFocus();
  // F2 starts editing at the current index, so the current index is put on column 0, the only
  // editable one.
  list->setCurrentIndex(list->model()->index(0, 0));
  QTest::keyClick(list, Qt::Key_F2);
  EXPECT_NE(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr);
}

// Dialog type plus a title and a close box, with no minimise, maximise or help button, gives a
// frame that offers only closing.
TEST_F(WindowLayoutTest, FrameIsAFixedDialogWithACloseBoxKeptOnTop) {
  const Qt::WindowFlags flags = form_.windowFlags();
  EXPECT_EQ(form_.windowType(), Qt::Dialog);
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
}

// Centres are compared using the frame geometry, decorations included, against the screen's
// available area.
TEST_F(WindowLayoutTest, ComesUpCentredWithButton1Focused) {
  ShowActive(form_);
  const QRect screen = form_.screen()->availableGeometry();
  const QPoint offset = form_.frameGeometry().center() - screen.center();
  // One pixel of slack covers the half pixel lost when the spare width or height is odd.
  EXPECT_LE(offset.manhattanLength(), 1)
      << "window centre is off the screen centre by (" << offset.x() << ", " << offset.y() << ")";
  EXPECT_EQ(QApplication::focusWidget(), form_.Button1);
  EXPECT_FALSE(form_.Button2->isVisible()) << "the download button is never shown";
  EXPECT_TRUE(form_.Button1->isEnabled());
  EXPECT_TRUE(form_.Button2->isEnabled());
  EXPECT_TRUE(form_.Button3->isEnabled());
  EXPECT_EQ(form_.ProgressBar1->value(), 0);
  EXPECT_EQ(form_.ProgressBar2Position(), 0) << "the pass counts up from the bar's position";
}

// 宋体 comes first in the family list, with a CJK face as a fallback for systems that lack it.
TEST_F(WindowLayoutTest, FontIsSongTwelvePixelsExceptTheStatusBar) {
  const QFont font = form_.font();
  ASSERT_FALSE(font.families().isEmpty());
  EXPECT_EQ(font.families().front().toStdString(), "宋体");
  EXPECT_TRUE(font.families().contains("WenQuanYi Zen Hei")) << "a CJK face Debian ships";
  EXPECT_EQ(font.pixelSize(), 12);
  EXPECT_EQ(font.weight(), QFont::Normal);
  for (QWidget* control :
       {static_cast<QWidget*>(form_.Label1), static_cast<QWidget*>(form_.Button1),
        static_cast<QWidget*>(form_.ListView1)}) {
    EXPECT_EQ(control->font(), font) << control->objectName().toStdString();
  }
  // The status bar keeps the application's font for its class rather than the form's, so its
  // families differ.
  EXPECT_EQ(form_.StatusBar1->font(), QApplication::font("QStatusBar"));
  EXPECT_NE(form_.StatusBar1->font().families(), font.families());
  EXPECT_EQ(form_.backgroundRole(), QPalette::Button) << "the button-face colour";
}

// Only Button1, Button3 and the list take focus: Button2 is hidden, and the bars and the status
// bar take none.
TEST_F(WindowLayoutTest, TabMovesAmongTheEnabledButtonsAndTheList) {
  const struct {
    const char* what;
    bool button1_enabled;
    QWidget* start;
    std::vector<QWidget*> then;
  } cases[] = {
      {"all enabled", true, form_.Button1, {form_.Button3, form_.ListView1, form_.Button1}},
      {"check running", false, form_.Button3, {form_.ListView1, form_.Button3}},
  };
  // NoFocus is checked on each widget directly, since Tab alone would not show whether the hidden
  // Button2 can take focus.
  for (QWidget* no_stop :
       {static_cast<QWidget*>(form_.ProgressBar1), static_cast<QWidget*>(form_.ProgressBar2),
        static_cast<QWidget*>(form_.StatusBar1), static_cast<QWidget*>(form_.Button2)}) {
    EXPECT_EQ(no_stop->focusPolicy(), Qt::NoFocus) << no_stop->objectName().toStdString();
  }
  ShowActive(form_);
  for (const auto& c : cases) {
    // Applied before setFocus, because a disabled Button1 cannot hold focus; in the second case
    // Tab then cycles between Button3 and the list.
    form_.SetButton1Enabled(c.button1_enabled);
    c.start->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), c.start) << c.what;
    for (QWidget* next : c.then) {
      // Tab is sent to whichever widget holds focus, so each expected stop depends on the one
      // before it.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      EXPECT_EQ(QApplication::focusWidget(), next)
          << c.what << ": expected " << next->objectName().toStdString();
    }
  }
}

}  // namespace
