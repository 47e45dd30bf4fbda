/*
 * Runs the tool's command line. RunCommandLine picks a subcommand from the first argument, and
 * ParseOptions checks the rest against that subcommand's Command table. RunBuild, RunVerify or
 * RunRecord then fill an options struct from the parsed values and the site's record
 * (ReadSiteRecord), call Build, Verify or WriteInstallRecord, and print the result. The date
 * format and the clients are taken from the option, else from the record, else from a built-in
 * default. UsageError and PublishError thrown anywhere below are caught in RunCommandLine and
 * turned into messages on err and an exit status.
 */
#include "publish/command_line.h"

#include <filesystem>
#include <iomanip>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "publish/build_command.h"
#include "publish/date_format_option.h"
#include "publish/publish_error.h"
#include "publish/record_command.h"
#include "publish/site_layout.h"
#include "publish/site_record.h"
#include "publish/size_text.h"
#include "publish/url_text.h"
#include "publish/verify_command.h"
#include "update/printable_text.h"

namespace publish {
using update::PrintableText;

namespace {

// Starts every error message on err and the "Try ... --help" hint.
constexpr char kProgram[] = "moltaro-publish";

// Printed for top-level help, and after the usage error for a missing or unknown command.
constexpr char kMainHelp[] =
    R"(usage: moltaro-publish build --release DIR --base-url URL --site SITE [options]
       moltaro-publish verify --site SITE [options]
       moltaro-publish record --site SITE --install DIR [options]

Turns a release folder into an update site that any static web server can
serve, and checks such a site as the updater will read it.

  build    put the release's files into SITE at content addresses and write
           SITE/qv_new/qv_update.txt (signed with --sign)
  verify   check SITE's manifest, signature and files
  record   write the update.ini an installer ships for the release's files

'moltaro-publish COMMAND --help' says more.
)";

// Only printed, never parsed: the option names here must be kept in step with kBuild's option and
// flag sets below, or the help offers options the parser rejects.
constexpr char kBuildHelp[] =
    R"(usage: moltaro-publish build --release DIR --base-url URL --site SITE
         [--clients linux|windows] [--date-format zh_CN|en_US|PATTERN]
         [--sign SECRET_KEY_FILE [--key PUBLIC_KEY_FILE] | --unsigned]
         [--from-release] [--rotate]

Publishes the regular files below DIR into the site folder SITE:
  - each file goes to SITE/files/<sha256>/<name>, as a file of the site's own
    (a reflink where the file system offers one, a copy otherwise), so that
    editing DIR later never changes the site; bytes behind an address never
    change, so a cache cannot serve old bytes under a new manifest;
  - SITE/qv_new/qv_update.txt gets one section per file: Name (its path, "\"
    between folders), Date, Size, URL (URL + its address, percent-encoded),
    SHA256 and Bytes. A file whose bytes did not change keeps its section as it
    was (a new --base-url rewrites its URL); a new or changed file is dated
    today; a file that left DIR leaves the manifest (its bytes stay on the site).
  - the files come first, then the manifest, then its signature, each replaced
    atomically, then SITE/qv_new/publish.ini: what the site was built for (the
    date format, the base URL, the public keys it is signed with, the clients),
    which later builds and verify read. A symbolic link, a special file or a
    name the updater would refuse (for Windows clients also a name Windows
    takes for a device, another file or no name: CON, nul.txt, "a.",
    MOLTAR~1.EXE) stops the command before anything is written.
  - nothing of the site's manifest is built on before its signature is
    checked with the keys the site is signed with (publish.ini's, --key's,
    the built-in ones); a signed site whose manifest does not verify is
    refused. One publish of a site runs at a time; another one waits up to
    2 minutes for it. A manifest that did not change keeps its signature;
    a new one is signed a second after the site's at the latest.

