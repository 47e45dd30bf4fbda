#include "publish/release_walk.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "platform/ini_content.h"
#include "platform/ini_edit.h"
#include "platform/utf8_text.h"
#include "publish/names_ignoring_case.h"
#include "publish/windows_case.h"
#include "update/file_name_rule.h"
#include "update/manifest_keys.h"
#include "update/printable_text.h"
#include "update/record.h"
#include "update/reserved_names.h"
#include "update/windows_file_names.h"

namespace fs = std::filesystem;

namespace publish {
namespace {

std::string NameOf(const std::string& relative) {
  std::string name = relative;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// Adds one line to the walk's problems: the file's path, shown printable
// (any byte may stand in a file name), and what is wrong with it.
template <typename... Parts>
void AddProblem(ReleaseWalk& walk, const std::string& relative, const Parts&... parts) {
  std::string line = update::PrintableText(relative);
  (line.append(parts), ...);
  walk.problems.push_back(std::move(line));
}

const char* KindOf(fs::file_type type) {
  switch (type) {
    case fs::file_type::symlink:
      return "a symbolic link";
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::fifo:
      return "a named pipe";
    case fs::file_type::socket:
      return "a socket";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    default:
      return "not a regular file";
  }
}

// Names that Windows takes for one: files whose names differ in the case of
// a letter beyond ASCII (the record's own rule catches ASCII's), and a file
// whose name is that of another file's folder.
void AddWindowsCollisions(ReleaseWalk& walk, const std::set<const ReleaseFile*>& reported) {
  std::map<std::u32string, const ReleaseFile*> files;
  std::map<std::u32string, std::string> folders;
  for (const ReleaseFile& file : walk.files) {
    for (std::size_t slash = file.relative.find('/'); slash != std::string::npos;
         slash = file.relative.find('/', slash + 1)) {
      const std::string folder = file.relative.substr(0, slash);
      folders.emplace(WindowsCaseKey(folder), folder);
    }
    const auto [at, added] = files.emplace(WindowsCaseKey(file.relative), &file);
    if (!added && !reported.contains(&file)) {
      AddProblem(walk, file.relative, ": Windows takes it and ",
                 update::PrintableText(at->second->relative), " for one file");
    }
  }
  for (const auto& [key, file] : files) {
    if (const auto folder = folders.find(key); folder != folders.end()) {
      AddProblem(walk, file->relative, ": Windows takes it and the folder ",
                 update::PrintableText(folder->second), " for one");
    }
  }
}

}  // namespace

std::string NameProblem(const std::string& relative, Clients clients) {
  const std::string utf8_name = NameOf(relative);
  if (!platform::IsUtf8(utf8_name)) {
    return "its name is not UTF-8 text, the encoding in which the updater's clients read names";
  }
  const std::optional<std::string> client_name = ClientText(utf8_name, clients);
  if (!client_name) {
    return "its name holds a character that code page 936 (GBK), in which the Windows clients "
           "read names, cannot hold exactly";
  }
  const std::string& name = *client_name;
  if (name.find_first_of("\r\n") != std::string::npos) {
    return "its name holds a line break, which a manifest line cannot hold";
  }
  const std::optional<std::string> target =
      update::TargetPath(utf8_name, platform::CodePage::kSingleByte);
  if (!target) {
    return name.find(':') != std::string::npos
               ? "its name holds a \":\", which the updater refuses"
               : "its name holds a \"..\" part, which the updater refuses";
  }
  if (*target != relative) {
    return "its name holds a \"\\\", which the updater reads as a folder separator";
  }
  // Clients on Windows fold case, so the Windows spelling decides.
  if (std::string own =
          update::ReservedNameProblem(name, update::kInstalledProgramNames,
                                      platform::FileNameSpelling::kWindows, CodePageOf(clients));
      !own.empty()) {
    return own;
  }
  // The rule the updater on Windows holds each row to; UTF-8 is never taken
  // for the characters it looks for.
  if (clients == Clients::kWindows) {
    if (std::string problem = update::WindowsNameProblem(relative, platform::CodePage::kSingleByte);
        !problem.empty()) {
      return problem;
    }
  }
  // The name must come back from the manifest as it was written.
  const platform::ini::KeyValue pair{update::kNameKey, name};
  const platform::ini::Content section(platform::ini::SectionText("File", {&pair, 1}, "\r\n"),
                                       CodePageOf(clients));
  if (section.Value("File", update::kNameKey) != name) {
    return "its name does not read back from a manifest as written "
           "(blanks at either end, or quotes around it)";
  }
  return "";
}

ReleaseWalk WalkRelease(const std::string& release, Clients clients) {
  ReleaseWalk walk;
  std::vector<std::string> folders = {""};  // relative paths, "" for the release itself
  while (!folders.empty()) {
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    const fs::path path = folder.empty() ? fs::path(release) : fs::path(release) / folder;
    std::error_code error;
    fs::directory_iterator it(path, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      const std::string relative =
          (folder.empty() ? "" : folder + "/") + it->path().filename().string();
      std::error_code type_error;
      const fs::file_type type = it->symlink_status(type_error).type();
      if (type_error) {
        AddProblem(walk, relative, ": ", type_error.message());
      } else if (type == fs::file_type::directory) {
        folders.push_back(relative);
      } else if (type != fs::file_type::regular) {
        AddProblem(walk, relative, ": ", KindOf(type), "; only regular files are published");
      } else if (const std::string problem = NameProblem(relative, clients); !problem.empty()) {
        AddProblem(walk, relative, ": ", problem);
      } else {
        std::error_code size_error;
        const std::uintmax_t bytes = it->file_size(size_error);
        walk.files.push_back(
            {relative, *ClientText(NameOf(relative), clients), size_error ? 0 : bytes});
      }
    }
    if (error) {
      AddProblem(walk, folder.empty() ? release : folder,
                 ": cannot read the folder: ", error.message());
    }
  }
  std::sort(walk.files.begin(), walk.files.end(),
            [](const ReleaseFile& a, const ReleaseFile& b) { return a.relative < b.relative; });

  // Names that differ only in letter case, or in "." against "_", share one
  // section of the updater's record, so an update of one would count for both.
  std::set<const ReleaseFile*> reported;
  auto by_record_key =
      NamesIgnoringCaseIn<NameMapIgnoringCase<const ReleaseFile*>>(CodePageOf(clients));
  for (const ReleaseFile& file : walk.files) {
    const std::string key = update::RecordKey(file.name);
    const auto [at, added] = by_record_key.emplace(key, &file);
    if (!added) {
      reported.insert(&file);
      AddProblem(walk, file.relative, ": the updater would keep one record for it and ",
                 update::PrintableText(at->second->relative), " (record section [",
                 update::PrintableText(update::RecordKey(NameOf(file.relative))), "])");
    }
  }
  if (clients == Clients::kWindows) AddWindowsCollisions(walk, reported);
  std::sort(walk.problems.begin(), walk.problems.end());
  return walk;
}

}  // namespace publish
