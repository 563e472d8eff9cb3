#!/usr/bin/env bash
# The shell completions offer what the editor accepts: the two level offsets,
# then the savegames of the current directory by the start-up check's rules.
# The bash completion is sourced and asked as bash asks it; the zsh one, where
# zsh is installed, is autoloaded as compinit loads it, with compadd recorded.
#   completion_test.sh BASH_FILE ZSH_FILE    (in the tree: completion/kvsave.bash completion/_kvsave)
# Exits 77 (skipped) where no pty can be opened for the interactive shells.
set -euo pipefail
# As root the whole check runs in a mount namespace of its own where
# fs.protected_hardlinks reads 0, the kernel's default, whatever the machine
# says: there a file of two names in a folder others may write is passed over.
if [ "$(id -u)" -eq 0 ] && [ -z "${KVSAVE_HARDLINKS_UNPROTECTED:-}" ] && unshare --mount true 2>/dev/null; then
  exec env KVSAVE_HARDLINKS_UNPROTECTED=1 unshare --mount --propagation private "$0" "$@"
fi
source "$(dirname "$(realpath "$0")")/pty_check.sh"
bash_file=$(realpath "$1")
zsh_dir=$(dirname "$(realpath "$2")")
export LC_ALL=C.UTF-8
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# The folder: savegames in both cases, and what is none: a directory, a hidden
# file, a FIFO, a dangling link, a wildcard in the name, a character outside
# code page 437, a name that makes the command line too long.
touch SAVE2.SAV save3.sav other.sav $'k\x94ln.sav' köln2.sav .save5.sav 'sa?ve.sav' 'sav€.sav' §1.sav ♪⌂.sav
mkdir save4.sav
mkfifo save8.sav
ln -s save3.sav save6.sav
ln -s missing.sav save7.sav
long=$(printf 'z%.0s' {1..119})
touch "${long}.sav" "${long}z.sav" # 123 and 124 characters
koeln=$'k\x94ln.sav köln2.sav'

# Links of another user: one to our file is passed over, one to that user's
# own file counts; so does a chain, where every link on the way counts alone
# (root's, ours, or the final file's owner's). Only root can give a link away.
if [ "$(id -u)" -eq 0 ]; then
  touch theirs.dat
  chown 65534 theirs.dat
  mkdir folder.d
  touch folder.d/theirs.dat
  chown 65534 folder.d/theirs.dat
  ln -s save3.sav save9.sav
  ln -s theirs.dat saveA.sav
  ln -s save9.sav saveB.sav          # ours, on to theirs to ours: passed over
  ln -s saveA.sav saveC.sav          # ours, on to theirs to theirs
  ln -s folder.d folder.link         # ours, a folder
  ln -s folder.link/theirs.dat saveD.sav # theirs, through our folder link to theirs
  ln -s ../save9.sav folder.d/up.sav
  ln -s folder.d/up.sav saveE.sav    # ours, through a folder to theirs to ours: passed over
  chown -h 65534 save9.sav saveA.sav saveD.sav folder.d/up.sav
  others_link="saveA.sav saveC.sav saveD.sav"
else
  echo "needs root: the links of another user are left out (a link of another uid cannot be made)"
  others_link=
fi
# A second name of a file, in a folder others may write (the group here):
# passed over where the kernel does not protect hard links, as in the
# namespace above; a link of ours to it too.
hard_links=
echo 0 >.setting
if [ -n "${KVSAVE_HARDLINKS_UNPROTECTED:-}" ] && mount --bind .setting /proc/sys/fs/protected_hardlinks; then
  chmod 0775 .
  touch saveF.sav
  ln saveF.sav .saveF.second
  ln -s saveF.sav saveG.sav
  touch saveH.sav                    # one name: counts
  hard_links=saveH.sav
else
  if [ "$(id -u)" -eq 0 ]; then
    echo "needs a mount namespace: the hard-link rule is left out (this system gives none to root either, so fs.protected_hardlinks cannot be set to 0)"
  else
    echo "needs root: the hard-link rule is left out (fs.protected_hardlinks cannot be set to 0 in a mount namespace)"
  fi
fi
s_names="SAVE2.SAV save3.sav save6.sav${others_link:+ $others_link}${hard_links:+ $hard_links}"