  --release DIR        the release folder, as the program folder should become
  --base-url URL       http:// or https:// address that serves SITE
  --site SITE          the site folder (made when missing)
  --clients SYSTEM     the system the site's updaters run on, which decides the
                       encoding of the manifest's names: linux (UTF-8) or
                       windows (code page 936, GBK; a name it cannot hold
                       exactly stops the command). Needed for a new site,
                       which serves one kind of client; later builds take
                       the one the site was built for
  --date-format FORMAT the clients' short date format: zh_CN (year/month/day
                       with "/"), en_US (month/day/year), or an strftime
                       PATTERN such as "%d.%m.%Y"; a Linux client's is its
                       locale's (locale d_fmt with its LC_TIME), a Windows
                       client's the short date of its regional settings.
                       Default: the one the site was built for, else zh_CN.
                       Another one than before rewrites every Date, same day
  --sign SECRET_KEY_FILE
                       sign the manifest with minisign (it asks for the key's
                       password), with the trusted comment
                       "timestamp:<now>" TAB "file:qv_update.txt"; the signature
                       is checked as the updater checks it before anything is
                       written
  --key PUBLIC_KEY_FILE
                       the public key to check that signature against; default:
                       the keys this build of the updater trusts
  --unsigned           write the manifest unsigned although this build has
                       trusted keys built in (its clients will refuse it)
  --from-release       set the site's manifest aside: every section is made
                       from the release folder and dated today (for a site
                       whose manifest does not verify)
  --rotate             sign with another key than the site's current signature
                       although the updater of the site's current release does
                       not trust it (its clients refuse the site); without it
                       such a change is refused, and one the updater trusts is
                       only reported

Prints every added, changed and removed file with its size, and a summary.
Exit status: 0 published, 1 failed (nothing written before the files), 64 usage.
)";

// Printed by "verify --help"; its option list must match kVerify's sets.
constexpr char kVerifyHelp[] =
    R"(usage: moltaro-publish verify --site SITE [--key PUBLIC_KEY_FILE] [--base-url URL]
         [--clients linux|windows] [--date-format zh_CN|en_US|PATTERN]

Checks the site folder SITE as the updater will read it: the signature of
SITE/qv_new/qv_update.txt and its trusted comment, every section's Name, Date,
Size, URL, SHA256 and Bytes, and that every URL below the base URL names a
file in SITE whose size and SHA-256 match Bytes and SHA256.

  --site SITE          the site folder
  --key PUBLIC_KEY_FILE
                       a public key to check the signature against, besides
                       the keys the site was signed with (publish.ini) and the
                       keys this build of the updater trusts (with none of
                       them, the signature is not checked)
  --base-url URL       the address that serves SITE; default: the one the site
                       was built for (SITE/qv_new/publish.ini), else read off
                       the first URL (the part before files/<sha256>/<name>)
  --clients SYSTEM     linux or windows, as for build; default: the one the site
                       was built for, else linux
  --date-format FORMAT the clients' short date format, as for build; default:
                       the one the site was built for, else zh_CN

Prints one line per problem. Exit status: 0 no problem, 1 problems, 64 usage.
)";

// Printed by "record --help"; its option list must match kRecord's sets.
constexpr char kRecordHelp[] =
    R"(usage: moltaro-publish record --site SITE --install DIR
         [--clients linux|windows] [--date-format zh_CN|en_US|PATTERN]

Writes DIR/update.ini, the updater's record, as an installer should ship it
beside the updater: every file of SITE's manifest that DIR holds with the
manifest's SHA256 is recorded with its Date and SHA256, as the updater
records a file it installed, so that its first check lists only what is newer.
A file DIR lacks or holds with other bytes is left out (and listed), so the
updater fetches it. Other sections of an existing DIR/update.ini stay.

  --site SITE          the site the release was published into
  --install DIR        the program directory as the installer lays it out
  --clients SYSTEM     linux (the record in this system's code page) or windows
                       (in code page 936; DIR names the files in UTF-8);
                       default: the one the site was built for, else linux
  --date-format FORMAT the clients' short date format, as for build; default:
                       the one the site was built for, else zh_CN

Prints the record's path, and each file left out. Exit status: 0 written,
1 failed (also when DIR does not exist or holds none of the files: nothing
is written then), 64 usage.
)";

