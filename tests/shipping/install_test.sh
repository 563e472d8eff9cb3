#!/usr/bin/env bash
# Installs the build into scratch prefixes and checks that exactly the program,
# its manual page, its shell completions and its documents arrive, and that the
# stripped install runs.
#   install_test.sh BUILD_DIR    (KVSAVE_RUNNER: an emulator to run the program with)
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

expected='bin/kvsave
share/bash-completion/completions/kvsave
share/doc/kvsave/README.md
share/doc/kvsave/copyright
share/man/man1/kvsave.1
share/zsh/vendor-completions/_kvsave'

for mode in plain strip; do
  prefix=$scratch/$mode
  args=(--prefix "$prefix")
  [ "$mode" = strip ] && args+=(--strip)
  cmake --install "$build" "${args[@]}" >/dev/null
  installed=$(cd "$prefix" && find . -mindepth 1 \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
  if [ "$installed" != "$expected" ]; then
    echo "install ($mode) put these files into the prefix:"
    echo "$installed"
    echo "wanted exactly:"
    echo "$expected"
    exit 1
  fi
  ${KVSAVE_RUNNER:-} "$prefix/bin/kvsave" --version >/dev/null
done

# install/strip leaves no symbol table and no debug information in the program.
if command -v readelf >/dev/null; then
  sections=$(readelf -S -W "$scratch/strip/bin/kvsave")
  if grep -Eq '\.symtab|\.debug_' <<<"$sections"; then
    echo "the stripped program still has symbols or debug information:"
    grep -E '\.symtab|\.debug_' <<<"$sections"
    exit 1
  fi
else
  echo "readelf missing: the stripped program's sections are not checked"
fi
echo "install: exactly $(wc -l <<<"$expected") files, plain and stripped"
