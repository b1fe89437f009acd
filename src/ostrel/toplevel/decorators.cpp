#include "ostrel/toplevel/decorators.hpp"

#include <array>
#include <functional>
#include <vector>

#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"

namespace ostrel {

namespace {

// Names that hold a secret wherever they stand in a member name ("db_password",
// "X-Auth-Token", "apiKey"), compared without case and without '_' and '-'.
constexpr std::string_view kSecretParts[] = {
    "password", "passwd",     "passphrase", "pwd",           "secret", "token",  "apikey", "accesskey",
    "sshkey",   "credential", "privatekey", "authorization", "cookie", "bearer", "jwt",    "sessionid"};
// Names that hold a secret only as a whole word of a member name ("pass", "db_pass",
// "userPass", "x-auth"), so that "passed", "passx" and "author" stay readable.
constexpr std::string_view kSecretWords[] = {"pass", "auth"};
constexpr std::string_view kHidden = "'***'";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// The name lower-cased, without '_' and '-'.
std::string squeezed(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name)
    if (c != '_' && c != '-') out += lower(c);
  return out;
}

// True when word is one of the name's words: its runs of letters and digits, split again
// where a lower-case letter or digit is followed by a capital ("userPass").
bool has_word(std::string_view name, std::string_view word) {
  size_t i = 0;
  while (i < name.size()) {
    if (!is_alnum(name[i])) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < name.size() && is_alnum(name[end]) && !(is_upper(name[end]) && !is_upper(name[end - 1]))) ++end;
    if (end - i == word.size()) {
      size_t j = 0;
      while (j < word.size() && lower(name[i + j]) == word[j]) ++j;
      if (j == word.size()) return true;
    }
    i = end;
  }
  return false;
}

// Ends the authority of a URL: the path, query or fragment begins, or a blank.
bool ends_authority(char c) {
  return c == '/' || c == '?' || c == '#' || c == ' ' || static_cast<unsigned char>(c) < 0x20;
}

bool is_scheme_char(char c) { return is_alnum(c) || c == '+' || c == '-' || c == '.'; }

// text with the password of every URL in it as ***: in "scheme://user:password@host" the
// authority runs from "://" to the first '/', '?', '#' or blank, its user part to its last
// '@', and the password from the first ':' of the user part. One pass over the text, none
// for a text without '@' (most are), and the text unchanged unless it holds a password.
std::string hide_url_passwords(std::string text) {
  if (text.find('@') == std::string::npos) return text;
  size_t sep = text.find("://");
  if (sep == std::string::npos) return text;
  std::string out;
  size_t done = 0;  // text before done is in out
  while (sep != std::string::npos) {
    size_t end = sep + 3;
    size_t colon = std::string::npos;
    size_t at = std::string::npos;
    for (; end < text.size() && !ends_authority(text[end]); ++end) {
      if (text[end] == '@') at = end;
      if (text[end] == ':' && colon == std::string::npos) colon = end;
    }
    if (sep > 0 && is_scheme_char(text[sep - 1]) && at != std::string::npos && colon < at - 1) {
      out.append(text, done, colon + 1 - done);
      out += "***";
      done = at;
    }
    // A ':' just before the end may begin the next "://".
    sep = text.find("://", end - 1);
  }
  if (done == 0) return text;
  out.append(text, done);
  return out;
}

bool holds_secret_part_or_word(std::string_view name) {
  std::string plain = squeezed(name);
  for (std::string_view part : kSecretParts)
    if (plain.find(part) != std::string::npos) return true;
  for (std::string_view word : kSecretWords)
    if (has_word(name, word)) return true;
  return false;
}

// True for a mapping that pairs a secret's name with its value: {"name": "password",
// "value": ...}; its "value" is hidden too.
bool names_a_secret(const Mapping& map) {
  const Value* name = map.find("name");
  return name && name->is_text() && is_secret_name(name->as_text());
}

// Appends the entry key: member to out, hiding member when the key or the pair says so.
template <class WriteMember>
void append_entry(std::string& out, const std::string& key, bool secret_pair, WriteMember&& write_member) {
  append_quoted(out, key);
  out += ": ";
  if (is_secret_name(key) || (secret_pair && key == "value")) {
    out += kHidden;
  } else {
    write_member();
  }
}

