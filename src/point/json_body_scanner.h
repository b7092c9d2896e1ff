#pragma once
// A one-pass reader of JSON bodies of points: walks the top-level array and
// reads each element written in the plain form straight into its members,
// taking and refusing exactly the text the tree parser does (strict RFC 8259,
// well-formed UTF-8, a leading byte-order mark). Elements it does not read
// itself (null, non-objects, objects that may be in the protobuf form, very
// deep fields) come back as their text, checked, for the tree reading.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "point/plain_value.h"

namespace qv::point::jsonbody {

class Scanner {
 public:
  enum class Kind { kEnd, kNull, kPlain, kOther, kBad };
  // A string as read: a view of the body's own bytes when it holds no
  // escape, else its decoded copy.
  struct Text {
    std::string_view raw;  // when in_body
    std::string decoded;   // otherwise
    bool in_body = true;
    std::string_view view() const { return in_body ? raw : std::string_view(decoded); }
  };
  template <typename V>
  struct Member {
    Text key;
    V value;
    size_t order = 0;
  };
  // A plain point's members as JSONPoint reads them: fields and tags in
  // byte order of their keys, the last of duplicate keys kept, null tags
  // empty, numbers in fields as floats.
  struct Element {
    Kind kind = Kind::kEnd;
    Text measurement;  // kPlain, when `error` is OK
    std::vector<Member<PlainValue>> fields;
    std::vector<Member<Text>> tags;
    int64_t time = 0;
    absl::Status error;     // kPlain: the typing error of the plain reading
    std::string_view text;  // kOther: the element's text
  };

  explicit Scanner(std::string_view body);
  // Whether the body opens with an array; otherwise nothing is read.
  bool OpenArray();
  // The next element, kEnd after the closing bracket and the end of input,
  // kBad at the first byte the parser refuses. `skip` only checks the text.
  void Next(Element* e, bool skip);
  // No less than the deepest nesting of containers read so far, the body's
  // array counting as one, and at most two more.
  size_t DeepestBound() const { return deepest_; }

 private:
  bool Fail();
  void Ws();
  bool Lit(std::string_view word);
  bool ShortPlainStr(std::string_view* text);
  bool Str(std::string* out);
  bool LongStr(std::string* out);
  bool Str(Text* out);
  bool Hex4(uint32_t* cp);
  enum class Num { kInt, kUint, kFloat };
  struct NumberValue {
    Num kind;
    int64_t i;  // kInt
    uint64_t u;  // kUint
    double d;   // kFloat
  };
  bool Number(NumberValue* n);
  bool Skip();
  template <typename Out>
  bool KeyColon(Out* key);
  bool Empty(char close);
  bool More(char close, bool* more);
  bool Value(PlainValue* out, int depth);
  bool Object(Element* e);

  const char* p_;
  const char* end_;
  bool bad_ = false;
  bool deep_ = false;
  bool first_ = true;
  bool escaped_ = false;  // whether a string read since it was cleared held an escape
  size_t deepest_;
  Text key_;
  std::string scratch_;
  std::vector<char> stack_;
};

}  // namespace qv::point::jsonbody
