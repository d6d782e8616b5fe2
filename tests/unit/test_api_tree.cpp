// Flattening the /tree response body into the remote file list.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/tree.hpp"

namespace mirelo::api {
namespace {

using Paths = std::vector<std::string>;

// Converts paths to plain strings so gtest can compare them and print them on failure.
Paths texts(const std::vector<workspace::ThemePath>& paths) {
  Paths out;
  for (const auto& path : paths) out.push_back(path.str());
  return out;
}

TEST(ApiTree, FlattensSortsAndDeduplicatesFileNodes) {
  const std::vector<std::pair<std::string, Paths>> cases{
      {"[]", {}},
      {" [ ] \n", {}},
      {R"([{"path":"assets","type":"directory","children":[{"path":"assets/theme.css","type":"file"}]},
          {"path":"layout/theme.liquid","type":"file"}])",
       {"assets/theme.css", "layout/theme.liquid"}},
      {R"([{"path":"layout/theme.liquid","type":"file"},{"path":"assets/b.css","type":"file"},
          {"path":"assets/a.css","type":"file"},{"path":"assets/B.css","type":"file"}])",
       {"assets/B.css", "assets/a.css", "assets/b.css", "layout/theme.liquid"}},
      // The same file twice, at two places; an empty directory contributes nothing.
      {R"([{"path":"a","type":"directory","children":[{"path":"assets/x.css","type":"file"}]},
          {"path":"assets/x.css","type":"file"},{"path":"empty","type":"directory","children":[]},
          {"path":"lone","type":"directory"}])",
       {"assets/x.css"}},
      // Children of a file are ignored; extra members are ignored.
      {R"([{"path":"assets/a.css","type":"file","size":12,"checksum":"x",
            "children":[{"path":"assets/hidden.css","type":"file"}]}])",
       {"assets/a.css"}},
      // Array form: path, type, children.
      {R"([["assets","directory",[["assets/a.css","file"]]],["readme.md","file",[]]])",
       {"assets/a.css", "readme.md"}},
      {R"([{"path":"assets/caf\u00e9.css","type":"file"}])", {"assets/caf\xC3\xA9.css"}},
  };
  for (const auto& [body, expected] : cases) {
    auto paths = parse_remote_tree(body);
    ASSERT_TRUE(paths) << body << "\n" << paths.error().display();
    EXPECT_EQ(texts(*paths), expected) << body;
  }
}

// Every shape error carries the prefix "Invalid /tree response: ". The last case shows the whole
// document's shape is checked before any path in it.
TEST(ApiTree, RefusesMalformedBodies) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"{}", "invalid type: object, expected an array of nodes"},
      {"\"x\"", "invalid type: string, expected an array of nodes"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[ ] []", "trailing characters at line 1 column 5"},
      {R"([{"path":"assets/a.css"}])", "missing field `type`"},
      {R"([{"type":"file"}])", "missing field `path`"},
      {R"([{"path":5,"type":"file"}])", "field `path`: invalid type: number, expected a string"},
      {R"([{"path":"a.css","type":null}])", "field `type`: invalid type: null, expected a string"},
      {R"([{"path":"assets","type":"directory","children":null}])",
       "field `children`: invalid type: null, expected an array"},
      {R"([{"path":"a.css","type":"file","type":"file"}])", "duplicate field `type` at line 1 column 37"},
      {R"([["a.css"]])", "missing field `type`"},
      {R"([["a.css","file",[],1]])", "invalid length 4, expected a node array of 2 or 3 elements"},
      {"[1]", "invalid type: number, expected a node (object or array)"},
      // Shape problems anywhere win over path problems earlier in the document.
      {R"([{"path":"../x","type":"file"},{"path":"b.css"}])", "missing field `type`"},
  };
  for (const auto& [body, cause] : cases) {
    auto paths = parse_remote_tree(body);
    ASSERT_FALSE(paths) << body;
    EXPECT_EQ(paths.error().display(), "Invalid /tree response: " + cause) << body;
  }
}