// Iterative, since clients choose how deep their structs nest.
void append_safe_repr(std::string& out, const Value& root) {
  struct Frame {
    const Value* container;
    size_t next;
    bool secret_pair;  // a mapping that names a secret
  };
  std::vector<Frame> stack;
  auto write = [&](const Value& v) {
    if (v.is_list()) {
      out += '[';
      stack.push_back({&v, 0, false});
    } else if (v.is_map()) {
      out += '{';
      stack.push_back({&v, 0, names_a_secret(v.as_map())});
    } else {
      append_repr(out, v);
    }
  };
  write(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.container->is_list()) {
      const List& list = top.container->as_list();
      if (top.next == list.size()) {
        out += ']';
        stack.pop_back();
        continue;
      }
      if (top.next > 0) out += ", ";
      const Value& member = list[top.next++];
      write(member);  // may grow the stack: top is not used after this
    } else {
      const Mapping& map = top.container->as_map();
      if (top.next == map.size()) {
        out += '}';
        stack.pop_back();
        continue;
      }
      if (top.next > 0) out += ", ";
      const auto& entry = *(map.begin() + static_cast<long>(top.next++));
      append_entry(out, entry.first, top.secret_pair, [&] { write(entry.second); });  // may grow the stack
    }
  }
}

}  // namespace

bool is_secret_name(std::string_view name) {
  // Member names repeat from request to request: the answers for short ones are kept.
  struct Seen {
    std::string name;
    bool secret = false;
  };
  constexpr size_t kSeen = 256;
  constexpr size_t kKeptLength = 32;
  if (name.empty() || name.size() > kKeptLength) return holds_secret_part_or_word(name);
  thread_local std::array<Seen, kSeen> seen;
  Seen& s = seen[std::hash<std::string_view>{}(name) % kSeen];
  if (s.name != name) {
    s.secret = holds_secret_part_or_word(name);
    s.name.assign(name);
  }
  return s.secret;
}

std::string safe_repr(const Value& v) {
  std::string out;
  append_safe_repr(out, v);
  return hide_url_passwords(std::move(out));
}

std::string safe_plain_text(const Value& v) {
  if (v.is_list() || v.is_map()) return safe_repr(v);
  return hide_url_passwords(plain_text(v));
}

std::string arguments_line(std::optional<std::string_view> self_text, std::span<const Value> args,
                           const Mapping& kwargs) {
  std::string line;
  line.reserve(256);
  line += "Arguments are: (";
  size_t count = 0;
  if (self_text) {
    line += *self_text;
    ++count;
  }
  for (const Value& a : args) {
    if (count++ > 0) line += ", ";
    append_safe_repr(line, a);
  }
  if (count == 1) line += ',';
  line += "), {";
  bool first = true;
  bool secret_pair = names_a_secret(kwargs);
  for (const auto& entry : kwargs) {
    if (!first) line += ", ";
    first = false;
    append_entry(line, entry.first, secret_pair, [&] { append_safe_repr(line, entry.second); });
  }
  line += '}';
  return hide_url_passwords(std::move(line));
}

namespace trace_detail {

Logger& enter(std::string_view name, std::optional<std::string_view> self_text, std::span<const Value> args,
              const Mapping& kwargs) {
  Logger& log = get_logger(kDecoratorsLogger);
  log.debug(in_log, name);
  // Composed on every call; handed over as a finished text, so percent signs stand.
  log.debug(arguments_line(self_text, args, kwargs));
  return log;
}

void returned(Logger& log, std::string_view name, const Value& result) {
  log.debug("Returning %s", [&] { return safe_plain_text(result); });
  exited(log, name);
}

void raised(Logger& log, std::string_view name) {
  try {
    throw;
  } catch (const std::exception& e) {
    log.debug("Exception %s", [&] {
      std::string text;
      log_detail::append_param(text, e);
      return hide_url_passwords(std::move(text));
    });
  } catch (...) {
    log.debug("Exception %s", "unknown exception");
  }
  exited(log, name);
}

void exited(Logger& log, std::string_view name) { log.debug(out_log, name); }

}  // namespace trace_detail

}  // namespace ostrel
