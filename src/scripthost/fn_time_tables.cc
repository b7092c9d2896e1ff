/*
 * Answers the time built-ins' questions about zone, month and layout names from constant arrays.
 * Offsets and named layouts share one exact-match search, while months are lower-cased first and
 * searched separately. DateFormatHandle chains a layout lookup with the Go-style formatter, and
 * the log layouts are handed out as a whole for the caller to try. Nothing here changes at run
 * time, so calls need no order, and returned views and spans stay valid for the whole program.
 */
#include "scripthost/fn_time_tables.h"

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "gotime/go_time_layout.h"
#include "base/strview.h"

namespace qv::scripthost::timefn {
namespace {

struct Row {
  std::string_view key, value;
};

// Values are regional zones and not fixed offsets, so the real offset can depend on the date: "-8"
// is seven hours behind UTC in a Los Angeles July. Keys have no leading zero and no ":00", and
// callers must pass that spelling.
constexpr Row kOffsetZones[] = {
    {"-11", "Pacific/Midway"},      {"-10", "Pacific/Honolulu"},
    {"-9:30", "Pacific/Marquesas"}, {"-9", "America/Anchorage"},
    {"-8", "America/Los_Angeles"},  {"-7", "America/Phoenix"},
    {"-6", "America/Chicago"},      {"-5", "America/New_York"},
    {"-4", "America/Santiago"},     {"-3:30", "America/St_Johns"},
    {"-3", "America/Sao_Paulo"},    {"-2", "America/Noronha"},
    {"-1", "America/Scoresbysund"}, {"+0", "Europe/London"},
    {"+1", "Europe/Vatican"},       {"+2", "Europe/Kiev"},
    {"+3", "Europe/Moscow"},        {"+3:30", "Asia/Tehran"},
    {"+4", "Asia/Dubai"},           {"+4:30", "Asia/Kabul"},
    {"+5", "Asia/Samarkand"},       {"+5:30", "Asia/Kolkata"},
    {"+5:45", "Asia/Kathmandu"},    {"+6", "Asia/Almaty"},
    {"+6:30", "Asia/Yangon"},       {"+7", "Asia/Jakarta"},
    {"+8", "Asia/Shanghai"},        {"+8:45", "Australia/Eucla"},
    {"+9", "Asia/Tokyo"},           {"+9:30", "Australia/Darwin"},
    {"+10", "Australia/Sydney"},    {"+10:30", "Australia/Lord_Howe"},
    {"+11", "Pacific/Guadalcanal"}, {"+12", "Pacific/Auckland"},
    {"+12:45", "Pacific/Chatham"},  {"+13", "Pacific/Apia"},
    {"+14", "Pacific/Kiritimati"},  {"CST", "Asia/Shanghai"},
    {"UTC", "Europe/London"},
};

// Names have to be stored in lower case, because MonthNumber compares them with lower-cased input.
// The column is called `name`, so Find, which needs `key`, does not fit this table.
struct MonthRow {
  std::string_view name;
  int month;
};
constexpr MonthRow kMonthNames[] = {
    {"january", 1},   {"jan", 1},       {"february", 2}, {"feb", 2},    {"march", 3},
    {"mar", 3},       {"april", 4},     {"apr", 4},      {"may", 5},    {"june", 6},
    {"jun", 6},       {"july", 7},      {"jul", 7},      {"august", 8}, {"aug", 8},
    {"september", 9}, {"sep", 9},       {"october", 10}, {"oct", 10},   {"november", 11},
    {"nov", 11},      {"december", 12}, {"dec", 12},
};

// Layouts spell out Go's reference moment, Monday 2 January 2006 15:04:05. Changing a digit
// changes its meaning: "_2" is a space-padded day, "02" a zero-padded one, and "15" a 24-hour
// clock where "3" is a 12-hour one.
constexpr Row kNamedLayouts[] = {
    {"ANSIC", "Mon Jan _2 15:04:05 2006"},
    {"UnixDate", "Mon Jan _2 15:04:05 MST 2006"},
    {"RubyDate", "Mon Jan 02 15:04:05 -0700 2006"},
    {"RFC822", "02 Jan 06 15:04 MST"},
    {"RFC822Z", "02 Jan 06 15:04 -0700"},
    {"RFC850", "Monday, 02-Jan-06 15:04:05 MST"},
    {"RFC1123", "Mon, 02 Jan 2006 15:04:05 MST"},
    {"RFC1123Z", "Mon, 02 Jan 2006 15:04:05 -0700"},
    {"RFC3339", gotime::kLayoutRFC3339},
    {"RFC3339Nano", gotime::kLayoutRFC3339Nano},
    {"Kitchen", "3:04PM"},
    {"Stamp", "Jan _2 15:04:05"},
    {"StampMilli", "Jan _2 15:04:05.000"},
    {"StampMicro", "Jan _2 15:04:05.000000"},
    {"StampNano", "Jan _2 15:04:05.000000000"},
};

// Order is part of the behaviour, since the rows are tried from the top. For the row flagged true,
// "14 May 19:11:40.164" becomes "14 May 19:11:40.164 2023" before parsing, which is why its year
// stands last.
constexpr LogDateLayout kLogDateLayouts[] = {
    {"02/Jan/2006:15:04:05 -0700", false},      // nginx access log
    {"02 Jan 2006 15:04:05.000", false},        // Redis
    {"02 Jan 15:04:05.000 2006", true},         // Redis, without the year
    {"060102 15:04:05", false},                 // MySQL
    {"2006/01/02 - 15:04:05", false},           // HTTP router access log
    {"Mon Jan 2 15:04:05.000000 2006", false},  // Apache error log
    {"2006-01-02 15:04:05.000 UTC", false},     // PostgreSQL: "UTC" is plain text here
};

// Takes the array by reference so that its length N is deduced. The pointer refers to the table
// itself, and with duplicate keys the first row would win.
template <typename R, size_t N>
const R* Find(const R (&rows)[N], std::string_view key) {
  for (const R& r : rows) {
    if (r.key == key) return &r;
  }
  return nullptr;
}

}  // namespace

std::string_view OffsetZoneName(std::string_view offset) {
  const Row* r = Find(kOffsetZones, offset);
  return r == nullptr ? std::string_view() : r->value;
}

int MonthNumber(std::string_view text) {
  // The longest name, "september", has nine letters, so longer text cannot match and is turned
  // away before it is copied. Adding a longer spelling means raising this limit.
  if (text.size() > 9) return 0;
  const std::string lower = absl::AsciiStrToLower(base::ToAbsl(text));
  for (const MonthRow& r : kMonthNames) {
    if (r.name == lower) return r.month;
  }
  return 0;
}

std::string_view NamedLayout(std::string_view name) {
  const Row* r = Find(kNamedLayouts, name);
  return r == nullptr ? std::string_view() : r->value;
}

absl::StatusOr<std::string> DateFormatHandle(absl::Time t, absl::TimeZone tz,
                                             std::string_view name) {
  const std::string_view layout = NamedLayout(name);
  // Empty doubles as "not found", so a named layout must never be an empty string.
  if (layout.empty()) {
    return absl::InvalidArgumentError(
        absl::StrCat("format pattern ", base::ToAbsl(name), " no support"));
  }
  return gotime::FormatTimeLayout(t, layout, tz);
}

std::span<const LogDateLayout> LogDateLayouts() { return kLogDateLayouts; }

}  // namespace qv::scripthost::timefn
