/*
 * Turns a log record into one line of text, either tab-separated console columns or a JSON object.
 * EncodeLine first renders level, time and caller, which both layouts share, and then assembles
 * them. Context fields go through AppendFields in both layouts, so they are encoded alike; only
 * the braces and the leading comma are left to the caller.
 */
#include "base/log_line.h"

#include "base/json_writer.h"

#include "absl/strings/str_cat.h"
#include "base/strview.h"

namespace qv::base {
namespace {

struct LevelStyle {
  std::string_view name;
  int color;
};

LevelStyle StyleOf(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return {"DEBUG", 35};
    case LogLevel::kInfo:
      return {"INFO", 34};
    case LogLevel::kWarn:
      return {"WARN", 33};
    case LogLevel::kError:
      return {"ERROR", 31};
    case LogLevel::kDPanic:
      return {"DPANIC", 31};
    case LogLevel::kPanic:
      return {"PANIC", 31};
    case LogLevel::kFatal:
      return {"FATAL", 31};
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return {"UNKNOWN", 31};
}

std::string LevelText(const LineFormat& format, LogLevel level) {
  LevelStyle style = StyleOf(level);
  if (!format.color) return std::string(style.name);
  return absl::StrCat("\x1b[", style.color, "m", ToAbsl(style.name), "\x1b[0m");
}

// The last directory and the file name, or the whole path when it has fewer parts.
std::string_view ShortPath(std::string_view path) {
  size_t last = path.rfind('/');
  // "/src/base/log.cc" has its last slashes at 9 and 4 and gives "base/log.cc". A path such as
  // "/a.cc" is returned here because last - 1 would wrap around to npos, and the second search
  // would then find the same slash and strip it.
  if (last == std::string_view::npos || last == 0) return path;
  size_t prev = path.rfind('/', last - 1);
  return prev == std::string_view::npos ? path : path.substr(prev + 1);
}

std::string CallerText(const LineFormat& format, const std::source_location& caller) {
  std::string_view file = caller.file_name();
  if (format.short_caller) file = ShortPath(file);
  return absl::StrCat(ToAbsl(file), ":", caller.line());
}

// The kind, not the text, decides on quotes: the integer 3 gives 3, while the string "3" gives "3"
// with its quotes.
void AppendJsonValue(std::string* out, const LogValue& v) {
  std::string text;
  v.AppendTo(&text);
  switch (v.kind()) {
    case LogValue::Kind::kBool:
    case LogValue::Kind::kInt:
      out->append(text);
      return;
    case LogValue::Kind::kFloat:
      // NaN and infinities have no JSON number form; they are written as strings.
      if (text.find_first_of("0123456789") != std::string::npos) {
        out->append(text);
        return;
      }
      break;
    case LogValue::Kind::kString:
    case LogValue::Kind::kOther:
      break;
  }
  AppendJsonString(out, text, JsonEscape::kPlain);
}

// Appends "key":value pairs (without braces), each preceded by a comma when
// `lead_comma` or after the first.
void AppendFields(std::string* out, absl::Span<const LogValue> kvs, bool lead_comma) {
  bool comma = lead_comma;
  // Entries are taken in pairs, so i + 1 equals the size only for an odd count. With nine entries,
  // i = 8 is the last round and that entry becomes the value of "ignored".
  for (size_t i = 0; i < kvs.size(); i += 2) {
    if (comma) out->push_back(',');
    comma = true;
    if (i + 1 == kvs.size()) {
      AppendJsonString(out, "ignored", JsonEscape::kPlain);
      out->push_back(':');
      AppendJsonValue(out, kvs[i]);
      break;
    }
    // A key may be a LogValue of another kind; its text is quoted, so the integer 5 becomes "5".
    // Repeated keys are not merged.
    std::string key;
    kvs[i].AppendTo(&key);
    AppendJsonString(out, key, JsonEscape::kPlain);
    out->push_back(':');
    AppendJsonValue(out, kvs[i + 1]);
  }
}

void AppendJsonMember(std::string* out, std::string_view key, std::string_view value) {
  // Needs a non-empty out, since back() on an empty string is undefined; EncodeLine pushes the
  // brace first. Members end in a quote, so a final '{' can only be that opening brace.
  if (out->back() != '{') out->push_back(',');
  AppendJsonString(out, key, JsonEscape::kPlain);
  out->push_back(':');
  AppendJsonString(out, value, JsonEscape::kPlain);
}

}  // namespace

LineFormat LineFormatFromFlags(int flags) {
  // Without kFlagConsole the layout is JSON. Bits other than these three have no effect.
  return LineFormat{.console = (flags & kFlagConsole) != 0,
                    .short_caller = (flags & kFlagShortCaller) != 0,
                    .color = (flags & kFlagColor) != 0};
}

std::string_view LevelName(LogLevel level) { return StyleOf(level).name; }

std::string LineTime(absl::Time when) {
  // %E3S cuts the fraction to three digits without rounding. The zone is looked up on each call,
  // so a changed TZ applies to the next line.
  return absl::FormatTime("%Y-%m-%dT%H:%M:%E3S%z", when, absl::LocalTimeZone());
}


std::string EncodeLine(const LineFormat& format, LogLevel level, absl::Time when,
                       std::string_view name, const std::source_location& caller,
                       std::string_view msg, absl::Span<const LogValue> kvs) {
  std::string out;
  std::string level_text = LevelText(format, level);
  std::string time_text = LineTime(when);
  std::string caller_text = CallerText(format, caller);
  if (format.console) {
    out = absl::StrCat(time_text, "\t", level_text, "\t");
    // An empty name drops its column and tab altogether, so the caller moves up one column.
    if (!name.empty()) absl::StrAppend(&out, ToAbsl(name), "\t");
    // The message is copied unescaped here: msg "x" keeps plain quotes, while the JSON layout
    // writes them as \".
    absl::StrAppend(&out, caller_text, "\t", ToAbsl(msg));
    if (!kvs.empty()) {
      out.append("\t{");
      AppendFields(&out, kvs, false);
      out.push_back('}');
    }
  } else {
    out.push_back('{');
    AppendJsonMember(&out, "lev", level_text);
    AppendJsonMember(&out, "ts", time_text);
    if (!name.empty()) AppendJsonMember(&out, "mod", name);
    AppendJsonMember(&out, "pos", caller_text);
    AppendJsonMember(&out, "msg", msg);
    // Members already stand before the fields, so the first field needs a comma too; with no
    // fields nothing is added.
    AppendFields(&out, kvs, true);
    out.push_back('}');
  }
  out.push_back('\n');
  return out;
}

}  // namespace qv::base