// One subcommand's option table. An entry of options takes a value and an entry of flags takes
// none. Every entry of required should also be in options, since only names found in options can
// ever be stored.
struct Command {
  std::string name;
  const char* help;
  std::set<std::string> options;
  std::set<std::string> required;
  // Left empty for verify and record, so a build-only flag such as --rotate given to them is
  // reported as an unknown option.
  std::set<std::string> flags = {};  // options without a value
};

// --sign and --key are both optional here; which combinations are allowed is checked in RunBuild.
const Command kBuild{
    "build",
    kBuildHelp,
    {"--release", "--base-url", "--site", "--clients", "--date-format", "--sign", "--key"},
    {"--release", "--base-url", "--site"},
    {"--unsigned", "--from-release", "--rotate"}};
const Command kVerify{"verify",
                      kVerifyHelp,
                      {"--site", "--key", "--base-url", "--clients", "--date-format"},
                      {"--site"}};
const Command kRecord{"record",
                      kRecordHelp,
                      {"--site", "--install", "--clients", "--date-format"},
                      {"--site", "--install"}};

// The command's options and their values ("--name VALUE" or "--name=VALUE");
// nullopt when help was asked for. Throws UsageError.
std::optional<std::map<std::string, std::string>> ParseOptions(const Command& command,
                                                               std::span<const std::string> args) {
  // Keyed by option name; a flag stores an empty string, so callers test flags with contains, not
  // by value.
  std::map<std::string, std::string> values;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help returns at once, skipping later arguments and the required check, but an earlier bad
    // argument has already thrown.
    if (arg == "--help" || arg == "-h") return std::nullopt;
    // Flags are matched by the whole argument, so "--rotate=yes" falls through to the option
    // lookup and is reported as an unknown option.
    if (command.flags.contains(arg)) {
      if (!values.emplace(arg, "").second) throw UsageError(arg + " is given twice");
      continue;
    }
    // Split at the first "=": "--site=/srv/a=b" gives the name "--site" and the value "/srv/a=b".
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (!command.options.contains(name)) {
      // A word without a leading dash, such as a stray path, gets its own message.
      throw UsageError(arg.starts_with("-") ? "unknown option '" + arg + "'"
                                            : "'" + arg + "' is no option");
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it is, so "--site --help" gives --site the value
      // "--help" instead of showing help.
      value = args[++i];
    } else {
      throw UsageError(name + " needs a value");
    }
    // Rejects both "--site=" and an empty separate argument.
    if (value.empty()) throw UsageError(name + " needs a value");
    // A repeated option is refused even when its values agree, whichever of the two forms each
    // uses.
    if (!values.emplace(name, value).second) throw UsageError(name + " is given twice");
  }
  // Required options are checked only after every argument has parsed, so a malformed argument is
  // reported first.
  for (const std::string& name : command.required) {
    if (!values.contains(name)) throw UsageError(name + " is required");
  }
  return values;
}

// Returns a copy of the value, or nullopt when the option was not given.
std::optional<std::string> Optional(const std::map<std::string, std::string>& values,
                                    const std::string& name) {
  const auto at = values.find(name);
  return at == values.end() ? std::nullopt : std::optional(at->second);
}

// Callers get ParseBaseUrl's form of the address, not the text as typed.
std::string BaseUrlOption(const std::string& text) {
  std::optional<std::string> base = ParseBaseUrl(text);
  if (!base) {
    throw UsageError("--base-url '" + text +
                     "' is no http:// or https:// address of a host and a path (no spaces, "
                     "query or fragment)");
  }
  return *base;
}

