// Writes the shell completions and the manual page, generated from the command tree,
// into one folder at build time:
//
//   mirelo-shell-docs DIR      writes DIR/mirelo.bash, DIR/_mirelo, DIR/mirelo.fish, DIR/mirelo.1

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/command_tree.hpp"
#include "cli/shell_docs.hpp"
#include "support/version.hpp"

namespace {

bool write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (out) return true;
  std::fprintf(stderr, "mirelo-shell-docs: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: mirelo-shell-docs DIR\n", stderr);
    return 2;
  }
  using namespace mirelo::cli;
  const std::filesystem::path dir = argv[1];
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  const CommandInfo program = describe_command_tree();
  const bool written = write_text(dir / "mirelo.bash", bash_completion(program)) &&
                       write_text(dir / "_mirelo", zsh_completion(program)) &&
                       write_text(dir / "mirelo.fish", fish_completion(program)) &&
                       write_text(dir / "mirelo.1", manual_page(program, mirelo::support::program_version()));
  return written ? 0 : 1;
}
