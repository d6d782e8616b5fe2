#include "workspace/glob.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// Patterns compile to a Thompson automaton that is run with a set of states, so matching
// costs at most (path length x program size) whatever the pattern; nothing backtracks.
// Compilation is one pass with an explicit stack of open groups, so deep nesting cannot
// exhaust the call stack.

namespace mirelo::workspace {

namespace {

enum class Op : std::uint8_t { literal, any_but_slash, any, char_class, split, jump, fail, match };

constexpr std::uint32_t kNoTarget = std::numeric_limits<std::uint32_t>::max();

struct Instruction {
  Op op;
  char32_t cp = 0;              // literal
  std::uint32_t x = kNoTarget;  // jump/split target, or class index
  std::uint32_t y = kNoTarget;  // second split target
};

struct CharClass {
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool contains(char32_t cp) const {
    // The separator belongs to no class: only "/" and "**" cross components.
    if (cp == U'/') return false;
    const bool listed = std::any_of(ranges.begin(), ranges.end(),
                                    [cp](const auto& r) { return r.first <= cp && cp <= r.second; });
    return listed != negated;
  }
};

// One decoded character with the span of pattern text it came from (for diagnostics).
struct Char {
  char32_t cp;
  std::uint32_t offset;
  std::uint32_t length;
};

// Well-formed UTF-8 decodes to its scalar value; any other byte maps to a lone surrogate
// (U+DC80..U+DCFF), which valid text never contains, so stray bytes match only themselves.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4  ? 4
                             : lead >= 0xE0                ? 3
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                                                           : 0;
  if (length != 0 && i + length <= text.size()) {
    char32_t cp = lead & (0x7F >> length);
    bool ok = true;
    for (std::size_t k = 1; k < length && ok; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      ok = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && cp >= kMinimum[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
      i += length;
      return cp;
    }
  }
  ++i;
  return 0xDC00 | lead;
}

std::vector<Char> decode_pattern(std::string_view pattern) {
  std::vector<Char> chars;
  for (std::size_t i = 0; i < pattern.size();) {
    const std::size_t start = i;
    char32_t cp = next_code_point(pattern, i);
    if (cp == U'\\') cp = U'/';  // a backslash is a separator, never an escape
    chars.push_back({cp, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i - start)});
  }
  return chars;
}

// One open "{...}" group while compiling.
struct Group {
  std::uint32_t start;               // first instruction of the group
  std::uint32_t open_split;          // split whose second branch is still unset
  std::uint32_t alternative_start;   // first instruction of the current alternative
  std::vector<std::uint32_t> exits;  // jumps to the end of the group
  bool any_alternative = false;      // some non-empty alternative was kept
};

class Compiler {
 public:
  explicit Compiler(std::string_view pattern) : pattern_(pattern), chars_(decode_pattern(pattern)) {}