// --date-format, else the one the site was built for, else zh_CN.
update::ShortDateFormat DateFormatOption(const std::map<std::string, std::string>& values,
                                         const std::optional<SiteRecord>& record) {
  // An explicit but unreadable --date-format is a usage error. An unreadable value in the record
  // is not: it falls through to the default.
  if (const auto given = Optional(values, "--date-format")) {
    const std::optional<update::ShortDateFormat> format = ParseDateFormatOption(*given);
    if (!format) {
      throw UsageError("--date-format '" + *given +
                       "' is neither zh_CN, en_US nor a pattern of a day, a month and a year "
                       "with one separator character between them (such as %d.%m.%Y)");
    }
    return *format;
  }
  if (record) {
    if (const auto format = ParseDateFormatOption(record->date_format)) return *format;
  }
  // Dereferenced unchecked, so kDefaultDateFormat must be a text that ParseDateFormatOption
  // accepts.
  return *ParseDateFormatOption(kDefaultDateFormat);
}

// --clients, else the ones the site was built for, else linux (the only
// kind there was before sites remembered theirs).
Clients ClientsOption(const std::map<std::string, std::string>& values,
                      const std::optional<SiteRecord>& record) {
  if (const auto given = Optional(values, "--clients")) {
    const std::optional<Clients> clients = ParseClientsOption(*given);
    if (!clients) throw UsageError("--clients '" + *given + "' is neither linux nor windows");
    return *clients;
  }
  if (record) {
    // A record naming no known clients falls back silently, as for the date format.
    if (const auto clients = ParseClientsOption(record->clients)) return *clients;
  }
  return kDefaultClients;
}

// A new site is for one kind of client, named by the vendor: a guess would
// publish names that the other kind writes under wrong names.
void RequireClientsForANewSite(const std::map<std::string, std::string>& values,
                               const std::optional<SiteRecord>& record, const std::string& site) {
  // With the error_code overload, a manifest path whose existence cannot be checked counts as
  // missing, so the command then asks for --clients.
  std::error_code ignored;
  // Any one of these suffices. A site with a manifest but no record counts as existing, and
  // ClientsOption gives it kDefaultClients.
  if (values.contains("--clients") || record ||
      std::filesystem::exists(ManifestPathIn(site), ignored)) {
    return;
  }
  throw UsageError(
      "a new site needs --clients linux or --clients windows: the system its updaters run on "
      "(one site serves one kind)");
}

// Output word for a change; the trailing "" is reached only for a value outside the enum.
const char* ChangeWord(FileChange change) {
  switch (change) {
    case FileChange::kAdded:
      return "added";
    case FileChange::kChanged:
      return "changed";
    case FileChange::kUnchanged:
      return "unchanged";
    case FileChange::kRemoved:
      return "removed";
  }
  return "";
}

void PrintBuild(const BuildOptions& options, const BuildResult& result, std::ostream& out) {
  // Per-kind counts and byte totals; operator[] starts absent kinds at zero, so the summary still
  // prints "0 changed" and the like.
  std::map<FileChange, std::size_t> counts;
  std::map<FileChange, std::int64_t> bytes;
  for (const ManifestChange& change : result.changes) {
    ++counts[change.change];
    bytes[change.change] += change.bytes;
    // Unchanged files stay counted in the summary but are listed only when their address moved.
    if (change.change == FileChange::kUnchanged && !change.new_address) continue;
    // Names come from the release folder, size texts from the earlier
    // manifest.
    const std::string size_text = PrintableText(change.size_text);
    // setw(9) pads to the longest word, "unchanged", so "added" gets four spaces before the
    // two-space gap and names line up.
    out << std::left << std::setw(9) << ChangeWord(change.change) << "  "
        << PrintableText(ShownText(change.name, options.clients)) << "  "
        << (change.change == FileChange::kRemoved ? "(was " + size_text + ")" : size_text)
        << (change.new_address ? "  (new address)" : "") << "\n";
  }
  // Summary line of four kinds in a fixed order; removed files carry no size, since their sizes
  // describe files no longer published.
  for (const FileChange change :
       {FileChange::kAdded, FileChange::kChanged, FileChange::kUnchanged}) {
    out << counts[change] << " " << ChangeWord(change) << " (" << SizeText(bytes[change]) << "), ";
  }
  out << counts[FileChange::kRemoved] << " removed\n";
  out << "files: " << result.cloned << " cloned, " << result.copied << " copied, " << result.present
      << " already on the site\n";
  // "unchanged" here means the manifest file was not rewritten.
  out << "manifest: " << PrintableText(ManifestPathIn(options.site))
      << (result.manifest_written ? " written" : " unchanged") << "\n";
  // Printed only when signed; ", kept" marks a signature reused for a manifest that did not
  // change.
  if (result.signed_by) {
    out << "signature: " << PrintableText(SignaturePathIn(options.site)) << " by key "
        << *result.signed_by << (result.signature_kept ? ", kept" : "") << "\n";
  }
  // The warning's second half depends on whether the current release's updater trusts the new key.
  if (result.key_change) {
    out << "warning: the signing key changes from " << result.key_change->from << " to "
        << result.key_change->to
        << (result.key_change->current_updater_trusts_it
                ? "; the updater of the site's current release trusts it"
                : "; the updater of the site's current release does not trust it, so its "
                  "clients refuse this site until they install one that does")
        << "\n";
  }
  // Shown when the earlier sections were taken over without a signature check.
  if (result.earlier_unchecked) {
    out << "note: the site's manifest cannot be checked (it is unsigned, or no key it was "
           "signed with is known here), so its sections were taken over as they are\n";
  }
}

