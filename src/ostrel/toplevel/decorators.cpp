#include "ostrel/toplevel/decorators.hpp"

#include <vector>

#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"

namespace ostrel {

namespace {

constexpr std::string_view kSecretWords[] = {"password", "passwd", "secret", "token"};
constexpr std::string_view kHidden = "'***'";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool contains_word(std::string_view name, std::string_view word) {
  for (size_t i = 0; i + word.size() <= name.size(); ++i) {
    size_t j = 0;
    while (j < word.size() && lower(name[i + j]) == word[j]) ++j;
    if (j == word.size()) return true;
  }
  return false;
}

// Iterative, since clients choose how deep their structs nest.
void append_safe_repr(std::string& out, const Value& root) {
  struct Frame {
    const Value* container;
    size_t next;
  };
  std::vector<Frame> stack;
  auto write = [&](const Value& v) {
    if (v.is_list()) {
      out += '[';
      stack.push_back({&v, 0});
    } else if (v.is_map()) {
      out += '{';
      stack.push_back({&v, 0});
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
      const auto& [key, member] = *(map.begin() + static_cast<long>(top.next++));
      out += quote(key);
      out += ": ";
      if (is_secret_name(key)) {
        out += kHidden;
      } else {
        write(member);
      }
    }
  }
}

}  // namespace

bool is_secret_name(std::string_view name) {
  for (std::string_view word : kSecretWords) {
    if (contains_word(name, word)) return true;
  }
  return false;
}

std::string safe_repr(const Value& v) {
  std::string out;
  append_safe_repr(out, v);
  return out;
}

std::string safe_plain_text(const Value& v) {
  if (v.is_list() || v.is_map()) return safe_repr(v);
  return plain_text(v);
}

std::string arguments_line(std::optional<std::string_view> self_text, std::span<const Value> args,
                           const Mapping& kwargs) {
  std::string line = "Arguments are: (";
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
  for (const auto& [key, value] : kwargs) {
    if (!first) line += ", ";
    first = false;
    line += quote(key);
    line += ": ";
    if (is_secret_name(key)) {
      line += kHidden;
    } else {
      append_safe_repr(line, value);
    }
  }
  line += '}';
  return line;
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
    log.debug("Exception %s", e);
  } catch (...) {
    log.debug("Exception %s", "unknown exception");
  }
  exited(log, name);
}

void exited(Logger& log, std::string_view name) { log.debug(out_log, name); }

}  // namespace trace_detail

}  // namespace ostrel