  support::Result<std::pair<std::vector<Instruction>, std::vector<CharClass>>> run() {
    while (i_ < chars_.size()) TRY(step());
    if (!groups_.empty())
      return error("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
    emit({Op::match});
    return std::pair{std::move(code_), std::move(classes_)};
  }

 private:
  std::unexpected<support::Error> error(std::string_view reason) const {
    return support::fail("error parsing glob '" + std::string(pattern_) + "': " + std::string(reason));
  }

  std::uint32_t pc() const { return static_cast<std::uint32_t>(code_.size()); }
  std::uint32_t emit(Instruction instruction) {
    code_.push_back(instruction);
    return pc() - 1;
  }

  support::Status step() {
    const char32_t c = chars_[i_].cp;
    const bool in_group = !groups_.empty();
    if (c == U'{') return open_group();
    if (c == U',' && in_group) return next_alternative();
    if (c == U'}') {
      if (!in_group) return error("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
      return close_group();
    }
    if (c == U'[') return char_class();
    if (c == U'*') return star();
    ++i_;
    if (c == U'?') {
      emit({Op::any_but_slash});
    } else {
      emit({Op::literal, c});
    }
    return support::ok();
  }

  support::Status open_group() {
    ++i_;
    const std::uint32_t start = pc();
    const std::uint32_t split = emit({Op::split, 0, start + 1});
    groups_.push_back({start, split, pc(), {}, false});
    return support::ok();
  }

  // Ends the current alternative at "," and starts the next; empty alternatives are dropped.
  support::Status next_alternative() {
    ++i_;
    Group& group = groups_.back();
    if (pc() == group.alternative_start) return support::ok();
    group.any_alternative = true;
    group.exits.push_back(emit({Op::jump}));
    code_[group.open_split].y = pc();
    group.open_split = emit({Op::split, 0, pc() + 1});
    group.alternative_start = pc();
    return support::ok();
  }

  support::Status close_group() {
    ++i_;
    Group group = std::move(groups_.back());
    groups_.pop_back();
    const bool last_empty = pc() == group.alternative_start;
    if (!group.any_alternative && last_empty) {
      // Nothing but empty alternatives: the group matches the empty text.
      code_.resize(group.start);
      return support::ok();
    }
    // A dropped final alternative must not leave a path that skips the group.
    if (last_empty) code_[group.open_split] = {Op::fail};
    for (const std::uint32_t exit : group.exits) code_[exit].x = pc();
    return support::ok();
  }

  bool at_component_start() const {
    if (i_ == 0) return true;
    const char32_t prev = chars_[i_ - 1].cp;
    return prev == U'/' || (!groups_.empty() && (prev == U'{' || prev == U','));
  }

  support::Status star() {
    const bool starts_component = at_component_start();
    ++i_;
    if (i_ >= chars_.size() || chars_[i_].cp != U'*') {
      loop(Op::any_but_slash);
      return support::ok();
    }
    ++i_;
    const bool at_end = i_ >= chars_.size();
    const char32_t next = at_end ? 0 : chars_[i_].cp;
    const bool ends_alternative = !groups_.empty() && (next == U',' || next == U'}');
    if (!starts_component || !(at_end || next == U'/' || ends_alternative))
      return error("invalid use of **; must be one path component");
    if (next == U'/') {
      // "**/": any number of whole components, each with its separator, or none.
      ++i_;
      const std::uint32_t skip = emit({Op::split, 0, pc() + 1});
      loop(Op::any);
      emit({Op::literal, U'/'});
      code_[skip].y = pc();
    } else {
      loop(Op::any);  // trailing "**": everything below
    }
    return support::ok();
  }

  // Zero or more characters accepted by `op`.
  void loop(Op op) {
    const std::uint32_t split = emit({Op::split, 0, pc() + 1});
    emit({op});
    emit({Op::jump, 0, split});
    code_[split].y = pc();
  }

  // "[...]": a "]" right after "[" or "[!" is literal, and so is a "-" that cannot form a range.
  support::Status char_class() {
    ++i_;
    CharClass cls;
    if (i_ < chars_.size() && chars_[i_].cp == U'!') {
      cls.negated = true;
      ++i_;
    }
    for (bool first = true;; first = false) {
      if (i_ >= chars_.size()) return error("unclosed character class; missing ']'");
      const Char low = chars_[i_++];
      if (low.cp == U']' && !first) break;
      const bool range = i_ + 1 < chars_.size() && chars_[i_].cp == U'-' && chars_[i_ + 1].cp != U']';
      if (!range) {
        cls.ranges.push_back({low.cp, low.cp});
        continue;
      }
      const Char high = chars_[i_ + 1];
      i_ += 2;
      if (low.cp > high.cp) return error("invalid range; '" + text_of(low) + "' > '" + text_of(high) + "'");
      cls.ranges.push_back({low.cp, high.cp});
    }
    classes_.push_back(std::move(cls));
    emit({Op::char_class, 0, static_cast<std::uint32_t>(classes_.size() - 1)});
    return support::ok();
  }

  std::string text_of(const Char& c) const { return std::string(pattern_.substr(c.offset, c.length)); }

  std::string_view pattern_;
  std::vector<Char> chars_;
  std::size_t i_ = 0;
  std::vector<Group> groups_;
  std::vector<Instruction> code_;
  std::vector<CharClass> classes_;
};

// A set of program counters with O(1) insert, membership and clear.
class StateSet {
 public:
  explicit StateSet(std::size_t size) : member_(size, 0) {}
  bool insert(std::uint32_t pc) {
    if (member_[pc]) return false;
    member_[pc] = 1;
    dense_.push_back(pc);
    return true;
  }
  bool contains(std::uint32_t pc) const { return member_[pc] != 0; }
  const std::vector<std::uint32_t>& items() const { return dense_; }
  bool empty() const { return dense_.empty(); }
  void clear() {
    for (const std::uint32_t pc : dense_) member_[pc] = 0;
    dense_.clear();
  }

 private:
  std::vector<char> member_;
  std::vector<std::uint32_t> dense_;
};

}  // namespace

struct Glob::Program {
  std::vector<Instruction> code;
  std::vector<CharClass> classes;

  // Adds `start` and every state reachable from it without reading a character.
  void add(StateSet& set, std::uint32_t start, std::vector<std::uint32_t>& stack) const {
    stack.push_back(start);
    while (!stack.empty()) {
      const std::uint32_t pc = stack.back();
      stack.pop_back();
      if (pc == kNoTarget || !set.insert(pc)) continue;
      const Instruction& in = code[pc];
      if (in.op == Op::split) {
        stack.push_back(in.y);
        stack.push_back(in.x);
      } else if (in.op == Op::jump) {
        stack.push_back(in.x);
      }
    }
  }

  bool accepts(const Instruction& in, char32_t cp) const {
    switch (in.op) {
      case Op::literal:
        return in.cp == cp;
      case Op::any_but_slash:
        return cp != U'/';
      case Op::any:
        return true;
      case Op::char_class:
        return classes[in.x].contains(cp);
      default:
        return false;
    }
  }
};

support::Result<Glob> Glob::compile(std::string_view pattern) {
  TRY_ASSIGN(compiled, Compiler(pattern).run());
  Glob glob;
  auto program = std::make_shared<Program>();
  program->code = std::move(compiled.first);
  program->classes = std::move(compiled.second);
  glob.program_ = std::move(program);
  return glob;
}

bool Glob::matches(std::string_view path) const {
  if (!program_) return false;  // a default-constructed Glob matches nothing
  const Program& program = *program_;
  const std::size_t size = program.code.size();
  StateSet current(size), next(size);
  std::vector<std::uint32_t> stack;
  program.add(current, 0, stack);
  for (std::size_t i = 0; i < path.size();) {
    const char32_t cp = next_code_point(path, i);
    for (const std::uint32_t pc : current.items())
      if (program.accepts(program.code[pc], cp)) program.add(next, pc + 1, stack);
    std::swap(current, next);
    next.clear();
    if (current.empty()) return false;
  }
  return current.contains(static_cast<std::uint32_t>(size - 1));
}

}  // namespace mirelo::workspace
