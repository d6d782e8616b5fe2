#include "api/tree.hpp"

#include <algorithm>
#include <optional>

#include "api/client_impl.hpp"
#include "support/json_read.hpp"
#include "support/text.hpp"
#include "workspace/theme_path.hpp"

namespace mirelo::api {

namespace {

using nlohmann::json;
using support::fail;

// Nesting beyond this is refused by the reader, which also bounds the recursion below.
constexpr std::size_t kDepthLimit = 128;

using Problem = std::optional<std::string>;

std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected);
}

// A node's members: by name in the object form, by position in the array form.
const json* member(const json& node, std::string_view name, std::size_t position) {
  if (node.is_array()) return position < node.size() ? &node[position] : nullptr;
  const auto found = node.find(name);
  return found == node.end() ? nullptr : &*found;
}

Problem check_nodes(const json& nodes);

Problem check_field(const json& node, std::string_view name, std::size_t position) {
  const json* value = member(node, name, position);
  if (value == nullptr) return "missing field `" + std::string(name) + "`";
  if (!value->is_string()) return "field `" + std::string(name) + "`: " + invalid_type(*value, "a string");
  return std::nullopt;
}

// The whole document is checked for shape before any path is looked at.
Problem check_node(const json& node) {
  if (!node.is_object() && !node.is_array()) return invalid_type(node, "a node (object or array)");
  if (node.is_array() && node.size() > 3)
    return "invalid length " + std::to_string(node.size()) + ", expected a node array of 2 or 3 elements";
  if (auto problem = check_field(node, "path", 0)) return problem;
  if (auto problem = check_field(node, "type", 1)) return problem;
  const json* children = member(node, "children", 2);
  if (children == nullptr) return std::nullopt;
  if (!children->is_array()) return "field `children`: " + invalid_type(*children, "an array");
  return check_nodes(*children);
}

Problem check_nodes(const json& nodes) {
  if (!nodes.is_array()) return invalid_type(nodes, "an array of nodes");
  for (const json& node : nodes)
    if (auto problem = check_node(node)) return problem;
  return std::nullopt;
}

// The rule's message stays as it is; the path follows as its cause, quoted so that a trailing
// space shows, and said to be the remote theme's, since no local file carries that name.
support::Error refused_remote_path(const support::Error& refusal, std::string_view path) {
  return support::append_cause(refusal,
                               support::Error("\"" + support::one_line(path) + "\" in the remote theme"));
}

support::Status flatten(const json& nodes, std::vector<workspace::ThemePath>& paths) {
  for (const json& node : nodes) {
    const auto& path = member(node, "path", 0)->get_ref<const std::string&>();
    const auto& type = member(node, "type", 1)->get_ref<const std::string&>();
    auto valid = workspace::validate_theme_path(path);
    if (!valid) return fail(refused_remote_path(valid.error(), path));
    if (type == "file") {
      paths.push_back(std::move(*valid));
    } else if (type == "directory") {
      if (const json* children = member(node, "children", 2)) TRY(flatten(*children, paths));
    } else {
      return fail("Unexpected node type in /tree");
    }
  }
  return support::ok();
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

Result<std::vector<workspace::ThemePath>> parse_remote_tree(std::string_view body) {
  auto document = support::read_json(body, {support::DuplicateMembers::refuse, kDepthLimit});
  if (!document) return fail("Invalid /tree response", support::Error(document.error().describe()));
  if (auto problem = check_nodes(*document)) return fail("Invalid /tree response", support::Error(*problem));
  std::vector<workspace::ThemePath> paths;
  TRY(flatten(*document, paths));
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

Result<std::vector<workspace::ThemePath>> list_remote_files(ApiClient& client) {
  support::HttpRequest request;
  TRY_ASSIGN(url, endpoint_url(client, "tree"));
  request.url = std::move(url);
  const ApiLimits& limits = client.impl().limits;
  request.body_limit = limits.tree_bytes;
  request.refuse_declared_over_limit = true;
  // The whole tree arrives within one wait, so a body that never ends cannot hold us.
  request.body_timeout = limits.wait;
  TRY_ASSIGN(response, send_request(client, request));
  TRY(check_status(response.status));
  if (response.body_over_limit)
    return fail("Invalid /tree response", support::Error("body exceeds " + size_text(limits.tree_bytes)));
  return parse_remote_tree(response.body);
}

}  // namespace mirelo::api
