// Parsing and evaluating key and filter expressions (a small subset of the xBase language).
#include "platform/xbase/expression.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

#include "platform/core/text.h"
#include "platform/xbase/result.h"

namespace vg::platform::xbase {

// Compiles key and filter texts against a table layout and runs them on raw records. A key becomes
// a list of byte ranges that build copies out one after another. A filter goes through Parser into
// a tree of Nodes, which test walks through evaluate for a record. Field names are resolved to
// indexes while parsing, so an unknown name fails there and not during a test. Records must have
// the length that the layout describes.
struct FilterExpression::Node {
  enum class Kind { And, Or, Not, Deleted, Constant, Compare };
  enum class Op { Equal, ExactEqual, NotEqual, Less, LessEqual, Greater, GreaterEqual };
  struct Operand {
    // With -1 the value is in `number` or `text`; otherwise it is the field's index in the layout,
    // and the value is read from each record.
    int field = -1;  // -1: a literal
    bool numeric = false;
    double number = 0;
    std::string text;
  };

  // Tells which other members count: `constant` for Constant; `op`, `left` and `right` for
  // Compare; `a` for Not; `a` and `b` for And and Or.
  Kind kind = Kind::Constant;
  bool constant = true;
  Op op = Op::Equal;
  Operand left;
  Operand right;
  std::unique_ptr<Node> a;
  std::unique_ptr<Node> b;
};

namespace {

using Node = FilterExpression::Node;

std::string upper(std::string_view text) {
  return toUpperAscii(text);
}

// Zero bytes are cut as well as blanks, so the padding of a character field plays no part in
// comparisons.
std::string_view trimRight(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  return text;
}

// Recursive-descent parser over the filter text.
class Parser {
 public:
  Parser(std::string_view text, const TableLayout& layout) : m_text(text), m_layout(layout) {}

  // Text left over after a complete condition is an error, so "A = 1 B" is refused instead of
  // being read as "A = 1".
  Expected<std::unique_ptr<Node>> parseAll() {
    auto node = parseOr();
    if (!node) return node;
    skipBlanks();
    if (m_at != m_text.size()) return fail(code::kExpression);
    return node;
  }