// Fills BuildOptions and runs Build. The site's record is read before anything else, because the
// date format and clients defaults depend on it.
int RunBuild(const std::map<std::string, std::string>& values, std::ostream& out,
             const CommandSetting& setting) {
  BuildOptions options;
  options.release = values.at("--release");
  options.site = values.at("--site");
  options.base_url = BaseUrlOption(values.at("--base-url"));
  // Read before any defaults are taken; nullopt when there is no usable record.
  const std::optional<SiteRecord> record = ReadSiteRecord(options.site);
  options.date_format = DateFormatOption(values, record);
  options.clients = ClientsOption(values, record);
  options.secret_key = Optional(values, "--sign");
  options.public_key = Optional(values, "--key");
  options.allow_unsigned = values.contains("--unsigned");
  options.from_release = values.contains("--from-release");
  options.rotate = values.contains("--rotate");
  // Both contradictions are refused before the new-site check and before anything is printed or
  // any key is asked for.
  if (options.public_key && !options.secret_key) {
    throw UsageError("--key checks the signature that --sign makes; give --sign too");
  }
  if (options.allow_unsigned && options.secret_key) {
    throw UsageError("--unsigned and --sign contradict each other; give one of them");
  }
  // Runs after the option checks, so a site with neither --clients, a record nor a manifest is
  // refused before publishing starts.
  RequireClientsForANewSite(values, record, options.site);
  // Said first, so that minisign's password prompt is not the first line.
  out << "publishing " << PrintableText(options.release) << " into " << PrintableText(options.site)
      << " for " << PrintableText(options.base_url)
      << (options.clients == Clients::kWindows ? ", names in code page 936 for Windows clients"
                                               : "")
      << ", dates as " << DateFormatPattern(options.date_format)
      << (options.secret_key ? ", signed with " + PrintableText(*options.secret_key) +
                                   " (minisign asks for its password, if it has one)"
                             : ", unsigned")
      << std::endl;
  // Build throws on any failure, so PrintBuild runs only after a successful publish.
  PrintBuild(options, Build(options, setting), out);
  return kExitDone;
}

