#include "inputs/hostobject/text_sniff.h"

#include <array>
#include <cctype>

namespace qv::inputs::hostobject {
namespace {

constexpr size_t kSniffLen = 512;

bool IsSniffBlank(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// The byte ranges the standard calls binary data bytes.
bool IsBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
}

// An HTML tag name at the first non-blank byte, in any letter case, ended by
// a blank or '>'.
bool IsHtml(std::string_view data) {
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  for (std::string_view tag : kTags) {
    if (data.size() <= tag.size()) continue;
    bool same = true;
    for (size_t i = 0; i < tag.size() && same; ++i) {
      same = std::toupper(static_cast<unsigned char>(data[i])) == tag[i];
    }
    char end = data[tag.size()];
    if (same && (end == ' ' || end == '>')) return true;
  }
  return false;
}

// "RIFF" or "FORM", four size bytes, then `kind`.
bool IsContainer(std::string_view data, std::string_view head, std::string_view kind) {
  return data.size() >= 8 + kind.size() && data.starts_with(head) &&
         data.substr(8, kind.size()) == kind;
}

// Signatures of non-text types that consist of text bytes only; the other
// image, audio, video, font and archive signatures hold binary bytes, which
// the final scan refuses anyway.
bool IsTextLookingBinary(std::string_view data) {
  static constexpr std::array<std::string_view, 8> kPrefixes = {
      "BM", "GIF87a", "GIF89a", "ID3", "OTTO", "ttcf", "wOFF", "wOF2"};
  for (std::string_view p : kPrefixes) {
    if (data.starts_with(p)) return true;
  }
  return IsContainer(data, "RIFF", "WEBPVP") || IsContainer(data, "FORM", "AIFF") ||
         IsContainer(data, "RIFF", "AVI ") || IsContainer(data, "RIFF", "WAVE");
}

}  // namespace

bool IsTextFile(std::string_view content) {
  if (content.empty()) return true;
  std::string_view data = content.substr(0, kSniffLen);
  size_t first = 0;
  while (first < data.size() && IsSniffBlank(static_cast<unsigned char>(data[first]))) ++first;
  std::string_view after_blanks = data.substr(first);
  if (IsHtml(after_blanks) || after_blanks.starts_with("<?xml")) return true;
  if (data.starts_with("%PDF-") || data.starts_with("%!PS-Adobe-")) return false;
  if (data.starts_with("\xFE\xFF") || data.starts_with("\xFF\xFE") ||
      data.starts_with("\xEF\xBB\xBF")) {
    return true;  // byte-order marks: text/plain
  }
  if (IsTextLookingBinary(data)) return false;
  for (char c : data) {
    if (IsBinaryByte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace qv::inputs::hostobject
