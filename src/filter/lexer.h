#pragma once
// A pull lexer over one condition text: the parser asks for one token at a
// time with NextItem; nothing is allocated per token (Val views the input).
// Lexical errors come back as one ERROR item, after which the scan is over.

#include <string_view>

#include "filter/token.h"

namespace qv::filter {

class Lexer {
 public:
  explicit Lexer(std::string_view input) : input_(input) {}

  // Fills `item` with the next token; after the end every call yields EOF_.
  void NextItem(Item* item);

  // Offset where the token being scanned starts (an ERROR item's range
  // runs from here to the end of the text).
  Pos start() const { return start_; }

 private:
  enum class State { kStatements, kDone };

  char32_t Next();
  void Backup() { pos_ -= width_; }
  char32_t Peek() {
    char32_t c = Next();
    Backup();
    return c;
  }
  bool Accept(std::string_view set);
  void AcceptRun(std::string_view set);

  void Emit(ItemType t);
  void Errorf(std::string message);

  void LexStatements();
  void LexLineComment();
  void LexKeywordOrIdentifier();
  void LexNumberOrDuration();
  void LexString();
  void LexRawString();
  bool LexEscape();  // false after an error
  bool ScanNumber();
  bool AcceptRemainingDuration();

  std::string_view input_;
  State state_ = State::kStatements;
  Pos pos_ = 0;
  Pos start_ = 0;
  Pos width_ = 0;
  Item* item_ = nullptr;
  bool scanned_ = false;
  int paren_depth_ = 0;
  int brace_depth_ = 0;
  int bracket_depth_ = 0;
  char32_t string_open_ = 0;
};

}  // namespace qv::filter