# word index, typed word, expected candidates (sorted, blank-separated)
cases=(
  1 '' '000 020'
  1 0 '000 020'
  1 02 020
  1 1 ''
  1 - '--help --list --version'
  1 --l --list
  1 --v --version
  2 s "$s_names"
  2 S "$s_names"
  2 sa "$s_names"
  2 SAVE2 SAVE2.SAV
  2 save2.sav SAVE2.SAV
  2 "'sA" "$s_names"
  2 x ''
  2 .s ''
  2 o other.sav
  2 kö "$koeln"
  2 KÖ "$koeln"
  2 $'k\x94' "$koeln"
  2 zz "${long}.sav"
  2 § §1.sav
  2 ♪ ♪⌂.sav
  3 '' ''
)

sorted() { LC_ALL=C sort | paste -sd ' ' -; }

# shell_options: options of the user's shell set before the completion runs.
bash_candidates() { # WORD_INDEX WORD
  (
    # shellcheck source=/dev/null
    source "$bash_file"
    eval "${shell_options:-}"
    case $1 in
      1) COMP_WORDS=(kvsave "$2") ;;
      2) COMP_WORDS=(kvsave "${first_word:-000}" "$2") ;;
      *) COMP_WORDS=(kvsave 000 save2.sav "$2") ;;
    esac
    COMP_CWORD=$1
    _kvsave
    [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}"
  ) | sorted
}

# compadd as the completion system applies it: filtered by the prefix unless
# -U (whatever the case: the completion asks for a matcher that ignores it),
# into an array for -O.
# An opening quote is not part of PREFIX (zsh keeps it in compstate[quote]).
zsh_candidates() { # WORD_INDEX WORD
  zsh -f -c '
    fpath=("$1" $fpath)
    autoload -Uz _kvsave
    compadd() {
      local as_given=0 into=
      while [[ $1 == -* ]]; do
        case $1 in
          --) shift; break ;;
          -U) as_given=1 ;;
          -O) into=$2; shift ;;
          -[MSPJVX]) shift ;;
        esac
        shift
      done
      local -a kept
      local word
      for word; do
        if (( as_given )) || [[ ${(L)word} == ${(b)${(L)PREFIX}}* ]]; then kept+=($word); fi
      done
      if [[ -n $into ]]; then set -A $into "${kept[@]}"; else print -rl -- "${kept[@]}"; fi
    }
    words=(kvsave ${KVSAVE_FIRST_WORD:-000} save2.sav)
    CURRENT=$(( $2 + 1 ))
    words[CURRENT]=$3
    PREFIX=$4
    eval "$5"
    _kvsave || true' zsh "$zsh_dir" "$1" "$2" "${2#[\"\']}" "${shell_options:-}" | sorted
}

# The line after Tab in a real interactive shell, driven through zsh's zpty:
# the completion system's own insertion, which the recorded candidates above
# do not show (a prefix dropped when the matches differ in case). Ctrl+X writes
# the line into a file, by a binding the setup makes.
#   typed_lines SHELL_COMMAND SETUP TYPED...    prints "TYPED -> LINE" each
typed_lines() {
  zsh -f -c '
    zmodload zsh/zpty
    zpty shell "$1"
    zpty -w shell "$2"
    shift 2
    for typed; do
      rm -f line.out
      zpty -w -n shell "kvsave 000 $typed"$'\''\t\x18'\''
      for i in {1..100}; do [[ -s line.out ]] && break; sleep 0.05; done
      print -r -- "$typed -> $(<line.out)"
      zpty -w -n shell $'\''\x15'\''
    done
    zpty -d shell' zsh "$@" 2>&1
}

