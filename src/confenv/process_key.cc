/*
 * Keeps one process-wide string in a function-local static, so it is constructed on first use.
 */
#include "confenv/process_key.h"

#include "confenv/read_file.h"

namespace qv::confenv {
namespace {

std::string& Key() {
  static std::string key;
  return key;
}

}  // namespace

void InitCrypto(std::string_view aes_key, std::string_view aes_key_file) {
  // Read even when aes_key then overwrites the result, so a bad path still logs its error.
  if (!aes_key_file.empty()) SetProcessKey(ReadFromFile(aes_key_file));
  if (!aes_key.empty()) SetProcessKey(std::string(aes_key));
}

const std::string& ProcessKey() { return Key(); }

void SetProcessKey(std::string key) { Key() = std::move(key); }

}  // namespace qv::confenv