// 127 levels parse and 128 are refused. Each wrap adds two levels, a node object and its children
// array, and the outer array counts as one.
TEST(ApiTree, NestingLimitIs128Levels) {
  // Arrays and objects count alike: the outer array and each node object or children array.
  const auto nested = [](int depth) {
    const bool odd = depth % 2 != 0;
    std::string inner =
        odd ? R"({"path":"d","type":"directory","children":[]})" : R"({"path":"a.css","type":"file"})";
    // Tracing nested(2): the loop starts at 2 and does not run, giving "[{file}]", which is 2
    // levels. nested(3) starts from a directory with an empty children array (2 levels) plus the
    // outer array, 3. Each pass adds 2.
    for (int levels = odd ? 3 : 2; levels < depth; levels += 2)
      inner = R"({"path":"d","type":"directory","children":[)" + inner + "]}";
    return "[" + inner + "]";
  };
  EXPECT_TRUE(parse_remote_tree(nested(127)));
  auto too_deep = parse_remote_tree(nested(128));
  ASSERT_FALSE(too_deep);
  EXPECT_TRUE(too_deep.error().display().starts_with("Invalid /tree response: recursion limit exceeded"))
      << too_deep.error().display();
}

// Paths are judged before types: "a\\b.css" with type "folder" is refused for its path. Names are
// quoted, and a control character appears as \xNN. Only once a path passes does an unknown type,
// even "File" differing by case, give "Unexpected node type in /tree".
TEST(ApiTree, RefusesUnsafePathsBeforeLookingAtTheTypeAndNamesThem) {
  const std::string nonportable = "Unsafe or nonportable theme path: ";
  const std::string unsafe = "Unsafe theme path: ";
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"([{"path":"assets/../x.css","type":"file"}])",
       nonportable + "\"assets/../x.css\" in the remote theme"},
      {R"([{"path":"/assets/x.css","type":"directory"}])", unsafe + "\"/assets/x.css\" in the remote theme"},
      {R"([{"path":"ok","type":"directory","children":[{"path":"snippets/con.liquid","type":"file"}]}])",
       nonportable + "\"snippets/con.liquid\" in the remote theme"},
      {R"([{"path":"a\\b.css","type":"folder"}])", unsafe + "\"a\\b.css\" in the remote theme"},
      // One refused path among good ones is the one named, however it is refused.
      {R"([{"path":"assets/a.css","type":"file"},{"path":"snippets/aux.liquid","type":"file"}])",
       nonportable + "\"snippets/aux.liquid\" in the remote theme"},
      {R"([{"path":"assets/x?.css","type":"file"}])", nonportable + "\"assets/x?.css\" in the remote theme"},
      {R"([{"path":"assets/a:b.css","type":"file"}])", unsafe + "\"assets/a:b.css\" in the remote theme"},
      // Quoted, so a trailing space shows; a control character is escaped, never written raw.
      {R"([{"path":"assets/a.css ","type":"file"}])", nonportable + "\"assets/a.css \" in the remote theme"},
      {R"([{"path":"assets/a\tb.css","type":"file"}])",
       nonportable + "\"assets/a\\x09b.css\" in the remote theme"},
      {R"([{"path":"assets/a\u001bb.css","type":"file"}])",
       nonportable + "\"assets/a\\x1Bb.css\" in the remote theme"},
      {R"([{"path":"assets","type":"folder"}])", "Unexpected node type in /tree"},
      {R"([{"path":"assets/a.css","type":"File"}])", "Unexpected node type in /tree"},
      {R"([{"path":"assets","type":"dir","children":[]}])", "Unexpected node type in /tree"},
  };
  for (const auto& [body, message] : cases) {
    auto paths = parse_remote_tree(body);
    ASSERT_FALSE(paths) << body;
    EXPECT_EQ(paths.error().display(), message) << body;
  }
}

}  // namespace
}  // namespace mirelo::api