failures=0
checked=0
check_shell() { # NAME FUNCTION
  local i index word expected got
  for ((i = 0; i < ${#cases[@]}; i += 3)); do
    index=${cases[i]} word=${cases[i + 1]} expected=${cases[i + 2]}
    got=$("$2" "$index" "$word")
    checked=$((checked + 1))
    if [ "$got" != "$expected" ]; then
      printf '%s: word %s typed %q: got %q, wanted %q\n' "$1" "$index" "$word" "$got" "$expected"
      failures=$((failures + 1))
    fi
  done
}

check_shell bash bash_candidates
# After --list the level offsets again, not the savegames.
list_offsets() { # FUNCTION
  local got
  got=$(first_word=--list KVSAVE_FIRST_WORD=--list "$1" 2 '')
  checked=$((checked + 1))
  [ "$got" = "000 020" ] || { printf '%s after --list: got %q\n' "$1" "$got"; failures=$((failures + 1)); }
}
list_offsets bash_candidates
# Hidden files stay hidden when the user's globs take them in.
shell_options='shopt -s dotglob' check_shell 'bash with dotglob' bash_candidates

# In a user namespace that maps root alone, the other user's links show the
# overflow id, which the map leaves out: they count for nobody.
#   in_user_namespace FUNCTION WORD_INDEX WORD
in_user_namespace() {
  unshare --user --map-root-user bash -c "$(declare -f sorted bash_candidates zsh_candidates); $(declare -p bash_file zsh_dir); $1 $2 '$3'"
}
namespace_shells=
if [ -n "$others_link" ] && unshare --user --map-root-user true 2>/dev/null; then
  namespace_shells=bash
  command -v zsh >/dev/null && namespace_shells="bash zsh"
elif [ -n "$others_link" ]; then
  echo "needs user namespaces: the user namespace case is left out (this system gives none to root either)"
fi
for shell in $namespace_shells; do
  got=$(in_user_namespace "${shell}_candidates" 2 s)
  wanted="SAVE2.SAV save3.sav save6.sav${hard_links:+ $hard_links}"
  checked=$((checked + 1))
  [ "$got" = "$wanted" ] || { printf '%s in a user namespace: got %q, wanted %q\n' "$shell" "$got" "$wanted"; failures=$((failures + 1)); }
done
# kvsave is completed by the function, once the file is loaded.
registered=$(bash --norc --noprofile -c "source '$bash_file' && complete -p kvsave")
[ "$registered" = "complete -F _kvsave kvsave" ] || { echo "bash registers: $registered"; failures=$((failures + 1)); }

if command -v zsh >/dev/null; then
  zsh -n "$zsh_dir/_kvsave" || { echo "zsh -n: _kvsave does not parse"; failures=$((failures + 1)); }
  [ "$(head -n 1 "$zsh_dir/_kvsave")" = "#compdef kvsave" ] ||
    { echo "_kvsave does not start with #compdef kvsave"; failures=$((failures + 1)); }
  check_shell zsh zsh_candidates
  list_offsets zsh_candidates
  shell_options='setopt globdots' check_shell 'zsh with globdots' zsh_candidates
  # One match is inserted whole; several that differ in case keep what was typed.
  expected_lines='o -> kvsave 000 other.sav 
s -> kvsave 000 s
SAVE2 -> kvsave 000 SAVE2.SAV '
  bash_setup="PS1='$ '; source '$bash_file'; bind -x '\"\\C-x\": printf \"%s\\n\" \"\$READLINE_LINE\" >line.out'"
  zsh_setup="PS1='% '; fpath=('$zsh_dir' \$fpath); autoload -Uz compinit; compinit -u -D
    show() { print -r -- \"\$BUFFER\" >line.out }; zle -N show; bindkey '^X' show"
  if problem=$(pty_missing); then
    without_pty "$problem: the lines after Tab in an interactive shell are not checked"
  else
    for shell in bash zsh; do
      if [ $shell = bash ]; then command=(bash --norc --noprofile -i) setup=$bash_setup; else command=(zsh -f -i) setup=$zsh_setup; fi
      got=$(typed_lines "${command[*]}" "$setup" o s SAVE2)
      checked=$((checked + 3))
      # zsh fills in the letters the matches share, in the case it chooses.
      [ $shell = zsh ] && got=$(sed 's/^\(s -> kvsave 000 s\).*/\1/' <<<"$got")
      [ "$got" = "$expected_lines" ] || { printf '%s in a terminal:\n%s\nwanted:\n%s\n' $shell "$got" "$expected_lines"; failures=$((failures + 1)); }
    done
  fi
else
  echo "zsh missing: only the bash completion is checked (scripts/deps.sh test installs zsh)"
fi

[ "$failures" -eq 0 ] || { echo "$failures of $checked completions wrong"; exit 1; }
[ "$skipped" = 0 ] || exit 77
echo "completion: $checked cases right"