 private:
  void skipBlanks() {
    while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at]))) ++m_at;
  }
  // Consumes a dotted keyword such as ".AND." (any case).
  bool takeWord(std::string_view word) {
    skipBlanks();
    // `word` must be given in upper case, as only the filter text is converted. m_at never passes
    // the end of the text, so the subtraction cannot wrap.
    if (m_text.size() - m_at < word.size() || upper(m_text.substr(m_at, word.size())) != word)
      return false;
    m_at += word.size();
    return true;
  }
  bool take(char c) {
    skipBlanks();
    if (m_at < m_text.size() && m_text[m_at] == c) {
      ++m_at;
      return true;
    }
    return false;
  }

  // The call order sets the precedence: parseOr calls parseAnd, which calls parseNot, so .NOT.
  // binds tightest and .OR. loosest. "A=1 .OR. B=2 .AND. C=3" groups as A=1 .OR. (B=2 .AND. C=3).
  // The loops group equal operators from the left.
  Expected<std::unique_ptr<Node>> parseOr() {
    auto left = parseAnd();
    if (!left) return left;
    while (takeWord(".OR.")) {
      auto right = parseAnd();
      if (!right) return right;
      left = join(Node::Kind::Or, std::move(*left), std::move(*right));
    }
    return left;
  }
  Expected<std::unique_ptr<Node>> parseAnd() {
    auto left = parseNot();
    if (!left) return left;
    while (takeWord(".AND.")) {
      auto right = parseNot();
      if (!right) return right;
      left = join(Node::Kind::And, std::move(*left), std::move(*right));
    }
    return left;
  }
  Expected<std::unique_ptr<Node>> parseNot() {
    // Nesting is bounded: a filter read from a damaged index must not exhaust the stack.
    if (++m_depth > kMaxDepth) return fail(code::kExpression);
    auto node = parseNotInner();
    --m_depth;
    return node;
  }
  Expected<std::unique_ptr<Node>> parseNotInner() {
    if (takeWord(".NOT.") || take('!')) {
      // Calls parseNot, not parseNotInner, so that a chain of .NOT. is counted too. The negation
      // covers a whole comparison: ".NOT. A = 1" means .NOT. (A = 1).
      auto inner = parseNot();
      if (!inner) return inner;
      return join(Node::Kind::Not, std::move(*inner), nullptr);
    }
    return parsePrimary();
  }
  static std::unique_ptr<Node> join(Node::Kind kind, std::unique_ptr<Node> a,
                                    std::unique_ptr<Node> b) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->a = std::move(a);
    node->b = std::move(b);
    return node;
  }

  Expected<std::unique_ptr<Node>> parsePrimary() {
    if (take('(')) {
      auto inner = parseOr();
      if (!inner) return inner;
      if (!take(')')) return fail(code::kExpression);
      return inner;
    }
    if (takeWord(".T.") || takeWord(".F.")) {
      auto node = std::make_unique<Node>();
      // takeWord has just moved past the three characters, so the letter is two places back.
      node->constant = upper(m_text.substr(m_at - 2, 1)) == "T";
      return node;
    }
    skipBlanks();
    const std::size_t mark = m_at;
    // A field name may begin with the same letters, such as DELETED_ON. The word then matches but
    // the bracket does not, and going back to `mark` lets the text be read again as an operand.
    if (takeWord("DELETED") && take('(') && take(')')) {
      auto node = std::make_unique<Node>();
      node->kind = Node::Kind::Deleted;
      return node;
    }
    m_at = mark;
    auto node = std::make_unique<Node>();
    node->kind = Node::Kind::Compare;
    if (DWORD error = parseOperand(node->left); error != 0) return fail(error);
    if (!parseOperator(node->op)) return fail(code::kExpression);
    if (DWORD error = parseOperand(node->right); error != 0) return fail(error);
    // Text and numbers are never converted into each other; checking here lets evaluate look at
    // the left side alone to choose the kind of comparison.
    if (node->left.numeric != node->right.numeric) return fail(code::kExpression);
    return node;
  }

  bool parseOperator(Node::Op& op) {
    skipBlanks();
    static constexpr struct {
      std::string_view text;
      Node::Op op;
    } kOps[] = {
        {"==", Node::Op::ExactEqual}, {"<>", Node::Op::NotEqual},     {"!=", Node::Op::NotEqual},
        {"<=", Node::Op::LessEqual},  {">=", Node::Op::GreaterEqual}, {"#", Node::Op::NotEqual},
        {"=", Node::Op::Equal},       {"<", Node::Op::Less},          {">", Node::Op::Greater}};
    // The first match wins, so longer operators must stand before their own beginnings: with "<"
    // ahead of "<=", the "=" would be left over and break the next operand.
    for (const auto& candidate : kOps) {
      if (m_text.substr(m_at, candidate.text.size()) == candidate.text) {
        m_at += candidate.text.size();
        op = candidate.op;
        return true;
      }
    }
    return false;
  }

  DWORD parseOperand(Node::Operand& operand) {
    skipBlanks();
    if (m_at >= m_text.size()) return code::kExpression;
    const char c = m_text[m_at];
    if (c == '\'' || c == '"') {
      // The text runs to the next quote of the same kind, with no escapes; a literal that holds
      // one kind of quote has to be written in the other.
      const std::size_t end = m_text.find(c, m_at + 1);
      if (end == std::string_view::npos) return code::kExpression;
      operand.text = std::string(m_text.substr(m_at + 1, end - m_at - 1));
      m_at = end + 1;
      return 0;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.') {
      std::size_t end = m_at + 1;
      // Takes digits and points freely and leaves the judgement to parseNumber, which refuses
      // "1.2.3" or a lone "-". A minus counts only as the first character.
      while (end < m_text.size() &&
             (std::isdigit(static_cast<unsigned char>(m_text[end])) || m_text[end] == '.'))
        ++end;
      operand.numeric = true;
      if (!parseNumber(m_text.substr(m_at, end - m_at), operand.number)) return code::kExpression;
      m_at = end;
      return 0;
    }
    if (std::isalpha(static_cast<unsigned char>(c))) {
      std::size_t end = m_at;
      while (end < m_text.size() &&
             (std::isalnum(static_cast<unsigned char>(m_text[end])) || m_text[end] == '_'))
        ++end;
      operand.field = m_layout.find(m_text.substr(m_at, end - m_at));
      if (operand.field < 0) return code::kFieldName;
      operand.numeric =
          m_layout.fields[static_cast<std::size_t>(operand.field)].type == FieldType::Numeric;
      m_at = end;
      return 0;
    }
    return code::kExpression;
  }

  static constexpr int kMaxDepth = 100;
  std::string_view m_text;
  const TableLayout& m_layout;
  std::size_t m_at = 0;
  int m_depth = 0;
};

std::string_view fieldBytes(const TableLayout& layout, std::string_view record, int field) {
  const auto index = static_cast<std::size_t>(field);
  return record.substr(static_cast<std::size_t>(layout.offsets[index]),
                       static_cast<std::size_t>(layout.fields[index].width));
}

double numberOf(const TableLayout& layout, std::string_view record, const Node::Operand& operand) {
  if (operand.field < 0) return operand.number;
  double value = 0;
  // The result of parseNumber is not checked: a blank field counts as 0, and one holding "12X" as
  // 12, the part that could be read.
  parseNumber(fieldBytes(layout, record, operand.field), value);
  return value;
}

std::string_view textOf(const TableLayout& layout, std::string_view record,
                        const Node::Operand& operand) {
  if (operand.field < 0) return operand.text;
  return fieldBytes(layout, record, operand.field);
}

