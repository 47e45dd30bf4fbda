#include <windows.h>
// After windows.h, whose types it uses.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "update/window_operations.h"
#include "window/win32/Unit1.h"

namespace {

// What the user does when renaming a file in the list: the control's text
// changes, not the bytes the window was given.
void EditCell(HWND list, int index, int column, const wchar_t* text) {
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t*>(text);
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}

// Whether this desktop can hold a window at all: under Wine that needs an X
// server, named by DISPLAY when the prefix started.
bool DesktopTakesWindows() {
  HWND probe = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (probe == nullptr) return false;
  DestroyWindow(probe);
  return true;
}

// The list is the only store between the check and the pass: every manifest
// value a row carries comes back from it, shown in a column or not.
TEST(Win32WindowRowsTest, RowsReadBackEveryValueTheyWereGivenAndWhatTheUserChanged) {
  if (!DesktopTakesWindows())
    GTEST_SKIP() << "no window can be created here (under Wine: no X server; "
                    "scripts/test-windows.sh starts one)";
  TForm1 form(update::EngineSettings{});
  const update::UpdateRow plain{
      true, "a.txt", {"1 KB", "2024/5/1", "http://h/a", "未下载"}, std::string(64, 'F'), "1024"};
  const update::UpdateRow compressed{.checked = false,
                                     .caption = "子目录\\b.dat",
                                     .texts = {"", "", "", "未下载"},
                                     .sha256 = "not hex",
                                     .bytes = "-1",
                                     .zstd_url = "http://h/b.dat.zst",
                                     .zstd_bytes = "377",
                                     .patch_base = std::string(64, 'a'),
                                     .patch_url = "http://h/b.dat.patch",
                                     .patch_bytes = "61"};
  // "账本.dat" in code page 936: the bytes come back as they were given.
  const update::UpdateRow legacy{true, "\xd5\xca\xb1\xbe.dat", {"\xb4\xf3", "", "", "未下载"}};
  const struct {
    const char* message;
    const update::UpdateRow& row;
  } cases[] = {
      {"SHA256 and Bytes", plain},
      {"a compressed copy's and a patch's keys, a name in a subdirectory", compressed},
      {"bytes of the ANSI code page", legacy},
  };
  for (const auto& c : cases) form.AppendRow(c.row);
  ASSERT_EQ(form.RowCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(form.ReadRow(i), cases[i].row) << cases[i].message;

  form.SetRowText(1, update::UpdateRow::kStatus, "下载中");
  EditCell(form.ListView1, 1, 0, L"c.dat");
  update::UpdateRow changed = compressed;
  changed.caption = "c.dat";
  changed.texts[update::UpdateRow::kStatus] = "下载中";
  EXPECT_EQ(form.ReadRow(1), changed) << "a renamed row keeps the values no column shows";

  EXPECT_THROW(form.ReadRow(3), std::out_of_range);
  form.ClearRows();
  form.AppendRow(plain);
  EXPECT_EQ(form.ReadRow(0), plain) << "nothing of a cleared row stays behind";
}

}  // namespace
