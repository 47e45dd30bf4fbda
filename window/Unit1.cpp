#include "window/Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "ui_Unit1.h"
#include "update/window_texts.h"

namespace {

// List columns: the caption (file name) first, then the row's four texts.
constexpr int kCaptionColumn = 0;
constexpr int kFixedColumnWidths[] = {88, 50, 72, -1, 50};  // -1: the address takes the rest
constexpr int kAddressColumn = 3;

// Only the caption can be edited in place; the other columns show what the
// manifest and the pass wrote.
class CaptionOnlyDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    if (index.column() != kCaptionColumn) return nullptr;
    return QStyledItemDelegate::createEditor(parent, option, index);
  }
};

QString ToQt(const std::string& text) { return QString::fromStdString(text); }

// Row texts are bytes in the manifest's encoding, and the pass writes files
// and record sections under exactly those bytes; the list shows them decoded,
// which loses bytes that do not decode. So each cell keeps its bytes beside
// the text it shows, and gives them back unless the user has edited the text
// since.
constexpr int kBytesRole = Qt::UserRole;

void SetCellText(QTreeWidgetItem* item, int column, const std::string& bytes) {
  item->setText(column, ToQt(bytes));
  item->setData(column, kBytesRole, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// The row at index, or std::out_of_range as a list index out of bounds.
QTreeWidgetItem* RowItem(const QTreeWidget* list, int index) {
  QTreeWidgetItem* item = list->topLevelItem(index);
  if (item == nullptr)
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  return item;
}

// The manifest values a row carries but no column shows, kept in roles of
// the caption's cell as bytes.
constexpr int kSha256Role = Qt::UserRole + 1;
constexpr int kFileBytesRole = Qt::UserRole + 2;
constexpr int kZstdUrlRole = Qt::UserRole + 3;
constexpr int kZstdBytesRole = Qt::UserRole + 4;
constexpr int kPatchBaseRole = Qt::UserRole + 5;
constexpr int kPatchUrlRole = Qt::UserRole + 6;
constexpr int kPatchBytesRole = Qt::UserRole + 7;

void SetHiddenValue(QTreeWidgetItem* item, int role, const std::string& bytes) {
  item->setData(kCaptionColumn, role,
                QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string HiddenValue(const QTreeWidgetItem* item, int role) {
  return item->data(kCaptionColumn, role).toByteArray().toStdString();
}

std::string CellText(const QTreeWidgetItem* item, int column) {
  const QByteArray bytes = item->data(column, kBytesRole).toByteArray();
  const QString shown = item->text(column);
  if (shown == QString::fromUtf8(bytes)) return bytes.toStdString();
  return shown.toStdString();
}

}  // namespace

TForm1::TForm1(update::EngineSettings settings, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint),
      ui_(std::make_unique<Ui::TForm1>()),
      engine_(*this, IdHTTP1,
              {
                  .begin = [this](std::int32_t maximum) { IdHTTP1WorkBegin(maximum); },
                  .work = [this](std::int32_t count) { IdHTTP1Work(count); },
                  .end = [this] { IdHTTP1WorkEnd(); },
              },
              std::move(settings)) {
  // The window's own font, with a CJK face that Debian ships as the fallback;
  // fontconfig maps the first name where it knows it.
  QFont font;
  font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                    QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC")});
  font.setPixelSize(12);
  font.setWeight(QFont::Normal);
  setFont(font);

  ui_->setupUi(this);
  Button1 = ui_->Button1;
  Button2 = ui_->Button2;
  Button3 = ui_->Button3;
  ProgressBar1 = ui_->ProgressBar1;
  ProgressBar2 = ui_->ProgressBar2;
  Label1 = ui_->Label1;
  Label2 = ui_->Label2;
  Label3 = ui_->Label3;
  StatusBar1 = ui_->StatusBar1;
  ListView1 = ui_->ListView1;

  setWindowIcon(QIcon(QStringLiteral(":/moltaro-updater.png")));
  setFixedSize(485, 347);
  // Button face, not the window colour the style would give a plain widget.
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  // The status bar keeps the system's font rather than the window's.
  StatusBar1->setFont(QApplication::font("QStatusBar"));
  StatusBar1->showMessage(QString::fromUtf8(update::kReadyText));

  ListView1->setItemDelegate(new CaptionOnlyDelegate(ListView1));
  QHeaderView* header = ListView1->header();
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(false);
  const int inner_width = ListView1->width() - 2 * ListView1->frameWidth();
  int fixed_total = 0;
  for (int column = 0; column < 5; ++column) {
    if (kFixedColumnWidths[column] > 0) fixed_total += kFixedColumnWidths[column];
  }
  for (int column = 0; column < 5; ++column) {
    const int width =
        column == kAddressColumn ? inner_width - fixed_total : kFixedColumnWidths[column];
    ListView1->setColumnWidth(column, width);
  }

  connect(Button1, &QPushButton::clicked, this, [this] { Enter([this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { Enter([this] { Button2Click(); }); });
  connect(Button3, &QPushButton::clicked, this, [this] { Enter([this] { Button3Click(); }); });
  // Alt+F4 closes the window even where no window manager turns it into a
  // close request.
  auto* alt_f4 = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this);
  connect(alt_f4, &QShortcut::activated, this, [this] { close(); });

  Button1->setFocus();
}

TForm1::~TForm1() = default;

void TForm1::Button1Click() { engine_.RunCheck(); }

void TForm1::Button2Click() { engine_.RunPass(); }

void TForm1::Button3Click() { close(); }

// The window comes up whether or not the application could be ended.
void TForm1::FormShow() {
  engine_.RemoveOldProgram();
  engine_.EndApplication();
}

void TForm1::IdHTTP1WorkBegin(std::int32_t maximum) {
  if (maximum == platform::HttpWorkHandlers::kUnknownLength) {
    ProgressBar1->setRange(0, 0);  // a busy bar: no length to measure against
  } else {
    ProgressBar1->setRange(0, maximum);
  }
  ProgressBar1->setValue(0);
}

void TForm1::IdHTTP1Work(std::int32_t count) {
  ProgressBar1->setValue(count);
  ProcessMessages();
}

void TForm1::IdHTTP1WorkEnd() {
  // A busy bar would go on moving after the transfer; give it a range again.
  if (ProgressBar1->minimum() == 0 && ProgressBar1->maximum() == 0) ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
}

void TForm1::SetStatusText(const std::string& text) { StatusBar1->showMessage(ToQt(text)); }

void TForm1::SetStatusToolTip(const std::string& text) { StatusBar1->setToolTip(ToQt(text)); }

void TForm1::SetButton1Enabled(bool enabled) { Button1->setEnabled(enabled); }

void TForm1::SetButton2Enabled(bool enabled) { Button2->setEnabled(enabled); }

void TForm1::ClearRows() { ListView1->clear(); }

void TForm1::AppendRow(const update::UpdateRow& row) {
  auto* item = new QTreeWidgetItem(ListView1);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable |
                 Qt::ItemIsEditable);
  item->setCheckState(kCaptionColumn, row.checked ? Qt::Checked : Qt::Unchecked);
  SetCellText(item, kCaptionColumn, row.caption);
  for (std::size_t text = 0; text < row.texts.size(); ++text) {
    SetCellText(item, static_cast<int>(text) + 1, row.texts[text]);
  }
  SetHiddenValue(item, kSha256Role, row.sha256);
  SetHiddenValue(item, kFileBytesRole, row.bytes);
  SetHiddenValue(item, kZstdUrlRole, row.zstd_url);
  SetHiddenValue(item, kZstdBytesRole, row.zstd_bytes);
  SetHiddenValue(item, kPatchBaseRole, row.patch_base);
  SetHiddenValue(item, kPatchUrlRole, row.patch_url);
  SetHiddenValue(item, kPatchBytesRole, row.patch_bytes);
}

int TForm1::RowCount() const { return ListView1->topLevelItemCount(); }

update::UpdateRow TForm1::ReadRow(int index) const {
  const QTreeWidgetItem* item = RowItem(ListView1, index);
  update::UpdateRow row;
  row.checked = item->checkState(kCaptionColumn) == Qt::Checked;
  row.caption = CellText(item, kCaptionColumn);
  for (std::size_t text = 0; text < row.texts.size(); ++text) {
    row.texts[text] = CellText(item, static_cast<int>(text) + 1);
  }
  row.sha256 = HiddenValue(item, kSha256Role);
  row.bytes = HiddenValue(item, kFileBytesRole);
  row.zstd_url = HiddenValue(item, kZstdUrlRole);
  row.zstd_bytes = HiddenValue(item, kZstdBytesRole);
  row.patch_base = HiddenValue(item, kPatchBaseRole);
  row.patch_url = HiddenValue(item, kPatchUrlRole);
  row.patch_bytes = HiddenValue(item, kPatchBytesRole);
  return row;
}

void TForm1::SetRowText(int index, update::UpdateRow::Text text, const std::string& value) {
  SetCellText(RowItem(ListView1, index), static_cast<int>(text) + 1, value);
}

void TForm1::SetProgressBar2Max(int maximum) { ProgressBar2->setMaximum(maximum); }

void TForm1::SetProgressBar2Position(int position) { ProgressBar2->setValue(position); }

int TForm1::ProgressBar2Position() const {
  // A bar that was reset reports minimum - 1; the position never goes below
  // the minimum.
  return std::max(ProgressBar2->value(), ProgressBar2->minimum());
}

void TForm1::ProcessMessages() { QCoreApplication::processEvents(); }

void TForm1::ShowInformation(const std::string& text, const std::string& caption) {
  QMessageBox box(QMessageBox::NoIcon, ToQt(caption), ToQt(text), QMessageBox::Ok, this);
  box.setWindowModality(Qt::WindowModal);
  box.exec();
}

void TForm1::ClickButton2() { Button2Click(); }

void TForm1::Close() { close(); }

void TForm1::showEvent(QShowEvent* event) {
  // Qt sends this event before the window is mapped, so the application is
  // stopped and the window placed before anything is on the screen.
  if (!event->spontaneous() && !shown_once_) {
    shown_once_ = true;
    FormShow();
    if (const QScreen* target = screen()) {
      QRect placed = frameGeometry();
      placed.moveCenter(target->availableGeometry().center());
      move(placed.topLeft());
    }
  }
  QWidget::showEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (handler_depth_ > 0) {
    close_pending_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

template <typename Handler>
void TForm1::Enter(Handler handler) {
  ++handler_depth_;
  try {
    handler();
  } catch (const std::exception& failure) {
    ShowFailure(QString::fromStdString(failure.what()));
  } catch (...) {
    ShowFailure(QStringLiteral("Unknown failure"));
  }
  --handler_depth_;
  if (handler_depth_ == 0 && close_pending_) {
    close_pending_ = false;
    close();
  }
}

void TForm1::ShowFailure(const QString& message) {
  QMessageBox::critical(this, QCoreApplication::applicationName(), message);
}