int RunVerify(const std::map<std::string, std::string>& values, std::ostream& out,
              std::ostream& err, const CommandSetting& setting) {
  // Fills VerifyOptions the same way as build, except that the base URL may come from the record.
  VerifyOptions options;
  options.site = values.at("--site");
  options.public_key = Optional(values, "--key");
  const std::optional<SiteRecord> record = ReadSiteRecord(options.site);
  // The order is --base-url, then the record's non-empty base URL, else options.base_url is left
  // as VerifyOptions sets it.
  if (const auto base = Optional(values, "--base-url")) {
    options.base_url = BaseUrlOption(*base);
  } else if (record && !record->base_url.empty()) {
    options.base_url = BaseUrlOption(record->base_url);
  }
  options.date_format = DateFormatOption(values, record);
  options.clients = ClientsOption(values, record);
  const VerifyResult result = Verify(options, setting);
  // The note about an unchecked signature goes to err and does not by itself change the exit
  // status.
  if (!result.signature_checked) {
    // A key file that cannot be used is among the problems, with its reason.
    err << kProgram << ": the signature is not checked: "
        << (options.public_key
                ? "the key file --key names cannot be used"
                : "give --key PUBLIC_KEY_FILE (the site records no keys, and this build has no "
                  "trusted keys built in)")
        << "\n";
  }
  // A problem quotes the manifest's values, each problem one line.
  for (const std::string& problem : result.problems) out << PrintableText(problem) << "\n";
  // Any problem fails the command, and the summary line is then not printed.
  if (!result.problems.empty()) return kExitFailed;
  out << PrintableText(options.site) << ": " << result.sections
      << " files as the manifest lists them, dated " << DateFormatPattern(options.date_format);
  // The signature description is appended only when Verify returns one.
  if (result.signature) out << "; " << PrintableText(*result.signature);
  out << "\n";
  return kExitDone;
}

// Fills RecordOptions and writes the install record; unlike the other two, it takes no
// CommandSetting.
int RunRecord(const std::map<std::string, std::string>& values, std::ostream& out) {
  RecordOptions options;
  options.site = values.at("--site");
  options.install = values.at("--install");
  const std::optional<SiteRecord> record = ReadSiteRecord(options.site);
  options.date_format = DateFormatOption(values, record);
  options.clients = ClientsOption(values, record);
  const RecordResult result = WriteInstallRecord(options);
  // Each left-out file is listed before the summary, which counts both lists.
  for (const std::string& line : result.left_out) {
    out << "left out  " << PrintableText(line) << "\n";
  }
  out << PrintableText(result.record_path) << ": " << result.recorded.size() << " files recorded, "
      << result.left_out.size() << " left out\n";
  return kExitDone;
}

// Splits a multi-line failure so that each line gets the command prefix and is made printable on
// its own.
void PrintLines(std::ostream& err, const std::string& prefix, const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) err << prefix << PrintableText(line) << "\n";
}

}  // namespace

// Entry point. Returns the status of the command that ran; top-level help or no command never
// reaches the try block.
int RunCommandLine(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                   const CommandSetting& setting) {
  // Only the first argument is checked for top-level help; "help" counts only here, not as an
  // option of a command.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    out << kMainHelp;
    return kExitDone;
  }
  const Command* command = nullptr;
  // The command names differ, so at most one of these three comparisons matches.
  if (!args.empty() && args[0] == kBuild.name) command = &kBuild;
  if (!args.empty() && args[0] == kVerify.name) command = &kVerify;
  if (!args.empty() && args[0] == kRecord.name) command = &kRecord;
  if (command == nullptr) {
    err << kProgram << ": "
        << (args.empty() ? std::string("no command given")
                         : "unknown command '" + PrintableText(args[0]) + "'")
        << "\n"
        << kMainHelp;
    return kExitUsage;
  }
  // kProgram followed by the command name, prefixed to every failure line.
  const std::string prefix = std::string(kProgram) + " " + command->name + ": ";
  try {
    // subspan(1) drops the command word, so ParseOptions sees only the options.
    const auto values = ParseOptions(*command, args.subspan(1));
    if (!values) {
      out << command->help;
      return kExitDone;
    }
    // Dispatch compares the table's address, which is set only from kBuild, kVerify or kRecord
    // above.
    if (command == &kBuild) return RunBuild(*values, out, setting);
    if (command == &kRecord) return RunRecord(*values, out);
    // By elimination the command is verify.
    return RunVerify(*values, out, err, setting);
  } catch (const UsageError& usage) {
    err << prefix << PrintableText(usage.what()) << "\n"
        << "Try '" << kProgram << " " << command->name << " --help'.\n";
    return kExitUsage;
  } catch (const PublishError& failure) {
    PrintLines(err, prefix, failure.what());
    return kExitFailed;
  }
}

}  // namespace publish