// Serves both doubles and string views; views are ordered byte by byte, with case counting and no
// regard to language.
template <typename T>
bool compare(Node::Op op, const T& left, const T& right) {
  switch (op) {
    case Node::Op::Equal:
    case Node::Op::ExactEqual:
      return left == right;
    case Node::Op::NotEqual:
      return left != right;
    case Node::Op::Less:
      return left < right;
    case Node::Op::LessEqual:
      return left <= right;
    case Node::Op::Greater:
      return left > right;
    case Node::Op::GreaterEqual:
      return left >= right;
  }
  return false;
}

bool evaluate(const Node& node, const TableLayout& layout, std::string_view record) {
  switch (node.kind) {
    case Node::Kind::And:
      // The right side is evaluated only when the left has not settled the answer; the same holds
      // for Or.
      return evaluate(*node.a, layout, record) && evaluate(*node.b, layout, record);
    case Node::Kind::Or:
      return evaluate(*node.a, layout, record) || evaluate(*node.b, layout, record);
    case Node::Kind::Not:
      return !evaluate(*node.a, layout, record);
    case Node::Kind::Deleted:
      return !record.empty() && record[0] == kDeletedMark;
    case Node::Kind::Constant:
      return node.constant;
    case Node::Kind::Compare:
      break;
  }
  if (node.left.numeric)
    return compare(node.op, numberOf(layout, record, node.left),
                   numberOf(layout, record, node.right));
  // Both sides lose their padding before the cut below, so the right side's length is that of its
  // real text. "SMITH" = "SM" is then true and "SM" = "SMITH" false, while "==" needs both to be
  // equal in full. An empty right side equals anything under "=".
  std::string_view left = trimRight(textOf(layout, record, node.left));
  std::string_view right = trimRight(textOf(layout, record, node.right));
  // "=" and "<>" look only at the length of the right side.
  if (node.op == Node::Op::Equal || node.op == Node::Op::NotEqual)
    left = left.substr(0, right.size());
  return compare(node.op, left, right);
}

}  // namespace

// Blank text is a valid 0. Otherwise strtod must use up all of the text, or the result is false,
// though `value` has still been set to what was read.
bool parseNumber(std::string_view text, double& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) {
    value = 0;
    return true;
  }
  // strtod needs a closing zero, which a view into a record does not have.
  std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() + copy.size();
}

Expected<KeyExpression> KeyExpression::parse(std::string_view text, const TableLayout& layout) {
  KeyExpression key;
  std::size_t at = 0;
  // Splits at each plus sign: "LAST + FIRST" gives two parts in that order. An empty piece, as in
  // "A++B", after a final plus or in an empty text, is an error.
  while (true) {
    const std::size_t plus = text.find('+', at);
    std::string_view name =
        text.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
      name.remove_prefix(1);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
      name.remove_suffix(1);
    if (name.empty()) return fail(code::kExpression);
    const int field = layout.find(name);
    if (field < 0) return fail(code::kFieldName);
    const auto index = static_cast<std::size_t>(field);
    key.m_parts.push_back(Part{layout.offsets[index], layout.fields[index].width});
    key.m_length += layout.fields[index].width;
    if (plus == std::string_view::npos) break;
    at = plus + 1;
  }
  if (key.m_length > 240) return fail(code::kExpression);
  return key;
}

// Writes the sum of the part widths, at most 240 bytes, with no closing zero; `out` must have room
// for them. Field bytes are copied as they stand, padding included, so each part keeps its place
// in the key.
void KeyExpression::build(std::string_view record, char* out) const {
  for (const Part& part : m_parts) {
    record.copy(out, static_cast<std::size_t>(part.width), static_cast<std::size_t>(part.offset));
    out += part.width;
  }
}

// Defaulted here, where Node is complete: an owning pointer such as unique_ptr needs the full type
// to delete it.
FilterExpression::FilterExpression() = default;
FilterExpression::~FilterExpression() = default;
FilterExpression::FilterExpression(FilterExpression&&) noexcept = default;
FilterExpression& FilterExpression::operator=(FilterExpression&&) noexcept = default;

Expected<FilterExpression> FilterExpression::parse(std::string_view text,
                                                   const TableLayout& layout) {
  FilterExpression filter;
  // Only the address is kept, so the layout must outlive the filter and stay in place. The filter
  // text may go after parsing, as literals are copied into the nodes.
  filter.m_layout = &layout;
  bool blank = true;
  for (char c : text) blank = blank && std::isspace(static_cast<unsigned char>(c));
  // A blank text leaves the root null, which test takes as true for every record.
  if (blank) return filter;
  auto root = Parser(text, layout).parseAll();
  if (!root) return fail(root.code());
  filter.m_root = std::move(*root);
  return filter;
}

bool FilterExpression::test(std::string_view record) const {
  return m_root == nullptr || evaluate(*m_root, *m_layout, record);
}

}  // namespace vg::platform::xbase
