#!/bin/sh
# The install.sh of the release tarball: copies kvsave from the unpacked
# tarball into a prefix, ~/.local unless another one is given, writes the list
# of what it installed, says what the shell's settings need, and removes it all
# again with --uninstall.
#   ./install.sh [--prefix DIR]                 install (again: replaces it)
#   ./install.sh [--prefix DIR] --uninstall     remove what the install put there
# The list, PREFIX/share/kvsave/installed-files, holds each file's SHA-256 and
# path: --uninstall removes a file only while it is still the one installed, so
# a file that someone changed or replaced since is left in place (and named).
# Directories it made are removed again when they are empty. A copy of this
# script is installed too (PREFIX/share/kvsave/install.sh), for the uninstall
# after the unpacked folder is gone. The list checks the files as well:
#   cd PREFIX && sha256sum -c share/kvsave/installed-files
# POSIX sh, coreutils.
set -eu

usage() {
  echo "usage: ./install.sh [--prefix DIR] [--uninstall]   (default prefix: ~/.local)" >&2
  exit 2
}

# What is installed: the file in this folder, where it goes in the prefix, its
# mode.
files='bin/kvsave bin/kvsave 755
share/man/man1/kvsave.1 share/man/man1/kvsave.1 644
share/bash-completion/completions/kvsave share/bash-completion/completions/kvsave 644
share/zsh/site-functions/_kvsave share/zsh/site-functions/_kvsave 644
README.md share/doc/kvsave/README.md 644
copyright share/doc/kvsave/copyright 644
install.sh share/kvsave/install.sh 755'
list=share/kvsave/installed-files
made=share/kvsave/made-directories

prefix=
action=install
while [ $# -gt 0 ]; do
  case $1 in
    --prefix) [ $# -ge 2 ] || usage; prefix=$2; shift 2 ;;
    --prefix=*) prefix=${1#--prefix=}; shift ;;
    --uninstall) action=uninstall; shift ;;
    -h | --help) sed -n '2,15s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) usage ;;
  esac
done
if [ -z "$prefix" ]; then
  [ -n "${HOME:-}" ] || { echo "install.sh: HOME is not set: give a --prefix" >&2; exit 2; }
  prefix=$HOME/.local
