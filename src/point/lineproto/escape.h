#pragma once
// Backslash escaping of the line protocol, per position:
//   measurement        written: comma, space        read back by escape::Unescape
//   tag key and value  written and read: comma, space, "="
//   field key          written and read: comma, double quote, space, "="
//   string value       written and read: double quote, backslash
// A backslash before any other byte stays as it is.

#include <string>
#include <string_view>

namespace qv::point::lineproto {

namespace escape {

// Field keys and names: comma, double quote, space and "=" get a backslash.
std::string String(std::string_view s);
void AppendString(std::string& out, std::string_view s);
// True when a backslash is directly followed by one of those four bytes.
bool IsEscaped(std::string_view s);
// Appends src to dst without the backslash of every such pair.
void AppendUnescaped(std::string& dst, std::string_view src);
std::string Unescape(std::string_view s);

}  // namespace escape

std::string EscapeMeasurement(std::string_view name);
void AppendEscapedMeasurement(std::string& out, std::string_view name);
// Undoes backslash-comma and backslash-space only.
std::string UnescapeMeasurement(std::string_view s);

std::string EscapeTag(std::string_view s);
void AppendEscapedTag(std::string& out, std::string_view s);
std::string UnescapeTag(std::string_view s);
// True when s holds a comma, space or "=", the bytes a tag must escape.
bool TagNeedsEscape(std::string_view s);

std::string EscapeStringField(std::string_view s);
void AppendEscapedStringField(std::string& out, std::string_view s);
// Backslash-backslash and backslash-quote become one byte; any other pair stays.
std::string UnescapeStringField(std::string_view s);
void AppendUnescapedStringField(std::string& out, std::string_view s);

}  // namespace qv::point::lineproto
