#pragma once
// The script lexer: a state machine that hands out one item per call into the
// caller's record and allocates nothing per item (texts are views into the
// input; only error messages are formatted). A lexical error is a kError item
// whose text is the message; the scan ends there and later calls give kEof.

#include <string>
#include <string_view>

#include "script/item.h"

namespace qv::script {

class Lexer {
 public:
  // Starts over on `input`, which must outlive the items handed out.
  void Reset(std::string_view input);

  void NextItem(Item* item);

  // Where the item being scanned began: the place of a lexical error.
  Pos start() const { return static_cast<Pos>(start_); }

 private:
  enum class State {
    kDone,
    kStatements,
    kSpaceNotEol,
    kLineComment,
    kKeywordOrIdentifier,
    kNumberOrDuration,
    kString,
    kEscape,
    kMultilineString,
    kRawString,
  };
  static constexpr char32_t kEofRune = 0xFFFFFFFF;

  State Run(State s);
  State LexStatements();
  State LexSpaceNotEol();
  State LexLineComment();
  State LexKeywordOrIdentifier();
  State LexNumberOrDuration();
  State LexString();
  State LexEscape();
  State ScanNumericEscape(char32_t c, int digits, int base, uint32_t max);
  State LexMultilineString();
  State LexRawString();

  char32_t Next();
  void Backup() { pos_ -= width_; }
  char32_t Peek();
  bool Accept(std::string_view set);
  void AcceptRun(std::string_view set);
  void Emit(ItemType t);
  void Ignore() { start_ = pos_; }
  // Fills the error item and ends the scan.
  State Errorf(std::string message);

  std::string_view input_;
  State state_ = State::kDone;
  size_t pos_ = 0;
  size_t start_ = 0;
  size_t width_ = 0;
  Item* itemp_ = nullptr;
  bool scanned_item_ = false;
  int paren_depth_ = 0;
  int brace_depth_ = 0;
  int bracket_depth_ = 0;
  char32_t string_open_ = 0;
  char32_t backquote_open_ = 0;
  std::string error_;  // storage of the kError item's text
};

}  // namespace qv::script
