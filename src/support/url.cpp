// WHATWG URL parsing for absolute URLs. Structure characters are all ASCII and every
// non-ASCII code point is in every percent-encode set, so the state machine walks bytes:
// encoding a code point's UTF-8 bytes one by one gives the same text as encoding it whole.

#include "support/url.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "support/text.hpp"
#include "support/url_idna.hpp"

namespace mirelo::support {

namespace {

// Marks the end of input; bytes are read as unsigned char, so no byte equals -1.
constexpr int kEof = -1;

// ---------------------------------------------------------------- character classes

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_hex(int c) {
  // The range check keeps kEof from being cast to char and read as a byte.
  return c >= 0 && c <= 0xFF && is_hex_digit(static_cast<char>(c));
}
char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
int hex_value(int c) {
  return static_cast<int>(hex_digit_value(static_cast<char>(c)));
}

// Characters no host may contain; domains forbid these and more in is_forbidden_domain_char.
bool is_forbidden_host_char(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_char(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// ---------------------------------------------------------------- percent-encode sets

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_encode_set(unsigned char byte, EncodeSet set) {
  // Every set encodes C0 controls, DEL and all non-ASCII bytes; the cases only add printable
  // ASCII. The sets nest: special_query and path build on query, and userinfo on path, where '['
  // to ']' also takes in the backslash.
  if (byte <= 0x1F || byte > 0x7E) return true;
  const char c = static_cast<char>(byte);
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return in_encode_set(byte, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return in_encode_set(byte, EncodeSet::query) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::userinfo:
      return in_encode_set(byte, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= ']') || c == '|';
  }
  return false;
}

void percent_encode_byte(std::string& out, unsigned char byte, EncodeSet set) {
  if (!in_encode_set(byte, set)) {
    out += static_cast<char>(byte);
    return;
  }
  out += '%';
  append_hex_byte(out, byte, HexCase::upper);
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) percent_encode_byte(out, static_cast<unsigned char>(c), set);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is copied as is, so "%zz" stays "%zz" while "%41"
    // becomes "A".
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// ---------------------------------------------------------------- IPv4

// Digits in radix 8, 10 or 16; none on failure. Values saturate far above 2^32 so
// oversized parts still fail the range checks.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // A "0x" prefix means hexadecimal and any other leading zero octal: "0x1F" is 31, "010" is 8,
  // "0" alone is decimal zero and a bare "0x" is zero.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : input) {
    const bool valid = radix == 16 ? is_hex(c) : radix == 10 ? is_digit(c) : (c >= '0' && c <= '7');
    if (!valid) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(hex_value(c));
    // The cap keeps the next multiplication from overflowing, since 2^40 times 16 still fits in 64
    // bits.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split(input, '.');
  // A trailing empty part from a final dot is ignored unless it is the only part: "a.1." ends in a
  // number, an empty host does not.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // An all-decimal last part counts even when too large for an address, so such a host goes on to
  // fail parse_ipv4 instead of passing as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

// ---------------------------------------------------------------- IPv6

using Ipv6 = std::array<std::uint16_t, 8>;

// Parses the embedded dotted-quad tail of an IPv6 address into two pieces.
bool parse_ipv6_ipv4_tail(std::string_view input, std::size_t& pointer, Ipv6& address, int& piece_index) {
  // The tail needs two free pieces, so it cannot start past piece 6.
  if (piece_index > 6) return false;
  int numbers_seen = 0;
  while (pointer < input.size()) {
    int value = -1;
    if (numbers_seen > 0) {
      if (input[pointer] == '.' && numbers_seen < 4) {
        ++pointer;
      } else {
        return false;
      }
    }
    if (pointer >= input.size() || !is_digit(input[pointer])) return false;
    while (pointer < input.size() && is_digit(input[pointer])) {
      const int number = input[pointer] - '0';
      if (value == -1) {
        value = number;
      } else if (value == 0) {
        // A number may not have a leading zero: "01" fails, "0" alone passes.
        return false;
      } else {
        value = value * 10 + number;
      }
      if (value > 255) return false;
      ++pointer;
    }
    // Each number becomes one byte of the current piece; every second number moves on to the next
    // piece.
    address[static_cast<std::size_t>(piece_index)] =
        static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece_index)] * 0x100 + value);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
  }
  return numbers_seen == 4;
}

std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> int { return i < input.size() ? input[i] : kEof; };
  // A leading ':' is allowed only as part of "::".
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    compress = ++piece_index;
  }
  while (at(pointer) != kEof) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress != -1) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    int value = 0;
    int length = 0;
    // At most four hex digits form a piece; a fifth leaves the pointer on a hex digit, which the
    // checks below reject.
    while (length < 4 && is_hex(at(pointer))) {
      value = value * 0x10 + hex_value(at(pointer));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      // Rewinds to the start of the piece so its digits are read again as the dotted-quad tail.
      pointer -= static_cast<std::size_t>(length);
      if (!parse_ipv6_ipv4_tail(input, pointer, address, piece_index)) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single ':' that ends the input fails; "1::" passes, since its second ':' is taken as the
      // compression.
      if (at(pointer) == kEof) return std::nullopt;
    } else if (at(pointer) != kEof) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // The pieces written after "::" move to the end of the address and zeros take their places:
  // "1::2" gives 1, six zeros, then 2.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece_index)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::" all eight pieces must be present.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  // best starts at 1 so a lone zero piece is never compressed, and the strict comparison keeps the
  // first of equal runs: 1:0:0:2:0:0:3:4 is written "[1::2:0:0:3:4]".
  int best = 1;
  for (int i = 0; i < 8;) {
    int run = 0;
    while (i + run < 8 && address[static_cast<std::size_t>(i + run)] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run > 0 ? run : 1;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    const auto piece = address[static_cast<std::size_t>(i)];
    if (ignore_zero && piece == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The previous piece already wrote its ':', so only a run at the start needs both colons.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (piece >> shift) & 0xF;
      // Leading zero digits are dropped, but the last digit is always written, so a zero piece
      // prints "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---------------------------------------------------------------- hosts

std::optional<std::string> parse_opaque_host(std::string_view input) {
  // Opaque hosts stay as written apart from encoding controls, DEL and non-ASCII bytes; they get
  // no IDNA or IPv4 handling.
  for (const char c : input)
    if (is_forbidden_host_char(c)) return std::nullopt;
  return percent_encode(input, EncodeSet::c0_control);
}

enum class HostKind { special, opaque };

std::optional<std::string> parse_host(std::string_view input, HostKind kind) {
  // A bracketed host is IPv6 for either kind of scheme; the brackets are stripped before parsing
  // and written back by serialize_ipv6.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (kind == HostKind::opaque) return parse_opaque_host(input);
  // Special hosts are percent-decoded and made well-formed before domain_to_ascii sees them.
  const std::string domain = utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::nullopt;
  // Forbidden characters are checked on the ASCII result, since decoding may have produced them.
  for (const char c : *ascii)
    if (is_forbidden_domain_char(c)) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii;
}

// ---------------------------------------------------------------- schemes and paths

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

bool is_single_dot(std::string_view segment) {
  // Percent-encoded dots count too, in either letter case: "%2E" is a single dot and ".%2e" a
  // double one.
  return segment == "." || ascii_lowercase(segment) == "%2e";
}

bool is_double_dot(std::string_view segment) {
  const std::string lower = ascii_lowercase(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

// Strips leading and trailing C0 controls and spaces, drops tabs and line breaks anywhere, and
// replaces ill-formed UTF-8, so the state machine sees only well-formed bytes.
std::string preprocess(std::string_view input) {
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (const char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return utf8_lossy(out);
}

// ---------------------------------------------------------------- the state machine

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Walks the input one byte per step through the states; a state either consumes the byte or moves
// the pointer back so the next state sees it again. buffer_ collects the current component's text
// and is emptied as each component is stored in url_.
class Parser {
 public:
  explicit Parser(std::string input) : input_(std::move(input)) {}

  std::optional<Url> run() {
    const auto size = static_cast<std::ptrdiff_t>(input_.size());
    // Each pass reads one byte, or kEof past the end; a state that rewinds leaves pointer_ one
    // before the byte it wants next, since the loop adds one.
    for (pointer_ = 0;; ++pointer_) {
      const int c =
          pointer_ < size ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)]) : kEof;
      if (!step(c)) return std::nullopt;
      // A state that stepped back at the end sees the end once more.
      if (pointer_ >= size) break;
    }
    return std::move(url_);
  }

 private:
  bool special() const { return is_special_scheme(url_.scheme); }
  bool remaining_starts_with(char c) const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() && input_[next] == c;
  }
  void back() { --pointer_; }
  bool is_authority_end(int c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
  }

  bool step(int c) {
    switch (state_) {
      case State::scheme_start:
        return scheme_start(c);
      case State::scheme:
        return scheme(c);
      case State::special_authority_slashes:
        // Consumes both slashes of "//" when present; otherwise the byte is stepped back and the
        // next state skips whatever slashes there are.
        if (c == '/' && remaining_starts_with('/')) {
          ++pointer_;
        } else {
          back();
        }
        state_ = State::special_authority_ignore_slashes;
        return true;
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          back();
        }
        return true;
      case State::path_or_authority:
        // Only "//" starts an authority in a non-special URL; scheme() already consumed the first
        // '/'.
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          back();
        }
        return true;
      case State::authority:
        return authority(c);
      case State::host:
        return host(c);
      case State::port:
        return port(c);
      case State::file:
        return file(c);
      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
        } else {
          state_ = State::path;
          back();
        }
        return true;
      case State::file_host:
        return file_host(c);
      case State::path_start:
        return path_start(c);
      case State::path:
        return path(c);
      case State::opaque_path:
        return opaque_path(c);
      case State::query:
        return query(c);
      case State::fragment:
        if (c != kEof)
          percent_encode_byte(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        return true;
    }
    return false;
  }

  bool scheme_start(int c) {
    // Without a base URL there is no "no scheme" fallback: a relative input fails.
    if (!is_alpha(c)) return false;
    // Scheme letters are lower-cased as they are read, so "HTTP:" gives "http".
    buffer_ += to_lower(static_cast<char>(c));
    state_ = State::scheme;
    return true;
  }

  bool scheme(int c) {
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += to_lower(static_cast<char>(c));
      return true;
    }
    // A scheme must end in ':'; input that never reaches one fails.
    if (c != ':') return false;
    url_.scheme = std::move(buffer_);
    buffer_.clear();
    // file has its own states; other special schemes expect an authority; a non-special scheme
    // followed by '/' may have one; anything else, such as "mailto:x", becomes an opaque path.
    if (url_.scheme == "file") {
      state_ = State::file;
    } else if (special()) {
      state_ = State::special_authority_slashes;
    } else if (remaining_starts_with('/')) {
      state_ = State::path_or_authority;
      ++pointer_;
    } else {
      url_.opaque_path = true;
      url_.path.assign(1, "");
      state_ = State::opaque_path;
    }
    return true;
  }

  bool authority(int c) {
    if (c == '@') {
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (const char b : buffer_) {
        // Only the first ':' splits username from password; later ones are encoded into the
        // password.
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        percent_encode_byte(password_token_seen_ ? url_.password : url_.username,
                            static_cast<unsigned char>(b), EncodeSet::userinfo);
      }
      buffer_.clear();
      return true;
    }
    if (is_authority_end(c)) {
      // An '@' with nothing after it fails.
      if (at_sign_seen_ && buffer_.empty()) return false;
      // Rewinds to the start of the buffered text, so the host state re-reads only what followed
      // the last '@'.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::host;
      return true;
    }
    buffer_ += static_cast<char>(c);
    return true;
  }

  bool host(int c) {
    // Colons inside "[...]" belong to an IPv6 address, not a port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return false;
      return take_host(State::port);
    }
    if (is_authority_end(c)) {
      back();
      // Only special schemes require a host; a non-special URL may keep an empty one.
      if (special() && buffer_.empty()) return false;
      return take_host(State::path_start);
    }
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_ += static_cast<char>(c);
    return true;
  }

  bool take_host(State next) {
    // Non-special schemes get opaque host parsing; special ones get full domain and IP address
    // parsing.
    auto parsed = parse_host(buffer_, special() ? HostKind::special : HostKind::opaque);
    if (!parsed) return false;
    url_.host = std::move(*parsed);
    buffer_.clear();
    state_ = next;
    return true;
  }

  bool port(int c) {
    if (is_digit(c)) {
      // Saturates: any value past 65535 fails the same way.
      port_value_ = std::min<std::uint32_t>(port_value_ * 10 + static_cast<std::uint32_t>(c - '0'), 70000);
      port_digits_seen_ = true;
      return true;
    }
    if (!is_authority_end(c)) return false;
    if (port_digits_seen_) {
      if (port_value_ > 65535) return false;
      const auto number = static_cast<std::uint16_t>(port_value_);
      if (default_port(url_.scheme) == number) {
        url_.port.reset();
      } else {
        url_.port = number;
      }
    }
    state_ = State::path_start;
    // The ending byte is stepped back so path_start sees it.
    back();
    return true;
  }

  bool file(int c) {
    // The host starts empty; file_host replaces it only when one is written.
    url_.scheme = "file";
    url_.host = "";
    if (c == '/' || c == '\\') {
      state_ = State::file_slash;
    } else {
      state_ = State::path;
      back();
    }
    return true;
  }

  bool file_host(int c) {
    if (!(c == kEof || c == '/' || c == '\\' || c == '?' || c == '#')) {
      buffer_ += static_cast<char>(c);
      return true;
    }
    back();
    // A drive letter here is a path, not a host; the buffer carries it into the path state.
    if (is_windows_drive_letter(buffer_)) {
      state_ = State::path;
      return true;
    }
    if (buffer_.empty()) {
      url_.host = "";
      state_ = State::path_start;
      return true;
    }
    auto parsed = parse_host(buffer_, HostKind::special);
    if (!parsed) return false;
    // "localhost" is stored as the empty host.
    url_.host = *parsed == "localhost" ? std::string() : std::move(*parsed);
    buffer_.clear();
    state_ = State::path_start;
    return true;
  }

  bool path_start(int c) {
    if (special()) {
      state_ = State::path;
      // Special URLs always have a path: one leading slash or backslash is consumed here, and any
      // other byte is re-read as the first segment.
      if (c != '/' && c != '\\') back();
    } else if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    } else if (c != kEof) {
      // At end of input a non-special URL keeps an empty path; any other byte starts one, with a
      // single leading '/' consumed.
      state_ = State::path;
      if (c != '/') back();
    }
    return true;
  }

  void shorten_path() {
    // A lone drive letter such as "C:" is never removed from a file path, so ".." cannot climb
    // above it.
    if (url_.scheme == "file" && url_.path.size() == 1 && is_normalized_windows_drive_letter(url_.path[0]))
      return;
    if (!url_.path.empty()) url_.path.pop_back();
  }

  bool path(int c) {
    // In special URLs a backslash separates segments as '/' does.
    const bool slash = c == '/' || (special() && c == '\\');
    if (!(c == kEof || slash || c == '?' || c == '#')) {
      percent_encode_byte(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
      return true;
    }
    // ".." removes the last segment and "." is dropped; when neither is followed by a slash an
    // empty segment is added, so "/a/b/.." and "/a/." both give "/a/".
    if (is_double_dot(buffer_)) {
      shorten_path();
      if (!slash) url_.path.emplace_back();
    } else if (is_single_dot(buffer_)) {
      if (!slash) url_.path.emplace_back();
    } else {
      // Only the first segment of a file path is taken as a drive letter, and "C|" is stored as
      // "C:".
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      url_.path.push_back(buffer_);
    }
    buffer_.clear();
    if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    }
    return true;
  }

  bool opaque_path(int c) {
    if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    } else if (c == ' ') {
      // A space right before "?" or "#" is encoded so it survives as part of the path.
      const bool before_delimiter = remaining_starts_with('?') || remaining_starts_with('#');
      url_.path[0] += before_delimiter ? "%20" : " ";
    } else if (c != kEof) {
      // Opaque paths encode only controls, DEL and non-ASCII bytes.
      percent_encode_byte(url_.path[0], static_cast<unsigned char>(c), EncodeSet::c0_control);
    }
    return true;
  }

  bool query(int c) {
    // Query bytes are buffered and encoded only when the query ends; special schemes also encode
    // the single quote.
    if (c == '#' || c == kEof) {
      *url_.query += percent_encode(buffer_, special() ? EncodeSet::special_query : EncodeSet::query);
      buffer_.clear();
      if (c == '#') {
        url_.fragment = "";
        state_ = State::fragment;
      }
      return true;
    }
    buffer_ += static_cast<char>(c);
    return true;
  }

  std::string input_;
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::scheme_start;
  std::string buffer_;
  // Authority state: whether an '@' and a ':' were seen, for splitting the credentials.
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::uint32_t port_value_ = 0;
  bool port_digits_seen_ = false;
  Url url_;
};

}  // namespace

std::string Url::pathname() const {
  // An opaque path is its one stored string; otherwise each segment follows a '/', so ["a", ""]
  // gives "/a/" and no segments give "".
  if (opaque_path) return path.empty() ? std::string() : path[0];
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // Credentials appear only when either part is set, and the ':' only with a password.
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Keeps a path starting with "//" from reading back as an authority.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view input) {
  // Returns nothing on any failure; with no base URL, only absolute input parses.
  return Parser(preprocess(input)).run();
}

}  // namespace mirelo::support
