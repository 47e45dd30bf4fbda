// Runs the update check, and the download pass it starts, without a window:
//
//   check_pass_run [--ca-file PEM] [--parallel N] MANIFEST_URL PROGRAM_DIR [DATE_PATTERN]
//
// PROGRAM_DIR ends in "/"; DATE_PATTERN is the short date format as an
// strftime pattern (default "%Y/%m/%d"). --ca-file trusts the certificates
// in PEM instead of the system's, for a server on 127.0.0.1 with a
// certificate of its own. --parallel sets how many files the pass fetches
// side by side instead of the build's setting, so that one build can be
// measured at several. Exits 0 when every listed row ended "完成" (also
// when nothing was listed), 1 when a row did not, 2 when the check or the
// pass stopped with an error. One line of counts goes to stderr.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "update/download_pass.h"
#include "update/update_check.h"
#include "update/window_operations.h"

namespace {

// Keeps the rows and the second bar; everything else is dropped.
class ConsoleWindow : public update::WindowOperations {
 public:
  explicit ConsoleWindow(update::UpdateContext*& context) : context_(context) {}

  void SetStatusText(const std::string&) override {}
  void SetStatusToolTip(const std::string&) override {}
  void SetButton1Enabled(bool) override {}
  void SetButton2Enabled(bool) override {}
  void ClearRows() override { rows_.clear(); }
  void AppendRow(const update::UpdateRow& row) override { rows_.push_back(row); }
  int RowCount() const override { return static_cast<int>(rows_.size()); }
  update::UpdateRow ReadRow(int index) const override {
    return rows_.at(static_cast<std::size_t>(index));
  }
  void SetRowText(int index, update::UpdateRow::Text text, const std::string& value) override {
    rows_.at(static_cast<std::size_t>(index)).texts.at(static_cast<std::size_t>(text)) = value;
  }
  void SetProgressBar2Max(int) override {}
  void SetProgressBar2Position(int position) override { bar2_position_ = position; }
  int ProgressBar2Position() const override { return bar2_position_; }
  void ProcessMessages() override {}
  void ShowInformation(const std::string&, const std::string&) override {}
  void ClickButton2() override { update::RunPass(*context_); }
  void Close() override {}

  const std::vector<update::UpdateRow>& rows() const { return rows_; }

 private:
  update::UpdateContext*& context_;
  std::vector<update::UpdateRow> rows_;
  int bar2_position_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string ca_file;
  int parallel = update::kParallelTransfers;
  int first = 1;
  for (; first + 1 < argc; first += 2) {
    if (std::strcmp(argv[first], "--ca-file") == 0) {
      ca_file = argv[first + 1];
    } else if (std::strcmp(argv[first], "--parallel") == 0) {
      parallel = std::atoi(argv[first + 1]);
    } else {
      break;
    }
  }
  const int operands = argc - first;
  if (operands < 2 || operands > 3 || parallel < 1) {
    std::fprintf(stderr,
                 "usage: %s [--ca-file PEM] [--parallel N] MANIFEST_URL PROGRAM_DIR "
                 "[DATE_PATTERN]\n",
                 argv[0]);
    return 2;
  }
  update::UpdateContext* context_pointer = nullptr;
  ConsoleWindow window(context_pointer);
  platform::HttpClient http(platform::HttpTimeouts{}, ca_file);
  update::DateSettings dates;
  dates.format = update::ShortDateFormat::FromPattern(operands == 3 ? argv[first + 2] : "%Y/%m/%d");
  update::UpdateContext context{window, http, argv[first + 1], argv[first], dates};
  context.parallel_transfers = parallel;
  context_pointer = &context;

  try {
    update::RunCheck(context);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "stopped: %s\n", error.what());
    return 2;
  }

  std::size_t done = 0;
  for (const update::UpdateRow& row : window.rows()) {
    if (row.texts[update::UpdateRow::kStatus] == update::kStatusDone) ++done;
  }
  std::fprintf(stderr, "rows %zu, done %zu\n", window.rows().size(), done);
  return done == window.rows().size() ? 0 : 1;
}