fi
case $prefix in /*) ;; *) prefix=$(pwd)/$prefix ;; esac
prefix=${prefix%/}
command -v sha256sum >/dev/null || { echo "install.sh: sha256sum (coreutils) is missing" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)

# The path of the first word of each line of the list ("HASH  PATH").
listed_paths() {
  sed -n 's/^[0-9a-f]\{64\}  //p' "$prefix/$list"
}

# Removes the listed files that are still as installed, except those named in
# $1 (the paths about to be installed again). Says which ones it leaves.
remove_listed() {
  listed_paths | while IFS= read -r path; do
    printf '%s\n' "$1" | grep -qxF "$path" && continue
    target=$prefix/$path
    if [ -L "$target" ] || { [ -e "$target" ] && [ ! -f "$target" ]; }; then
      echo "install.sh: left in place, not the installed file any more: $target" >&2
    elif [ -f "$target" ]; then
      sum=$(sha256sum <"$target" | cut -d' ' -f1)
      if grep -qxF "$sum  $path" "$prefix/$list"; then
        rm -f "$target"
      else
        echo "install.sh: left in place, changed since the install: $target" >&2
      fi
    fi
  done
}

# Removes the directories of the list $1 (the made-directories file's text),
# deepest first, where empty; "." is the prefix itself.
remove_made_directories() {
  printf '%s\n' "$1" | grep . | sort -r | while IFS= read -r path; do
    directory=$prefix/$path
    [ "$path" = . ] && directory=$prefix
    if [ -L "$directory" ] || [ ! -d "$directory" ]; then continue; fi
    rmdir "$directory" 2>/dev/null || true
  done
}

uninstall() {
  if [ ! -f "$prefix/$list" ]; then
    echo "install.sh: kvsave is not installed in $prefix (no $prefix/$list)" >&2
    exit 1
  fi
  remove_listed ""
  made_list=$(cat "$prefix/$made" 2>/dev/null || true)
  rm -f "$prefix/$list" "$prefix/$made"
  remove_made_directories "$made_list"
  echo "kvsave is removed from $prefix."
}

# Makes the directory PREFIX/$1 and each missing one above it, noting the ones
# it made in the file $2. (The install's paths have no blanks.)
make_directory() {
  made_so_far=
  for part in $(printf '%s\n' "$1" | tr '/' ' '); do
    made_so_far=${made_so_far:+$made_so_far/}$part
    if [ ! -d "$prefix/$made_so_far" ]; then
      mkdir "$prefix/$made_so_far"
      echo "$made_so_far" >>"$2"
    fi
  done
}

# Copies the file $1 to PREFIX/$2 with mode $3 (644 unless given): into a new
# file of the same folder, then renamed over the old one (a link there is
# replaced, not followed), so a reader sees the old file or the whole new one.
copy_file_from() {
  temporary=$(mktemp "$prefix/${2%/*}/.kvsave.XXXXXX")
  cat "$1" >"$temporary"
  chmod "${3:-644}" "$temporary"
  mv -f "$temporary" "$prefix/$2"
}

# The same for a file of this folder.
copy_file() {
  copy_file_from "$here/$1" "$2" "$3"
}

install_files() {
  [ -f "$here/bin/kvsave" ] || { echo "install.sh: run it from the unpacked tarball" >&2; exit 1; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  : >"$work/made"
  [ -f "$prefix/$made" ] && cat "$prefix/$made" >"$work/made"
  if [ ! -d "$prefix" ]; then
    mkdir -p "$prefix"
    echo . >>"$work/made"
  fi
  # An earlier install: its files that this one does not have again go.
  [ -f "$prefix/$list" ] && remove_listed "$(printf '%s\n' "$files" | cut -d' ' -f2)"
  printf '%s\n' "$files" | while read -r source destination mode; do
    make_directory "${destination%/*}" "$work/made"
    copy_file "$source" "$destination" "$mode"
    sum=$(sha256sum <"$prefix/$destination" | cut -d' ' -f1)
    echo "$sum  $destination" >>"$work/list"
  done
  sort -u "$work/made" >"$work/made.sorted"
  copy_file_from "$work/made.sorted" "$made"
  copy_file_from "$work/list" "$list"
}

# Whether the directory $1 is one of the colon-separated list $2.
in_list() {
  case ":$2:" in *":$1:"*) return 0 ;; esac
  return 1
}

advise() {
  echo "kvsave is installed in $prefix:"
  listed_paths | sed 's/^/  /'
  echo "The list of these files: $prefix/$list"
  echo "To remove them again: $prefix/share/kvsave/install.sh --uninstall$([ "$prefix" = "$HOME/.local" ] || echo " --prefix '$prefix'")"
  echo
  if in_list "$prefix/bin" "$PATH"; then
    echo "PATH: $prefix/bin is on it; start it as kvsave."
  else
    echo "PATH: add $prefix/bin to it, in ~/.profile (or ~/.bashrc, ~/.zshrc):"
    echo "  export PATH=\"$prefix/bin:\$PATH\""
    [ "$prefix" = "$HOME/.local" ] && echo "  (Debian's and Ubuntu's ~/.profile add ~/.local/bin at the next login.)"
  fi
  # man-db finds the page of every PATH entry's ../share/man.
  if command -v manpath >/dev/null && PATH="$prefix/bin:$PATH" manpath 2>/dev/null | tr ':' '\n' |
    grep -qxF "$prefix/share/man"; then
    echo "man kvsave: finds the page once $prefix/bin is on PATH."
  else
    echo "man kvsave: if it does not find the page, add to ~/.profile:"
    echo "  export MANPATH=\"$prefix/share/man:\${MANPATH:-}\""
  fi
  data_home=${XDG_DATA_HOME:-$HOME/.local/share}
  if [ "$prefix/share" = "$data_home" ] || in_list "$prefix/share" "${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"; then
    found=no
    for main in /usr/share/bash-completion/bash_completion /usr/local/share/bash-completion/bash_completion \
      /etc/bash_completion; do
      [ -f "$main" ] && found=yes
    done
    if [ $found = yes ]; then
      echo "bash: Tab completion loads from $prefix/share/bash-completion/completions."
    else
      echo "bash: Tab completion needs the bash-completion package (apt, dnf, pacman: bash-completion),"
      echo "  or this line in ~/.bashrc: . $prefix/share/bash-completion/completions/kvsave"
    fi
  else
    echo "bash: for Tab completion, add to ~/.bashrc:"
    echo "  . $prefix/share/bash-completion/completions/kvsave"
  fi
  if command -v zsh >/dev/null && zsh -fc 'print -rl -- $fpath' 2>/dev/null | grep -qxF "$prefix/share/zsh/site-functions"; then
    echo "zsh: Tab completion needs compinit in ~/.zshrc: autoload -Uz compinit && compinit"
  else
    echo "zsh: for Tab completion, add to ~/.zshrc, before compinit:"
    echo "  fpath=($prefix/share/zsh/site-functions \$fpath)"
    echo "  autoload -Uz compinit && compinit"
  fi
}

case $action in
  install)
    install_files
    advise
    ;;
  uninstall) uninstall ;;
esac
